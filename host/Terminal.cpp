#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Console.h"

namespace host {

namespace {

// The terminal state to restore when Ctrl-C arrives while echo is off.
struct termios g_saved;
volatile sig_atomic_t g_echoOff = 0;
struct sigaction g_previousInterrupt;

void RestoreAndInterrupt(int signal) {
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_echoOff = 0;
    ::sigaction(signal, &g_previousInterrupt, nullptr);
    ::raise(signal);
}

// Turns echo off for its lifetime (the line break the user types still shows).
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        struct sigaction action {};
        action.sa_handler = RestoreAndInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &g_previousInterrupt);
        struct termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_echoOff = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) Restore();
    }
    ~EchoOff() { Restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void Restore() {
        if (!g_echoOff) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
        ::sigaction(SIGINT, &g_previousInterrupt, nullptr);
    }
};

class StdinTerminal : public Terminal {
public:
    bool ReadLine(const std::string& prompt, std::string& line, bool echo) override {
        Console::Standard().ClearStatus();
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        line.clear();
        if (echo) return ReadRaw(line);
        EchoOff quiet;
        return ReadRaw(line);
    }

private:
    // Byte by byte, so nothing after the line is taken from the terminal.
    static bool ReadRaw(std::string& line) {
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return !line.empty();
            if (c == '\n') break;
            line.push_back(c);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
};

}  // namespace

std::unique_ptr<Terminal> Terminal::Open() {
    if (::isatty(STDIN_FILENO) != 1) return nullptr;
    return std::make_unique<StdinTerminal>();
}

}  // namespace host
