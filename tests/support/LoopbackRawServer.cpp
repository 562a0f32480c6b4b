/*
 * Answers clients one at a time on its own thread with a fixed reply. A connection is counted, its
 * request head read if wanted, the reply sent, and the socket then closed, reset or held open.
 */
#include "LoopbackRawServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kxtest {

LoopbackRawServer::LoopbackRawServer(std::string reply, After after, bool readRequest)
    : reply_(std::move(reply)), after_(after), readRequest_(readRequest), listener_("LoopbackRawServer") {
    thread_ = std::thread([this] { Run(); });
}

LoopbackRawServer::~LoopbackRawServer() {
    // Must come before join, because Accept waits without a time limit.
    listener_.Stop();
    thread_.join();
}

std::string LoopbackRawServer::Url(const std::string& path) const {
    return listener_.Url(path);
}

void LoopbackRawServer::Run() {
    for (;;) {
        const int client = listener_.Accept();
        if (client < 0) return;
        ++connections_;
        if (readRequest_) {
            std::string head;
            char buffer[4096];
            // Searches everything received so far, as the blank line may arrive split.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd in[2] = {{client, POLLIN, 0}, {listener_.WakeFd(), POLLIN, 0}};
                // Five seconds of silence or a stop ends the reading, but the reply is still sent.
                if (::poll(in, 2, 5000) <= 0 || in[1].revents) break;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (!reply_.empty()) (void)!::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        // Holds the socket until Stop, so this mode serves a single client.
        if (after_ == After::kHang) {
            pollfd stop = {listener_.WakeFd(), POLLIN, 0};
            ::poll(&stop, 1, -1);
            ::close(client);
            return;
        }
        if (after_ == After::kReset) {
            // Lingering for zero seconds makes close send a reset.
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(client);
    }
}

}  // namespace kxtest
