// The steps every request operation of CKxHttpFile shares: the request flag
// bits, the result codes, the connectivity pre-check, the one-time https
// check and the proxy authentication (both run through the browser dialog
// once it is installed), reading a reply into memory within a bound, the
// reply text, error entries, and the masking of secrets in logged texts.
//
// All functions run on the calling (UI) thread and never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include "port/com/HResult.h"
#include "port/inet/Inet.h"

// Request flag bits shared by all request operations.
inline constexpr std::uint32_t kRequestReport = 0x1;             // the offline message may show
inline constexpr std::uint32_t kRequestCheckConnectivity = 0x2;  // check connectivity first

// How often one operation repeats itself after a redirect or a proxy
// authentication before it gives up with E_FAIL.
inline constexpr int kMaxRequestRepeats = 10;

// Open flags of a GET of a whole URL: no cache write, "Pragma: no-cache", binary.
inline constexpr std::uint32_t kReadUrlFlags = port::INTERNET_FLAG_NO_CACHE_WRITE |
                                               port::INTERNET_FLAG_PRAGMA_NOCACHE |
                                               port::INTERNET_FLAG_TRANSFER_BINARY;

// The error entry: LOG_WRITE_ERROR_2 with the text of `error` (a system error
// number or an internet error number, whose text the internet layer gives).
void LogErrorEntry(int error);

// The URL with the value of every query parameter called "password" or
// "session" (letter case ignored) and a password in the URL's user part
// replaced by eight asterisks. Every URL written to the log passes through it.
std::string MaskUrlPassword(std::string_view url);
// Header lines with the values of Cookie, Set-Cookie, Authorization and
// Proxy-Authorization replaced by eight asterisks and the URLs of Location,
// Content-Location and Referer masked as by MaskUrlPassword, for the log.
std::string MaskHeaderSecrets(std::string_view lines);

// Step "check connectivity": when flags has kRequestCheckConnectivity, asks
// IsOffline (its message allowed when mayShowMessage); KX_E_TRANSPORT when
// offline, else S_OK.
HRESULT CheckConnectivity(const std::string& url, std::uint32_t flags, bool mayShowMessage);

// The browser dialog's two uses by the request layer. Until the browser
// dialog installs them, the https check opens no dialog and a proxy's 407
// cannot be answered (the request fails).
struct KxBrowserDialogHooks {
    // Opens the server part of an https URL once in the hidden dialog.
    std::function<void(const std::string& serverUrl)> verifyHttpsServer;
    // Lets the user answer the proxy in the dialog; 0 when navigation
    // succeeded, else the dialog's navigation error code.
    std::function<HRESULT(const std::string& serverUrl)> authenticateProxy;
};
// Installs the hooks; returns the previous ones.
KxBrowserDialogHooks SetBrowserDialogHooks(KxBrowserDialogHooks hooks);

// With "VerifyHTTPS" on: the first https request to a host (while client
// objects live) first opens the host's server URL in the hidden dialog; the
// host is then remembered as verified.
void CheckHttpsServer(const std::string& url);
// The answer to a 407: the dialog's navigation result (0 lets the caller
// repeat the request); E_FAIL without a dialog.
HRESULT AuthenticateProxy(const std::string& url);

// Reads the reply body into `bytes` in blocks of "BufferSize" bytes, adding
// each block to *bytesDone when given. KX_E_REPLY_TOO_LARGE once the body
// passes "MaxReplySize" (logged); the internet layer's errors are thrown on
// as port::InetException.
HRESULT ReadReply(port::InetRequest& request, std::string& bytes, std::int64_t* bytesDone = nullptr);

// The reply text: the bytes up to the first zero byte, converted from the
// ANSI code page to the system's text.
std::string ReplyText(std::string_view bytes);

class CKxInternetSession;

// A request and the connection it runs on; the request goes first.
struct KxOpenedRequest {
    std::unique_ptr<port::InetConnection> connection;
    std::unique_ptr<port::InetRequest> request;
};
// Opens verb on url over HTTP/1.0 on a connection of its own of session:
// an https host gets the one-time https check first and the secure flag.
// Both empty for a URL that is not http or https, or that cannot be cracked
// or opened. The internet layer's exceptions pass through.
KxOpenedRequest OpenUrlRequest(CKxInternetSession& session, const std::string& url,
                               const char* verb, std::uint32_t flags);
