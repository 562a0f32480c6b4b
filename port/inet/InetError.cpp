#include "port/inet/InetError.h"

#include <cerrno>

#include "port/inet/InetCurl.h"

namespace port {

std::string InetErrorText(std::uint32_t error) {
    switch (error) {
#define KX_INET_ERROR(name, value, text) \
    case value:                          \
        return text;
#include "port/inet/InetErrorList.h"
#undef KX_INET_ERROR
    }
    return {};
}

std::string InetErrorName(std::uint32_t error) {
    switch (error) {
#define KX_INET_ERROR(name, value, text) \
    case value:                          \
        return #name;
#include "port/inet/InetErrorList.h"
#undef KX_INET_ERROR
    }
    return {};
}

namespace {
std::string ExceptionText(std::uint32_t code, const std::string& detail) {
    std::string text = InetErrorText(code);
    if (text.empty()) text = "Internet error " + std::to_string(code);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}
}  // namespace

InetException::InetException(std::uint32_t code, const std::string& detail)
    : std::runtime_error(ExceptionText(code, detail)), code_(code), detail_(detail) {}

namespace inet_detail {

namespace {
// X509 verification results (OpenSSL's X509_V_ERR_* numbers) by their meaning.
std::uint32_t CertificateError(long verifyResult) {
    switch (verifyResult) {
        case 0:   // the chain is fine (libcurl reports 1 for its own checks):
        case 1:   // its host name check failed
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        case 9:   // certificate not yet valid
        case 10:  // certificate has expired
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case 62:  // host name mismatch
        case 64:  // IP address mismatch
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        case 23:  // certificate revoked
            return ERROR_INTERNET_SEC_CERT_REVOKED;
        case 2:   // unable to get issuer certificate
        case 18:  // self-signed certificate
        case 19:  // self-signed certificate in chain
        case 20:  // unable to get local issuer certificate
        case 21:  // unable to verify the first certificate
        case 24:  // invalid CA certificate
            return ERROR_INTERNET_INVALID_CA;
        default:
            return ERROR_INTERNET_SEC_INVALID_CERT;
    }
}
}  // namespace

std::uint32_t InetErrorFromCurl(const CurlFailure& f) {
    switch (f.code) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Before a connection: a scheme we do not speak. After one: the
            // server answered with something that is not HTTP (HTTP/0.9).
            return f.connected ? ERROR_HTTP_INVALID_SERVER_RESPONSE
                               : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP3:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return (f.osErrno == ECONNRESET || f.osErrno == EPIPE)
                       ? ERROR_INTERNET_CONNECTION_RESET
                       : ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CertificateError(f.sslVerifyResult);
        case CURLE_SSL_CERTPROBLEM:
            return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CRL_BADFILE:
            return ERROR_INTERNET_SEC_CERT_REVOKED;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_SEND_FAIL_REWIND:
            return ERROR_INTERNET_FORCE_RETRY;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_READ_ERROR:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            return ERROR_INTERNET_LOGIN_FAILURE;
        case CURLE_BAD_CONTENT_ENCODING:
            return ERROR_INTERNET_DECODING_FAILED;
        case CURLE_PROXY:
            return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
            return ERROR_INTERNET_INVALID_OPTION;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

}  // namespace inet_detail
}  // namespace port
