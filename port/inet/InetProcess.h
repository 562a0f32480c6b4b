// Process-wide state of the internet layer: the trust store used to verify
// servers, the cookie store shared by every session, and the URL cache.
// All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace port {

// The CA file (PEM) every session verifies servers against when its own
// options name none; "" (the default) means the system's trust store.
// Certificates are always verified: there is no way to switch that off.
void SetInetCaFile(const std::string& path);
std::string InetCaFile();

// Stores one cookie for a URL. `name` may be empty when `data` is a whole
// "name=value; attr..." text. Attributes understood: domain, path, secure,
// max-age; others are ignored and a cookie without max-age lasts for the
// process. False for a URL that is not http(s) or an empty cookie name.
bool InetSetCookie(std::string_view url, std::string_view name, std::string_view data);
// The cookies a request to the URL would carry, as "a=1; b=2" (HttpOnly
// cookies are left out). False, with `cookies` empty, when there are none.
bool InetGetCookie(std::string_view url, std::string& cookies);
// Forgets every cookie of the process.
void InetClearCookies();

// This layer keeps no URL cache: there is never an entry to delete, so the
// call always returns false (the answer for "no such entry").
bool InetDeleteUrlCacheEntry(std::string_view url);

}  // namespace port
