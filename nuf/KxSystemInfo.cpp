/*
 * Gathers facts about the host, the system and the running module and turns them into short texts.
 * The raw facts come from uname and the port layer; the functions here choose a fallback, trim and
 * format. Several queries are split into a reader and a formatter that takes its input as
 * arguments, so the formatting can be run on given facts. The user agent joins the browser, host
 * and module versions and is the one result kept between calls.
 */
#include "nuf/KxSystemInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>

#include "nuf/KxGlobalString.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxGlobalUtf8.h"
#include "nuf/KxVersion.h"
#include "port/inet/InetError.h"
#include "port/module/Module.h"
#include "port/text/Text.h"

namespace {

constexpr const char* kNoBrowserVersion = "Prior IE 4.0";
constexpr const char* kNoBrowserBuild = "n/a";
constexpr std::size_t kMaxProductName = 255;

// The browser engine's own version texts. The engine layer does not exist
// yet, so there are none and the callers use their fallbacks.
bool BrowserEngineVersion(std::string& /*version*/, std::string& /*build*/) { return false; }

// The internet layer's message text for an error code; empty when it has none.
std::string InternetErrorMessage(int code) { return port::InetErrorText(static_cast<std::uint32_t>(code)); }

// The first `count` characters (code points) of text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    // The index is a byte offset that moves on by one whole character per round, so the cut cannot
    // fall inside a UTF-8 sequence. Text shorter than count comes back whole.
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) kxutf8::Next(text, i);
    return text.substr(0, i);
}

struct KernelNumbers {
    bool valid = false;
    int major = 0, minor = 0, patch = 0;
};

// Reads up to three numbers separated by dots and stops at the first thing that does not fit.
// "6.1.0-18-amd64" gives 6, 1, 0 and stops at the dash; "5.x" gives 5, 0, 0.
KernelNumbers ParseKernelRelease(std::string_view release) {
    KernelNumbers k;
    int* parts[] = {&k.major, &k.minor, &k.patch};
    std::size_t i = 0;
    for (int p = 0; p < 3; ++p) {
        if (i >= release.size() || release[i] < '0' || release[i] > '9') break;
        long value = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            // The value stops growing once it reaches 1000000, while the loop still consumes the
            // remaining digits. The largest result is 9999999, which fits the int it is stored in.
            if (value < 1000000) value = value * 10 + (release[i] - '0');
            ++i;
        }
        *parts[p] = static_cast<int>(value);
        k.valid = true;
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return k;
}

KernelNumbers RunningKernel() {
    struct utsname u {};
    // A failed uname yields all zeros, so IsOSVersionAtLeast answers false for a positive major.
    if (uname(&u) != 0) return {};
    return ParseKernelRelease(u.release);
}

}  // namespace

std::string FormatUserAgent(const std::string& moduleVersion, const std::string& browserVersion,
                            const std::string& hostName, const std::string& hostVersion) {
    // Only three characters of the browser version are used: "11.0" becomes "11.", and the
    // fallback "Prior IE 4.0" becomes "Pri".
    return port::Format("CALYRA /%s (compatible; MSIE %s) %s/%s", moduleVersion.c_str(),
                        FirstCharacters(browserVersion, 3).c_str(), hostName.c_str(),
                        hostVersion.c_str());
}

std::string BuildUserAgent() {
    std::string version, build;
    GetIEVersion(version, build);
    // The empty path asks for the version information of the host executable.
    const std::string hostName = GetProductName(std::string());
    const std::string hostVersion = GetProductVersion(std::string());
    const std::string own = port::Module::Current().OwnPath();
    // An empty own path must not be passed on, because it would report the host's version as the
    // module's. The module version is left empty instead.
    const std::string moduleVersion = own.empty() ? std::string() : GetProductVersion(own);
    return FormatUserAgent(moduleVersion, version, hostName, hostVersion);
}

std::string GetUserAgent() {
    // Built once for the module's life. Handing the text to the URL moniker
    // session (so the embedded browser sends it too) belongs here once that
    // layer exists.
    static std::once_flag once;
    static std::string cached;
    // If building throws, the flag stays unset and the next call tries again. After a success
    // cached is not written again, so it can be copied without a lock.
    std::call_once(once, [] { cached = BuildUserAgent(); });
    return cached;
}

void GetIEVersion(std::string& version, std::string& build) {
    std::string engineVersion, engineBuild;
    const bool known = BrowserEngineVersion(engineVersion, engineBuild);
    // Version and build fall back separately, so a known version with an empty build would still
    // be reported, next to "n/a".
    version = known && !engineVersion.empty() ? engineVersion : kNoBrowserVersion;
    build = known && !engineBuild.empty() ? engineBuild : kNoBrowserBuild;
}

std::string FormatKernelVersion(std::string_view release) {
    const KernelNumbers k = ParseKernelRelease(release);
    return port::Format("%d.%d.%d", k.major, k.minor, k.patch);
}

int GetOSVersionText(std::string& text) {
    struct utsname u {};
    text = FormatKernelVersion(uname(&u) == 0 ? std::string_view(u.release) : std::string_view());
    return GetOSProductType();
}

int GetOSProductType() { return kOsProductNone; }

bool IsOSVersionAtLeast(int major, int& reserved, int& productType) {
    const KernelNumbers k = RunningKernel();
    // Only the major number is compared. On false both output arguments keep what the caller put
    // there.
    if (k.major < major) return false;
    reserved = 0;
    productType = GetOSProductType();
    return true;
}

std::string FormatOSProduct(const port::OsFacts& facts) {
    // An empty system name marks a failed uname, and the result is then empty even if a
    // distribution name is known.
    if (facts.sysName.empty()) return {};
    std::string product = !facts.prettyName.empty() ? facts.prettyName
                          : !facts.name.empty()     ? facts.name
                                                    : facts.sysName;
    // The limit applies before the architecture is added, so the suffix is never cut off; the
    // result can reach 255 + 8 = 263 characters with ", 64-Bit".
    product = FirstCharacters(product, kMaxProductName);
    const std::string& m = facts.machine;
    if (m == "x86_64" || m == "amd64")
        product += ", 64-Bit";
    else if (m == "ia64")
        product += ", IPF";
    else if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86")
        product += ", 32-Bit";
    return product;
}

std::string GetOSProduct() { return FormatOSProduct(port::ReadOsFacts()); }

std::string CpuNameFromCpuInfo(std::string_view cpuinfo) {
    std::string name = port::ParseCpuModelName(cpuinfo);
    // Three spaces are removed, not reduced to one: "A   B" becomes "AB", while four spaces
    // between the letters leave "A B".
    ReplaceAll(name, "   ", "");
    return name;
}

std::string GetCpuName() {
    std::string name = port::CpuName();
    ReplaceAll(name, "   ", "");
    return name;
}

std::string GetPhysicalMemoryText() {
    const port::MemoryFacts memory = port::ReadMemoryFacts();
    // A total of zero is treated as unknown, so it never shows up as a size.
    if (!memory.valid || memory.totalPhysical == 0) return {};
    return FormatByteSize(static_cast<std::int64_t>(memory.totalPhysical));
}

std::string GetComputerNameText() {
    std::string name = port::ComputerName();
    return name.empty() ? std::string("n/a") : name;
}

std::string GetUserNameText() { return port::UserName(); }

std::string GetWinInetErrorText(int code) {
    std::string text = InternetErrorMessage(code);
    // Line breaks go before the empty test, so a message made of nothing else also gets the
    // numbered fallback.
    ReplaceAll(text, "\r\n", "");
    if (text.empty()) text = port::Format("WinINet error: %d", code);
    return text;
}
