/*
 * Sends one ICMP echo request at a time and waits for the reply that belongs to it. Create prefers
 * a datagram socket and falls back to a raw one, and the kind it settles on decides how SendEcho
 * finds the ICMP header, the TTL and the identifier in what it receives. SendEcho numbers each
 * request, then polls and reads until a matching reply, an unreachable message or the deadline
 * ends the loop, discarding other packets. The plain functions at the end wrap the class: a handle
 * from IcmpCreateFile belongs to the caller until IcmpCloseHandle deletes it.
 */
#include "port/net/Icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace port {

namespace {

using Clock = std::chrono::steady_clock;

// The Internet checksum: 16-bit words, high byte first, are added, carries are folded back in and
// the result is inverted. The bytes 08 00 00 00 00 01 00 01 add up to 0x0802 and give 0xF7FD. For
// the packet sizes SendEcho allows, the 32-bit sum cannot overflow.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero, so 0x61 adds 0x6100.
    if (size & 1) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// Identifiers of raw-socket echoes: the process id, varied per handle so
// that two handles of one process do not take each other's replies.
std::uint16_t NextId() {
    static std::atomic<std::uint16_t> counter{0};
    const auto next = static_cast<std::uint16_t>(counter.fetch_add(1) + 1);
    // The counter's low byte is mixed into the upper half: process id 0x1234 gives 0x1334 for the
    // first handle and 0x1034 for the second. The pattern repeats after 256 handles.
    return static_cast<std::uint16_t>((getpid() & 0xFFFF) ^ (next << 8));
}

}  // namespace

IcmpSocket::IcmpSocket(int fd, Kind kind) : fd_(fd), kind_(kind), id_(NextId()) {}

IcmpSocket::~IcmpSocket() { ::close(fd_); }

std::unique_ptr<IcmpSocket> IcmpSocket::Create(std::string* why) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        // A datagram socket delivers no IP header, so the TTL has to be requested as a control
        // message, which SendEcho picks out.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        return std::unique_ptr<IcmpSocket>(new IcmpSocket(fd, Kind::kDatagram));
    }
    // Saved at once because the second socket call may overwrite errno, and the message reports
    // both reasons.
    const int datagramError = errno;
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) return std::unique_ptr<IcmpSocket>(new IcmpSocket(fd, Kind::kRaw));
    if (why != nullptr) {
        *why = std::string("ICMP datagram socket: ") + std::strerror(datagramError) +
               " (see net.ipv4.ping_group_range); raw socket: " + std::strerror(errno);
    }
    return nullptr;
}

