// DNS queries for network diagnostics: host address (A) and pointer (PTR)
// records asked of the configured name servers with libresolv, never from a
// cache. An IPv4 literal resolves to itself, and a name or address listed in
// the hosts file (/etc/hosts) is answered as the system resolver answers it
// (getaddrinfo / getnameinfo), so local services pass without a name server.
//
// Dns is a platform service: Default() is the machine's resolver; tests
// install another one with ScopedDns. Failures carry a DNS status number
// (kDns* below, the numbers the system's diagnostics log). Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace port {

// DNS status numbers.
inline constexpr int kDnsSuccess = 0;
inline constexpr int kDnsErrorInvalidName = 123;      // not a valid DNS name
inline constexpr int kDnsErrorTimeout = 1460;         // no name server answered in time
inline constexpr int kDnsErrorFormat = 9001;          // the server could not read the query
inline constexpr int kDnsErrorServerFailure = 9002;   // the server failed
inline constexpr int kDnsErrorNameError = 9003;       // the name does not exist
inline constexpr int kDnsErrorNotImplemented = 9004;
inline constexpr int kDnsErrorRefused = 9005;
inline constexpr int kDnsInfoNoRecords = 9501;        // the name exists, without such a record
inline constexpr int kDnsErrorBadPacket = 9502;       // the answer could not be parsed

class Dns {
public:
    virtual ~Dns() = default;
    // The first IPv4 address of `name`, dotted. False with `status` set on failure.
    virtual bool QueryA(const std::string& name, std::string& address, int& status) = 0;
    // The target host name of the PTR record `reverseName`
    // ("1.0.0.127.in-addr.arpa"). False with `status` set on failure.
    virtual bool QueryPtr(const std::string& reverseName, std::string& host, int& status) = 0;

    static Dns& Default();
    // The installed test resolver, else Default().
    static Dns& Current();
};

// Installs `replacement` (owned by the caller, outliving the scope) for the
// scope's lifetime; the previous resolver comes back at its end.
class ScopedDns {
public:
    explicit ScopedDns(Dns& replacement);
    ~ScopedDns();
    ScopedDns(const ScopedDns&) = delete;
    ScopedDns& operator=(const ScopedDns&) = delete;

private:
    Dns* previous_;
};

// "a.b.c.d" -> "d.c.b.a.in-addr.arpa"; empty for text that is no IPv4 address.
std::string ReverseLookupName(const std::string& ipv4);

// The classic host look-up (the system resolver, hosts file included): the
// host's IPv4 addresses, dotted. False when the name does not resolve.
bool LookupHost(const std::string& name, std::vector<std::string>& addresses);

}  // namespace port
