/*
 * Carries out one HTTP request as a blocking call on top of libcurl's multi interface. InetRequest
 * is the outer face; RequestCore holds the state and the libcurl callbacks. Send or BeginUpload
 * configures the easy handle, adds it to the session's multi handle and runs DriveUntil, during
 * which the callbacks gather headers, stage body bytes and post status notifications. The flag
 * finalHeaders tells the reply meant for the caller from interim, redirect and login replies.
 * Headers are added first, then comes Send, or BeginUpload, Write and EndUpload, then the queries
 * and Read; a request is sent once.
 */
#include "port/inet/InetRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "port/inet/InetConstants.h"
#include "port/inet/InetCurl.h"
#include "port/inet/InetError.h"
#include "port/inet/InetSessionCore.h"
#include "port/inet/InetUrl.h"
#include "port/inet/NetworkState.h"
#include "port/text/Text.h"

namespace port {
namespace inet_detail {

namespace {

using Clock = std::chrono::steady_clock;

// Reply bytes held for the caller before libcurl is told to wait.
constexpr std::size_t kStageLimit = 128 * 1024;
constexpr long kMaxRedirects = 10;
// Upper limit for one wait in DriveUntil, so a cancel flag set meanwhile is noticed after about 50
// ms at the latest, even on a silent connection.
constexpr int kMaxPollMs = 50;
constexpr long kReceiveBufferSize = 64 * 1024;

// One header added by the caller. The list keeps the order of adding and may hold the same name
// twice.
struct HeaderLine {
    std::string name;
    std::string value;
};

// Accepts visible ASCII without the separators. The range test comes first because strchr would
// also find the terminating zero; bytes above 0x7F fail it whether char is signed or not.
bool IsTokenChar(char c) {
    return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

std::string TrimSpace(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

std::string StripEol(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
}

// "HTTP/1.1 302 Found" -> 302 and "Found".
std::uint32_t ParseStatusLine(std::string_view line, std::string& text) {
    text.clear();
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::uint32_t code = 0;
    std::size_t i = space + 1, digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3) {
        code = code * 10 + static_cast<std::uint32_t>(line[i] - '0');
        ++i;
        ++digits;
    }
    // A code needs three digits: "HTTP/1.1 99 x" gives 0, which the callers treat as neither
    // interim nor redirect.
    if (digits != 3) return 0;
    if (i < line.size() && line[i] == ' ') text = StripEol(line.substr(i + 1));
    return code;
}

// The index-th header line called `name` in a raw header block (status line
// first, lines ending with CR LF): its value without surrounding spaces.
bool FindHeader(const std::string& raw, std::string_view name, std::size_t index, std::string& value) {
    std::size_t start = raw.find("\r\n");  // skip the status line
    while (start != std::string::npos && start + 2 < raw.size()) {
        start += 2;
        const std::size_t end = raw.find("\r\n", start);
        const std::string_view line(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), name)) {
            // Counts matches down: with two Set-Cookie lines, index 1 skips the first and returns
            // the second. An index past the last match ends in false.
            if (index == 0) {
                value = TrimSpace(line.substr(colon + 1));
                return true;
            }
            --index;
        }
        // Points at the CR LF that ends this line, which the next round steps over; npos after an
        // unterminated last line ends the loop.
        start = end;
    }
    return false;
}

// Serves TakeProxyReply when the proxy's own status line is not at hand. An empty phrase makes the
// caller leave it out of the line it builds.
const char* ReasonPhrase(long code) {
    switch (code) {
        case 403: return "Forbidden";
        case 407: return "Proxy Authentication Required";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "";
    }
}

}  // namespace

// The whole state of a request. Its address is given to libcurl as the callback data, so the
// object must stay in place as long as the easy handle exists.
struct RequestCore {
    // kMemory is a copy that can be rewound and sent again; kPush is handed over piece by piece by
    // Write and cannot be repeated, which is why it gets no redirects and a fresh connection.
    enum class Body { kNone, kMemory, kPush };

    std::shared_ptr<SessionCore> session;
    CURL* easy = nullptr;
    // libcurl keeps a pointer to this list and does not copy it, so it must live until the easy
    // handle is cleaned up.
    curl_slist* headerList = nullptr;
    std::uint32_t handle = 0;
    std::string url, verb, objectPath, user, password;
    std::uint32_t flags = 0;
    bool http10 = false;
    std::vector<HeaderLine> headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The body.
    Body body = Body::kNone;
    std::string memory;
    // The announced body length and the position in the body. OnSeek may move the position back,
    // so after a rewind it counts from there again.
    std::uint64_t total = 0, sent = 0;
    // Borrowed from the caller of Write and valid only during that call; Write clears it before
    // returning.
    const char* block = nullptr;
    std::size_t blockLeft = 0;
    // Set by OnSend when libcurl wants body bytes and none are at hand; Write clears it and wakes
    // the transfer.
    bool sendPaused = false;
    bool uploadEnded = false;

