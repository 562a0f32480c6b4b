// Text form of GUIDs (interface and class ids),
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and new random GUIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calyranuf/Com.h"

namespace port {

// "{6B29FC40-CA47-1067-B31D-00DD010662DA}" (upper case, with braces).
std::string GuidToString(const GUID& guid);
// Accepts the form above with or without braces, in either case; nullopt for
// anything else (wrong length, a non-hex digit, misplaced dashes).
std::optional<GUID> GuidFromString(std::string_view text);
// A new random (version 4) GUID; nullopt when no random bytes can be had.
std::optional<GUID> NewGuid();

}  // namespace port
