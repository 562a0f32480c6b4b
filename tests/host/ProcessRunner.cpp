/*
 * Starts child processes for the tests and gathers their output, either through separate pipes or
 * through one pseudo-terminal. Both ways build the arguments and the environment in the parent,
 * fork, and let the child do little more than execve. The parent then polls with a deadline fixed
 * at the start, so many small reads cannot stretch the time-out. A session keeps its process id,
 * terminal and output between calls; Finish collects the exit code, and the destructor kills a
 * child that has not been collected.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>

extern char** environ;

namespace hosttest {

namespace {

// The child's environment, built before fork.
std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
    // A map holds one value for a name, so a change replaces the inherited entry instead of adding
    // a second one.
    std::map<std::string, std::string> values;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Splits at the first equals sign; any further ones belong to the value.
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) values[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied in order, so the last change for a name wins.
    for (const auto& [name, value] : changes) {
        if (value)
            values[name] = *value;
        else
            values.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : values) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve. The
// null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A child ended by a signal has no exit code and gives -1.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as waiting for ever. A deadline that has
// passed gives 0, which still picks up data that is ready.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutMs,
                         const std::string& workingDirectory) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = ChildEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);

    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the new program. The copies that dup2
    // makes do not have the flag and survive as its standard streams.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // 126 tells a missing working directory from the 127 of a failed execve. _exit skips the
        // exit handlers and stream buffers copied from the test process.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent must give up the write ends, or its reads would never see the end of the output.
    // Closing both ends of the input pipe gives the child an immediate end of input.
    close(inPipe[0]);
    close(inPipe[1]);
    close(outPipe[1]);
    close(errPipe[1]);

    ProgramResult result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        // Waits on both pipes together. Reading one to its end first could block for ever once the
        // child had filled the other.
        const int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is handled by reading too, since data may still be in the pipe; the end
            // comes when read returns 0. Closed pipes have the descriptor -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // Comes before waitpid, which would otherwise wait for a child that is still running.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = timedOut ? -1 : ExitCodeOf(status);
    return result;
}

TerminalSession::TerminalSession(const std::vector<std::string>& argv, const EnvChanges& env) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = ChildEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    // The child gets the terminal as its three standard streams and as its controlling terminal,
    // so a Ctrl-C character sent by the test reaches it as a signal.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
}

TerminalSession::~TerminalSession() {
    // Finish sets pid_ to -1 once it has collected the child, so a number the system may have
    // reused is not killed.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
}

bool TerminalSession::EchoOn() const {
    struct termios settings {};
    if (tcgetattr(master_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
    return (settings.c_lflag & ECHO) != 0;
}

bool TerminalSession::ReadSome(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: the child closed the terminal
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool TerminalSession::WaitFor(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches everything read so far, so text that arrived in an earlier call is found at once.
    while (output_.find(text) == std::string::npos) {
        if (!ReadSome(RemainingMs(deadline))) return output_.find(text) != std::string::npos;
    }
    return true;
}

void TerminalSession::Send(const std::string& text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write to the terminal failed");
}

int TerminalSession::Finish(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads first, so that a child with much left to write is not stuck on a full terminal.
    while (ReadSome(RemainingMs(deadline))) {
    }
    int status = 0;
    for (;;) {
        // Asks without blocking, every 10 ms, because a child may close the terminal and still run
        // on.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (RemainingMs(deadline) == 0) return -1;  // the destructor kills it
        usleep(10000);
    }
    pid_ = -1;
    return ExitCodeOf(status);
}

}  // namespace hosttest
