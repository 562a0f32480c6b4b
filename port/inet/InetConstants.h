// The numbers the internet layer speaks: request flags, header modifiers,
// options, status notifications and connected-state flags, with their usual
// numeric values so that flag words written by the system keep their meaning.
#pragma once

#include <cstdint>

namespace port {

// Request flags (OpenRequest, OpenUrl).
inline constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000;           // never answer from a cache
inline constexpr std::uint32_t INTERNET_FLAG_RAW_DATA = 0x40000000;
inline constexpr std::uint32_t INTERNET_FLAG_EXISTING_CONNECT = 0x20000000; // reuse a connection
inline constexpr std::uint32_t INTERNET_FLAG_ASYNC = 0x10000000;            // refused: synchronous only
inline constexpr std::uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;   // nothing is cached anyway
inline constexpr std::uint32_t INTERNET_FLAG_SECURE = 0x00800000;           // TLS on the connection
inline constexpr std::uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr std::uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000; // hand 3xx to the caller
inline constexpr std::uint32_t INTERNET_FLAG_NO_COOKIES = 0x00080000;       // bypass the cookie store
inline constexpr std::uint32_t INTERNET_FLAG_NO_AUTH = 0x00040000;          // no credentials sent
inline constexpr std::uint32_t INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000;
inline constexpr std::uint32_t INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;
inline constexpr std::uint32_t INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;  // refused
inline constexpr std::uint32_t INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;    // refused
inline constexpr std::uint32_t INTERNET_FLAG_NO_UI = 0x00000200;
inline constexpr std::uint32_t INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;   // adds "Pragma: no-cache"
inline constexpr std::uint32_t INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;  // bodies are bytes anyway
// Flags that would weaken certificate checks; a request opened with one is refused.
inline constexpr std::uint32_t kInetCertificateBypassFlags =
    INTERNET_FLAG_IGNORE_CERT_DATE_INVALID | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;

// Header modifiers (Request::AddRequestHeaders).
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000;
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000;
inline constexpr std::uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Begin-request flag of the push-model upload (accepted and ignored).
inline constexpr std::uint32_t HSR_INITIATE = 0x00000008;

// Default port: the scheme's own (80 or 443).
inline constexpr std::uint16_t INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr std::uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr std::uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;

// Options (Session::SetOption / QueryOption). Values are 32-bit.
inline constexpr std::uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;   // ms
inline constexpr std::uint32_t INTERNET_OPTION_CONNECT_RETRIES = 3;   // attempts per connection
inline constexpr std::uint32_t INTERNET_OPTION_SEND_TIMEOUT = 5;      // ms without send progress
inline constexpr std::uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;   // ms without reply bytes
inline constexpr std::uint32_t INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;     // same as SEND_TIMEOUT
inline constexpr std::uint32_t INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;  // same as RECEIVE_TIMEOUT
inline constexpr std::uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;   // only 0 is accepted
inline constexpr std::uint32_t INTERNET_OPTION_CONNECTED_STATE = 50;  // the process's offline mode

// Values of INTERNET_OPTION_CONNECTED_STATE.
inline constexpr std::uint32_t INTERNET_STATE_CONNECTED = 0x00000001;
inline constexpr std::uint32_t INTERNET_STATE_DISCONNECTED = 0x00000002;
inline constexpr std::uint32_t INTERNET_STATE_DISCONNECTED_BY_USER = 0x00000010;

// Status notifications, in the order a request produces them.
inline constexpr std::uint32_t INTERNET_STATUS_RESOLVING_NAME = 10;
inline constexpr std::uint32_t INTERNET_STATUS_NAME_RESOLVED = 11;
inline constexpr std::uint32_t INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
inline constexpr std::uint32_t INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
inline constexpr std::uint32_t INTERNET_STATUS_SENDING_REQUEST = 30;
inline constexpr std::uint32_t INTERNET_STATUS_REQUEST_SENT = 31;
inline constexpr std::uint32_t INTERNET_STATUS_RECEIVING_RESPONSE = 40;
inline constexpr std::uint32_t INTERNET_STATUS_RESPONSE_RECEIVED = 41;
inline constexpr std::uint32_t INTERNET_STATUS_CLOSING_CONNECTION = 50;
inline constexpr std::uint32_t INTERNET_STATUS_CONNECTION_CLOSED = 51;
inline constexpr std::uint32_t INTERNET_STATUS_HANDLE_CREATED = 60;
inline constexpr std::uint32_t INTERNET_STATUS_HANDLE_CLOSING = 70;
inline constexpr std::uint32_t INTERNET_STATUS_DETECTING_PROXY = 80;
inline constexpr std::uint32_t INTERNET_STATUS_REQUEST_COMPLETE = 100;
inline constexpr std::uint32_t INTERNET_STATUS_REDIRECT = 110;

// Connected-state flags (GetConnectedState).
inline constexpr std::uint32_t INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr std::uint32_t INTERNET_CONNECTION_LAN = 0x02;
inline constexpr std::uint32_t INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr std::uint32_t INTERNET_CONNECTION_OFFLINE = 0x20;
inline constexpr std::uint32_t INTERNET_CONNECTION_CONFIGURED = 0x40;

}  // namespace port
