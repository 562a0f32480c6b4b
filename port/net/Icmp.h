// The ICMP echo library: create a handle, send one echo request and wait for
// its reply (round-trip time, TTL), close. It uses an ICMP datagram socket
// (SOCK_DGRAM, IPPROTO_ICMP; allowed for the groups in the kernel setting
// net.ipv4.ping_group_range) and falls back to a raw socket (allowed with
// CAP_NET_RAW). When neither is allowed, creating fails and says why.
// IPv4 only. A handle belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace port {

// Echo outcome numbers.
inline constexpr std::uint32_t IP_SUCCESS = 0;
inline constexpr std::uint32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr std::uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr std::uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr std::uint32_t IP_BAD_DESTINATION = 11018;
inline constexpr std::uint32_t IP_GENERAL_FAILURE = 11050;

struct IcmpEcho {
    std::string address;          // the replying host, dotted
    std::uint32_t status = IP_GENERAL_FAILURE;
    std::uint32_t roundTripMs = 0;
    std::uint8_t ttl = 0;
    std::size_t dataSize = 0;     // bytes of echoed data
    bool dataMatches = false;     // the echoed data equals the data sent
};

class IcmpSocket {
public:
    enum class Kind { kDatagram, kRaw };

    // A datagram socket, else a raw one; null when neither may be opened,
    // with the reason in `why` (when given).
    static std::unique_ptr<IcmpSocket> Create(std::string* why = nullptr);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    Kind SocketKind() const { return kind_; }

    // Sends one echo request carrying `data` to the dotted IPv4 address and
    // waits at most `timeoutMs` for the matching reply. True with `echo`
    // filled when a reply came; false with echo.status IP_REQ_TIMED_OUT,
    // IP_DEST_HOST_UNREACHABLE, IP_BAD_DESTINATION or IP_GENERAL_FAILURE.
    bool SendEcho(const std::string& ipv4, const void* data, std::size_t size,
                  std::uint32_t timeoutMs, IcmpEcho& echo);

private:
    IcmpSocket(int fd, Kind kind);

    int fd_;
    Kind kind_;
    std::uint16_t id_;
    std::uint16_t sequence_ = 0;
};

// The same as plain functions on an opaque handle, as the diagnostics call
// them: create (null on failure), send (the number of replies, 0 or 1),
// close. `reply` receives the outcome of the last echo.
using IcmpHandle = IcmpSocket*;
IcmpHandle IcmpCreateFile();
std::uint32_t IcmpSendEcho(IcmpHandle handle, const std::string& ipv4, const void* data,
                           std::size_t size, std::uint32_t timeoutMs, IcmpEcho& reply);
bool IcmpCloseHandle(IcmpHandle handle);

}  // namespace port
