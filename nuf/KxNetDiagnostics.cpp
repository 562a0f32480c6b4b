/*
 * Checks that a server can be reached before it is used, by combining a DNS query, an HTTP GET and
 * an ICMP echo. CheckConnection runs them in that order and gives up at the first DNS or HTTP
 * failure; a host that passes is remembered, so later calls for it return at once.
 * InstallConnectionCheck hands that function to the offline check, which then calls it through a
 * function pointer. Each probe can also be used alone: it reports through its return value and its
 * record or object, and turns exceptions into an ordinary result.
 */
#include "nuf/KxNetDiagnostics.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobalPath.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxLocale.h"
#include "nuf/KxOffline.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/KxVersion.h"
#include "port/inet/Inet.h"
#include "port/module/Resources.h"
#include "port/net/Dns.h"
#include "port/net/Icmp.h"
#include "port/text/Text.h"

namespace {

// The steady clock only moves forward, so a change of the system time during a ping cannot distort
// the figure. Fractions are cut: 1999.9 ms gives 1999.
std::uint32_t ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// Texts of the echo outcome numbers, for the log of a ping without reply.
const char* IcmpStatusText(std::uint32_t status) {
    switch (status) {
        case port::IP_BUF_TOO_SMALL:
            return "The reply buffer was too small.";
        case port::IP_DEST_HOST_UNREACHABLE:
            return "Destination host unreachable.";
        case port::IP_REQ_TIMED_OUT:
            return "Request timed out.";
        case port::IP_BAD_DESTINATION:
            return "Bad destination.";
        // Any status not listed lands here, so a ping without reply always gets a failure text.
        default:
            return "General failure.";
    }
}

}  // namespace

namespace {
// The file the module's resources come from: the current resource library,
// else this binary itself (which then holds them).
std::string ResourceModulePath() {
    port::ModuleHandle resources = port::ResourceLibrary();
    return ModulePath(resources != nullptr ? resources : port::Module::Current().OwnHandle());
}
}  // namespace

// Callers start from these defaults and overwrite what differs, as HttpPing does with the mandant.
// A language of 0 simply drops the language header later.
KxIdentificationHeaders::KxIdentificationHeaders()
    : mandant("calyra"), languageId(GetFileLanguage(ResourceModulePath())) {}

std::string GetHttpPingUrl() {
    return KxSettings().GetString(kHttpPingUrlSection, kHttpPingUrlKey, kDefaultHttpPingUrl);
}

// The record type picks the branch, and the two differ in where the answer goes: a host record
// fills result, while a PTR answer replaces the name that was asked for. A caller that still needs
// the reverse-lookup name must keep its own copy. A failed query leaves both fields as they were.
bool QueryDns(KxDnsQuery& query) {
    bool ok = false;
    std::string text;
    try {
        port::Dns& dns = port::Dns::Current();
        int status = port::kDnsSuccess;
        if (query.recordType == kDnsTypeA) {
            std::string address;
            ok = dns.QueryA(query.name, address, status);
            if (ok) {
                query.result = address;
                text = port::Format("The IP address of the host %s is %s \n", query.name.c_str(),
                                    address.c_str());
            } else {
                text = port::Format("Failed to query the host record for %s and the error is %d \n",
                                    query.name.c_str(), status);
            }
        } else {
            std::string host;
            ok = dns.QueryPtr(query.name, host, status);
            if (ok) {
                query.name = host;
                text = port::Format("The host name is %s  \n", host.c_str());
            } else {
                text =
                    port::Format("Failed to query the PTR record and the error is %d \n", status);
            }
        }
        if (!ok) LogErrorEntry(status);
    } catch (...) {
        // An exception may arrive after the query itself succeeded, for instance while the text is
        // formatted, so an earlier true is taken back.
        ok = false;
    }
    if (!text.empty()) LOG_WRITE(text);
    return ok;
}

void BuildIdentificationHeaders(std::map<std::string, std::string>& map,
                                const KxIdentificationHeaders& info) {
    if (!info.service.empty()) map["X-CLY-Service"] = info.service;
    map["X-CLY-User-Agent"] = GetUserAgent();
    if (!info.userAgent.empty()) map["User-Agent"] = info.userAgent;
    if (info.languageId != 0)
        map["X-CLY-Language"] =
            port::Format("%s_%s", GetLocaleLanguage(info.languageId, true).c_str(),
                         GetLocaleRegion(info.languageId, true).c_str());
    map["X-CLY-Version"] = GetProductVersion(ModulePath(port::Module::Current().OwnHandle()));
    if (!info.mandant.empty()) map["X-CLY-Mandant"] = info.mandant;
}

