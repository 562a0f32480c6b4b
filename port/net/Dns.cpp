/*
 * Resolves names to IPv4 addresses and reverse names to hosts, trying the cheap local answers
 * before asking a name server. ResolverDns first rejects malformed names, then looks for a literal
 * or a hosts file entry, and last calls Query and takes the first usable record of the answer
 * section. The hosts file and the resolver configuration are read anew for each look-up that needs
 * them, so the resolver object itself holds no state. The only shared state is the replacement
 * pointer behind Dns::Current(), which ScopedDns swaps under a mutex.
 */
#include "port/net/Dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace port {

namespace {

constexpr const char* kHostsFile = "/etc/hosts";

// The one translation of resolver outcomes (h_errno of res_nquery, and the
// answer's response code) into DNS status numbers.
int DnsStatusFromResolver(int herrno, int rcode) {
    // The server's own response code is the more precise answer, so it goes first; a code not
    // listed here, or -1 for none, leaves the decision to herrno.
    switch (rcode) {
        case ns_r_formerr: return kDnsErrorFormat;
        case ns_r_servfail: return kDnsErrorServerFailure;
        case ns_r_nxdomain: return kDnsErrorNameError;
        case ns_r_notimpl: return kDnsErrorNotImplemented;
        case ns_r_refused: return kDnsErrorRefused;
        default: break;
    }
    switch (herrno) {
        case HOST_NOT_FOUND: return kDnsErrorNameError;
        case NO_DATA: return kDnsInfoNoRecords;
        case TRY_AGAIN: return kDnsErrorTimeout;
        case NO_RECOVERY: return kDnsErrorServerFailure;
        default: return kDnsErrorServerFailure;
    }
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The hosts file's entries: (address, names).
std::vector<std::pair<std::string, std::vector<std::string>>> ReadHostsFile() {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    // A file that cannot be opened makes the first getline fail, so it counts as an empty one.
    std::ifstream in(kHostsFile);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line. A line that is blank or
        // only a comment then has no address and is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address)) continue;
        std::vector<std::string> names;
        while (words >> name) names.push_back(Lower(name));
        if (!names.empty()) entries.emplace_back(address, names);
    }
    return entries;
}

bool InHostsFileByName(const std::string& name) {
    std::string wanted = Lower(name);
    // Entries are stored in lower case and normally without a final dot, so "LocalHost." has to
    // become "localhost" to match.
    if (!wanted.empty() && wanted.back() == '.') wanted.pop_back();
    for (const auto& [address, names] : ReadHostsFile())
        if (std::find(names.begin(), names.end(), wanted) != names.end()) return true;
    return false;
}

bool InHostsFileByAddress(const std::string& ipv4) {
    // This compares text, not address values, so the caller must pass the plain dotted form, as
    // AddressOfReverseName does.
    for (const auto& [address, names] : ReadHostsFile())
        if (address == ipv4) return true;
    return false;
}

// At most 253 characters, labels of 1 to 63 printable characters.
bool IsValidName(const std::string& name) {
    std::string text = name;
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty() || text.size() > 253) return false;
    std::size_t label = 0;
    for (unsigned char c : text) {
        // Spaces, control characters and bytes from 0x7F up are refused, so an international name
        // must arrive in its ASCII form. Underscores pass, as in "_sip._tcp".
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c == '.') {
            // A dot with nothing before it in its label, as in ".a" or "a..b", is an empty label.
            if (label == 0) return false;
            label = 0;
        } else if (++label > 63) {
            return false;
        }
    }
    // Catches an empty last label: "a.." loses one dot above and ends here as "a." with a count of
    // 0.
    return label != 0;
}

bool IsIpv4(const std::string& text, in_addr* out = nullptr) {
    in_addr address{};
    // inet_pton takes only the full four-part form, so a shorthand such as "127.1" is treated as a
    // name. `out` is left alone on failure.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    if (out != nullptr) *out = address;
    return true;
}

// Asks the name servers; fills `answer` with the parsed message.
bool Query(const std::string& name, int type, std::vector<unsigned char>& buffer, ns_msg& message,
           int& status) {
    // A private resolver state per call keeps concurrent queries apart. It must be zeroed before
    // res_ninit and closed once initialised.
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
        status = kDnsErrorServerFailure;
        return false;
    }
    // Bounded waits: a diagnostic must not hang on a dead name server.
    state.retrans = std::min(state.retrans, 3);
    state.retry = std::min(state.retry, 2);
    // Room for the largest DNS message. The zero fill matters too: the failure path below reads
    // the header even when no answer was written.
    buffer.assign(NS_MAXMSG, 0);
    const int length = res_nquery(&state, name.c_str(), ns_c_in, type, buffer.data(),
                                  static_cast<int>(buffer.size()));
    // Read before res_nclose, while the state is still valid.
    const int herrno = state.res_h_errno;
    res_nclose(&state);
    if (length < 0) {
        int rcode = -1;
        // res_nquery also fails when a server did answer, for instance with "no such name", and
        // the header then tells why. With no answer the zeroed header reads as no error, which is
        // turned into -1 so that herrno decides: TRY_AGAIN then gives kDnsErrorTimeout.
        if (buffer.size() >= HFIXEDSZ) rcode = reinterpret_cast<HEADER*>(buffer.data())->rcode;
        status = DnsStatusFromResolver(herrno, rcode == ns_r_noerror ? -1 : rcode);
        return false;
    }
    // The parsed message points into `buffer`, which is why the caller owns both and must keep the
    // buffer unchanged while it reads records.
    if (ns_initparse(buffer.data(), length, &message) != 0) {
        status = kDnsErrorBadPacket;
        return false;
    }
    return true;
}

