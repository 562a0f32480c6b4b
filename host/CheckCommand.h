// The check command: for users whose upload will not start, the checks the
// plug-in makes before a request (the machine's connected state and offline
// mode, a DNS look-up of the service's host, the HTTP ping of the maker's
// web site, an ICMP echo to the host), each finding printed as one line.
//
// The checks run here in the host, on the network layer and the diagnostics
// of the plug-in's core library (calyranuf_core: port/net, port/inet and the
// network diagnostics of nuf/, linked into this command only), so they work
// when the plug-in cannot be loaded and never reach into a loaded plug-in.
// The settings they read (the ping URL) come from the same settings profile
// and configuration files the plug-in reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Console.h"

namespace host {

// The URL checked when none is given and no plug-in can be loaded: the
// endpoint of the service's default API URL.
inline constexpr char kDefaultCheckUrl[] = "http://www.klipvaart.example/api/endpoint";

// The URL the check uses for the community's API URL template: the
// placeholders in parentheses and the parameters they leave empty removed.
std::string CheckUrlFromApiUrl(const char16_t* apiUrl);

struct CheckOptions {
    std::string url;
    std::vector<std::string> configFiles;  // searched last to first, like the plug-in's
    bool showLog = false;                  // the diagnostics' log lines on the console too
};

// Runs every check, prints the findings on out (one "name: finding" line
// each, then "result: ..."), and returns kExitSuccess when the plug-in would
// find the service reachable, kExitPluginFailure when not, kExitUsage for a
// URL that is not http or https.
int RunCheck(const CheckOptions& options, std::FILE* out, Console& console);

}  // namespace host