// Starts from E_FAIL and changes it in one place only, when a status below 500 was read, so an
// exception or a missing reply counts as a failure. A 404 gives S_OK with statusCode 404; a 503
// gives E_FAIL with statusCode 503.
HRESULT HttpPing(KxHttpPingRequest& request) {
    HRESULT result = E_FAIL;
    const auto start = std::chrono::steady_clock::now();
    request.statusCode = 0;
    try {
        CKxInternetSession session(GetUserAgent());
        port::InetUrlParts parts;
        // Throwing sends a bad URL down the same path as a network error: it is logged below and
        // the elapsed time is still filled in.
        if (!port::CrackUrl(request.url, parts))
            throw port::InetException(port::ERROR_INTERNET_INVALID_URL);
        // The limit applies to connecting and to receiving separately, so a 15000 ms ping can last
        // longer than 15 seconds in total.
        session.SetOption(port::INTERNET_OPTION_CONNECT_TIMEOUT, request.timeoutMs);
        session.SetOption(port::INTERNET_OPTION_CONNECT_RETRIES, 1);
        // A site that takes the connection but never answers must not hold
        // the request that asked for the check longer than the ping's time.
        session.SetOption(port::INTERNET_OPTION_RECEIVE_TIMEOUT, request.timeoutMs);

        std::map<std::string, std::string> headers;
        // Only hosts whose name contains this text are sent the identification headers; for any
        // other host the map stays empty and the loop below adds nothing.
        if (parts.host.find("calyra.") != std::string::npos) {
            KxIdentificationHeaders info;
            info.mandant = kHttpPingMandant;
            info.userAgent = GetUserAgent();
            info.service = kHttpPingService;
            BuildIdentificationHeaders(headers, info);
        }

        const bool secure = parts.scheme == port::InetScheme::kHttps;
        std::unique_ptr<port::InetConnection> connection =
            session.GetHttpConnection(parts.host, parts.port, parts.user, parts.password, secure);
        std::unique_ptr<port::InetRequest> get =
            connection
                ? connection->OpenRequest(
                      "GET", parts.objectPath,
                      request.openFlags | (secure ? port::INTERNET_FLAG_SECURE : 0u), "HTTP/1.0")
                : nullptr;
        if (get) {
            for (const auto& [name, value] : headers) {
                const std::string line = port::Format("%s: %s\r\n", name.c_str(), value.c_str());
                const bool added = get->AddRequestHeaders(line, port::HTTP_ADDREQ_FLAG_ADD_IF_NEW);
                LOG_WRITE(port::Format("%s = %s\n", line.c_str(), added ? "true" : "false"));
            }
            get->Send();
            std::uint32_t code = 0;
            if (get->QueryStatusCode(code)) {
                request.statusCode = code;
                if (code < 500) result = S_OK;
            }
            get->Close();
        }
    } catch (const port::InetException& error) {
        LOG_WRITE(GetWinInetErrorText(static_cast<int>(error.Code())));
    } catch (CException* error) {
        LOG_WRITE(error->ErrorText());
        // The exception arrives as a pointer, so the handler must release it once its text has
        // been logged.
        error->Delete();
    } catch (const std::exception& error) {
        LOG_WRITE(error.what());
    } catch (...) {
        LogErrorEntry(0);
    }
    // Taken after the handlers so that failed pings are timed too; the figure covers session
    // set-up as well as the exchange itself.
    request.elapsedMs = ElapsedMs(start);
    LOG_WRITE(port::Format("HTTP-Ping to %s\n\ttime=%dms", MaskUrlPassword(request.url).c_str(),
                           static_cast<int>(request.elapsedMs)));
    return result;
}

// The ICMP library of the network layer, bound by its three functions as
// the diagnostics have always found it.
struct CPing::Library {
    port::IcmpHandle (*create)();
    bool (*close)(port::IcmpHandle);
    std::uint32_t (*sendEcho)(port::IcmpHandle, const std::string&, const void*, std::size_t,
                              std::uint32_t, port::IcmpEcho&);
};

