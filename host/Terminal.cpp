#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "Console.h"

namespace host {

namespace {

volatile sig_atomic_t g_promptInterrupted = 0;

void OnPromptInterrupt(int) { g_promptInterrupted = 1; }

// Turns echo off for its lifetime (the line break the user types still
// shows). Ctrl-C meanwhile ends the read (no SA_RESTART) instead of the
// process, so that the echo is restored before the interrupt takes effect.
class EchoOff {
public:
    EchoOff() {
        g_promptInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnPromptInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_);
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        changed_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (changed_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
        ::sigaction(SIGINT, &previous_, nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct termios saved_ {};
    struct sigaction previous_ {};
    bool changed_ = false;
};

// Byte by byte, so nothing after the line is taken from the terminal. False
// at the end of input, on an error or on Ctrl-C.
bool ReadRaw(std::string& line) {
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (g_promptInterrupted) return false;
            continue;
        }
        if (n <= 0) return !line.empty();
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void Prompt(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
}

class StdinTerminal : public Terminal {
public:
    bool ReadLine(const std::string& prompt, std::string& line, bool echo) override {
        Console::Standard().ClearStatus();
        line.clear();
        if (echo) {
            Prompt(prompt);
            return ReadRaw(line);
        }
        bool read = false;
        {
            // Echo off before the prompt shows, so nothing typed for it is echoed.
            EchoOff quiet;
            Prompt(prompt);
            read = ReadRaw(line);
        }
        if (g_promptInterrupted) {
            // The echo is back: now let the interrupt do what it would have
            // done (end the program, or cancel a running upload).
            std::fputc('\n', stderr);
            line.assign(line.size(), '\0');
            line.clear();
            std::raise(SIGINT);
            return false;
        }
        return read;
    }
};

}  // namespace

std::unique_ptr<Terminal> Terminal::Open() {
    if (::isatty(STDIN_FILENO) != 1) return nullptr;
    return std::make_unique<StdinTerminal>();
}

}  // namespace host
