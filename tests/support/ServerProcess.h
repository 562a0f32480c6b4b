// Test fixture pieces for klipvaart-server: the built server binary started
// as a child process on a free loopback port (its "listening on URL" line
// read back), stopped with a signal or killed; a command runner that
// captures output; and a raw TCP exchange for requests no HTTP client sends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kxtest {

// Path of the built klipvaart-server.
std::string ServerBinary();

class ServerProcess {
public:
    // Starts klipvaart-server --data dataDir --port 0 plus args; throws
    // std::runtime_error when it does not report its URL within 20 seconds.
    ServerProcess(const std::string& dataDir, const std::vector<std::string>& args = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& Url() const { return url_; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // Sends sig and waits for the exit (SIGKILL after 15 s); returns the
    // exit code, or 128 + signal number when a signal ended the process.
    int Stop(int sig = 15);
    // Kills the process without a chance to clean up.
    void Kill() { Stop(9); }
    // Everything the server printed on stdout and stderr, once it stopped.
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string url_;
    int port_ = 0;
    std::string output_;
};

// Runs argv (argv[0] looked up in PATH), waits, and returns the exit code;
// stdout and stderr go to output.
int RunCommand(const std::vector<std::string>& argv, std::string& output);

// Connects to 127.0.0.1:port, sends bytes and reads the answer until the
// server closes, one answer with a Content-Length is complete, or timeoutMs
// passes. With closeAll the socket is closed right after sending.
std::string RawExchange(int port, const std::string& bytes, bool closeAll = false, int timeoutMs = 10000);

}  // namespace kxtest