    // The transfer.
    bool started = false, inMulti = false, done = false, closed = false, cancelled = false;
    // Means something only once done is set; 0 then stands for success.
    std::uint32_t error = 0;
    std::string errorDetail;
    // Connection attempts so far, the first included.
    std::uint32_t attempts = 0;
    bool connected = false, newConnection = false, resolvedReported = false;
    bool connecting = false;  // a new connection is being set up (until OnPrereq)
    // The socket this request opened last, and the one its exchange goes out
    // on when that is a connection it opened (unknown on a reused one).
    curl_socket_t openedSocket = CURL_SOCKET_BAD, socket = CURL_SOCKET_BAD;
    bool requestSentReported = false;
    Clock::time_point lastActivity{};

    // The reply.
    bool inBlock = false;
    // The header block being collected. It replaces rawHeaders only when it is complete and not an
    // interim reply, so queries cannot see half a block.
    std::string blockText, blockStatusText;
    std::uint32_t blockStatus = 0;
    bool blockHasLocation = false;
    bool haveResponse = false;      // a complete, non-interim header block was seen
    bool finalHeaders = false;      // ...and it is the one the caller gets
    std::uint32_t status = 0;
    std::string statusText, rawHeaders;
    // Login challenges left to libcurl. After one, a further 401 counts as the answer.
    int authRounds = 0;
    bool redirectPending = false;
    std::string tunnelHeaders;
    // Reply bytes not yet fetched start at stagePos; Read moves that index forward and OnBody
    // empties the string once all of it has been read.
    std::string stage;
    std::size_t stagePos = 0;
    bool recvPaused = false;

    ~RequestCore() { Close(); }

    void Touch() { lastActivity = Clock::now(); }
    void Post(std::uint32_t statusNumber, InetStatusInfo info = {}) {
        session->Post(handle, statusNumber, std::move(info));
    }

