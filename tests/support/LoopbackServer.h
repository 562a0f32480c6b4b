// An HTTP server on 127.0.0.1 and a free port for tests of the internet
// layer, on cpp-httplib. It starts in the constructor and stops (waking every
// handler that waits) in the destructor. Routes, for every verb:
//   /status/<code>            answers <code> with the body "status <code>"
//   /redirect/<code>[?to=P]   answers <code> with "Location: P" (none without to)
//   /chain/<n>                302 to /chain/<n-1>; /chain/0 answers 200 "end of chain"
//   /loop                     302 to itself, for ever
//   /delay/<ms>               waits <ms>, then 200 "delayed"
//   /stall/<n>                announces 2n bytes, sends n, then waits until stopped
//   /drop/<n>                 announces 2n bytes, sends n, then closes the connection
//   /big/<n>                  n bytes of PatternByte(i), streamed
//   /echo                     200, the request body as body
//   /headers                  200, the request's header lines "Name: value\n"
//   /sink                     POST or PUT; streams the body into a checksum and
//                             answers "<length> <Fnv1a64 hex>"
//   /auth                     401 (Basic) unless the request carries user:pass
// Every request is recorded (verb, path, headers, body of non-streamed routes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kxtest {

struct LoopbackRecord {
    std::string method;
    std::string path;  // with query
    std::string version;  // "HTTP/1.1"
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool HasHeader(const std::string& name) const;
    std::string Header(const std::string& name) const;
};

class LoopbackServer {
public:
    // extraRoutes may add routes of its own before the server starts.
    explicit LoopbackServer(std::function<void(httplib::Server&)> extraRoutes = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "/") const;
    std::vector<LoopbackRecord> Requests() const;
    LoopbackRecord LastRequest() const;

    // Waits up to `duration`; false when the server is stopping.
    bool Sleep(std::chrono::milliseconds duration);

private:
    void Record(const LoopbackRecord& record);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<LoopbackRecord> records_;
};

// The byte at offset i of the /big replies and of test upload bodies.
inline char PatternByte(std::uint64_t i) { return static_cast<char>((i * 31 + i / 251) % 251); }

// FNV-1a, 64 bits, continued from `hash`.
std::uint64_t Fnv1a64(const void* data, std::size_t size,
                      std::uint64_t hash = 0xcbf29ce484222325ULL);
std::string HexU64(std::uint64_t value);

}  // namespace kxtest
