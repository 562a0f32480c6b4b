// Helpers shared by the internet layer's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/ProxyEnvironment.h"
#include "port/inet/Inet.h"

namespace inettest {

// Short time-outs so failing cases end quickly.
inline port::InetSessionOptions FastOptions() {
    port::InetSessionOptions options;
    options.connectTimeoutMs = 2000;
    options.connectRetries = 1;
    options.receiveTimeoutMs = 5000;
    options.sendTimeoutMs = 5000;
    return options;
}

// Reads the whole reply body.
inline std::string ReadAll(port::InetRequest& request, std::size_t block = 4096) {
    std::string body, buffer(block, '\0');
    while (std::size_t n = request.Read(buffer.data(), buffer.size())) body.append(buffer.data(), n);
    return body;
}

// The internet error number a call throws, 0 when it does not throw.
template <class Call>
std::uint32_t ErrorOf(Call call) {
    try {
        call();
    } catch (const port::InetException& e) {
        return e.Code();
    }
    return 0;
}

// A port on 127.0.0.1 that is bound but not listening, for as long as the
// object lives: connecting to it is refused, and no other test can take it.
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(socket_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int socket_;
    std::uint16_t port_ = 0;
};

}  // namespace inettest