    bool HasHeader(std::string_view name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const HeaderLine& h) { return EqualsNoCase(h.name, name); });
    }

    // Must agree with the follow setting given to Configure: false for a pushed body, otherwise
    // decided by the flag. If they differed, a reply could be held back that libcurl does not
    // follow, or be shown although it goes on.
    bool WillFollow() const {
        if (body == Body::kPush || (flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) return false;
        const bool redirect = blockStatus == 301 || blockStatus == 302 || blockStatus == 303 ||
                              blockStatus == 307 || blockStatus == 308;
        return redirect && blockHasLocation;
    }

    void ReportRedirectIfPending() {
        if (!redirectPending) return;
        redirectPending = false;
        // libcurl has moved on to the new URL by the time it connects or
        // sends again.
        InetStatusInfo info;
        char* target = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
        info.text = target != nullptr ? target : "";
        Post(INTERNET_STATUS_REDIRECT, info);
        // A new exchange starts: its own name look-up and request notifications.
        resolvedReported = false;
        requestSentReported = false;
    }

    // Posted once per exchange, as the flag is cleared only when a redirect is reported. The value
    // adds the body bytes to libcurl's count of request bytes, which covers earlier requests too
    // when redirects were followed.
    void ReportRequestSent() {
        if (requestSentReported) return;
        requestSentReported = true;
        long headerBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &headerBytes);
        InetStatusInfo info;
        info.value = static_cast<std::uint64_t>(headerBytes) + sent;
        Post(INTERNET_STATUS_REQUEST_SENT, info);
    }

    // --- libcurl callbacks ---------------------------------------------------

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        // libcurl hands over one whole header line per call, not zero-terminated. Every path
        // returns the full length, because any other value would make libcurl break off the
        // transfer.
        auto* r = static_cast<RequestCore*>(user);
        const size_t length = size * count;
        r->Touch();
        const std::string_view line(data, length);
        if (r->connecting) {
            // Before the request is sent on a new connection: a tunnelling
            // proxy's answer to CONNECT.
            if (line.rfind("HTTP/", 0) == 0) r->tunnelHeaders.clear();
            // The closing empty line is added too, so a complete answer ends with two CR LF pairs;
            // TakeProxyReply tests for that.
            r->tunnelHeaders += StripEol(line) + "\r\n";
            return length;
        }
        if (line.rfind("HTTP/", 0) == 0) {
            // A status line proves that the request went out, so notifications still owed are
            // posted before those of the reply. Both helpers do nothing when there is nothing left
            // to report.
            r->ReportRedirectIfPending();
            r->ReportRequestSent();
            r->inBlock = true;
            r->blockText = StripEol(line) + "\r\n";
            r->blockStatus = ParseStatusLine(line, r->blockStatusText);
            r->blockHasLocation = false;
            if (r->blockStatus >= 200) r->Post(INTERNET_STATUS_RECEIVING_RESPONSE);
            return length;
        }
        if (!r->inBlock) return length;  // trailers after the body
        const std::string text = StripEol(line);
        if (!text.empty()) {
            // The CR LF of the previous line is cut off first: "X: a" followed by " b" becomes "X:
            // a b". The size holds because the block starts with its status line.
            if ((text[0] == ' ' || text[0] == '\t') && r->blockText.size() >= 2) {
                // A folded line continues the previous header.
                r->blockText.resize(r->blockText.size() - 2);
                r->blockText += " " + TrimSpace(text) + "\r\n";
                return length;
            }
            const std::size_t colon = text.find(':');
            if (colon != std::string::npos && EqualsNoCase(text.substr(0, colon), "location") &&
                !TrimSpace(text.substr(colon + 1)).empty())
                r->blockHasLocation = true;
            r->blockText += text + "\r\n";
            return length;
        }
        // The empty line ends the block.
        r->inBlock = false;
        // Leaves before the reply fields are touched; the next status line starts a new block.
        if (r->blockStatus >= 100 && r->blockStatus < 200) return length;  // interim reply
        r->blockText += "\r\n";
        r->haveResponse = true;
        r->status = r->blockStatus;
        r->statusText = r->blockStatusText;
        r->rawHeaders = r->blockText;
        InetStatusInfo info;
        info.value = r->rawHeaders.size();
        r->Post(INTERNET_STATUS_RESPONSE_RECEIVED, info);
        // A redirect to be followed, or the first 401 when a user name is set, leaves finalHeaders
        // false, so the waiting call goes on to the next reply. Should libcurl stop there after
        // all, OnBody or OnDone makes this reply the final one.
        if (r->WillFollow()) {
            r->redirectPending = true;
        } else if (r->status == 401 && !r->user.empty() && r->authRounds == 0) {
            ++r->authRounds;  // libcurl answers the challenge once
        } else {
            r->finalHeaders = true;
        }
        return length;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<RequestCore*>(user);
        const size_t length = size * count;
        r->Touch();
        // libcurl passes on only the body of the response it does not follow.
        if (!r->finalHeaders) {
            r->finalHeaders = true;
            r->redirectPending = false;
        }
        // Without this the stage would grow to the size of the whole reply, since Read only moves
        // the index.
        if (r->stagePos == r->stage.size()) {
            r->stage.clear();
            r->stagePos = 0;
        }
        // Tested before appending, so the stage may pass the limit by one piece: 131000 unread
        // bytes plus a piece of 16000 make 147000. libcurl keeps a refused piece and offers it
        // again after the pause, so nothing is lost.
        if (r->stage.size() - r->stagePos >= kStageLimit) {
            r->recvPaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        r->stage.append(data, length);
        return length;
    }

    static size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
        auto* r = static_cast<RequestCore*>(user);
        const size_t room = size * count;
        if (r->body == Body::kMemory) {
            // At the end of the body this gives 0, which tells libcurl that the upload is
            // complete.
            const size_t n = std::min<size_t>(room, r->memory.size() - r->sent);
            std::memcpy(buffer, r->memory.data() + r->sent, n);
            r->sent += n;
            r->Touch();
            return n;
        }
        // With no block at hand there are two cases: all announced bytes are out and 0 ends the
        // body, or more must come and the transfer sleeps until Write. Returning 0 in the second
        // case would cut the body short.
        if (r->blockLeft == 0) {
            if (r->sent >= r->total) return 0;
            r->sendPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        // A block may take several calls: with room for 65536 bytes, a block of 100000 goes out as
        // 65536 and then 34464.
        const size_t n = std::min(room, r->blockLeft);
        std::memcpy(buffer, r->block, n);
        r->block += n;
        r->blockLeft -= n;
        r->sent += n;
        r->Touch();
        return n;
    }

    // libcurl calls this to rewind the body when it has to send it again, for instance after a
    // login challenge. Failing here makes the transfer fail instead of sending a wrong body.
    static int OnSeek(void* user, curl_off_t offset, int origin) {
        auto* r = static_cast<RequestCore*>(user);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_FAIL;
        const auto position = static_cast<std::uint64_t>(offset);
        if (r->body == Body::kMemory && position <= r->memory.size()) {
            r->sent = position;
            return CURL_SEEKFUNC_OK;
        }
        // A pushed body is gone once handed over; only its start before
        // anything was sent can be "sought".
        if (position == 0 && r->sent == 0) return CURL_SEEKFUNC_OK;
        return CURL_SEEKFUNC_FAIL;
    }

    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* r = static_cast<RequestCore*>(user);
        // Runs only when a new connection is opened, so a request on a kept connection posts no
        // look-up or connecting notification.
        if (purpose == CURLSOCKTYPE_IPCXN) {
            r->ReportRedirectIfPending();
            char text[INET6_ADDRSTRLEN] = {};
            std::uint16_t port = 0;
            if (address->family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
                port = ntohs(in->sin_port);
            } else if (address->family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
                inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
                port = ntohs(in6->sin6_port);
            }
            // libcurl may try several addresses, each with its own socket, but the look-up is
            // reported once. It is already over at this point, so its start and its result are
            // posted back to back.
            if (!r->resolvedReported) {
                r->resolvedReported = true;
                InetUrlParts parts;
                char* current = nullptr;
                curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &current);
                InetStatusInfo resolving;
                if (current != nullptr && CrackUrl(current, parts)) resolving.text = parts.host;
                r->Post(INTERNET_STATUS_RESOLVING_NAME, resolving);
                InetStatusInfo resolved;
                resolved.text = text;
                r->Post(INTERNET_STATUS_NAME_RESOLVED, resolved);
            }
            InetStatusInfo connecting;
            connecting.text = text;
            connecting.value = port;
            r->Post(INTERNET_STATUS_CONNECTING_TO_SERVER, connecting);
            r->newConnection = true;
            // From here until OnPrereq, header lines belong to a tunnelling proxy and not to the
            // reply.
            r->connecting = true;
        }
        // Close-on-exec keeps the socket out of programs started by this process. If no socket
        // could be made, libcurl receives the bad value and treats the address as failed.
        const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (purpose == CURLSOCKTYPE_IPCXN) r->openedSocket = socket;
        return socket;
    }

    // libcurl calls this when the connection is ready, TLS included, and just before the request
    // goes out, on new and kept connections alike.
    static int OnPrereq(void* user, char* primaryIp, char*, int, int) {
        auto* r = static_cast<RequestCore*>(user);
        r->ReportRedirectIfPending();
        // Starts the idle limit in DriveUntil and tells OnDone that a later time-out is no longer
        // a failure to connect.
        r->connected = true;
        r->connecting = false;
        r->socket = r->newConnection ? r->openedSocket : CURL_SOCKET_BAD;
        if (r->newConnection) {
            // Cleared so that a further exchange on the same connection is not announced as newly
            // connected.
            r->newConnection = false;
            InetStatusInfo info;
            info.text = primaryIp != nullptr ? primaryIp : "";
            r->Post(INTERNET_STATUS_CONNECTED_TO_SERVER, info);
        }
        r->Post(INTERNET_STATUS_SENDING_REQUEST);
        r->Touch();
        return CURL_PREREQFUNC_OK;
    }

    // --- the transfer --------------------------------------------------------

    void Configure(bool follow) {
        // libcurl copies the strings set here, but not the header list or the error buffer, which
        // therefore are members.
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        // Keeps libcurl from using signals for its time-outs, which do not go together with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A server must not be able to redirect the request to another kind of URL, such as a
        // local file.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                         http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
        // Covers the time until the connection stands. The send and receive limits are kept by
        // DriveUntil and take over from there.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(session->options.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        // A pushed body cannot be sent a second time, so it never goes out on
        // a kept connection that the peer may have closed meanwhile (libcurl
        // would have to repeat the request on a new one).
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, body == Body::kPush ? 1L : 0L);
        // The proxy's answer to CONNECT reaches OnHeader before the
        // request is sent (OnPrereq); it is kept apart from the reply.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
        if (!session->agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent.c_str());

        // Certificates are always verified.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl compare the certificate with the host name.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string caFile =
            !session->options.caFile.empty() ? session->options.caFile : DefaultCaFile();
        // The session's own file comes first, then the process-wide one; with neither, libcurl's
        // built-in choice stays in force.
        if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());

        // With the flag set the handle has no cookie engine, so it neither sends stored cookies
        // nor keeps new ones.
        if (!(flags & INTERNET_FLAG_NO_COOKIES)) {
            curl_easy_setopt(easy, CURLOPT_SHARE, CookieShare());
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        }
        if (!user.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
            // As two methods are offered, libcurl first asks without credentials and picks one
            // from the challenge. That is the first 401 that OnHeader does not take as the answer.
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        }

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &RequestCore::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RequestCore::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &RequestCore::OnSend);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &RequestCore::OnSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &RequestCore::OnOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SessionCore::CloseSocket);
        // The connection may stay in the pool after this request is gone, so the session is passed
        // here and not the request.
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, session.get());
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &RequestCore::OnPrereq);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);

        // The verb and the body length. Content-Length comes from libcurl.
        const auto length = static_cast<curl_off_t>(total);
        if (verb == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (verb == "POST") {
            // No body pointer is given, so libcurl fetches the body through OnSend.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        } else if (body != Body::kNone || verb == "PUT") {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
            // Changes only the word in the request line; the body is still sent the way a PUT
            // sends it.
            if (verb != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            if (verb != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }

        curl_slist_free_all(headerList);
        headerList = nullptr;
        auto add = [this](const std::string& line) { headerList = curl_slist_append(headerList, line.c_str()); };
        // For libcurl "Name;" means a header with an empty value, while "Name:" without a value
        // removes the header it would add itself. The lines below use the second form.
        for (const HeaderLine& h : headers)
            add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        // What libcurl would add on its own and this layer does not send:
        // "Expect: 100-continue", a form content type, "Accept: */*".
        if (!HasHeader("Expect")) add("Expect:");
        if (!HasHeader("Accept")) add("Accept:");
        if (verb == "POST" && !HasHeader("Content-Type")) add("Content-Type:");
        if ((flags & INTERNET_FLAG_PRAGMA_NOCACHE) && !HasHeader("Pragma")) add("Pragma: no-cache");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    }

    // Runs before anything is changed, so a call refused in offline mode can be repeated later on
    // the same request.
    void CheckSendable() {
        if (closed) throw InetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "request closed");
        if (started) throw InetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "request already sent");
        if (InetOfflineMode()) throw InetException(ERROR_INTERNET_DISCONNECTED, "offline mode");
    }

    void Start() {
        // Set before the handle is added, so a request whose start failed cannot be sent again.
        // inMulti follows only on success, which keeps RemoveFromMulti from removing a handle that
        // was not added.
        started = true;
        attempts = 1;
        Touch();
        if (curl_multi_add_handle(session->multi, easy) != CURLM_OK)
            throw InetException(ERROR_INTERNET_INTERNAL_ERROR, "curl_multi_add_handle");
        inMulti = true;
    }

    void RemoveFromMulti() {
        if (!inMulti) return;
        inMulti = false;
        curl_multi_remove_handle(session->multi, easy);
    }

    // Ends the request: done stops DriveUntil, and the completion notification carries 1 for
    // success or 0 with the error number.
    void Finish(std::uint32_t failure, const std::string& detail) {
        done = true;
        error = failure;
        errorDetail = detail;
        InetStatusInfo info;
        info.hasResult = true;
        info.result = failure == 0 ? 1 : 0;
        info.error = failure;
        Post(INTERNET_STATUS_REQUEST_COMPLETE, info);
    }

    void Abort(std::uint32_t failure, const std::string& detail) {
        // Taken out first so that no callback or completion message of this transfer can follow
        // the final notification.
        RemoveFromMulti();
        Finish(failure, detail);
        session->Flush();
    }

    void OnDone(CURLcode result) {
        // A time-out counts as a failure to connect only while no connection was ready; later ones
        // are not tried again.
        const bool connectFailure = result == CURLE_COULDNT_CONNECT ||
                                    (result == CURLE_OPERATION_TIMEDOUT && !connected);
        const std::uint32_t retries = std::max<std::uint32_t>(1, session->options.connectRetries);
        // With connectRetries at 3, attempts 1 and 2 lead here and the third failure is final; 0
        // counts as 1. Removing and adding the handle starts it again with its options kept, and
        // done stays false, so the waiting loop simply goes on.
        if (connectFailure && !cancelled && sent == 0 && attempts < retries) {
            curl_multi_remove_handle(session->multi, easy);
            ++attempts;
            resolvedReported = false;
            if (curl_multi_add_handle(session->multi, easy) == CURLM_OK) return;
            // The handle is already out of the multi, so the flag must say so before Close looks
            // at it.
            inMulti = false;
            Finish(ERROR_INTERNET_INTERNAL_ERROR, "curl_multi_add_handle");
            return;
        }
        RemoveFromMulti();
        if (result == CURLE_OK) {
            if (haveResponse) finalHeaders = true;  // the last response is the answer
            // libcurl can end without an error although no complete header block came; the caller
            // then gets an error instead of a reply with status 0.
            Finish(haveResponse ? 0 : ERROR_HTTP_INVALID_SERVER_RESPONSE, haveResponse ? "" : "no reply");
            return;
        }
        // Tried before the error is translated, since a reply that did arrive is worth more to the
        // caller than the failed send.
        if (result == CURLE_SEND_ERROR && body != Body::kNone && !haveResponse && TakeReplyLeftOnSocket()) {
            Finish(0, "");
            return;
        }
        long connectCode = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (connectCode >= 300 && !finalHeaders) {
            // The proxy refused the tunnel: its answer is the request's answer.
            TakeProxyReply(connectCode);
            Finish(0, "");
            return;
        }
        CurlFailure failure;
        failure.code = result;
        failure.connected = connected;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &failure.osErrno);
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &failure.sslVerifyResult);
        const std::uint32_t code = InetErrorFromCurl(failure);
        if (code == ERROR_INTERNET_CONNECTION_RESET && RefusedWithUnreadBody()) {
            Finish(0, "");
            return;
        }
        // The buffer holds the details of this very failure; the general text serves when libcurl
        // wrote none.
        Finish(code, errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
    }

    // A server or proxy that refuses a request with a body (a 407, a 413 ...)
    // often answers after the request head and closes the connection with the
    // body still unread; the kernel then resets the connection instead of
    // closing it. When that answer is complete and its body ends with the
    // connection (no length, not chunked), the reset is that end: everything
    // the peer sent has arrived. An answer with a length or in chunks that was
    // cut short stays a reset, and so does a success answer.
    bool RefusedWithUnreadBody() const {
        // A 413 without length or chunks passes. With "Content-Length: 20" it does not, because a
        // cut body must remain an error.
        if (body == Body::kNone || !finalHeaders || status < 300) return false;
        std::string value;
        if (FindHeader(rawHeaders, "Content-Length", 0, value)) return false;
        if (FindHeader(rawHeaders, "Transfer-Encoding", 0, value) && !EqualsNoCase(value, "identity"))
            return false;
        return true;
    }

    // A server (or proxy) may answer before it has read the body and then
    // reset the connection: the send fails although the answer arrived.
    // Reads that answer from the bytes left on the closed socket, through
    // the same header and body handling as libcurl's own reading. True when
    // it is the request's final answer.
    bool TakeReplyLeftOnSocket() {
        if (socket == CURL_SOCKET_BAD) return false;
        const auto found = session->unreadAtClose.find(socket);
        if (found == session->unreadAtClose.end()) return false;
        // Moved out and erased because the system hands socket numbers out again; old bytes must
        // not be found under a later socket with the same number.
        std::string bytes = std::move(found->second);
        session->unreadAtClose.erase(found);
        // Either libcurl was in the middle of a header block, which these bytes continue, or they
        // must begin with a status line.
        if (!inBlock && bytes.rfind("HTTP/", 0) != 0) return false;
        std::size_t pos = 0;
        while (!finalHeaders) {
            const std::size_t eol = bytes.find('\n', pos);
            if (eol == std::string::npos) return false;  // the head is not complete
            // Fed line by line with the line end, as libcurl does. An interim 100 block just
            // passes through, and the loop goes on to the block after it.
            OnHeader(bytes.data() + pos, 1, eol + 1 - pos, this);
            pos = eol + 1;
            // A reply that libcurl would have followed or answered needs the body again.
            if (!inBlock && haveResponse && !finalHeaders) return false;
        }
        // The stage is still empty here, so OnBody takes the remainder in one piece whatever its
        // size. A HEAD reply has no body.
        if (pos < bytes.size() && verb != "HEAD")
            OnBody(bytes.data() + pos, 1, bytes.size() - pos, this);
        return true;
    }

    void TakeProxyReply(long code) {
        status = static_cast<std::uint32_t>(code);
        // The proxy's own header block is used only when it is complete. Otherwise one is built:
        // 407 gives "HTTP/1.1 407 Proxy Authentication Required", and a code without a known
        // phrase gives just the number.
        if (tunnelHeaders.rfind("HTTP/", 0) == 0 && tunnelHeaders.size() > 4 &&
            tunnelHeaders.compare(tunnelHeaders.size() - 4, 4, "\r\n\r\n") == 0) {
            rawHeaders = tunnelHeaders;
            ParseStatusLine(rawHeaders.substr(0, rawHeaders.find("\r\n")), statusText);
        } else {
            statusText = ReasonPhrase(code);
            rawHeaders = "HTTP/1.1 " + std::to_string(code) + (statusText.empty() ? "" : " " + statusText) +
                         "\r\n\r\n";
        }
        // The proxy's body is not offered: Read finds an empty stage and a finished transfer and
        // returns 0.
        stage.clear();
        stagePos = 0;
        haveResponse = finalHeaders = true;
    }

    // The send limit holds while announced body bytes are still missing, the receive limit after
    // that.
    std::uint32_t IdleLimitMs() const {
        const bool sending = body != Body::kNone && sent < total;
        return sending ? session->options.sendTimeoutMs : session->options.receiveTimeoutMs;
    }

    // The loop behind every blocking call. It returns when the condition holds or the transfer is
    // done, failed or not, so callers check for an error afterwards. Conditions are tested after
    // Perform and again after Pump, so that the loop does not sleep in Poll when one of them has
    // settled the matter.
    template <class Until>
    void DriveUntil(Until until) {
        // Time the caller spent between two calls must not count as silence of the peer.
        Touch();
        for (;;) {
            session->Perform();
            if (done || until()) return;
            if (cancelled) return Abort(ERROR_INTERNET_OPERATION_CANCELLED, "cancelled");
            int waitMs = kMaxPollMs;
            const std::uint32_t limit = IdleLimitMs();
            // Until the connection is ready libcurl's connect time-out rules; a limit of 0 means
            // waiting without end.
            if (connected && limit != 0) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - lastActivity).count();
                if (idle >= limit)
                    return Abort(ERROR_INTERNET_TIMEOUT, "no data within " + std::to_string(limit) + " ms");
                // Shortens the last wait to end on the limit: with 30000 ms allowed and 29980
                // passed, it waits 20 ms and not 50.
                waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idle));
            }
            session->Pump();
            if (done || until()) return;
            if (cancelled) continue;
            session->Poll(std::max(waitMs, 1));
        }
    }

    void ThrowIfFailed() const {
        if (done && error != 0) throw InetException(error, errorDetail);
    }

    // An error after the final headers is not raised here, so the status stays readable; Read
    // raises it once the staged bytes are used up.
    void RequireHeaders() {
        if (!finalHeaders) {
            ThrowIfFailed();
            throw InetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "no reply");
        }
    }

    // May be called repeatedly; the destructor calls it too. The handle leaves the multi before it
    // is cleaned up, and the header list is freed after it because the handle still points to it.
    void Close() {
        if (closed) return;
        closed = true;
        RemoveFromMulti();
        InetStatusInfo info;
        info.value = handle;
        Post(INTERNET_STATUS_HANDLE_CLOSING, info);
        if (easy != nullptr) curl_easy_cleanup(easy);
        easy = nullptr;
        curl_slist_free_all(headerList);
        headerList = nullptr;
        session->Flush();
    }
};

