/*
 * Writes a tinyproxy configuration into a temporary folder, spawns the proxy and polls its port
 * until it accepts a connection. The constructor makes up to three attempts, each with a new port.
 * pid_ is set only after a successful connection, so it doubles as the sign that the proxy is
 * usable; failures leave their reason in why_. The destructor ends the process before it deletes
 * the folder.
 */
#include "ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace kxtest {

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again, so the port is not reserved for the caller. Returns 0 on failure.
int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

}  // namespace

ProxyServer::ProxyServer(const std::string& user, const std::string& password) {
    if (::access(kTinyproxy, X_OK) != 0) {
        why_ = std::string(kTinyproxy) + " is not installed (Debian package tinyproxy-bin)";
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so it needs a writable string; folder_ takes
    // the finished name.
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kx-proxy-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        why_ = "cannot create a temporary folder";
        return;
    }
    folder_ = pattern;
    // The free port may be taken between look-up and start: try a few.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) Start(user, password);
}

ProxyServer::~ProxyServer() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Credentials go in as they are, without percent-encoding, so characters such as "@" or ":" need
// encoding by the caller. With an empty user the password is dropped.
std::string ProxyServer::Url(const std::string& user, const std::string& password) const {
    const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

bool ProxyServer::Start(const std::string& user, const std::string& password) {
    port_ = FreeLoopbackPort();
    const std::string config = folder_ + "/tinyproxy.conf";
    {
        // The inner scope closes and so flushes the file before tinyproxy reads it. User and
        // password are written unquoted, separated by spaces, so neither may contain one.
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 20\n"
            << "LogLevel Critical\n"
            << "BasicAuth " << user << " " << password << "\n";
    }
    const std::string log = folder_ + "/tinyproxy.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout must be opened first, since stderr is then made a copy of it. O_TRUNC means the log
    // holds the last attempt only, and it disappears with the folder.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -d keeps tinyproxy in the foreground, so the spawned pid remains the one to signal and reap.
    const char* argv[] = {kTinyproxy, "-d", "-c", config.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kTinyproxy, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why_ = "cannot start tinyproxy";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before connecting, so that a child that has already exited counts as failed even
        // if another process answers on the port. A match also reaps the child.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            why_ = "tinyproxy exited at start (see its output in " + log + ")";
            return false;
        }
        if (Accepts(port_)) {
            pid_ = pid;
            // Drops the reason left by an earlier failed attempt.
            why_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    why_ = "tinyproxy did not accept connections within 5 s";
    return false;
}

// Asks with SIGTERM, polls for up to 3 seconds, then uses SIGKILL. Each path reaps the child and
// resets pid_, so a second call does nothing and no reused pid is signalled.
void ProxyServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace kxtest
