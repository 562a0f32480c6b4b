/*
 * Decides before a request whether the connection counts as offline, and switches the internet
 * layer's offline mode. IsOffline combines the connected-state flags with a replaceable
 * reachability test, can leave offline mode and test again, and lets the user retry, ignore or
 * abort. Ignore and abort persist in two module-wide flags that later calls consult;
 * ResetOfflineCheck restores those flags but leaves the installed test in place.
 */
#include "nuf/KxOffline.h"

#include <cstdint>

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxIniParser.h"
#include "port/inet/Inet.h"
#include "port/module/Resources.h"
#include "port/ui/MessageBox.h"
#include "resources/ResourceIds.h"

namespace {

bool g_ignore = false;
bool g_showMessage = true;

bool MachineConnected(const std::string& /*url*/) {
    std::uint32_t flags = 0;
    port::InetGetConnectedState(flags);
    return (flags & (port::INTERNET_CONNECTION_LAN | port::INTERNET_CONNECTION_MODEM)) != 0;
}

KxReachabilityTest g_reachable = &MachineConnected;

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

void LogConnectedState(bool connected, std::uint32_t flags) {
    std::string text = port::Format("InternetGetConnectedState() returned %s (flags=0x%08lx)\n",
                                    TrueFalse(connected), static_cast<unsigned long>(flags));
    struct Flag {
        const char* format;
        std::uint32_t bit;
    };
    static constexpr Flag kFlags[] = {
        {"\t CS_INTERNET_CONNECTION_CONFIGURED returned %s\n", 0x40},
        {"\t CS_INTERNET_CONNECTION_OFFLINE returned %s\n", 0x20},
        {"\t CS_INTERNET_CONNECTION_MODEM returned %s\n", 0x01},
        {"\t CS_INTERNET_CONNECTION_LAN returned %s\n", 0x02},
        {"\t CS_INTERNET_RAS_INSTALLED returned %s\n", 0x10},
        {"\t CS_INTERNET_CONNECTION_PROXY returned %s\n", 0x04},
    };
    // Each bit is tested on its own: flags 0x12 print TRUE for LAN (0x02) and RAS (0x10) and FALSE
    // for the other four.
    for (const Flag& flag : kFlags) text += port::Format(flag.format, TrueFalse((flags & flag.bit) != 0));
    LOG_WRITE(text);
}

bool Reachable(const std::string& url) {
    if (g_reachable(url)) return true;
    LogErrorEntry(port::ERROR_INTERNET_CANNOT_CONNECT);
    return false;
}

}  // namespace

// Returns the previous test so that a caller can put it back. Null selects the default test, so
// g_reachable can be called without a null check.
KxReachabilityTest SetReachabilityTest(KxReachabilityTest test) {
    KxReachabilityTest previous = g_reachable;
    g_reachable = test != nullptr ? test : &MachineConnected;
    return previous;
}

void ResetOfflineCheck() {
    g_ignore = false;
    g_showMessage = true;
}

bool IsOffline(const std::string& url, bool showMessage, bool goOnline, HWND window) {
    (void)window;  // the box is owned by the application's window
    for (;;) {
        if (g_ignore) return false;
        KxIniParser& settings = KxSettings();
        if (settings.GetInt("main", "checkoffline", 1) == 0) return false;
        const bool show = settings.GetInt("main", "show_offline_message", showMessage ? 1 : 0) != 0;
        const bool goOnlineSetting = settings.GetInt("main", "go_online", goOnline ? 1 : 0) != 0;

        std::uint32_t flags = 0;
        const bool connected = port::InetGetConnectedState(flags);
        if (!connected) LogErrorEntry(port::ERROR_INTERNET_DISCONNECTED);
        LogConnectedState(connected, flags);

        bool online = false;
        // A reachable server is not enough: with the offline bit set, the connection still counts
        // as offline.
        if (Reachable(url)) online = (flags & port::INTERNET_CONNECTION_OFFLINE) == 0;

        if (goOnlineSetting && !online) {
            if ((flags & port::INTERNET_CONNECTION_MODEM) == 0) {
                SetWinINetConnectedState(false, true);
            } else {
                // There is no dial-up prompt here; the test below decides.
                LOG_WRITE(port::Format("IsOffline: no dial-up connection to start for %s\n",
                                       MaskUrlPassword(url).c_str()));
            }
            // The flags were read before the switch and may still show the offline bit, so this
            // second test relies on reachability alone.
            online = Reachable(url);
        }

        if (show && g_showMessage && !online) {
            std::string text = port::LoadMessage(IDS_OFFLINE);
            if (text.empty()) text = "The internet connection is not available.";
            const int answer = port::AppMessageBox(text, MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION, 0);
            if (answer == IDRETRY) {
                // Retry runs the whole check again with freshly read flags and settings, carrying
                // the resolved values over as defaults.
                showMessage = show;
                goOnline = goOnlineSetting;
                continue;
            }
            if (answer == IDIGNORE) {
                // Ignore makes this call and later ones report online, until ResetOfflineCheck.
                g_ignore = true;
                online = true;
            } else {
                // Abort leaves this call offline; later checks still run, but show no box.
                g_showMessage = false;
            }
        }
        return !online;
    }
}

bool SetWinINetConnectedState(bool goOffline, bool force) {
    (void)force;  // the offline mode is one flag: a forced switch is the same switch
    std::uint32_t flags = 0;
    port::InetGetConnectedState(flags);
    const bool offlineMode = (flags & port::INTERNET_CONNECTION_OFFLINE) != 0;
    if (goOffline) {
        if (offlineMode) return true;
        port::SetInetOfflineMode(true);
        // The mode is read back, so the result tells whether the switch took effect.
        return port::InetOfflineMode();
    }
    if (!offlineMode) return false;
    port::SetInetOfflineMode(false);
    return !port::InetOfflineMode();
}
