/*
 * Tells whether the machine is connected by combining the flags of a replaceable NetworkState with
 * a process-wide offline switch. InetGetConnectedState asks Current(), which gives the installed
 * state or else the one that reads interfaces and proxy variables afresh on each call. g_lock
 * guards only the pointer to the installed state, and the flags are computed after it is released.
 * ScopedNetworkState objects must end in reverse order, because each puts back the pointer it
 * found.
 */
#include "port/inet/NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "port/inet/InetConstants.h"

namespace port {

namespace {

class InterfaceState : public NetworkState {
public:
    std::uint32_t ConnectionFlags() override {
        std::uint32_t flags = 0;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
                // getifaddrs may list an interface without an address; such entries do not count.
                if (item->ifa_addr == nullptr) continue;
                if ((item->ifa_flags & IFF_UP) && (item->ifa_flags & IFF_RUNNING)) {
                    flags |= INTERNET_CONNECTION_LAN;
                    break;
                }
            }
            freeifaddrs(list);
        }
        // Set before the proxy check, so a proxy variable alone gives neither the LAN nor the
        // CONFIGURED flag.
        if (flags != 0) flags |= INTERNET_CONNECTION_CONFIGURED;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY"}) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != '\0') {
                flags |= INTERNET_CONNECTION_PROXY;
                break;
            }
        }
        return flags;
    }
};

std::mutex g_lock;
NetworkState* g_current = nullptr;
std::atomic<bool> g_offline{false};

}  // namespace

NetworkState& NetworkState::Default() {
    static InterfaceState state;
    return state;
}

NetworkState& NetworkState::Current() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_current != nullptr ? *g_current : Default();
}

class ScopedNetworkState::Fixed : public NetworkState {
public:
    explicit Fixed(std::uint32_t flags) : flags_(flags) {}
    std::uint32_t ConnectionFlags() override { return flags_; }

private:
    std::uint32_t flags_;
};

ScopedNetworkState::ScopedNetworkState(std::uint32_t connectionFlags)
    : fixed_(new Fixed(connectionFlags)) {
    std::lock_guard<std::mutex> guard(g_lock);
    previous_ = g_current;
    g_current = fixed_;
}

ScopedNetworkState::~ScopedNetworkState() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_current = previous_;
    }
    // Deleted only after the pointer is swapped back, so a later Current() cannot return it.
    // References obtained earlier must no longer be used.
    delete fixed_;
}

bool InetGetConnectedState(std::uint32_t& flags) {
    flags = NetworkState::Current().ConnectionFlags();
    const bool offline = InetOfflineMode();
    if (offline) flags |= INTERNET_CONNECTION_OFFLINE;
    // Offline mode overrides the result but keeps the machine's flags: a LAN machine reports LAN
    // and OFFLINE together and returns false.
    return !offline && (flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM)) != 0;
}

void SetInetOfflineMode(bool offline) { g_offline.store(offline); }
bool InetOfflineMode() { return g_offline.load(); }

}  // namespace port
