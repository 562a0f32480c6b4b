// Facts about this computer for the system information queries: names, the
// operating system, the processor and the memory. Readers never fail loudly:
// what cannot be read comes back empty (or 0 / valid = false). The Parse...
// functions take the text of the file they are named after, so that odd
// contents can be checked without touching the real files. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace port {

// The host name (gethostname); empty when unavailable.
std::string ComputerName();
// The login name of the effective user (password database, then $USER,
// then $LOGNAME); empty when none is known.
std::string UserName();

struct OsFacts {
    // From uname.
    std::string sysName;  // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian ..."
    std::string machine;  // "x86_64"
    // From os-release.
    std::string name;        // NAME, "Debian GNU/Linux"
    std::string prettyName;  // PRETTY_NAME, "Debian GNU/Linux 12 (bookworm)"
    std::string versionId;   // VERSION_ID, "12"
};

// uname plus /etc/os-release (or /usr/lib/os-release when that is missing).
OsFacts ReadOsFacts();
// KEY=value lines of an os-release file; values unquoted ("..." with the
// shell's backslash escapes, or '...'); comments and malformed lines skipped.
std::map<std::string, std::string> ParseOsRelease(std::string_view text);

// The processor's name from /proc/cpuinfo; empty when it names none.
std::string CpuName();
// The first "model name" (x86) or "Processor" / "cpu model" field of a
// cpuinfo text, without the spaces around it.
std::string ParseCpuModelName(std::string_view text);

// Memory figures in bytes.
struct MemoryFacts {
    bool valid = false;
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalSwap = 0;
    std::uint64_t freeSwap = 0;
    std::uint64_t commitLimit =
        0;  // what may be committed (physical plus swap, by the kernel's rule)
    std::uint64_t committed = 0;    // committed now
    std::uint32_t loadPercent = 0;  // physical memory in use, 0..100
};

// /proc/meminfo, else sysinfo().
MemoryFacts ReadMemoryFacts();
// Parses a meminfo text ("MemTotal:  16318412 kB" lines).
MemoryFacts ParseMemInfo(std::string_view text);

}  // namespace port
