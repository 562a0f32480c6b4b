/*
 * Runs HTTP sessions on one libcurl multi handle and opens connections and requests that share it.
 * Every connection and request gets a shared pointer to the same SessionCore, so the state
 * outlives the session object while one of them remains. Perform drives the transfers, hands
 * finished ones to their request and then delivers status events, which Post only queues; Flush is
 * the one place that calls the status callback. OpenRequest turns a server, port and object path
 * into the final URL, and OpenUrl chains cracking, connecting, opening and sending into one GET.
 */
#include "port/inet/InetSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "port/inet/InetConnection.h"
#include "port/inet/InetConstants.h"
#include "port/inet/InetCurl.h"
#include "port/inet/InetError.h"
#include "port/inet/InetRequest.h"
#include "port/inet/InetSessionCore.h"
#include "port/inet/InetUrl.h"
#include "port/inet/NetworkState.h"

namespace port {

namespace inet_detail {

namespace {
// The shortest interval between two calls of the pump hook while data flows.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);
// Unread bytes kept from a closing socket: enough for a reply's head.
constexpr std::size_t kUnreadAtCloseLimit = 64 * 1024;
}  // namespace

// fetch_add returns the old value, so the first handle is 0x00CC0004 and the next 0x00CC0008. The
// counter serves sessions, connections and requests alike, and being atomic it keeps handles
// distinct even when sessions live on different threads.
std::uint32_t NewInetHandle() {
    static std::atomic<std::uint32_t> next{0x00CC0004};
    return next.fetch_add(4);
}

SessionCore::SessionCore(std::string agentText, InetSessionOptions sessionOptions)
    : agent(std::move(agentText)), options(std::move(sessionOptions)), handle(NewInetHandle()) {
    // libcurl needs its global set-up before the first multi handle is made. If creation then
    // fails, the throw leaves nothing to release, as the destructor does not run for a half-built
    // object.
    EnsureCurlGlobal();
    multi = curl_multi_init();
    if (multi == nullptr) throw InetException(ERROR_INTERNET_INTERNAL_ERROR, "curl_multi_init");
}

SessionCore::~SessionCore() {
    // Closing the multi handle closes the connections it keeps, which reports
    // 50/51 through CloseSocket.
    curl_multi_cleanup(multi);
    // Has to follow the cleanup, which queues the last closing events; they are delivered here
    // while the members still exist.
    Flush();
}

// Queues instead of calling, because CloseSocket posts from inside libcurl, where caller code must
// not run. Without a callback the event is dropped, so the queue cannot grow unread.
void SessionCore::Post(std::uint32_t h, std::uint32_t status, InetStatusInfo info) {
    if (!callback) return;
    queue_.push_back(Pending{h, status, std::move(info)});
}

void SessionCore::Flush() {
    if (flushing_) return;  // a callback that pumps into another flush
    flushing_ = true;
    while (!queue_.empty()) {
        // Taken off the queue before the call, so events the callback posts line up behind the
        // rest and this same loop delivers them in order.
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        if (callback) callback(next.handle, next.status, next.info);
    }
    flushing_ = false;
}

// Events are flushed on every call, but the hook runs at most once per 10 ms: after a run at 0 ms,
// calls at 4 and 9 ms return early and one at 10 ms runs it.
void SessionCore::Pump() {
    Flush();
    if (!pump) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < kPumpInterval) return;
    // Stamped before the hook runs, so the interval counts from start to start and a hook that
    // gets back here at once is not entered again.
    lastPump_ = now;
    pump();
}

void SessionCore::Perform() {
    // The map is keyed by descriptor number, which the system reuses; bytes left from an earlier
    // socket could otherwise be taken for those of a new one.
    unreadAtClose.clear();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* request = nullptr;
        // The private pointer comes back as char*, and the cast below relies on it having been set
        // to the transfer's RequestCore.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
        if (request != nullptr)
            RequestTransferDone(reinterpret_cast<RequestCore*>(request), message->data.result);
    }
    // Only after the completions above, since a request whose send failed may need the bytes kept
    // by CloseSocket during this round.
    unreadAtClose.clear();
    Flush();
}

// Waits for socket activity or the time-out and moves no data itself; Perform does that. Unlike
// curl_multi_wait, it also waits the full time when there are no sockets.
void SessionCore::Poll(int waitMs) { curl_multi_poll(multi, nullptr, 0, waitMs, nullptr); }

