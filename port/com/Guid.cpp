/*
 * Converts GUIDs to and from text and makes random ones. GuidFromString checks length, braces and
 * dashes before calling ReadHex, which has no bounds check of its own; on failure callers get
 * nullopt, not a partly filled GUID.
 */
#include "port/com/Guid.h"

#include <openssl/rand.h>

#include <cstdio>

namespace port {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on a non-hex character.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 16 + 15 = 31.
        out = (out << 4) | static_cast<unsigned>(v);
    }
    return true;
}

}  // namespace

std::string GuidToString(const GUID& g) {
    // 38 characters plus the terminating null need 39 bytes.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buffer;
}

std::optional<GUID> GuidFromString(std::string_view text) {
    // Stripping the braces leaves one layout to parse; a single brace makes 37 characters and
    // fails the length check below.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    GUID g{};
    std::uint64_t v = 0;
    if (!ReadHex(text, 0, 8, v)) return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(text, 9, 4, v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(text, 14, 4, v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Start of each Data4 byte in the text; the jump from 21 to 24 skips the dash at 23.
    static constexpr std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

std::optional<GUID> NewGuid() {
    GUID g{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&g), sizeof g) != 1) return std::nullopt;
    // Fixed version and variant bits replace random ones: 0xABCD becomes 0x4BCD here, and 0xFF
    // becomes 0xBF below.
    g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace port
