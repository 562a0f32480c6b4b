// GUIDs (interface and class ids) with their registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Plain data, usable in the host
// contract: 16 bytes, the first three fields in the machine's byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace port {

// "{6B29FC40-CA47-1067-B31D-00DD010662DA}" (upper case, with braces).
std::string GuidToString(const GUID& guid);
// Accepts the form above with or without braces, in either case; nullopt for
// anything else (wrong length, a non-hex digit, misplaced dashes).
std::optional<GUID> GuidFromString(std::string_view text);
// A new random (version 4) GUID; nullopt when no random bytes can be had.
std::optional<GUID> NewGuid();

}  // namespace port
