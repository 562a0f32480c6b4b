// The machine's connected state and the process's offline mode.
//
// NetworkState is a platform service: Default() reads the network interfaces
// (getifaddrs). Any interface that is up and running counts as a LAN
// connection, the loopback interface included: a machine whose only
// interface is loopback can still reach the services on it, and the per-host
// checks made before a request (DNS, HTTP ping) find out whether a remote
// server is reachable. INTERNET_CONNECTION_PROXY is added when a proxy is
// configured in the environment (http_proxy, https_proxy, all_proxy, in
// either letter case). Tests install another state with ScopedNetworkState.
//
// The offline mode is one process-wide flag (off at start). While it is on,
// every request fails at once with ERROR_INTERNET_DISCONNECTED and the
// connected state carries INTERNET_CONNECTION_OFFLINE.
// All functions are thread-safe.
#pragma once

#include <cstdint>

namespace port {

class NetworkState {
public:
    virtual ~NetworkState() = default;
    // INTERNET_CONNECTION_* flags of the machine (without the offline flag);
    // 0 when no interface is up.
    virtual std::uint32_t ConnectionFlags() = 0;

    // The machine's own state.
    static NetworkState& Default();
    // The state in use: the installed test state, else Default().
    static NetworkState& Current();
};

// Installs a fixed state for the scope's lifetime (tests); the previous one
// comes back at its end.
class ScopedNetworkState {
public:
    explicit ScopedNetworkState(std::uint32_t connectionFlags);
    ~ScopedNetworkState();
    ScopedNetworkState(const ScopedNetworkState&) = delete;
    ScopedNetworkState& operator=(const ScopedNetworkState&) = delete;

private:
    class Fixed;
    Fixed* fixed_;
    NetworkState* previous_;
};

// Like the system's connected-state query: the flags of Current(), plus
// INTERNET_CONNECTION_OFFLINE in offline mode. True when connected (some
// interface up and the offline mode off).
bool InetGetConnectedState(std::uint32_t& flags);

void SetInetOfflineMode(bool offline);
bool InetOfflineMode();

}  // namespace port
