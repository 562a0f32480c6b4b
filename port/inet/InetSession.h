// An internet session: the agent, the time-outs and retries every request of
// the session uses, the status callback and the message-pump hook. Sessions
// open connections (server and port) and, for GET of a whole URL, requests
// directly (OpenUrl).
//
// Ownership: the session, its connections and its requests may be destroyed
// in any order (they share the session's state); the status callback and the
// pump hook are called only while the InetSession object itself lives.
// Threads: a session and everything opened on it belong to the thread that
// uses them; all work runs on that thread (no worker thread). Different
// sessions may be used on different threads.
// Errors: OpenUrl throws InetException; SetOption/QueryOption return false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace port {

class InetConnection;
class InetRequest;

namespace inet_detail {
struct SessionCore;
}

// What a status notification carries besides its number.
struct InetStatusInfo {
    std::string text;            // 10: host name; 11, 20: address text; 110: new URL
    std::uint64_t value = 0;     // 31, 41: bytes; 20: port; 60, 70: the handle
    bool hasResult = false;      // 100: the request's outcome
    std::uint32_t result = 0;    //   1 when the transfer succeeded, else 0
    std::uint32_t error = 0;     //   the internet error number, 0 on success
};

// Called with the handle the notification is about (the session's, a
// connection's or a request's), the status number (INTERNET_STATUS_*) and its
// information. It runs on the session's thread, outside libcurl, and may pump
// the thread's messages; it may call Cancel on a request but must not start
// another transfer on the same session.
using InetStatusCallback =
    std::function<void(std::uint32_t handle, std::uint32_t status, const InetStatusInfo& info)>;

struct InetSessionOptions {
    std::uint32_t connectTimeoutMs = 60000;   // per connection attempt (name look-up included)
    std::uint32_t connectRetries = 5;         // connection attempts before giving up
    std::uint32_t receiveTimeoutMs = 60000;   // longest wait for a reply byte
    std::uint32_t sendTimeoutMs = 60000;      // longest wait for the server to take request bytes
    std::string caFile;                       // "" = the process-wide InetCaFile()
};

class InetSession {
public:
    // agent: the User-Agent of every request ("" sends none).
    explicit InetSession(std::string agent, InetSessionOptions options = {});
    ~InetSession();
    InetSession(const InetSession&) = delete;
    InetSession& operator=(const InetSession&) = delete;

    const std::string& Agent() const;
    std::uint32_t Handle() const;

    // INTERNET_OPTION_CONNECT_TIMEOUT, _CONNECT_RETRIES, _SEND_TIMEOUT,
    // _RECEIVE_TIMEOUT (and their DATA_ twins), INTERNET_OPTION_CONNECTED_STATE
    // (the process's offline mode) and INTERNET_OPTION_SECURITY_FLAGS (only 0:
    // certificate checks cannot be relaxed). False for anything else.
    bool SetOption(std::uint32_t option, std::uint32_t value);
    bool QueryOption(std::uint32_t option, std::uint32_t& value) const;
    const InetSessionOptions& Options() const;
    void SetCaFile(const std::string& path);

    void SetStatusCallback(InetStatusCallback callback);
    // Called between iterations of every transfer loop (at least every 50 ms
    // while a call waits), for the caller's message pump.
    void SetPumpHook(std::function<void()> hook);

    // A connection to server:port (port 0: the scheme's default). user and
    // password are sent only when the server asks (Basic or Digest).
    // secure: https; a request's INTERNET_FLAG_SECURE also makes it https.
    std::unique_ptr<InetConnection> GetHttpConnection(const std::string& server,
                                                      std::uint16_t port = 0,
                                                      const std::string& user = {},
                                                      const std::string& password = {},
                                                      bool secure = false);

    // Opens and sends a GET for a whole http or https URL, with extra header
    // lines ("Name: value\r\n"...). Credentials in the URL are used like the
    // connection's. Throws InetException (12005 malformed URL, 12006 other
    // schemes, and the transfer errors of InetRequest::Send).
    std::unique_ptr<InetRequest> OpenUrl(std::string_view url, std::uint32_t flags = 0,
                                         std::string_view headers = {});

private:
    std::shared_ptr<inet_detail::SessionCore> core_;
};

}  // namespace port