// libcurl's close-socket callback; clientp must be the SessionCore, and 0 tells libcurl that the
// close succeeded.
int SessionCore::CloseSocket(void* clientp, curl_socket_t socket) {
    auto* core = static_cast<SessionCore*>(clientp);
    // Keep what the peer sent and libcurl did not read (at most one reply
    // head's worth), for a request whose send failed on this socket.
    std::string unread;
    char buffer[16 * 1024];
    // Tested before each read, so the result can pass 65536: with 65535 bytes held, one more full
    // block gives 81919.
    while (unread.size() < kUnreadAtCloseLimit) {
        // MSG_DONTWAIT keeps the close from blocking; end of stream, an error and "nothing there
        // yet" all end the loop.
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        unread.append(buffer, static_cast<std::size_t>(n));
    }
    if (!unread.empty()) core->unreadAtClose[socket] = std::move(unread);
    core->Post(core->handle, INTERNET_STATUS_CLOSING_CONNECTION);
    const int result = ::close(socket);
    core->Post(core->handle, INTERNET_STATUS_CONNECTION_CLOSED);
    return result;
}

}  // namespace inet_detail

InetSession::InetSession(std::string agent, InetSessionOptions options)
    : core_(std::make_shared<inet_detail::SessionCore>(std::move(agent), std::move(options))) {}

// When this is the last owner, the callback stays set, so the core's destructor can still report
// the connections it closes.
InetSession::~InetSession() {
    // Connections or requests that outlive the session keep its state, but
    // the caller's callback and hook end with the session.
    if (core_.use_count() > 1) {
        // Delivers what is already queued; once the callback is cleared, Flush would discard it.
        core_->Flush();
        core_->callback = nullptr;
        core_->pump = nullptr;
    }
}

const std::string& InetSession::Agent() const { return core_->agent; }
std::uint32_t InetSession::Handle() const { return core_->handle; }
const InetSessionOptions& InetSession::Options() const { return core_->options; }
void InetSession::SetCaFile(const std::string& path) { core_->options.caFile = path; }

