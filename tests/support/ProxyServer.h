// A real HTTP proxy for tests: Debian's tinyproxy (/usr/bin/tinyproxy) on
// 127.0.0.1 and a free port, with a generated configuration that demands
// Basic authentication. Started in the constructor (which waits until it
// accepts connections), stopped by its process id in the destructor, its
// folder removed. Available() is false, with Why(), when tinyproxy is not
// installed or does not start; tests then skip.
#pragma once

#include <sys/types.h>

#include <string>

namespace kxtest {

class ProxyServer {
public:
    ProxyServer(const std::string& user, const std::string& password);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    bool Available() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>", optionally with credentials.
    std::string Url(const std::string& user = {}, const std::string& password = {}) const;

private:
    bool Start(const std::string& user, const std::string& password);
    void Stop();

    std::string folder_;
    std::string why_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kxtest
