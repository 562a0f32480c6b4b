// One HTTP request of a session: headers, the body (in memory or pushed in
// blocks by the caller), the reply's status, header lines and body.
//
// Life of a request: open (InetConnection::OpenRequest) -> AddRequestHeaders
// -> either Send(headers, body) or BeginUpload(total) / Write(block)... /
// EndUpload() -> QueryStatusCode / QueryRawHeaders / QueryHeader -> Read until
// it returns 0 -> destroy (or Close).
//
// Redirects (301, 302, 303, 307, 308) are followed, at most 10, unless the
// request has INTERNET_FLAG_NO_AUTO_REDIRECT; a pushed body can never be sent
// twice, so push uploads never follow: their 3xx comes back with its headers
// for the caller to repeat the upload at the new location. A transfer that
// would need a pushed body again (an authentication round, a retry on a
// reused connection) fails with ERROR_INTERNET_FORCE_RETRY.
//
// Threads: the thread of the session. Errors: Send, BeginUpload, Write,
// EndUpload and Read throw InetException; queries return false. After a
// failed transfer call the request can only be queried and destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace port {

namespace inet_detail {
struct SessionCore;
struct RequestCore;
}

class InetRequest {
public:
    InetRequest(std::shared_ptr<inet_detail::SessionCore> session, std::string url,
                std::string verb, std::string objectPath, std::uint32_t flags, bool http10,
                std::string user, std::string password);
    ~InetRequest();
    InetRequest(const InetRequest&) = delete;
    InetRequest& operator=(const InetRequest&) = delete;

    // Adds header lines ("Name: value", several separated by CR LF) before
    // the request is sent. modifiers: 0 adds; HTTP_ADDREQ_FLAG_ADD_IF_NEW adds
    // only a header not yet present; HTTP_ADDREQ_FLAG_REPLACE replaces the
    // value (an empty value removes it; with HTTP_ADDREQ_FLAG_ADD it is added
    // when absent); HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA/_SEMICOLON appends
    // to an existing value. A Content-Length line is accepted and dropped:
    // the length sent is always the body's. False (nothing of that line
    // changed) for a malformed line, an existing header with ADD_IF_NEW, a
    // missing one with REPLACE, or a request already sent.
    bool AddRequestHeaders(std::string_view headers, std::uint32_t modifiers = 0);

    // Sends the request with extra header lines (added as by
    // AddRequestHeaders with modifiers 0) and an in-memory body, and waits
    // for the reply's headers.
    void Send(std::string_view headers = {}, std::string_view body = {});

    // Push-model upload: announces the body's total length, connects and
    // sends the request head; then Write hands over blocks of the body from
    // the caller's loop (each returns when the block is taken); EndUpload,
    // after exactly `totalLength` bytes, waits for the reply's headers. If the
    // server answers before the body is complete, the remaining Write calls
    // return at once and EndUpload gives that answer, also when the server
    // resets the connection right after answering (on a connection the
    // request opened; a plain-HTTP one, as the answer is read back from the
    // closed socket).
    void BeginUpload(std::uint64_t totalLength);
    void Write(const void* data, std::size_t size);
    void EndUpload();

    // The reply (after Send or EndUpload). The status code of the final
    // response (a 407 from a tunnelling proxy is reported as 407).
    bool QueryStatusCode(std::uint32_t& code) const;
    std::uint32_t StatusCode() const;  // 0 when there is none
    bool QueryStatusText(std::string& text) const;
    // All header lines of the final response, status line first, each ending
    // with CR LF, and an empty line (CR LF) at the end.
    bool QueryRawHeaders(std::string& lines) const;
    // The value of the index-th header called `name` (letter case ignored).
    bool QueryHeader(std::string_view name, std::string& value, std::size_t index = 0) const;
    bool QueryContentLength(std::uint64_t& length) const;

    // Reads up to `size` bytes of the reply body; 0 at its end. Waits at most
    // the receive time-out for each byte (12002), a connection lost before the
    // end gives 12030 or 12031.
    std::size_t Read(void* buffer, std::size_t size);

    // Stops the transfer: the running or next transfer call ends with
    // ERROR_INTERNET_OPERATION_CANCELLED. May be called from the status
    // callback or the pump hook.
    void Cancel();
    // Ends the transfer and releases the handle (the destructor does it too).
    void Close();

    std::uint32_t Handle() const;
    std::uint32_t Flags() const;
    const std::string& Verb() const;
    const std::string& ObjectPath() const;
    const std::string& Url() const;        // as opened
    std::string EffectiveUrl() const;      // after redirects
    std::uint64_t BytesSent() const;       // body bytes handed to the connection

private:
    std::unique_ptr<inet_detail::RequestCore> core_;
};

}  // namespace port
