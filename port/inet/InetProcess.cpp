/*
 * Keeps the trust store path and the cookie store that are shared across the process. The path is
 * a string behind a mutex, while the cookies live in a libcurl share handle that is built on first
 * use. Each cookie function cracks its URL if it takes one, borrows a short-lived easy handle
 * attached to the share and reads or writes the store through it, so no transfer is needed.
 * Cookies cross that border as text lines of seven tab-separated fields, written by InetSetCookie
 * and taken apart again by InetGetCookie.
 */
#include "port/inet/InetProcess.h"

#include <curl/curl.h>

#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "port/inet/InetCurl.h"
#include "port/inet/InetUrl.h"
#include "port/text/Text.h"

namespace port {

namespace {

// Guards g_caFile; readers get a copy made under the lock, so a later change cannot touch a string
// already handed out.
std::mutex g_settingsLock;
std::string g_caFile;

// The share's data kinds each get their own lock.
std::array<std::mutex, CURL_LOCK_DATA_LAST> g_shareLocks;

// The access mode is ignored: readers take the same exclusive lock as writers. That is stricter
// than libcurl asks for, but lets one plain mutex serve each data kind.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    g_shareLocks[static_cast<std::size_t>(data)].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) {
    g_shareLocks[static_cast<std::size_t>(data)].unlock();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// An easy handle on the cookie share, for reading and writing the store
// without a transfer.
std::unique_ptr<CURL, EasyDeleter> CookieHandle() {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (easy) {
        curl_easy_setopt(easy.get(), CURLOPT_SHARE, inet_detail::CookieShare());
        curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    }
    return easy;
}

// Strips spaces and tabs but not CR or LF, so a line break at the edge of a cookie value is still
// there when InetSetCookie looks for one.
std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and "a;" gives "a" and "". Empty text gives
// one empty piece, so front() on the result is valid.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

namespace inet_detail {

void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLSH* CookieShare() {
    // Built once, even when several threads arrive together, and kept until the process ends,
    // since handles of all sessions may still refer to it. The lock functions are set before
    // cookies are shared.
    static CURLSH* share = [] {
        EnsureCurlGlobal();
        CURLSH* s = curl_share_init();
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, LockShare);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, UnlockShare);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return s;
    }();
    return share;
}

std::string DefaultCaFile() {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_caFile;
}

}  // namespace inet_detail

void SetInetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_caFile = path;
}

std::string InetCaFile() { return inet_detail::DefaultCaFile(); }

bool InetSetCookie(std::string_view url, std::string_view name, std::string_view data) {
    InetUrlParts parts;
    if (!CrackUrl(url, parts) || parts.scheme == InetScheme::kUnknown) return false;
    std::vector<std::string> attributes = Split(data, ';');
    std::string pair = Trim(attributes.front());
    // With name "a" and data "b=c" the pair is "a=b=c"; the split at the first equals sign then
    // gives the name "a" and the value "b=c".
    if (!name.empty()) pair = std::string(name) + "=" + pair;
    const std::size_t equals = pair.find('=');
    const std::string cookieName = Trim(pair.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(pair.substr(equals + 1));
    // These characters would end a field or the line of the record built below.
    if (cookieName.empty() || cookieName.find_first_of("\t\r\n") != std::string::npos ||
        value.find_first_of("\t\r\n") != std::string::npos)
        return false;

    // Without attributes the cookie belongs to the exact host and the whole path, and an expiry of
    // 0 marks one without an end time.
    std::string domain = parts.host, path = "/";
    bool tailMatch = false, secure = false;
    long long expires = 0;
    for (std::size_t i = 1; i < attributes.size(); ++i) {
        const std::string attribute = Trim(attributes[i]);
        const std::size_t eq = attribute.find('=');
        const std::string key = AsciiLower(Trim(attribute.substr(0, eq)));
        const std::string val = eq == std::string::npos ? "" : Trim(attribute.substr(eq + 1));
        if (key == "domain" && !val.empty()) {
            domain = AsciiLower(val[0] == '.' ? val.substr(1) : val);
            tailMatch = true;
        } else if (key == "path" && !val.empty() && val[0] == '/') {
            path = val;
        } else if (key == "secure") {
            secure = true;
        } else if (key == "max-age" && !val.empty()) {
            expires = static_cast<long long>(std::time(nullptr)) + std::stoll(val);
            // Zero would turn an expired cookie into one without an end time, so a result of zero
            // or less becomes second 1.
            if (expires <= 0) expires = 1;  // already expired
        }
    }
    // The domain must be the URL's host or one of its parents.
    const std::string host = AsciiLower(parts.host);
    if (host != domain && !(host.size() > domain.size() &&
                            host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                            host[host.size() - domain.size() - 1] == '.'))
        return false;

    std::ostringstream line;
    line << (tailMatch ? "." : "") << domain << '\t' << (tailMatch ? "TRUE" : "FALSE") << '\t'
         << path << '\t' << (secure ? "TRUE" : "FALSE") << '\t' << expires << '\t' << cookieName
         << '\t' << value;
    auto easy = CookieHandle();
    if (!easy) return false;
    // The cookie goes into the share and so outlives this handle, which is freed on return.
    return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.str().c_str()) == CURLE_OK;
}

bool InetGetCookie(std::string_view url, std::string& cookies) {
    cookies.clear();
    InetUrlParts parts;
    if (!CrackUrl(url, parts) || parts.scheme == InetScheme::kUnknown) return false;
    auto easy = CookieHandle();
    if (!easy) return false;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return false;
    const std::string host = AsciiLower(parts.host);
    std::string path = parts.objectPath.substr(0, parts.objectPath.find('?'));
    const long long now = static_cast<long long>(std::time(nullptr));
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        std::vector<std::string> f = Split(item->data, '\t');
        if (f.size() < 7) continue;
        // libcurl marks HttpOnly cookies with this prefix on the domain field.
        if (f[0].rfind("#HttpOnly_", 0) == 0) continue;
        std::string domain = AsciiLower(f[0][0] == '.' ? f[0].substr(1) : f[0]);
        const bool tail = f[1] == "TRUE";
        const bool domainOk =
            host == domain ||
            (tail && host.size() > domain.size() &&
             host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
             host[host.size() - domain.size() - 1] == '.');
        const bool pathOk = path.rfind(f[2], 0) == 0;
        const bool secureOk = f[3] != "TRUE" || parts.scheme == InetScheme::kHttps;
        const long long expires = std::stoll(f[4]);
        // An expiry of 0 means no end time, so it must not be compared with the clock.
        if (!domainOk || !pathOk || !secureOk || (expires != 0 && expires <= now)) continue;
        if (!cookies.empty()) cookies += "; ";
        cookies += f[5] + "=" + f[6];
    }
    curl_slist_free_all(list);
    return !cookies.empty();
}

void InetClearCookies() {
    auto easy = CookieHandle();
    if (easy) curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

bool InetDeleteUrlCacheEntry(std::string_view) { return false; }

}  // namespace port
