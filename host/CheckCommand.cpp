/*
 * Checks whether the service can be reached and prints each finding as it is made. RunCheck first
 * validates the URL, then adds the configuration files and installs the console log, since the
 * probes after that depend on both. It reads the connection state, resolves the host, pings the
 * web site over HTTP and sends an ICMP echo, without stopping at a failed step. The first three
 * results decide the verdict and the exit code.
 */
#include "CheckCommand.h"

#include <cstdint>
#include <string_view>

#include "Commands.h"
#include "HostText.h"
#include "basic_log/BasicLog.h"
#include "basic_log/BasicLogOut.h"
#include "nuf/KxApp.h"
#include "nuf/KxGlobalUrl.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxNetDiagnostics.h"
#include "port/inet/Inet.h"

namespace host {
namespace {

// The diagnostics' log lines, shown on the console while the check runs.
class ConsoleLogOut : public C_BasicLog_LogOut {
public:
    explicit ConsoleLogOut(Console& console) : console_(console) {}
    int IsBlocked() override { return 0; }
    unsigned GetMaxDepth() override { return 50; }
    int GetLevel() override { return LOG_DEBUG; }
    // Ignored, so the level stays at LOG_DEBUG whatever a caller asks for.
    void SetLevel(int) override {}
    unsigned GetFlags() override { return LOG_FLAG_LEVEL; }

protected:
    void WriteLine(int, std::string_view line) override {
        console_.WriteLine(std::string("log: ") + std::string(line));
    }

private:
    Console& console_;
};

// Installs the console log as the diagnostics' log for the check.
class ScopedCheckLog {
public:
    // log_ is built on the address of out_, so out_ must stay declared before it. previous_ is
    // stored even when show is false, which lets the destructor restore the pointer without a
    // test.
    ScopedCheckLog(Console& console, bool show)
        : out_(console), log_(&out_), previous_(g_pBasicLog) {
        if (show) g_pBasicLog = &log_;
    }
    ~ScopedCheckLog() { g_pBasicLog = previous_; }
    ScopedCheckLog(const ScopedCheckLog&) = delete;
    ScopedCheckLog& operator=(const ScopedCheckLog&) = delete;

private:
    ConsoleLogOut out_;
    C_BasicLog_Log log_;
    C_BasicLog_Log* previous_;
};

void Line(std::FILE* out, const std::string& name, const std::string& finding) {
    std::fprintf(out, "%s: %s\n", name.c_str(), finding.c_str());
}

// LAN and proxy bits together give "LAN, proxy configured". With none of the three bits set the
// text is empty, and the caller then leaves out the parentheses.
std::string ConnectionText(std::uint32_t flags) {
    std::string kinds;
    auto add = [&kinds](const char* kind) {
        kinds += kinds.empty() ? kind : std::string(", ") + kind;
    };
    if (flags & port::INTERNET_CONNECTION_LAN) add("LAN");
    if (flags & port::INTERNET_CONNECTION_MODEM) add("modem");
    if (flags & port::INTERNET_CONNECTION_PROXY) add("proxy configured");
    return kinds;
}

}  // namespace

std::string CheckUrlFromApiUrl(const char16_t* apiUrl) {
    if (apiUrl == nullptr) return {};
    return CleanApiUrl(ToUtf8(apiUrl), false);
}

int RunCheck(const CheckOptions& options, std::FILE* out, Console& console) {
    port::InetUrlParts parts;
    // A URL can parse and still have a scheme other than http or https, so both are tested.
    // Nothing has been printed on out or added to the settings at this point.
    if (!port::CrackUrl(options.url, parts) || parts.scheme == port::InetScheme::kUnknown) {
        console.WriteLine("calyra-upload: not an http or https URL: " +
                          MaskUrlPassword(options.url));
        return kExitUsage;
    }
    for (const std::string& file : options.configFiles) KxSettings().AddFile(file, true);
    // Lives until the function returns, so the log covers every probe and the earlier log is back
    // on each way out.
    ScopedCheckLog log(console, options.showLog);

    Line(out, "url", MaskUrlPassword(options.url));
    Line(out, "host",
         parts.host + " port " + std::to_string(parts.port) + " (" + parts.schemeText + ")");

    // What the connectivity check reads first: the machine's state.
    std::uint32_t flags = 0;
    // The flags are used even when the result is false: the offline bit then tells offline mode
    // from a missing network.
    const bool connected = port::InetGetConnectedState(flags);
    const bool offlineMode = (flags & port::INTERNET_CONNECTION_OFFLINE) != 0;
    const std::string kinds = ConnectionText(flags);
    Line(out, "network",
         connected ? "connected" + (kinds.empty() ? std::string() : " (" + kinds + ")")
                   : std::string("no network connection is up"));
    Line(out, "offline mode", offlineMode ? "on (requests fail until it is switched off)" : "off");

    // The probes of the connection check, all of them, so that every cause
    // shows at once; the verdict follows the plug-in's rule.
    KxDnsQuery dns;
    // Asks for an A record, so only an IPv4 address counts as resolved.
    dns.recordType = kDnsTypeA;
    dns.name = parts.host;
    const bool resolved = QueryDns(dns);
    Line(out, "dns",
         resolved ? parts.host + " has the address " + dns.result
                  : parts.host + " could not be resolved");

    KxHttpPingRequest ping;
    ping.url = GetHttpPingUrl();
    ping.openFlags = kHttpPingFlags;
    ping.timeoutMs = kHttpPingTimeoutMs;
    const bool pinged = SUCCEEDED(HttpPing(ping));
    // The ping URL comes from a setting and may carry a password, so the masked form is what gets
    // printed.
    const std::string pingUrl = MaskUrlPassword(ping.url);
    const std::string elapsed = std::to_string(ping.elapsedMs) + " ms";
    // Three outcomes: success, a failure with a status code (the site answered, but with an
    // error), and a failure with status 0 (no answer at all).
    if (pinged)
        Line(out, "http ping",
             pingUrl + " answered " + std::to_string(ping.statusCode) + " in " + elapsed);
    else if (ping.statusCode != 0)
        Line(out, "http ping",
             pingUrl + " answered " + std::to_string(ping.statusCode) + " (a server error) in " +
                 elapsed);
    else
        Line(out, "http ping", pingUrl + " did not answer (" + elapsed + ")");

    CPing icmp;
    const int pingResult = icmp.Ping(parts.host);
    // A received reply is looked at first; the result code only helps to explain why there was
    // none.
    if (icmp.ReplyCount() > 0)
        Line(out, "icmp echo",
             "reply from " + icmp.ReplyAddress() + " in " + std::to_string(icmp.RoundTripMs()) +
                 " ms, TTL " + std::to_string(icmp.TimeToLive()));
    else if (pingResult == CPing::kHostNotResolved)
        Line(out, "icmp echo", "not sent: the host name could not be resolved");
    else
        Line(out, "icmp echo",
             "no reply (" + icmp.Failure() + "); this does not decide the result");

    // The echo is left out, since many hosts and networks drop ICMP. Connected, resolved and
    // pinged without an echo reply is still reachable.
    const bool reachable = connected && resolved && pinged;
    if (reachable) {
        Line(out, "result", "reachable: the plug-in's connection check passes");
        return kExitSuccess;
    }
    // Only the first cause in this order is named, because it explains the later ones: without a
    // network the look-up and the ping fail as well.
    std::string why;
    if (!connected)
        why = offlineMode ? "the offline mode is on" : "no network connection";
    else if (!resolved)
        why = "the host name does not resolve";
    else
        why = "the maker's web site (setting main/http_ping_url) does not answer";
    Line(out, "result", "not reachable: " + why);
    return kExitPluginFailure;
}

}  // namespace host
