#include "port/ui/ConsoleMessageBoxBackend.h"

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
            choices += "[" + name.substr(0, 1) + "]" + name.substr(1);
            if (b == fallback) choices += "*";
        }
        box += choices + "\n";
        Write(box);

        if (!isatty(in_)) {
            Write(std::string("-> ") + MessageBoxAnswerName(fallback) + " (no terminal to ask)\n");
            return fallback;
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            Write("> ");
            std::string line;
            if (!ReadLine(line)) {
                for (const int b : buttons)
                    if (b == IDCANCEL) return IDCANCEL;
                return fallback;
            }
            if (line.empty()) return fallback;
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

    void Write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(out_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // One line without its end, surrounding blanks removed; false at end of
    // input. Reads byte by byte so nothing after the line is consumed.
    bool ReadLine(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            char c;
            const ssize_t n = read(in_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!any) return false;
                break;
            }
            any = true;
            if (c == '\n') break;
            line += c;
        }
        const auto first = line.find_first_not_of(" \t\r");
        const auto last = line.find_last_not_of(" \t\r");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        return true;
    }

    int in_;
    int out_;
};

}  // namespace

std::unique_ptr<MessageBoxBackend> NewConsoleMessageBoxBackend(int inputFd, int outputFd) {
    return std::make_unique<ConsoleMessageBoxBackend>(inputFd, outputFd);
}

}  // namespace port
