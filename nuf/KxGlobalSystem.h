// System helpers: byte-size texts, GUID texts, opening a URL in the user's
// browser, the message pump of the calling thread and an interval timer.
// Everything is meant for the UI thread; FormatByteSize and the GUID texts
// may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port/com/Guid.h"
#include "port/registry/RegistryTypes.h"
#include "port/ui/WindowTypes.h"

// n bytes as text in the user's locale (LC_NUMERIC of the environment, set
// for the calling thread only during the call): up to 1024 the plain number,
// then "%.0f KB", "%.2f MB", "%.2f GB", "%.2f TB"; empty above that.
std::string FormatByteSize(std::int64_t n);

// A new random GUID as "%08lx-%04lx-%04lx-%08lx%08lx"; empty when none can be made.
std::string NewGuidText();
// That text for a given GUID: Data1, Data2, Data3, then Data4[0..3] and
// Data4[4..7] each read as a little-endian 32-bit number.
std::string FormatGuidText(const GUID& guid);

// Opens url in the user's web browser: the desktop's handler (xdg-open)
// first; when that fails, the commands of $BROWSER (":"-separated, "%s" for
// the URL) in order, then the first known browser found on PATH. Programs
// are started without a shell, the URL as one argument. Only http and https
// URLs are opened. True when a program took the URL.
bool OpenUrlInBrowser(const std::string& url);

// Reads the unnamed (default) value of root\subKey, at most 260 bytes, into
// value (without its terminator). Returns 0 on success, else the registry's
// result code (ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA for a longer value, ...).
port::LSTATUS ReadRegistryDefault(port::HKEY root, const std::string& subKey, std::string& value);

// Removes and dispatches every pending message of the calling thread whose
// number lies in [first, last] (both 0: every message). A WM_QUIT met on the
// way ends the pumping and is posted again, so the thread's own loop still
// sees it.
void PumpMessages(UINT first, UINT last);

// Remembers the tick count; Elapsed() is true, and restarts the interval,
// when more than intervalMs milliseconds have passed since. The ticks are a
// 32-bit millisecond count of a monotonic clock; its wrap-around is handled.
class IntervalTimer {
public:
    using TickSource = std::function<std::uint32_t()>;

    explicit IntervalTimer(std::uint32_t intervalMs, TickSource ticks = {});

    bool Elapsed();
    void Restart();
    std::uint32_t Interval() const { return interval_; }
    // Milliseconds found by the last Elapsed() call.
    std::uint32_t LastElapsed() const { return lastElapsed_; }

private:
    std::uint32_t Now() const;

    TickSource ticks_;
    std::uint32_t start_;
    std::uint32_t interval_;
    std::uint32_t lastElapsed_ = 0;
};