// Lets the session report a finished transfer while knowing RequestCore only by name.
void RequestTransferDone(RequestCore* request, CURLcode result) { request->OnDone(result); }

}  // namespace inet_detail

using inet_detail::RequestCore;

InetRequest::InetRequest(std::shared_ptr<inet_detail::SessionCore> session, std::string url,
                         std::string verb, std::string objectPath, std::uint32_t flags, bool http10,
                         std::string user, std::string password)
    : core_(std::make_unique<RequestCore>()) {
    RequestCore& r = *core_;
    // Set before anything below can throw: the core's destructor posts its closing notification
    // through the session.
    r.session = std::move(session);
    r.url = std::move(url);
    r.verb = std::move(verb);
    r.objectPath = std::move(objectPath);
    r.flags = flags;
    r.http10 = http10;
    r.user = std::move(user);
    r.password = std::move(password);
    r.handle = inet_detail::NewInetHandle();
    r.easy = curl_easy_init();
    if (r.easy == nullptr) throw InetException(ERROR_INTERNET_OUT_OF_HANDLES, "curl_easy_init");
    InetStatusInfo info;
    info.value = r.handle;
    r.Post(INTERNET_STATUS_HANDLE_CREATED, info);
    r.session->Flush();
}

// Defined here, where RequestCore is complete, because destroying the unique_ptr needs the full
// type.
InetRequest::~InetRequest() = default;

