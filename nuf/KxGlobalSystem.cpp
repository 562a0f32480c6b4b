/*
 * Wraps services of the system for the module: number and GUID texts, starting a browser, reading
 * a registry value, pumping messages and measuring intervals. The groups are independent of each
 * other and share no variable state. Opening a URL works through a chain of candidates and logs
 * the outcome of each attempt, and the size text borrows the user's numeric locale just for its
 * formatting call.
 */
#include "nuf/KxGlobalSystem.h"

#include <locale.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxGlobalString.h"
#include "port/registry/RegistryApi.h"
#include "port/shell/UrlOpener.h"
#include "port/ui/MessageQueue.h"

namespace {

// Browsers tried, first one found on PATH, when neither the desktop's handler
// nor $BROWSER opened the URL.
constexpr const char* kKnownBrowsers[] = {
    "x-www-browser",    "firefox",       "firefox-esr",      "chromium",
    "chromium-browser", "google-chrome", "epiphany-browser", "konqueror",
};

// Switches the calling thread to the user's numeric locale for its lifetime.
class UserNumericLocale {
public:
    // Falls back to the "C" locale when the environment's cannot be loaded. If that fails too,
    // locale_ stays null and the thread keeps the locale it had.
    UserNumericLocale() {
        locale_ = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
        if (locale_ == static_cast<locale_t>(0))
            locale_ = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
    }
    ~UserNumericLocale() {
        if (locale_ == static_cast<locale_t>(0)) return;
        // The old locale goes back first, because a locale must not be freed while the thread
        // still uses it.
        uselocale(previous_);
        freelocale(locale_);
    }
    // A copy would free the same locale a second time.
    UserNumericLocale(const UserNumericLocale&) = delete;
    UserNumericLocale& operator=(const UserNumericLocale&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

// Shifting makes the result independent of the host's byte order: the bytes 01 02 03 04 give
// 0x04030201. The casts come before the shifts because a byte would otherwise be promoted to a
// signed int.
std::uint32_t LittleEndian32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void LogOpenResult(const char* program, port::UrlOpenResult result) {
    // The URL itself is never logged: the website login carries credentials in it.
    Printf(g_pBasicLog, result == port::UrlOpenResult::kOpened ? LOG_INFO : LOG_ERR,
           "OpenUrlInBrowser: %s: %s", program, port::UrlOpenResultText(result));
}

}  // namespace

// Divides by 1024 while the quotient is above 1, keeping the last such quotient in v and the
// number of divisions in steps, which selects the format. 1572864 gives 1536, then 1.5, so steps
// is 2 and the text "1.50 MB" where the locale uses a point. Exactly 1048576 stays at "1024 KB",
// as the comparison is strict. Negative numbers come out plain.
std::string FormatByteSize(std::int64_t n) {
    double x = static_cast<double>(n) / 1024;
    int steps = 0;
    float v = 0;
    while (x > 1) {
        v = static_cast<float>(x);
        ++steps;
        x /= 1024;
    }
    static constexpr const char* kUnits[] = {nullptr, "%.0f KB", "%.2f MB", "%.2f GB", "%.2f TB"};
    if (steps == 0) return std::to_string(n);
    // Also keeps the index below inside kUnits.
    if (steps > 4) return {};
    UserNumericLocale locale;
    char text[64];
    std::snprintf(text, sizeof text, kUnits[steps], static_cast<double>(v));
    return text;
}

// The last two groups show their bytes reversed: Data4 holding 01 to 08 in order prints as
// "0403020108070605".
std::string FormatGuidText(const GUID& guid) {
    return port::Format("%08lx-%04lx-%04lx-%08lx%08lx", static_cast<unsigned long>(guid.Data1),
                        static_cast<unsigned long>(guid.Data2),
                        static_cast<unsigned long>(guid.Data3),
                        static_cast<unsigned long>(LittleEndian32(guid.Data4)),
                        static_cast<unsigned long>(LittleEndian32(guid.Data4 + 4)));
}

std::string NewGuidText() {
    const auto guid = port::NewGuid();
    return guid ? FormatGuidText(*guid) : std::string();
}

bool OpenUrlInBrowser(const std::string& url) {
    port::UrlOpener& opener = port::UrlOpener::Current();
    const auto result = opener.OpenWithDefault(url);
    LogOpenResult("default handler", result);
    if (result == port::UrlOpenResult::kOpened) return true;
    // Ends the whole chain, so a refused URL is not handed to the other programs either.
    if (result == port::UrlOpenResult::kNotWebUrl) return false;

    if (const char* browser = std::getenv("BROWSER")) {
        for (const auto& entry : SplitString(browser, false, ":")) {
            const auto command = SplitString(entry, false, " \t");
            // An entry of blanks alone yields no words, and front() below needs at least one.
            if (command.empty()) continue;
            const auto r = opener.OpenWith(command, url);
            LogOpenResult(command.front().c_str(), r);
            if (r == port::UrlOpenResult::kOpened) return true;
        }
    }
    for (const char* name : kKnownBrowsers) {
        const std::string path = port::FindProgramOnPath(name);
        if (path.empty()) continue;
        const auto r = opener.OpenWith({path}, url);
        LogOpenResult(name, r);
        // Unlike the $BROWSER loop, this one stops at the first program found, even if it fails to
        // start.
        return r == port::UrlOpenResult::kOpened;
    }
    return false;
}

port::LSTATUS ReadRegistryDefault(port::HKEY root, const std::string& subKey, std::string& value) {
    value.clear();
    port::HKEY key{};
    port::LSTATUS rc = port::RegOpenKeyEx(root, subKey.c_str(), 0, port::KEY_READ, &key);
    if (rc != port::ERROR_SUCCESS) return rc;
    port::BYTE data[260] = {};
    port::DWORD size = sizeof data;
    port::DWORD type = port::REG_NONE;
    rc = port::RegQueryValueEx(key, nullptr, nullptr, &type, data, &size);
    // Closed before the result is looked at, so the failure path releases the key as well.
    port::RegCloseKey(key);
    if (rc != port::ERROR_SUCCESS) return rc;
    // Stops at the first zero byte or at the stored size, so data without a terminator is read no
    // further than its end.
    std::size_t length = 0;
    while (length < size && data[length] != 0) ++length;
    value.assign(reinterpret_cast<const char*>(data), length);
    return port::ERROR_SUCCESS;
}

void PumpMessages(UINT first, UINT last) {
    MSG msg;
    while (port::PeekMessage(&msg, nullptr, first, last, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            port::PostQuitMessage(static_cast<int>(msg.wParam));
            // Going on would risk taking out the message just posted, over and over.
            return;
        }
        port::TranslateMessage(&msg);
        port::DispatchMessage(&msg);
    }
}

IntervalTimer::IntervalTimer(std::uint32_t intervalMs, TickSource ticks)
    : ticks_(std::move(ticks)), start_(0), interval_(intervalMs) {
    start_ = Now();
}

std::uint32_t IntervalTimer::Now() const { return ticks_ ? ticks_() : port::GetTickCount(); }

// With an interval of 100, a distance of 100 is still false and 101 is true. From start 0xFFFFFFF0
// to now 0x10 the distance is 32. A true result restarts from now, so a late call is not made up
// for by shorter intervals later.
bool IntervalTimer::Elapsed() {
    const std::uint32_t now = Now();
    // Unsigned subtraction gives the right distance across a wrap-around.
    lastElapsed_ = now - start_;
    if (lastElapsed_ <= interval_) return false;
    start_ = now;
    return true;
}

void IntervalTimer::Restart() { start_ = Now(); }