// Has no members, so the single instance can serve several threads at once.
class ResolverDns : public Dns {
public:
    bool QueryA(const std::string& name, std::string& address, int& status) override {
        address.clear();
        status = kDnsSuccess;
        if (!IsValidName(name)) {
            status = kDnsErrorInvalidName;
            return false;
        }
        if (IsIpv4(name)) {
            address = name;
            return true;
        }
        // The hosts file only decides whether the system resolver is asked; the address comes from
        // LookupHost. If that yields no IPv4 address, the name servers are still tried.
        if (InHostsFileByName(name)) {
            std::vector<std::string> addresses;
            if (LookupHost(name, addresses)) {
                address = addresses.front();
                return true;
            }
        }
        std::vector<unsigned char> buffer;
        ns_msg message;
        if (!Query(name, ns_t_a, buffer, message, status)) return false;
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            ns_rr record;
            if (ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
            // An answer may list alias (CNAME) records before the address, so other types are
            // passed over. The length check guarantees the four bytes inet_ntop reads.
            if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text);
            address = text;
            return true;
        }
        // The query itself succeeded, so `status` still says success and must be replaced here.
        status = kDnsInfoNoRecords;
        return false;
    }

    bool QueryPtr(const std::string& reverseName, std::string& host, int& status) override {
        host.clear();
        status = kDnsSuccess;
        if (!IsValidName(reverseName)) {
            status = kDnsErrorInvalidName;
            return false;
        }
        const std::string ipv4 = AddressOfReverseName(reverseName);
        // An empty address means the name is not a full IPv4 reverse name; it then goes straight
        // to the name servers.
        if (!ipv4.empty() && InHostsFileByAddress(ipv4)) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            IsIpv4(ipv4, &address.sin_addr);
            char name[NI_MAXHOST] = {};
            // NI_NAMEREQD makes the call fail when there is no name, instead of returning the
            // address as text, so the query below gets its turn.
            if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name,
                            nullptr, 0, NI_NAMEREQD) == 0) {
                host = name;
                return true;
            }
        }
        std::vector<unsigned char> buffer;
        ns_msg message;
        if (!Query(reverseName, ns_t_ptr, buffer, message, status)) return false;
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            ns_rr record;
            if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_ptr) continue;
            char name[NS_MAXDNAME] = {};
            // Names in a record may be compressed into references to earlier parts of the message,
            // so expanding one needs the bounds of the whole message.
            if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), name,
                          sizeof name) < 0)
                continue;
            host = name;
            return true;
        }
        status = kDnsInfoNoRecords;
        return false;
    }

private:
    // "1.0.0.127.in-addr.arpa" -> "127.0.0.1"; empty for other names.
    static std::string AddressOfReverseName(const std::string& reverseName) {
        std::string name = Lower(reverseName);
        if (!name.empty() && name.back() == '.') name.pop_back();
        const std::string suffix = ".in-addr.arpa";
        // The size test comes first: it keeps the subtraction from wrapping and ensures that
        // something precedes the suffix.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            return {};
        std::istringstream parts(name.substr(0, name.size() - suffix.size()));
        std::vector<std::string> octets;
        std::string octet;
        while (std::getline(parts, octet, '.')) octets.push_back(octet);
        // A name for a whole network, such as "0.0.127.in-addr.arpa", has three parts and stands
        // for no single address.
        if (octets.size() != 4) return {};
        const std::string address = octets[3] + "." + octets[2] + "." + octets[1] + "." + octets[0];
        // Reversing text does not check it, so parts such as "256" or "abc" are weeded out here.
        return IsIpv4(address) ? address : std::string();
    }
};

// Guards g_current only, not the resolver it points to. Current() returns a reference that is used
// after the lock is released, so a replacement must outlive those uses as well.
std::mutex g_lock;
Dns* g_current = nullptr;

}  // namespace

Dns& Dns::Default() {
    static ResolverDns dns;
    return dns;
}

Dns& Dns::Current() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_current != nullptr ? *g_current : Default();
}

ScopedDns::ScopedDns(Dns& replacement) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Nested scopes form a chain through previous_, so they must end in reverse order of creation.
    // Null stands for Default().
    previous_ = g_current;
    g_current = &replacement;
}

ScopedDns::~ScopedDns() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = previous_;
}

std::string ReverseLookupName(const std::string& ipv4) {
    in_addr address{};
    if (!IsIpv4(ipv4, &address)) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
           std::to_string(b[0]) + ".in-addr.arpa";
}

bool LookupHost(const std::string& name, std::vector<std::string>& addresses) {
    addresses.clear();
    addrinfo hints{};
    // The cast to sockaddr_in in the loop relies on this restriction to IPv4. Naming one socket
    // type keeps getaddrinfo from listing each address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ai_addr)->sin_addr, text, sizeof text);
        // Remaining duplicates are dropped while the resolver's order is kept, since QueryA uses
        // the first address.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
    }
    freeaddrinfo(list);
    return !addresses.empty();
}

}  // namespace port
