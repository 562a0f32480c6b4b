// Internal to port/inet: the state a session shares with its connections and
// requests (the libcurl multi handle, options, callback and pump), kept alive
// by whoever still holds it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "port/inet/InetSession.h"

namespace port::inet_detail {

struct RequestCore;
// Defined with the request: libcurl reported the end of the request's transfer.
void RequestTransferDone(RequestCore* request, CURLcode result);

// A new handle value for a session, connection or request.
std::uint32_t NewInetHandle();

struct SessionCore {
    SessionCore(std::string agentText, InetSessionOptions sessionOptions);
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Notifications are queued while libcurl runs and delivered by Flush,
    // in order, outside libcurl.
    void Post(std::uint32_t handle, std::uint32_t status, InetStatusInfo info = {});
    void Flush();
    // Runs the pump hook, at most every few milliseconds.
    void Pump();
    // One libcurl pass: performs, then reports finished transfers.
    void Perform();
    // Waits for socket activity at most `waitMs`.
    void Poll(int waitMs);

    // libcurl's socket-close callback (its client pointer is the session core,
    // which outlives every connection of the multi handle).
    static int CloseSocket(void* clientp, curl_socket_t socket);

    // Bytes still unread on the sockets libcurl closed during the current
    // Perform, by socket. A peer may answer a request and reset the
    // connection while the body is still being sent; libcurl then fails the
    // send, but the answer is in these bytes.
    std::map<curl_socket_t, std::string> unreadAtClose;

    CURLM* multi = nullptr;
    std::string agent;
    InetSessionOptions options;
    InetStatusCallback callback;
    std::function<void()> pump;
    std::uint32_t handle;

private:
    struct Pending {
        std::uint32_t handle;
        std::uint32_t status;
        InetStatusInfo info;
    };
    std::deque<Pending> queue_;
    bool flushing_ = false;
    std::chrono::steady_clock::time_point lastPump_{};
};

}  // namespace port::inet_detail
