// Cracking a URL into the pieces a request needs (scheme, host, port, object
// path with query, user name, password), on libcurl's URL parser. The object
// path keeps the URL's own encoding; the fragment is dropped. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace port {

enum class InetScheme { kUnknown, kHttp, kHttps };

struct InetUrlParts {
    std::string schemeText;       // lower case, "http"
    InetScheme scheme = InetScheme::kUnknown;
    std::string host;             // without IPv6 brackets
    std::uint16_t port = 0;       // the URL's port, else the scheme's default (0 if none)
    std::string objectPath;       // path and query, "/" when the URL has no path
    std::string user;             // decoded
    std::string password;         // decoded
};

// False for text that is not an absolute URL with a scheme and a host.
bool CrackUrl(std::string_view url, InetUrlParts& parts);

// The URL cut after the host: scheme, host and (when not the default) port.
std::string UrlServerPart(const InetUrlParts& parts);

}  // namespace port
