// A TCP server on 127.0.0.1 and a free port that answers every connection
// with fixed bytes and then closes it, resets it, or keeps it open without a
// word until the server stops: for replies no HTTP server library would send.
// It reads the request head (up to the empty line) before it answers, or not
// at all with kSilent. Stops in the destructor.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/LoopbackListener.h"

namespace kxtest {

class LoopbackRawServer {
public:
    enum class After { kClose, kReset, kHang };
    LoopbackRawServer(std::string reply, After after, bool readRequest = true);
    ~LoopbackRawServer();
    LoopbackRawServer(const LoopbackRawServer&) = delete;
    LoopbackRawServer& operator=(const LoopbackRawServer&) = delete;

    int Port() const { return listener_.Port(); }
    std::string Url(const std::string& path = "/") const;
    int Connections() const { return connections_.load(); }

private:
    void Run();

    std::string reply_;
    After after_;
    bool readRequest_;
    kxtest::LoopbackListener listener_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace kxtest
