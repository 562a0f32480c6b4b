/*
 * Pairs a loopback TCP socket with a pipe, so that a thread blocked in Accept can be woken from
 * another one. Stop writes one byte that Accept never reads, so the pipe stays readable and later
 * waits end at once too. Threads using the descriptors must have finished before the destructor
 * closes them.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kxtest {

LoopbackListener::LoopbackListener(const std::string& owner) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(owner + ": cannot listen on 127.0.0.1");
    // Binding to port 0 let the system choose; getsockname filled in the actual port.
    port_ = ntohs(address.sin_port);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error(owner + ": pipe");
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
}

LoopbackListener::~LoopbackListener() {
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string LoopbackListener::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackListener::Accept() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) continue;
        // Tested first, so a stop wins over a client already waiting.
        if (waits[1].revents) return -1;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return client;
    }
}

void LoopbackListener::Stop() {
    const char stop = 'x';
    (void)!::write(wakeWrite_, &stop, 1);
}

}  // namespace kxtest
