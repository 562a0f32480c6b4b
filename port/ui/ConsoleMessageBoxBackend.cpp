/*
 * Shows a message box as text on one descriptor and takes the answer from another. Show builds the
 * whole box first and writes it in one go, then either returns the default answer or asks up to
 * kAttempts times. Every path returns one of the box's buttons or the default that
 * MessageBoxDefaultAnswer gives for the type.
 */
#include "port/ui/ConsoleMessageBoxBackend.h"

#include "port/ui/ConsoleIo.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace port {
namespace {

constexpr int kAttempts = 3;

class ConsoleMessageBoxBackend : public MessageBoxBackend {
public:
    ConsoleMessageBoxBackend(int inputFd, int outputFd) : in_(inputFd), out_(outputFd) {}

    int Show(const MessageBoxRequest& request) override {
        const auto buttons = MessageBoxButtons(request.type);
        const int fallback = MessageBoxDefaultAnswer(request.type);

        std::string box = "\n--- " + request.caption;
        const std::string icon = MessageBoxIconName(request.type);
        if (!icon.empty()) box += " (" + icon + ")";
        box += " ---\n" + request.text;
        if (box.back() != '\n') box += '\n';
        std::string choices;
        for (const int b : buttons) {
            const std::string name = MessageBoxAnswerName(b);
            if (!choices.empty()) choices += "  ";
            // Brackets the letter that Matches accepts: "Retry" is shown as "[R]etry", with "*"
            // after the default. The name must not be empty, as substr(1) would throw.
            choices += "[" + name.substr(0, 1) + "]" + name.substr(1);
            if (b == fallback) choices += "*";
        }
        box += choices + "\n";
        Write(box);

        // Asked after the box is written, so the message reaches the output even when nobody can
        // answer.
        if (!isatty(in_)) {
            Write(std::string("-> ") + MessageBoxAnswerName(fallback) + " (no terminal to ask)\n");
            return fallback;
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            Write("> ");
            std::string line;
            if (!ReadLine(line)) {
                // End of input, or a read error: Cancel is returned only if this box offers it.
                for (const int b : buttons)
                    if (b == IDCANCEL) return IDCANCEL;
                return fallback;
            }
            if (line.empty()) return fallback;
            // Buttons are tried in display order, so if two names share a first letter, that
            // letter picks the earlier one.
            for (const int b : buttons)
                if (Matches(line, MessageBoxAnswerName(b))) return b;
            Write("Please answer with one of: " + choices + "\n");
        }
        Write(std::string("-> ") + MessageBoxAnswerName(fallback) + "\n");
        return fallback;
    }

private:
    static char Lower(char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // "r", "R", "retry", "RETRY" all match "Retry".
    static bool Matches(const std::string& answer, const std::string& name) {
        if (answer.size() == 1) return Lower(answer[0]) == Lower(name[0]);
        if (answer.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (Lower(answer[i]) != Lower(name[i])) return false;
        return true;
    }

    void Write(const std::string& text) { ConsoleWrite(out_, text); }

    bool ReadLine(std::string& line) { return ConsoleReadLine(in_, line); }

    int in_;
    int out_;
};

}  // namespace

std::unique_ptr<MessageBoxBackend> NewConsoleMessageBoxBackend(int inputFd, int outputFd) {
    return std::make_unique<ConsoleMessageBoxBackend>(inputFd, outputFd);
}

}  // namespace port
