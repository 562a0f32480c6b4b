#include "nuf/KxHttpRequest.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxOffline.h"

namespace {

constexpr const char* kMask = "********";

KxBrowserDialogHooks& DialogHooks() {
    static KxBrowserDialogHooks hooks;
    return hooks;
}

// Letter case ignored, ASCII only (header and parameter names).
bool SameName(std::string_view a, std::string_view b) { return port::EqualsNoCase(a, b); }

}  // namespace

void LogErrorEntry(int error) {
    errno = error;
    LOG_WRITE_ERROR_2();
}

std::string MaskUrlPassword(std::string_view url) {
    std::string out(url);
    // A password in the user part: scheme://user:password@host...
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authorityStart = scheme + 3;
        const std::size_t authorityEnd = out.find_first_of("/?#", authorityStart);
        const std::size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            const std::size_t colon = out.find(':', authorityStart);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, kMask);
        }
    }
    // Query parameters called "password", and the session id, which stands
    // for a login as long as the session lasts.
    const std::size_t query = out.find('?');
    if (query == std::string::npos) return out;
    const std::size_t fragment = out.find('#', query);
    const std::size_t end = fragment == std::string::npos ? out.size() : fragment;
    std::string result = out.substr(0, query + 1);
    std::size_t pos = query + 1;
    while (pos <= end) {
        std::size_t amp = out.find('&', pos);
        if (amp == std::string::npos || amp > end) amp = end;
        const std::string_view piece(out.data() + pos, amp - pos);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && (SameName(piece.substr(0, equals), "password") ||
                                                  SameName(piece.substr(0, equals), "session"))) {
            result.append(piece.substr(0, equals + 1));
            result.append(kMask);
        } else {
            result.append(piece);
        }
        if (amp < end) result.push_back('&');
        pos = amp + 1;
    }
    result.append(out, end, std::string::npos);
    return result;
}

std::string MaskHeaderSecrets(std::string_view lines) {
    static constexpr std::string_view kSecret[] = {"cookie", "set-cookie", "authorization",
                                                   "proxy-authorization"};
    // Headers whose value is a URL, which may carry a password parameter.
    static constexpr std::string_view kUrlHeaders[] = {"location", "content-location", "referer"};
    std::string out;
    out.reserve(lines.size());
    std::size_t pos = 0;
    while (pos < lines.size()) {
        std::size_t eol = lines.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = lines.size();
        const std::string_view line = lines.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        bool secret = false;
        bool carriesUrl = false;
        if (colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            for (std::string_view secretName : kSecret) secret = secret || SameName(name, secretName);
            for (std::string_view urlName : kUrlHeaders) carriesUrl = carriesUrl || SameName(name, urlName);
        }
        if (secret) {
            out.append(line.substr(0, colon + 1));
            out.append(" ");
            out.append(kMask);
        } else if (carriesUrl) {
            out.append(line.substr(0, colon + 1));
            out.append(MaskUrlPassword(line.substr(colon + 1)));
        } else {
            out.append(line);
        }
        std::size_t next = eol;
        while (next < lines.size() && (lines[next] == '\r' || lines[next] == '\n')) ++next;
        out.append(lines.substr(eol, next - eol));
        pos = next;
    }
    return out;
}

HRESULT CheckConnectivity(const std::string& url, std::uint32_t flags, bool mayShowMessage) {
    if ((flags & kRequestCheckConnectivity) == 0) return S_OK;
    return IsOffline(url, mayShowMessage, true, nullptr) ? KX_E_TRANSPORT : S_OK;
}

KxBrowserDialogHooks SetBrowserDialogHooks(KxBrowserDialogHooks hooks) {
    return std::exchange(DialogHooks(), std::move(hooks));
}

void CheckHttpsServer(const std::string& url) {
    if (!GetVerifyHttps()) return;
    port::InetUrlParts parts;
    if (!port::CrackUrl(url, parts) || parts.scheme != port::InetScheme::kHttps) return;
    if (CKxHttpFile::IsVerifiedHttpsHost(parts.host)) return;
    const std::string serverUrl = port::UrlServerPart(parts);
    const KxBrowserDialogHooks& hooks = DialogHooks();
    if (!hooks.verifyHttpsServer) {
        LOG_WRITE(port::Format("CheckHttpsServer: no browser dialog to open %s\n", serverUrl.c_str()));
        return;
    }
    hooks.verifyHttpsServer(serverUrl);
    CKxHttpFile::AddVerifiedHttpsHost(parts.host);
}

HRESULT AuthenticateProxy(const std::string& url) {
    port::InetUrlParts parts;
    if (!port::CrackUrl(url, parts)) return E_FAIL;
    const std::string serverUrl = port::UrlServerPart(parts);
    const KxBrowserDialogHooks& hooks = DialogHooks();
    if (!hooks.authenticateProxy) {
        LOG_WRITE(port::Format("AuthenticateProxy: no browser dialog to answer the proxy for %s\n",
                               serverUrl.c_str()));
        return E_FAIL;
    }
    return hooks.authenticateProxy(serverUrl);
}

HRESULT ReadReply(port::InetRequest& request, std::string& bytes, std::int64_t* bytesDone) {
    std::int32_t bufferSize = GetBufferSize();
    if (bufferSize < 1) bufferSize = kDefaultBufferSize;  // 0 would read nothing at all
    const std::uint64_t limit = static_cast<std::uint64_t>(GetMaxReplySize());
    std::uint64_t announced = 0;
    if (request.QueryContentLength(announced) && announced > limit) {
        LOG_WRITE(port::Format("Reply of %llu bytes refused: larger than %llu bytes (MaxReplySize)\n",
                               static_cast<unsigned long long>(announced),
                               static_cast<unsigned long long>(limit)));
        return KX_E_REPLY_TOO_LARGE;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    bytes.clear();
    for (;;) {
        const std::size_t count = request.Read(buffer.data(), buffer.size());
        if (count == 0) break;
        if (bytes.size() + count > limit) {
            LOG_WRITE(port::Format("Reply refused: more than %llu bytes (MaxReplySize)\n",
                                   static_cast<unsigned long long>(limit)));
            bytes.clear();
            return KX_E_REPLY_TOO_LARGE;
        }
        bytes.append(buffer.data(), count);
        if (bytesDone != nullptr) *bytesDone += static_cast<std::int64_t>(count);
    }
    return S_OK;
}

std::string ReplyText(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return port::AnsiToUtf8(bytes.substr(0, zero));
}

KxOpenedRequest OpenUrlRequest(CKxInternetSession& session, const std::string& url,
                               const char* verb, std::uint32_t flags) {
    KxOpenedRequest opened;
    port::InetUrlParts parts;
    if (!port::CrackUrl(url, parts)) return opened;
    std::uint32_t requestFlags = flags | port::INTERNET_FLAG_EXISTING_CONNECT;
    const bool secure = parts.scheme == port::InetScheme::kHttps;
    if (secure) {
        CheckHttpsServer(url);
        requestFlags |= port::INTERNET_FLAG_SECURE;
    } else if (parts.scheme != port::InetScheme::kHttp) {
        return opened;
    }
    opened.connection = session.GetHttpConnection(parts.host, parts.port, {}, {}, secure);
    if (!opened.connection) return opened;
    opened.request = opened.connection->OpenRequest(verb, parts.objectPath, requestFlags, "HTTP/1.0");
    return opened;
}
