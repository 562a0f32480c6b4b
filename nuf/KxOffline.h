// The connectivity check made before a request, and the switch of the
// internet layer's offline mode.
//
// IsOffline reads the connected state of port/inet, asks whether the URL's
// server is reachable (the reachability test below) and, when it is not,
// may leave the offline mode, test again, and ask the user with message 125
// (Abort, Retry, Ignore). Ignore switches the check off for the module's
// life; Abort stops further message boxes. Settings (section "main"):
// "checkoffline" (1; 0 switches the check off), "show_offline_message" and
// "go_online" (the caller's values by default).
//
// Module-wide state: the ignore and show-message flags. UI thread only.
#pragma once

#include <string>

#include "port/ui/WindowTypes.h"

// True when the connection counts as offline. window: owner of the message
// box (null: the application's).
bool IsOffline(const std::string& url, bool showMessage, bool goOnline, HWND window);

// Switches the internet layer's offline mode. Going offline: true when it
// already was or was switched; going online: false when it was not offline
// (nothing to do), else whether it was switched.
bool SetWinINetConnectedState(bool goOffline, bool force);

// Whether the server of a URL can be reached. The network diagnostics
// install their connection check (DNS, HTTP ping, ICMP); until then a URL
// counts as reachable when the machine has a network connection.
using KxReachabilityTest = bool (*)(const std::string& url);
KxReachabilityTest SetReachabilityTest(KxReachabilityTest test);

// Back to the state at load: ignore flag clear, show-message flag set.
void ResetOfflineCheck();
