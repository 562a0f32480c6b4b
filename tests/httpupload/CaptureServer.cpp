/*
 * Takes connections one at a time on a background thread, reads one request from each, stores it
 * and only then sends the reply. A client that has its answer therefore finds its request already
 * in the list. The list is shared with the test thread under a mutex, while the replies are fixed
 * before the thread starts. Destruction stops the listener first, because joining waits for the
 * accept loop to end.
 */
#include "CaptureServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace uploadtest {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string CapturedRequest::Header(const std::string& name) const {
    const std::string wanted = Lower(name) + ":";
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The colon in the prefix keeps Content from matching Content-Length; rfind from 0 looks
        // at the start of the line only.
        if (Lower(line).rfind(wanted, 0) == 0) {
            std::size_t value = wanted.size();
            while (value < line.size() && line[value] == ' ') ++value;
            return line.substr(value);
        }
        start = end;
    }
    return "";
}

CaptureServer::CaptureServer(std::vector<std::string> replies)
    : replies_(std::move(replies)), listener_("CaptureServer") {
    // Started in the body, once every member that Run uses has been constructed.
    thread_ = std::thread([this] { Run(); });
}

CaptureServer::~CaptureServer() {
    listener_.Stop();
    thread_.join();
}

std::string CaptureServer::Url(const std::string& path) const {
    return listener_.Url(path);
}

std::vector<CapturedRequest> CaptureServer::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::string CaptureServer::Reply(int status, const std::string& contentType, const std::string& body,
                                 const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
           "\r\n" + body;
}

bool CaptureServer::Serve(int client, CapturedRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = std::string::npos;
    for (;;) {
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            request.head = data.substr(0, headEnd);
            const std::string length = request.Header("Content-Length");
            // A head of 50 bytes with Content-Length 10 ends at 50 + 4 + 10 = 64; without the
            // header the body counts as empty.
            wanted = headEnd + 4 + (length.empty() ? 0 : std::stoull(length));
        }
        if (wanted != std::string::npos && data.size() >= wanted) break;
        pollfd in[2] = {{client, POLLIN, 0}, {listener_.WakeFd(), POLLIN, 0}};
        // Five seconds of silence or the listener's wake descriptor give the request up; Run still
        // records it, with an empty body.
        if (::poll(in, 2, 5000) <= 0 || in[1].revents) return false;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = data.substr(headEnd + 4, wanted - headEnd - 4);
    return true;
}

void CaptureServer::Run() {
    for (std::size_t served = 0;; ++served) {
        const int client = listener_.Accept();
        if (client < 0) return;
        CapturedRequest request;
        const bool whole = Serve(client, request);
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        if (whole && !replies_.empty()) {
            // Incomplete requests also raise served, so they use up their reply. With two replies
            // the indexes run 0, 1, 1.
            const std::string& reply = replies_[std::min(served, replies_.size() - 1)];
            (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

}  // namespace uploadtest