namespace {
constexpr std::size_t kEchoDataSize = 64;
}  // namespace

const CPing::Library* CPing::BindLibrary() {
    // Built on the first call and shared by all CPing objects, which is why the destructor clears
    // its pointer and frees nothing.
    static const Library library{&port::IcmpCreateFile, &port::IcmpCloseHandle,
                                 &port::IcmpSendEcho};
    return &library;
}

CPing::CPing() : library_(BindLibrary()) {}

CPing::~CPing() { library_ = nullptr; }

// Clears the previous results first, so nothing from an earlier ping survives a failed one. A
// return of kDone does not mean that the host answered: callers must look at ReplyCount or
// Failure.
int CPing::Ping(const std::string& host, std::uint32_t timeoutMs) {
    replyCount_ = 0;
    replyAddress_.clear();
    roundTripMs_ = 0;
    timeToLive_ = 0;
    failure_.clear();
    try {
        if (!library_) {
            failure_ = "the ICMP library is not loaded";
            return kDone;
        }
        std::vector<std::string> addresses;
        if (!port::LookupHost(port::Utf8ToAnsi(host), addresses) || addresses.empty()) {
            failure_ = "the host name could not be resolved";
            return kHostNotResolved;
        }
        if (!library_->create || !library_->close || !library_->sendEcho) return kDone;
        port::IcmpHandle handle = library_->create();
        if (!handle) {
            // Neither an ICMP datagram socket nor a raw one may be opened.
            failure_ = "no ICMP socket may be opened";
            LogErrorEntry(errno);
            return kSocketsUnavailable;
        }
        unsigned char data[kEchoDataSize];
        std::memset(data, 0xAA, sizeof data);
        port::IcmpEcho echo;
        replyCount_ =
            library_->sendEcho(handle, addresses.front(), data, sizeof data, timeoutMs, echo);
        if (replyCount_ > 0) {
            replyAddress_ = echo.address;
            roundTripMs_ = echo.roundTripMs;
            timeToLive_ = echo.ttl;
            // Logging has its own handler so that an exception there cannot skip closing the
            // handle below.
            try {
                LOG_WRITE(port::Format("Ping to %s\nResponse from %s: time=%dms TTL=%d",
                                       host.c_str(), replyAddress_.c_str(),
                                       static_cast<int>(roundTripMs_),
                                       static_cast<int>(timeToLive_)));
            } catch (...) {
            }
        } else {
            failure_ = IcmpStatusText(echo.status);
            try {
                LogErrorEntry(static_cast<int>(echo.status));
                LOG_WRITE(port::Format("Ping to %s\nNo response from %s: %s", host.c_str(),
                                       addresses.front().c_str(), failure_.c_str()));
            } catch (...) {
            }
        }
        library_->close(handle);
    } catch (...) {
        // Keeps a more precise reason if one was recorded before the exception.
        if (failure_.empty()) failure_ = "the ping failed";
    }
    return kDone;
}

bool CheckConnection(const std::string& url) {
    try {
        port::InetUrlParts parts;
        if (!port::CrackUrl(url, parts) || parts.host.empty()) return false;
        // The key is the host name alone, so port, scheme and path play no part in whether the
        // probes are skipped.
        if (CKxHttpFile::IsCheckedHost(parts.host)) return true;

        KxDnsQuery dns;
        dns.recordType = kDnsTypeA;
        dns.name = parts.host;
        if (!QueryDns(dns)) return false;

        KxHttpPingRequest ping;
        // The ping goes to the configured site, not to the host in url. The DNS query above is the
        // step that concerns the host itself.
        ping.url = GetHttpPingUrl();
        ping.openFlags = kHttpPingFlags;
        ping.timeoutMs = kHttpPingTimeoutMs;
        if (FAILED(HttpPing(ping))) return false;

        if (parts.scheme == port::InetScheme::kHttps) CheckHttpsServer(url);

        {
            CPing icmp;
            // The return code is not looked at, so a host that does not answer echoes still
            // passes.
            icmp.Ping(parts.host);
        }
        // Reached only after DNS and HTTP succeeded, so a host that failed is probed again on the
        // next call.
        CKxHttpFile::AddCheckedHost(parts.host);
        return true;
    } catch (CException* error) {
        error->Delete();
    } catch (...) {
    }
    return false;
}

void InstallConnectionCheck() { SetReachabilityTest(&CheckConnection); }