// False means an unknown option or a refused value. The plain and DATA_ variants of a time-out
// share one field, so the last one set wins.
bool InetSession::SetOption(std::uint32_t option, std::uint32_t value) {
    InetSessionOptions& o = core_->options;
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            o.connectTimeoutMs = value;
            return true;
        case INTERNET_OPTION_CONNECT_RETRIES:
            o.connectRetries = value;
            return true;
        case INTERNET_OPTION_SEND_TIMEOUT:
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
            o.sendTimeoutMs = value;
            return true;
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
            o.receiveTimeoutMs = value;
            return true;
        case INTERNET_OPTION_SECURITY_FLAGS:
            // Only "no flags" is accepted, in line with OpenRequest, which refuses the certificate
            // bypass flags.
            return value == 0;
        case INTERNET_OPTION_CONNECTED_STATE:
            // Connected is tested first and wins if a disconnected bit is set too. The state is
            // set through a free function, not in this session's options.
            if (value & INTERNET_STATE_CONNECTED) {
                SetInetOfflineMode(false);
                return true;
            }
            if (value & (INTERNET_STATE_DISCONNECTED | INTERNET_STATE_DISCONNECTED_BY_USER)) {
                SetInetOfflineMode(true);
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Leaves value untouched when it returns false.
bool InetSession::QueryOption(std::uint32_t option, std::uint32_t& value) const {
    const InetSessionOptions& o = core_->options;
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            value = o.connectTimeoutMs;
            return true;
        case INTERNET_OPTION_CONNECT_RETRIES:
            value = o.connectRetries;
            return true;
        case INTERNET_OPTION_SEND_TIMEOUT:
        case INTERNET_OPTION_DATA_SEND_TIMEOUT:
            value = o.sendTimeoutMs;
            return true;
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
            value = o.receiveTimeoutMs;
            return true;
        case INTERNET_OPTION_SECURITY_FLAGS:
            value = 0;
            return true;
        case INTERNET_OPTION_CONNECTED_STATE:
            value = InetOfflineMode() ? INTERNET_STATE_DISCONNECTED_BY_USER
                                      : INTERNET_STATE_CONNECTED;
            return true;
        default:
            return false;
    }
}

void InetSession::SetStatusCallback(InetStatusCallback callback) {
    core_->callback = std::move(callback);
}

void InetSession::SetPumpHook(std::function<void()> hook) { core_->pump = std::move(hook); }

std::unique_ptr<InetConnection> InetSession::GetHttpConnection(const std::string& server,
                                                               std::uint16_t port,
                                                               const std::string& user,
                                                               const std::string& password,
                                                               bool secure) {
    return std::make_unique<InetConnection>(core_, server, port, user, password, secure);
}

// Returns once the reply's headers are in; the caller reads the body. The connection is local and
// reports its closing before the caller gets the request, which lives on through its own share of
// the core.
std::unique_ptr<InetRequest> InetSession::OpenUrl(std::string_view url, std::uint32_t flags,
                                                  std::string_view headers) {
    InetUrlParts parts;
    if (!CrackUrl(url, parts)) throw InetException(ERROR_INTERNET_INVALID_URL);
    if (parts.scheme == InetScheme::kUnknown)
        throw InetException(ERROR_INTERNET_UNRECOGNIZED_SCHEME, parts.schemeText);
    InetConnection connection(core_, parts.host, parts.port, parts.user, parts.password,
                              parts.scheme == InetScheme::kHttps);
    std::unique_ptr<InetRequest> request =
        connection.OpenRequest("GET", parts.objectPath, flags, "HTTP/1.1");
    request->Send(headers, {});
    return request;
}

// --- InetConnection -------------------------------------------------------

InetConnection::InetConnection(std::shared_ptr<inet_detail::SessionCore> session,
                               std::string server, std::uint16_t port, std::string user,
                               std::string password, bool secure)
    : session_(std::move(session)),
      server_(std::move(server)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      secure_(secure),
      handle_(inet_detail::NewInetHandle()) {
    // The event carries the new handle as its value and is flushed at once, so the callback hears
    // of it before the constructor returns.
    InetStatusInfo info;
    info.value = handle_;
    session_->Post(handle_, INTERNET_STATUS_HANDLE_CREATED, info);
    session_->Flush();
}

InetConnection::~InetConnection() {
    InetStatusInfo info;
    info.value = handle_;
    session_->Post(handle_, INTERNET_STATUS_HANDLE_CLOSING, info);
    session_->Flush();
}

std::unique_ptr<InetRequest> InetConnection::OpenRequest(std::string_view verb,
                                                         std::string_view objectPath,
                                                         std::uint32_t flags,
                                                         std::string_view httpVersion) {
    if (flags & kInetCertificateBypassFlags)
        throw InetException(ERROR_INTERNET_INVALID_OPTION,
                            "certificate checks cannot be switched off");
    // A blank or line break in the verb would split the request line, so it is refused before
    // anything is built.
    if (verb.empty() || verb.find_first_of(" \t\r\n") != std::string_view::npos)
        throw InetException(ERROR_INTERNET_INVALID_OPERATION, "invalid verb");
    bool http10 = false;
    if (httpVersion == "HTTP/1.0") {
        http10 = true;
    } else if (!httpVersion.empty() && httpVersion != "HTTP/1.1") {
        throw InetException(ERROR_INTERNET_INVALID_OPERATION, "unsupported HTTP version");
    }
    // The flag can raise a plain connection to HTTPS, but leaving it out never lowers a secure
    // one.
    const bool secure = secure_ || (flags & INTERNET_FLAG_SECURE);
    InetUrlParts parts;
    parts.schemeText = secure ? "https" : "http";
    parts.scheme = secure ? InetScheme::kHttps : InetScheme::kHttp;
    parts.host = server_;
    // Port 0 picks the scheme's default; an explicit port stays even when the flag changes the
    // scheme.
    parts.port = port_ != 0 ? port_ : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);

    // The object path goes into the URL as given; bytes a URL cannot hold
    // (spaces, controls, non-ASCII) are percent-encoded.
    std::string path;
    // The slash is added to the URL only; the request still gets the object path as the caller
    // wrote it.
    if (objectPath.empty() || objectPath.front() != '/') path = "/";
    static const char kHex[] = "0123456789ABCDEF";
    // "a b" becomes "/a%20b", and the UTF-8 bytes C3 A9 become "%C3%A9". A '%' passes unchanged,
    // so text already encoded is not encoded twice. The unsigned type matters: a negative char
    // would index outside kHex.
    for (unsigned char c : objectPath) {
        if (c <= 0x20 || c >= 0x7F) {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        } else {
            path += static_cast<char>(c);
        }
    }
    const std::string url = UrlServerPart(parts) + path;
    const bool noAuth = (flags & INTERNET_FLAG_NO_AUTH) != 0;
    return std::make_unique<InetRequest>(session_, url, std::string(verb), std::string(objectPath),
                                         flags, http10, noAuth ? "" : user_,
                                         noAuth ? "" : password_);
}

}  // namespace port
