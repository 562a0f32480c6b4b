/*
 * Gathers host, user, operating system, processor and memory facts from libc calls and from text
 * files of the system. The readers load a file whole and hand its text to a Parse function, which
 * walks it line by line through ForEachLine and skips what it does not understand. Where a first
 * source gives nothing, several readers try a second one. No state is kept between calls.
 */
#include "port/shell/SystemFacts.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace port {
namespace {

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of 0. A file that cannot be opened looks the same as an empty one.
std::string ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixed set of characters, so the result does not depend on the host's locale as isspace would.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Calls f(line) for every line of text.
template <class F>
void ForEachLine(std::string_view text, F f) {
    // A final newline yields no extra empty line: "a\n" gives just "a", while "a\n\nb" gives "a",
    // "" and "b". The views passed to f point into text and must not outlive it.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// One os-release value: quoted forms lose their quotes, and inside double
// quotes a backslash escapes $ " \ and `. An unterminated quote is malformed.
bool UnquoteValue(std::string_view raw, std::string& out) {
    out.clear();
    if (raw.empty()) return true;
    if (raw.front() == '\'') {
        // The size check catches a lone quote, which would otherwise count as both the opening and
        // the closing one.
        if (raw.size() < 2 || raw.back() != '\'') return false;
        out = raw.substr(1, raw.size() - 2);
        return true;
    }
    if (raw.front() == '"') {
        if (raw.size() < 2 || raw.back() != '"') return false;
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            // A backslash before any other character is kept as it is: a\$b becomes a$b, but a\tb
            // stays a\tb.
            if (c == '\\' && i + 1 < inner.size()) {
                const char n = inner[i + 1];
                if (n == '$' || n == '"' || n == '\\' || n == '`') {
                    out += n;
                    ++i;
                    continue;
                }
            }
            out += c;
        }
        return true;
    }
    out = raw;
    return true;
}

}  // namespace

std::string ComputerName() {
    // The buffer starts zeroed and gethostname is told one byte less than its size, so the name is
    // terminated even if it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string UserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // Asks for the effective user, so a process running under a changed user id reports that
    // identity. The environment variables are consulted just when the database gives no usable
    // name.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    for (const char* var : {"USER", "LOGNAME"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

std::map<std::string, std::string> ParseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    // A return inside this lambda drops the current line; parsing goes on with the next one.
    ForEachLine(text, [&](std::string_view line) {
        line = Trim(line);
        if (line.empty() || line.front() == '#') return;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return;
        const std::string_view key = line.substr(0, eq);
        // One character outside A-Z, 0-9 and underscore rejects the line, so a key in lower case
        // or with a space before "=" is not stored.
        for (const char c : key)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return;
        std::string value;
        if (!UnquoteValue(line.substr(eq + 1), value)) return;
        // When a key occurs twice, the later well-formed line wins.
        values[std::string(key)] = value;
    });
    return values;
}

OsFacts ReadOsFacts() {
    OsFacts facts;
    utsname u{};
    if (uname(&u) == 0) {
        facts.sysName = u.sysname;
        facts.release = u.release;
        facts.version = u.version;
        facts.machine = u.machine;
    }
    std::string text = ReadWholeFile("/etc/os-release");
    // An empty first file leads here too, not just a missing one.
    if (text.empty()) text = ReadWholeFile("/usr/lib/os-release");
    const auto values = ParseOsRelease(text);
    // Looks up with find instead of operator[], which a const map does not offer; a missing key
    // gives an empty string.
    auto get = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    facts.name = get("NAME");
    facts.prettyName = get("PRETTY_NAME");
    facts.versionId = get("VERSION_ID");
    return facts;
}

std::string ParseCpuModelName(std::string_view text) {
    std::string found;
    // The names are tried in order of preference over the whole text, so a "model name" near the
    // end beats a "Processor" on the first line.
    for (const char* wanted : {"model name", "Processor", "cpu model"}) {
        ForEachLine(text, [&](std::string_view line) {
            // ForEachLine cannot be stopped early, so later lines are ignored once a name is
            // found. A field with an empty value leaves found empty and the search continues with
            // the next match, such as that of another processor.
            if (!found.empty()) return;
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) return;
            if (Trim(line.substr(0, colon)) != wanted) return;
            found = Trim(line.substr(colon + 1));
        });
        if (!found.empty()) break;
    }
    return found;
}

