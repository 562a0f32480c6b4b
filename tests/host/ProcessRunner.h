// Runs a program for a test and collects what it wrote: with pipes
// (RunProgram) or on a pseudo-terminal that the test talks to
// (TerminalSession). Every process is waited for; one that outlives its
// time-out, or its session, is killed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

// Environment changes for the child: a value sets, nullopt removes.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProgramResult {
    int exitCode = -1;  // -1: killed or not started
    std::string out;
    std::string err;
};

// stdin is empty (closed at once); workingDirectory empty: the test's.
ProgramResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         int timeoutMs = 20000, const std::string& workingDirectory = "");

class TerminalSession {
public:
    TerminalSession(const std::vector<std::string>& argv, const EnvChanges& env);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads until the output so far contains text; false on time-out or end.
    bool WaitFor(const std::string& text, int timeoutMs = 10000);
    void Send(const std::string& text);
    // Reads to the end and returns the exit code (-1 on time-out).
    int Finish(int timeoutMs = 10000);
    const std::string& Output() const { return output_; }
    // Whether the terminal echoes what is typed (its current settings).
    bool EchoOn() const;

private:
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

}  // namespace hosttest
