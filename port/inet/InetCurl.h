// Internal to port/inet: what the layer's sources share about libcurl.
// Not for use outside this folder.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace port::inet_detail {

// What is known about a failed libcurl transfer when it is translated.
struct CurlFailure {
    CURLcode code = CURLE_OK;
    long osErrno = 0;           // CURLINFO_OS_ERRNO
    long sslVerifyResult = 0;   // CURLINFO_SSL_VERIFYRESULT (an X509 verify code)
    bool connected = false;     // the connection to the server had been made
};

// The one translation of libcurl results into internet error numbers.
std::uint32_t InetErrorFromCurl(const CurlFailure& failure);

// Initialises libcurl once for the process (thread-safe).
void EnsureCurlGlobal();

// The process-wide cookie share, and the process-wide CA file ("" = libcurl's
// default trust store).
CURLSH* CookieShare();
std::string DefaultCaFile();

}  // namespace port::inet_detail