// Takes several lines at once and treats each on its own: a refused line makes the result false,
// but the lines before and after it are still applied.
bool InetRequest::AddRequestHeaders(std::string_view text, std::uint32_t modifiers) {
    RequestCore& r = *core_;
    if (r.started || r.closed) return false;
    bool allApplied = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = inet_detail::StripEol(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
        // Lines are split at LF only, so a CR left inside one is refused here; it could otherwise
        // reach the server as a line break. A space before the colon fails as well, since it is
        // not a token character.
        if (name.empty() || !std::all_of(name.begin(), name.end(), inet_detail::IsTokenChar) ||
            line.find('\r') != std::string::npos) {
            allApplied = false;
            continue;
        }
        const std::string value = inet_detail::TrimSpace(line.substr(colon + 1));
        // Dropped without making the result false; a second length could contradict the one
        // libcurl sends.
        if (EqualsNoCase(name, "Content-Length")) continue;  // libcurl sends the body's length

        auto existing = std::find_if(r.headers.begin(), r.headers.end(),
                                     [&](const auto& h) { return EqualsNoCase(h.name, name); });
        const bool present = existing != r.headers.end();
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            // Works on the first header of that name. "X:" without a value removes it; when there
            // is none, a value is added only if the add flag is set too.
            if (present) {
                if (value.empty()) r.headers.erase(existing);
                else existing->value = value;
            } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD) && !value.empty()) {
                r.headers.push_back({name, value});
            } else {
                allApplied = false;
            }
        } else if (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
            if (present) {
                // "a" and "b" become "a, b" or "a; b"; the comma wins when both flags are set.
                existing->value += (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
                existing->value += value;
            } else {
                r.headers.push_back({name, value});
            }
        } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
            if (present) allApplied = false;
            else r.headers.push_back({name, value});
        } else {
            r.headers.push_back({name, value});
        }
    }
    return allApplied;
}

