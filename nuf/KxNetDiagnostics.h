// Network diagnostics: the probes that confirm, once per host, that the
// server of a URL can be reached before the first request to it (a DNS
// look-up of the host, an HTTP ping of the maker's web site and an ICMP echo
// to the host), each writing its findings to the module's log.
//
// CheckConnection remembers a host whose probes all succeeded in the list of
// checked hosts of CKxHttpFile, so the probes run at most once per host while
// client objects live. Every probe is synchronous, runs on the calling (UI)
// thread and never throws; failures are results (false, E_FAIL, the Ping
// codes).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "port/com/HResult.h"
#include "port/module/Module.h"

// DNS record types of KxDnsQuery.
inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypePtr = 12;

struct KxDnsQuery {
    std::uint16_t recordType = kDnsTypeA;  // kDnsTypeA, any other value: a PTR record
    std::string name;                      // the host, or the reverse-lookup name of a PTR
    std::string result;                    // the address of a host record, dotted
};

struct KxHttpPingRequest {
    std::string url;
    std::uint32_t openFlags = 0;
    std::uint32_t timeoutMs = 0;
    std::uint32_t statusCode = 0;  // out
    std::uint32_t elapsedMs = 0;   // out
};

struct KxIdentificationHeaders {
    // Mandant "calyra"; the language of the current resource library's file.
    KxIdentificationHeaders();

    std::string userAgent;
    std::string mandant;
    std::string service;
    std::int32_t languageId = 0;
    bool conditionalRequest = false;  // HttpPing never sets it
};

// Where the HTTP ping goes: setting section "main", key "http_ping_url". A
// host name containing "calyra." (one of the maker's hosts) gets the
// identification headers.
inline constexpr const char* kHttpPingUrlSection = "main";
inline constexpr const char* kHttpPingUrlKey = "http_ping_url";
inline constexpr const char* kDefaultHttpPingUrl = "http://www.calyra.example/";
// Open flags and time-out of the connection check's ping.
inline constexpr std::uint32_t kHttpPingFlags = 0x80000002;  // reload | binary
inline constexpr std::uint32_t kHttpPingTimeoutMs = 15000;
// What the identification headers of the ping say.
inline constexpr const char* kHttpPingMandant = "CALYRA";
inline constexpr const char* kHttpPingService = "ping-calyra-retail-software";

std::string GetHttpPingUrl();

// True when the host of the URL is reachable: already checked, or its DNS
// look-up and the HTTP ping succeed (then an https server gets its one-time
// check, the host is pinged with ICMP, whose outcome does not count, and it
// joins the checked hosts).
bool CheckConnection(const std::string& url);

// Asks the name servers for the record, bypassing every cache (an IPv4
// literal and names of the hosts file are answered as the system resolver
// answers them). Success fills result (host record) or name (PTR).
bool QueryDns(KxDnsQuery& query);

// A GET of the request's URL with its open flags and time-out (connect and
// receive); S_OK for any status below 500 (a 404 still answers), else E_FAIL.
// statusCode and elapsedMs are always filled (0 without a reply).
HRESULT HttpPing(KxHttpPingRequest& request);

// Fills map (header name -> value) from info: X-CLY-Service, X-CLY-User-Agent,
// User-Agent, X-CLY-Language ("de_AT"), X-CLY-Version, X-CLY-Mandant; empty
// values and language 0 are left out.
void BuildIdentificationHeaders(std::map<std::string, std::string>& map,
                                const KxIdentificationHeaders& info);

// One ICMP echo to a host, on the ICMP library of the network layer.
class CPing {
public:
    // Ping results.
    static constexpr int kDone = 0;  // also when no reply came (see the log)
    static constexpr int kHostNotResolved = 1;
    static constexpr int kSocketsUnavailable = 6;  // no ICMP socket may be opened

    // Binds the ICMP library.
    CPing();
    virtual ~CPing();
    CPing(const CPing&) = delete;
    CPing& operator=(const CPing&) = delete;

    // Sends one echo with 64 bytes of 0xAA to the host's first IPv4 address
    // and waits up to timeoutMs for the reply; its address, round-trip time
    // and TTL land in the fields below.
    int Ping(const std::string& host, std::uint32_t timeoutMs = 5000);

    bool LibraryLoaded() const { return library_ != nullptr; }
    std::uint32_t ReplyCount() const { return replyCount_; }
    const std::string& ReplyAddress() const { return replyAddress_; }
    std::uint32_t RoundTripMs() const { return roundTripMs_; }
    std::uint32_t TimeToLive() const { return timeToLive_; }
    // Why no echo could be sent or no reply came; empty after a reply.
    const std::string& Failure() const { return failure_; }

private:
    struct Library;
    static const Library* BindLibrary();

    const Library* library_ = nullptr;
    std::uint32_t replyCount_ = 0;
    std::string replyAddress_;
    std::uint32_t roundTripMs_ = 0;
    std::uint32_t timeToLive_ = 0;
    std::string failure_;
};

// Makes CheckConnection the reachability test of the offline check, so the
// check before a request confirms the server with the probes above.
void InstallConnectionCheck();
