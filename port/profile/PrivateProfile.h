// The private-profile functions: reading entries of Windows initialisation
// files by section and key, with the rules of IniFile.h. Every call reads
// the file again, so edits show at the next call. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// The value of key in section of the file at path, or defaultValue (with
// trailing blanks removed) when the file, the section or the key is missing
// or the file is not text. The result is cut, as into a buffer of
// `capacity` characters, to capacity - 1 UTF-16 units without splitting a
// character; capacity 0 gives "".
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t capacity,
                                    const std::string& path);

// The section names of the file, in order; empty when it cannot be read.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path);
// The key names of a section, in order; empty when there is no such section.
std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   const std::string& path);

// Cuts UTF-8 text to at most maxUnits UTF-16 units, never inside a character.
std::string CutToUtf16Units(std::string_view text, std::size_t maxUnits);

}  // namespace port