void InetRequest::Send(std::string_view headers, std::string_view body) {
    RequestCore& r = *core_;
    r.CheckSendable();
    // The modifier 0 appends each line, even next to one of the same name. A bad line throws
    // before the transfer starts, but the good ones stay in the list.
    if (!headers.empty() && !AddRequestHeaders(headers, 0))
        throw InetException(ERROR_HTTP_INVALID_HEADER);
    // POST and PUT get a body even when it is empty, so that a length of 0 is announced; other
    // verbs without data go out with no body at all.
    if (!body.empty() || r.verb == "POST" || r.verb == "PUT") {
        r.body = RequestCore::Body::kMemory;
        r.memory.assign(body.data(), body.size());
        r.total = body.size();
    }
    r.Configure(!(r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT));
    r.Start();
    // Returns as soon as the final headers are in; the rest of the reply is fetched by Read.
    r.DriveUntil([&r] { return r.finalHeaders; });
    r.RequireHeaders();
}

void InetRequest::BeginUpload(std::uint64_t totalLength) {
    RequestCore& r = *core_;
    r.CheckSendable();
    r.body = RequestCore::Body::kPush;
    r.total = totalLength;
    r.Configure(false);
    r.Start();
    // The first pause in OnSend shows that libcurl is ready for body bytes. An empty body causes
    // no pause, so there the connection is enough, and a server may also answer before it gets any
    // data.
    r.DriveUntil([&r] { return r.sendPaused || r.finalHeaders || (r.total == 0 && r.connected); });
    if (!r.finalHeaders) r.ThrowIfFailed();
}

