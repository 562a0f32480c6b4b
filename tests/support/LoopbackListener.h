// The listening end of the raw test servers: a socket on 127.0.0.1 and a
// free port, and a wake pipe that ends the server thread's waits. Throws
// std::runtime_error when it cannot listen.
#pragma once

#include <string>

namespace kxtest {

class LoopbackListener {
public:
    explicit LoopbackListener(const std::string& owner);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // Readable once Stop was called; servers poll it beside their sockets.
    int WakeFd() const { return wakeRead_; }
    // The next client's socket, or -1 once Stop was called.
    int Accept();
    // Wakes every wait on WakeFd (from the owner's destructor).
    void Stop();

private:
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1, wakeWrite_ = -1;
};

}  // namespace kxtest
