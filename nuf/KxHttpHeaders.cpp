/*
 * Asks a server about a URL and reads the answer's header lines. RemoteStatus sends a GET, repeats
 * it after a proxy login, then fills in the file status and, through SplitHeaderLines, the lines.
 * ResolveRedirect runs it with automatic redirects off and looks up the target with
 * FindHeaderValue; GetRedirectLocation does that lookup on a request already sent. Failures and
 * exceptions inside RemoteStatus come back as an HRESULT.
 */
#include "nuf/KxHttpHeaders.h"

#include "basic_log/BasicLog.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxSystemInfo.h"
#include "port/inet/Inet.h"
#include "port/text/Text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

HRESULT RemoteStatus(CKxHttpFile& file, const std::string& url, KxFileStatus* status,
                     std::vector<std::string>* lines, std::uint32_t flags, int repeats) {
    if (url.empty() || status == nullptr) return E_INVALIDARG;
    try {
        CKxInternetSession session(file.UserAgent);
        KxOpenedRequest opened = OpenUrlRequest(session, url, "GET", flags);
        if (!opened.request) return E_FAIL;
        std::unique_ptr<port::InetRequest>& request = opened.request;
        request->Send();
        std::uint32_t code = 0;
        if (!request->QueryStatusCode(code)) return E_FAIL;
        if (code == 407) {
            // Answered before the general refusal of 4xx, so that a proxy
            // asking for credentials can be answered at all.
            if (AuthenticateProxy(url) != 0 || repeats >= kMaxRequestRepeats) return E_FAIL;
            // The refused request is closed before the next attempt opens its own. Repeats count
            // from 0, so at most kMaxRequestRepeats further requests follow the first.
            request.reset();
            return RemoteStatus(file, url, status, lines, flags, repeats + 1);
        }
        // Redirect answers (3xx) pass as success; ResolveRedirect needs their headers. Up to here
        // a failure leaves the caller's status and lines untouched.
        if (code > 399) return E_FAIL;

        *status = KxFileStatus{};
        status->fullName = request->ObjectPath();
        if (status->size == 0) {
            std::uint64_t length = 0;
            if (request->QueryContentLength(length)) status->size = static_cast<std::int64_t>(length);
        }
        KxTransferStatus& transfer = file.TransferStatus();
        // This is the size just read only if status points to the transfer's own fileStatus, as in
        // ResolveRedirect; otherwise it is the size the transfer already had.
        if (transfer.fileStatus.size != 0) transfer.bytesExpected = transfer.fileStatus.size;
        std::string raw;
        if (lines != nullptr && request->QueryRawHeaders(raw)) *lines = SplitHeaderLines(raw);
        return S_OK;
    } catch (HRESULT hr) {
        return hr;
    } catch (const port::InetException& error) {
        LOG_WRITE(port::Format("GetRemoteStatus: %s\n", GetWinInetErrorText(static_cast<int>(error.Code())).c_str()));
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

std::vector<std::string> SplitHeaderLines(std::string_view raw) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // CR and LF each end a line, and empty pieces are dropped. In "A: 1\r\nB: 2" the first
        // line ends at 4, the LF at 5 gives an empty piece, and "B: 2" starts at 6.
        std::size_t end = raw.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = raw.size();
        if (end > pos) lines.emplace_back(raw.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string FindHeaderValue(const std::vector<std::string>& lines, std::string_view name) {
    std::string wanted = port::AsciiLower(name);
    while (!wanted.empty() && wanted.back() == ':') wanted.pop_back();
    const std::string key(Trim(wanted));
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        // Lines without a colon, such as the status line, are no header fields.
        if (colon == std::string::npos) continue;
        if (!port::EqualsNoCase(std::string_view(line).substr(0, colon), key)) continue;
        // The first matching line wins. From "Content-Length: 42" this takes ": 42", which becomes
        // "42" once the colon and blanks are gone; colons further inside a value stay.
        std::string_view value = std::string_view(line).substr(colon);
        while (!value.empty() && value.front() == ':') value.remove_prefix(1);
        return std::string(Trim(value));
    }
    return {};
}

std::string GetRedirectLocation(const port::InetRequest& request) {
    std::string raw;
    if (!request.QueryRawHeaders(raw)) return {};
    const std::vector<std::string> lines = SplitHeaderLines(raw);
    std::string location = FindHeaderValue(lines, "location");
    if (location.empty()) location = FindHeaderValue(lines, "content-location");
    return location;
}

HRESULT GetRemoteStatus(CKxHttpFile& file, const std::string& url, KxFileStatus* status,
                        std::vector<std::string>* lines, std::uint32_t flags) {
    return RemoteStatus(file, url, status, lines, flags, 0);
}

std::string ResolveRedirect(CKxHttpFile& file, const std::string& url) {
    std::vector<std::string> lines;
    KxTransferStatus& transfer = file.TransferStatus();
    // The result can be ignored: after a refused request lines is still empty, and the function
    // returns url itself.
    GetRemoteStatus(file, url, &transfer.fileStatus, &lines, port::INTERNET_FLAG_NO_AUTO_REDIRECT);
    // Wipes what the probe left in the transfer. Unlike ResetTransfer, this keeps the extra
    // headers, body texts and resume offset for the real request.
    transfer.percent = 0;
    transfer.bytesDone = 0;
    transfer.remainingTime.clear();
    transfer.rate.clear();
    transfer.bytesExpected = 0;
    transfer.fileStatus = KxFileStatus{};
    transfer.fileName.clear();
    std::string location = FindHeaderValue(lines, "location");
    if (location.empty()) location = FindHeaderValue(lines, "content-location");
    // The target is returned as the server sent it; a relative one is not joined to url, and
    // further redirects are not followed.
    return location.empty() ? url : location;
}