void InetRequest::Write(const void* data, std::size_t size) {
    RequestCore& r = *core_;
    if (!r.started || r.body != RequestCore::Body::kPush || r.uploadEnded || r.closed)
        throw InetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no upload in progress");
    if (r.finalHeaders) return;  // the server has answered: the rest is not needed
    r.ThrowIfFailed();
    if (size == 0) return;
    // With 100 bytes announced and 80 sent, a block of 30 is refused before any of it goes out.
    if (r.sent + size > r.total)
        throw InetException(ERROR_INTERNET_INVALID_OPERATION, "more bytes than announced");
    r.block = static_cast<const char*>(data);
    r.blockLeft = size;
    if (r.sendPaused) {
        // Cleared before the call because libcurl may run OnSend from inside curl_easy_pause and
        // set it again. The block is in place by then for the same reason.
        r.sendPaused = false;
        // Wakes the sending side only; a receiving side that OnBody paused stays so until Read
        // makes room.
        curl_easy_pause(r.easy, r.recvPaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        r.session->Flush();
    }
    r.DriveUntil([&r] { return r.blockLeft == 0 || r.finalHeaders; });
    // The buffer belongs to the caller again, even if an early answer left part of it unsent.
    r.block = nullptr;
    r.blockLeft = 0;
    if (!r.finalHeaders) r.ThrowIfFailed();
}

void InetRequest::EndUpload() {
    RequestCore& r = *core_;
    if (!r.started || r.body != RequestCore::Body::kPush || r.uploadEnded || r.closed)
        throw InetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no upload in progress");
    r.uploadEnded = true;
    if (!r.finalHeaders && !r.done && r.sent < r.total) {
        // The server would go on waiting for the announced rest, so the transfer is broken off;
        // Abort sets the error that the next line throws.
        r.Abort(ERROR_INTERNET_INVALID_OPERATION, "fewer bytes than announced");
        r.ThrowIfFailed();
    }
    r.DriveUntil([&r] { return r.finalHeaders; });
    r.RequireHeaders();
}

bool InetRequest::QueryStatusCode(std::uint32_t& code) const {
    // Holds for all queries: before the final headers they return false and leave the output
    // alone, so a redirect being followed does not show.
    if (!core_->finalHeaders) return false;
    code = core_->status;
    return true;
}

std::uint32_t InetRequest::StatusCode() const { return core_->finalHeaders ? core_->status : 0; }

bool InetRequest::QueryStatusText(std::string& text) const {
    if (!core_->finalHeaders) return false;
    text = core_->statusText;
    return true;
}

bool InetRequest::QueryRawHeaders(std::string& lines) const {
    if (!core_->finalHeaders) return false;
    lines = core_->rawHeaders;
    return true;
}

bool InetRequest::QueryHeader(std::string_view name, std::string& value, std::size_t index) const {
    if (!core_->finalHeaders) return false;
    return inet_detail::FindHeader(core_->rawHeaders, name, index, value);
}

bool InetRequest::QueryContentLength(std::uint64_t& length) const {
    std::string value;
    // The digits are checked first because stoull accepts a sign and stops at the first other
    // character: "12, 12" would pass as 12.
    if (!QueryHeader("Content-Length", value) || value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    length = std::stoull(value);
    return true;
}

std::size_t InetRequest::Read(void* buffer, std::size_t size) {
    RequestCore& r = *core_;
    if (!r.started || r.closed || (r.body == RequestCore::Body::kPush && !r.uploadEnded))
        throw InetException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "request not sent");
    r.RequireHeaders();
    for (;;) {
        // Marks the transfer as failed, but bytes already staged are still handed out before the
        // error is thrown. A finished transfer is not affected.
        if (r.cancelled && !r.done) r.Abort(ERROR_INTERNET_OPERATION_CANCELLED, "cancelled");
        if (r.stagePos < r.stage.size()) {
            const std::size_t n = std::min(size, r.stage.size() - r.stagePos);
            std::memcpy(buffer, r.stage.data() + r.stagePos, n);
            r.stagePos += n;
            return n;
        }
        // The end is looked at only when the stage is empty; 0 then means that the reply is
        // complete.
        if (r.done) {
            r.ThrowIfFailed();
            return 0;
        }
        if (size == 0) return 0;
        if (r.recvPaused) {
            // Cleared first, as libcurl may deliver the held piece from inside curl_easy_pause and
            // OnBody may pause again. The loop then looks at the stage anew.
            r.recvPaused = false;
            curl_easy_pause(r.easy, CURLPAUSE_CONT);
            r.session->Flush();
            continue;
        }
        r.DriveUntil([&r] { return r.stagePos < r.stage.size(); });
    }
}

// Only sets a flag; DriveUntil or the next Read carries out the abort.
void InetRequest::Cancel() { core_->cancelled = true; }
void InetRequest::Close() { core_->Close(); }
std::uint32_t InetRequest::Handle() const { return core_->handle; }
std::uint32_t InetRequest::Flags() const { return core_->flags; }
const std::string& InetRequest::Verb() const { return core_->verb; }
const std::string& InetRequest::ObjectPath() const { return core_->objectPath; }
const std::string& InetRequest::Url() const { return core_->url; }
std::uint64_t InetRequest::BytesSent() const { return core_->sent; }

std::string InetRequest::EffectiveUrl() const {
    char* url = nullptr;
    // After Close there is no easy handle, so the URL given at the start is returned. The text
    // from libcurl belongs to the handle and is copied.
    if (core_->easy == nullptr || curl_easy_getinfo(core_->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        url == nullptr)
        return core_->url;
    return url;
}

}  // namespace port
