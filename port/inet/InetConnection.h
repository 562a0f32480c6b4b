// A connection of a session to one server and port: the place requests are
// opened. It holds no socket itself; the session keeps connections alive and
// reuses them between requests. Same thread rules as InetSession.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace port {

class InetRequest;

namespace inet_detail {
struct SessionCore;
}

class InetConnection {
public:
    InetConnection(std::shared_ptr<inet_detail::SessionCore> session, std::string server,
                   std::uint16_t port, std::string user, std::string password, bool secure);
    ~InetConnection();
    InetConnection(const InetConnection&) = delete;
    InetConnection& operator=(const InetConnection&) = delete;

    // Opens (does not send) a request. verb: "GET", "POST", "PUT", ...;
    // objectPath: path and query ("/api?x=1"); flags: INTERNET_FLAG_*;
    // httpVersion: "HTTP/1.1" or "HTTP/1.0" (empty = "HTTP/1.1").
    // Throws InetException: 12009 for flags that would relax certificate
    // checks, 12016 for an empty verb or an unknown HTTP version.
    std::unique_ptr<InetRequest> OpenRequest(std::string_view verb, std::string_view objectPath,
                                             std::uint32_t flags = 0,
                                             std::string_view httpVersion = "HTTP/1.1");

    const std::string& Server() const { return server_; }
    std::uint16_t Port() const { return port_; }
    bool Secure() const { return secure_; }
    std::uint32_t Handle() const { return handle_; }

private:
    std::shared_ptr<inet_detail::SessionCore> session_;
    std::string server_;
    std::uint16_t port_;
    std::string user_, password_;
    bool secure_;
    std::uint32_t handle_;
};

}  // namespace port
