/*
 * Starts child processes with stdout and stderr joined in one pipe, and reads that pipe to learn
 * the server's URL and collect its output. Spawn and ReadSome serve both ServerProcess and
 * RunCommand. The constructor waits for the first output line, and Stop signals, drains, reaps and
 * closes. RawExchange is separate: it talks to a port over a plain socket.
 */
#include "support/ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kxtest {
namespace {

using Clock = std::chrono::steady_clock;

// On success the caller owns outFd and must reap the returned pid; on failure it throws and leaves
// outFd untouched. The pipe ends are close-on-exec, but the copies made by dup2 are not, so the
// child keeps just its descriptors 1 and 2.
pid_t Spawn(const std::vector<std::string>& argv, int& outFd, bool searchPath) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, reading would never reach end of output.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        // posix_spawn returns the error number itself, so rc is used and not errno.
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
    }
    outFd = pipeFds[0];
    return pid;
}

// Reads what is there within timeoutMs; false at end of output.
bool ReadSome(int fd, std::string& out, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A timeout also returns true, with nothing appended: true means that the output has not
    // ended, not that data came.
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    return true;
}

// Follows the shell's convention: a process ended by SIGKILL (9) gives 137.
int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string ServerBinary() { return std::string(KX_BIN_DIR) + "/klipvaart-server"; }

ServerProcess::ServerProcess(const std::string& dataDir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ServerBinary(), "--data", dataDir, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, outFd_, false);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string text;
    // Reads in slices of 100 ms so that the deadline is checked even while the server is silent.
    while (text.find('\n') == std::string::npos && Clock::now() < deadline)
        if (!ReadSome(outFd_, text, 100)) break;
    const std::string prefix = "listening on ";
    size_t eol = text.find('\n');
    if (eol == std::string::npos || text.rfind(prefix, 0) != 0) {
        output_ = text;
        // The destructor does not run when a constructor throws, so the child and the pipe must be
        // cleaned up here.
        Stop(9);
        throw std::runtime_error("klipvaart-server did not start: " + text);
    }
    url_ = text.substr(prefix.size(), eol - prefix.size());
    output_ = text.substr(eol + 1);
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) Stop(15);
}

int ServerProcess::Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
        // Keeps emptying the pipe during the wait: a child blocked on a full pipe could not exit.
        if (outFd_ >= 0) ReadSome(outFd_, output_, 20);
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            done = pid_;
            break;
        }
    }
    if (outFd_ >= 0) {
        // Collects what was left in the pipe at exit. The poll without waiting ends the loop when
        // nothing is ready, so a descendant that still holds the pipe open cannot block it.
        while (ReadSome(outFd_, output_, 100)) {
            pollfd p{outFd_, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) break;
        }
        close(outFd_);
        outFd_ = -1;
    }
    pid_ = -1;
    return ExitCode(status);
}

int RunCommand(const std::vector<std::string>& argv, std::string& output) {
    int fd = -1;
    pid_t pid = Spawn(argv, fd, true);
    output.clear();
    // Reads to end of output before waiting, so a full pipe cannot block the command. The 30
    // seconds limit one poll, not the run: a silent command is waited for again.
    while (ReadSome(fd, output, 30000)) {
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitCode(status);
}

std::string RawExchange(int port, const std::string& bytes, bool closeAll, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect to the server");
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process; an answer already
        // sent can still be read below.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    if (closeAll) {
        close(fd);
        return answer;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        // Stop at the end of one complete answer with a Content-Length.
        size_t end = answer.find("\r\n\r\n");
        // For "HTTP/1.1 200 OK", then "Content-Length: 5", length is 17 and end is 34, so the
        // answer is complete at 34 + 4 + 5 = 43 bytes. The name is matched in this exact spelling,
        // and must stand before the empty line so that body text is not taken for it.
        size_t length = answer.find("Content-Length: ");
        if (end != std::string::npos && length != std::string::npos && length < end &&
            answer.size() >= end + 4 + std::stoul(answer.substr(length + 16)))
            break;
    }
    close(fd);
    return answer;
}

}  // namespace kxtest
