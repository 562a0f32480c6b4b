/*
 * Splits a URL into pieces with libcurl's URL parser and joins scheme, host and port back into a
 * server prefix. CrackUrl clears the output before parsing, so old values never survive, but a
 * false return may leave some fields filled. UrlServerPart reads only the cracked parts and puts
 * back the IPv6 brackets that CrackUrl took off.
 */
#include "port/inet/InetUrl.h"

#include <curl/curl.h>

#include <memory>

#include "port/inet/InetCurl.h"
#include "port/text/Text.h"

namespace port {

namespace {
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part that is absent and a lookup that fails both come back as an empty string. The text is
// allocated by libcurl, so it is copied and then released with curl_free.
std::string GetPart(CURLU* url, CURLUPart what, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string result(text);
    curl_free(text);
    return result;
}
}  // namespace

bool CrackUrl(std::string_view url, InetUrlParts& parts) {
    parts = InetUrlParts{};
    inet_detail::EnsureCurlGlobal();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text(url);
    // A scheme libcurl does not support still parses and leaves parts.scheme at kUnknown. Dot
    // segments stay, so "/a/../b" is not shortened to "/b".
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    parts.schemeText = AsciiLower(GetPart(handle.get(), CURLUPART_SCHEME));
    parts.host = GetPart(handle.get(), CURLUPART_HOST);
    if (parts.schemeText.empty() || parts.host.empty()) return false;
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    if (parts.schemeText == "http") parts.scheme = InetScheme::kHttp;
    if (parts.schemeText == "https") parts.scheme = InetScheme::kHttps;

    // The URL's port, else the default of a scheme libcurl knows, else 0.
    const std::string port = GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // The parser has already checked that the port is a number up to 65535, so stoul does not
    // throw and the cast loses nothing.
    if (!port.empty()) parts.port = static_cast<std::uint16_t>(std::stoul(port));
    parts.objectPath = GetPart(handle.get(), CURLUPART_PATH);
    if (parts.objectPath.empty()) parts.objectPath = "/";
    const std::string query = GetPart(handle.get(), CURLUPART_QUERY);
    if (!query.empty()) parts.objectPath += "?" + query;
    parts.user = GetPart(handle.get(), CURLUPART_USER, CURLU_URLDECODE);
    parts.password = GetPart(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    return true;
}

std::string UrlServerPart(const InetUrlParts& parts) {
    std::string result = parts.schemeText + "://";
    const bool v6 = parts.host.find(':') != std::string::npos;
    result += v6 ? "[" + parts.host + "]" : parts.host;
    // The default is judged per scheme: http with 443 keeps ":443", while port 0 (none known) adds
    // nothing.
    const bool defaultPort = (parts.scheme == InetScheme::kHttp && parts.port == 80) ||
                             (parts.scheme == InetScheme::kHttps && parts.port == 443) ||
                             parts.port == 0;
    if (!defaultPort) result += ":" + std::to_string(parts.port);
    return result;
}

}  // namespace port
