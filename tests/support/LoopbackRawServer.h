// A TCP server on 127.0.0.1 and a free port that answers every connection
// with fixed bytes and then closes it, resets it, or keeps it open without a
// word until the server stops: for replies no HTTP server library would send.
// It reads the request head (up to the empty line) before it answers, or not
// at all with kSilent. Stops in the destructor.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kxtest {

class LoopbackRawServer {
public:
    enum class After { kClose, kReset, kHang };
    LoopbackRawServer(std::string reply, After after, bool readRequest = true);
    ~LoopbackRawServer();
    LoopbackRawServer(const LoopbackRawServer&) = delete;
    LoopbackRawServer& operator=(const LoopbackRawServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    int Connections() const { return connections_.load(); }

private:
    void Run();

    std::string reply_;
    After after_;
    bool readRequest_;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace kxtest
