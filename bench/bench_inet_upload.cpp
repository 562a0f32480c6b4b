// Push-model upload of 1 GiB through the internet layer to a sink on
// 127.0.0.1, in blocks of the default transfer buffer size (32 KiB). Reports
// the throughput and the process's peak resident memory ("peak_rss_MiB",
// target below 32 MiB): the body must stream, never pile up.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "port/inet/Inet.h"

namespace {

// Accepts one connection at a time, reads a request head and its
// Content-Length bytes, and answers with the number of bytes read.
class Sink {
public:
    // Listens before the thread starts, so a client may connect at once: the backlog holds it
    // until Run accepts. Port 0 lets the system choose a free port, which getsockname reads back.
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Shutting the listener down wakes a blocked accept4, which then fails and ends Run; without
    // that, join could wait forever.
    ~Sink() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    // Keeps only a count of the body bytes and reuses one 256 KiB buffer, because the sink runs in
    // the measured process and its memory counts toward the peak.
    void Run() {
        std::string buffer(256 * 1024, '\0');
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string head;
            std::size_t end = std::string::npos;
            ssize_t n = 0;
            while (end == std::string::npos && (n = ::recv(client, buffer.data(), buffer.size(), 0)) > 0) {
                head.append(buffer.data(), static_cast<std::size_t>(n));
                end = head.find("\r\n\r\n");
            }
            unsigned long long expected = 0, got = 0;
            const std::size_t at = head.find("Content-Length: ");
            // 16 is the length of the searched name with its colon and space; without the header,
            // expected stays 0.
            if (at != std::string::npos) expected = std::strtoull(head.c_str() + at + 16, nullptr, 10);
            // The receive that completed the head may also hold body bytes: 200 received with the
            // blank line found at 150 leave 200 - 150 - 4 = 46.
            if (end != std::string::npos) got = head.size() - end - 4;
            while (got < expected && (n = ::recv(client, buffer.data(), buffer.size(), 0)) > 0)
                got += static_cast<unsigned long long>(n);
            const std::string body = std::to_string(got);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A high-water mark for the whole life of the process, so it never falls and covers the sink as
// well as the client.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Each iteration opens a session, streams the body and compares the sink's count with the total,
// so a truncated upload is reported as an error instead of a fast result. Session setup and the
// wait for the reply are inside the timed loop.
void BM_PushUpload1GiB(benchmark::State& state) {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    const std::uint64_t total = 1ull << 30;
    const std::size_t blockSize = 32768;
    std::string block(blockSize, '\0');
    for (std::size_t i = 0; i < blockSize; ++i) block[i] = static_cast<char>(i * 7);
    Sink sink;
    for (auto _ : state) {
        port::InetSession session("calyra-bench/1.0");
        auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(sink.Port()));
        auto request = connection->OpenRequest("PUT", "/sink", port::INTERNET_FLAG_EXISTING_CONNECT, "HTTP/1.0");
        request->BeginUpload(total);
        // The total is an exact multiple of the block, 1073741824 / 32768 = 32768 writes, so the
        // bytes offered match the length given to BeginUpload.
        for (std::uint64_t sent = 0; sent < total; sent += blockSize) request->Write(block.data(), blockSize);
        request->EndUpload();
        char reply[64] = {};
        const std::size_t n = request->Read(reply, sizeof reply - 1);
        if (request->StatusCode() != 200 || std::string(reply, n) != std::to_string(total))
            state.SkipWithError("the sink did not receive the whole body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(BM_PushUpload1GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