bool IcmpSocket::SendEcho(const std::string& ipv4, const void* data, std::size_t size,
                          std::uint32_t timeoutMs, IcmpEcho& echo) {
    echo = IcmpEcho{};
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    // Host names are not resolved here. The size limit keeps the packet within IPv4's 65535 bytes:
    // 65000 of data, 8 of ICMP header and 20 of a plain IP header make 65028.
    if (inet_pton(AF_INET, ipv4.c_str(), &destination.sin_addr) != 1 || size > 65000) {
        echo.status = IP_BAD_DESTINATION;
        return false;
    }
    // A new number per request lets the loop tell a late reply to an earlier, timed-out echo from
    // the current one. It wraps after 65535.
    const std::uint16_t sequence = ++sequence_;
    std::vector<unsigned char> packet(sizeof(icmphdr) + size);
    auto* header = reinterpret_cast<icmphdr*>(packet.data());
    header->type = ICMP_ECHO;
    header->code = 0;
    header->un.echo.id = htons(id_);  // a datagram socket puts its own id here
    header->un.echo.sequence = htons(sequence);
    if (size != 0) std::memcpy(packet.data() + sizeof(icmphdr), data, size);
    // The checksum covers its own field, which must be zero while it is computed.
    header->checksum = 0;
    header->checksum = Checksum(packet.data(), packet.size());

    const auto start = Clock::now();
    if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination) < 0) {
        echo.status = (errno == ENETUNREACH || errno == EHOSTUNREACH) ? IP_DEST_HOST_UNREACHABLE
                                                                      : IP_GENERAL_FAILURE;
        return false;
    }
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        // Recomputed on each pass, so discarded packets do not extend the wait. Fractions are cut
        // off, so less than one millisecond left counts as timed out, and a timeout of 0 ends
        // right after sending.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            echo.status = IP_REQ_TIMED_OUT;
            return false;
        }
        pollfd wait = {fd_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;

        sockaddr_in from{};
        iovec part = {buffer.data(), buffer.size()};
        char control[256];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Readiness reported by poll does not guarantee a packet, and a blocking read could run
        // past the deadline.
        const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        if (got <= 0) continue;
        if (from.sin_addr.s_addr != destination.sin_addr.s_addr) continue;

        const unsigned char* icmp = buffer.data();
        std::size_t icmpSize = static_cast<std::size_t>(got);
        int ttl = -1;
        if (kind_ == Kind::kRaw) {
            // A raw socket sees the IP header, and every ICMP message of the
            // host (our own request on loopback too).
            const auto* ip = reinterpret_cast<const iphdr*>(buffer.data());
            // The header length is counted in 32-bit words: the usual 5 means 20 bytes. The check
            // after it ensures a full ICMP header remains before the pointer moves on.
            const std::size_t ipSize = static_cast<std::size_t>(ip->ihl) * 4;
            if (icmpSize < ipSize + sizeof(icmphdr)) continue;
            ttl = ip->ttl;
            icmp += ipSize;
            icmpSize -= ipSize;
        } else {
            // `ttl` stays -1 if no such control message came, and is then reported as 0.
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
        if (icmpSize < sizeof(icmphdr)) continue;
        const auto* reply = reinterpret_cast<const icmphdr*>(icmp);
        if (reply->type == ICMP_DEST_UNREACH) {
            echo.status = IP_DEST_HOST_UNREACHABLE;
            return false;
        }
        if (reply->type != ICMP_ECHOREPLY || ntohs(reply->un.echo.sequence) != sequence) continue;
        // Only a raw socket needs this check. On a datagram socket the kernel substitutes its own
        // identifier and delivers just that socket's replies, so comparing with id_ would reject
        // them.
        if (kind_ == Kind::kRaw && ntohs(reply->un.echo.id) != id_) continue;

        // Whole milliseconds, rounded down, so a reply within 0.9 ms reports 0.
        echo.roundTripMs = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        echo.address = text;
        echo.status = IP_SUCCESS;
        echo.ttl = static_cast<std::uint8_t>(ttl < 0 ? 0 : ttl);
        echo.dataSize = icmpSize - sizeof(icmphdr);
        // Contents are compared only when the lengths agree, which keeps memcmp within both
        // buffers; with no data, neither pointer is read.
        echo.dataMatches = echo.dataSize == size &&
                           (size == 0 || std::memcmp(icmp + sizeof(icmphdr), data, size) == 0);
        return true;
    }
}

IcmpHandle IcmpCreateFile() { return IcmpSocket::Create().release(); }

std::uint32_t IcmpSendEcho(IcmpHandle handle, const std::string& ipv4, const void* data,
                           std::size_t size, std::uint32_t timeoutMs, IcmpEcho& reply) {
    if (handle == nullptr) {
        // Resetting the reply leaves its status at IP_GENERAL_FAILURE rather than the outcome of
        // an earlier echo.
        reply = IcmpEcho{};
        return 0;
    }
    return handle->SendEcho(ipv4, data, size, timeoutMs, reply) ? 1 : 0;
}

bool IcmpCloseHandle(IcmpHandle handle) {
    if (handle == nullptr) return false;
    // The destructor closes the socket, and the handle must not be used afterwards.
    delete handle;
    return true;
}

}  // namespace port