std::string CpuName() { return ParseCpuModelName(ReadWholeFile("/proc/cpuinfo")); }

// Collects the known fields in one pass, in whatever order they come, and derives the rest
// afterwards. Without a usable MemTotal the whole result is reset to invalid, so no half-filled
// figures get out.
MemoryFacts ParseMemInfo(std::string_view text) {
    MemoryFacts facts;
    bool haveTotal = false, haveAvailable = false;
    std::uint64_t memFree = 0, buffers = 0, cached = 0;
    ForEachLine(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        std::string_view rest = Trim(line.substr(colon + 1));
        std::uint64_t number = 0;
        std::size_t i = 0;
        // Reads the leading digits and leaves i at the unit. "16318412 kB" gives 16318412, then
        // times 1024 makes 16710053888 bytes; a number without "kB" is taken as it stands.
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
            number = number * 10 + (rest[i] - '0');
        if (i == 0) return;
        const std::string_view unit = Trim(rest.substr(i));
        if (unit == "kB") number *= 1024;
        if (key == "MemTotal") {
            facts.totalPhysical = number;
            haveTotal = true;
        } else if (key == "MemAvailable") {
            facts.availablePhysical = number;
            haveAvailable = true;
        } else if (key == "MemFree") {
            memFree = number;
        } else if (key == "Buffers") {
            buffers = number;
        } else if (key == "Cached") {
            cached = number;
        } else if (key == "SwapTotal") {
            facts.totalSwap = number;
        } else if (key == "SwapFree") {
            facts.freeSwap = number;
        } else if (key == "CommitLimit") {
            facts.commitLimit = number;
        } else if (key == "Committed_AS") {
            facts.committed = number;
        }
    });
    // Also keeps the percentage below from dividing by zero.
    if (!haveTotal || facts.totalPhysical == 0) return MemoryFacts{};
    // Kernels before 3.14 have no MemAvailable; estimate it the old way.
    if (!haveAvailable) facts.availablePhysical = memFree + buffers + cached;
    // The subtraction below is unsigned, so an available figure above the total would wrap to a
    // huge number. The estimate from three separate fields could produce one.
    if (facts.availablePhysical > facts.totalPhysical)
        facts.availablePhysical = facts.totalPhysical;
    // Multiplies before dividing, as the integer quotient alone would be 0 for anything short of
    // full use. With a total of 8000 and 2000 available, 6000 * 100 / 8000 gives 75; fractions are
    // cut off.
    facts.loadPercent = static_cast<std::uint32_t>((facts.totalPhysical - facts.availablePhysical) *
                                                   100 / facts.totalPhysical);
    facts.valid = true;
    return facts;
}

MemoryFacts ReadMemoryFacts() {
    MemoryFacts facts = ParseMemInfo(ReadWholeFile("/proc/meminfo"));
    if (facts.valid) return facts;
    // Reached when /proc/meminfo is unreadable or has no usable total. The failed parse returned
    // default values, so facts starts out clean, and committed stays 0 because sysinfo has no such
    // figure.
    struct sysinfo si {};
    if (sysinfo(&si) != 0 || si.totalram == 0) return MemoryFacts{};
    // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is read as plain bytes, since
    // multiplying by it would wipe out all the figures.
    const std::uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
    facts.totalPhysical = si.totalram * unit;
    facts.availablePhysical = (si.freeram + si.bufferram) * unit;
    if (facts.availablePhysical > facts.totalPhysical)
        facts.availablePhysical = facts.totalPhysical;
    facts.totalSwap = si.totalswap * unit;
    facts.freeSwap = si.freeswap * unit;
    // sysinfo does not report the kernel's commit limit, so physical memory plus swap stands in
    // for it.
    facts.commitLimit = facts.totalPhysical + facts.totalSwap;
    facts.loadPercent = static_cast<std::uint32_t>((facts.totalPhysical - facts.availablePhysical) *
                                                   100 / facts.totalPhysical);
    facts.valid = true;
    return facts;
}

}  // namespace port
