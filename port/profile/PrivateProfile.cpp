/*
 * Answers each profile query by reading the file anew through IniFile, then shapes the result as
 * the callers expect. A single string goes through FindIn and is cut to the caller's capacity; the
 * two listing functions load the whole file and return an empty list on failure.
 */
#include "port/profile/PrivateProfile.h"

#include "port/profile/IniFile.h"

namespace port {

std::string CutToUtf16Units(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Lead byte: length of the sequence and the units it needs. A stray
        // continuation byte counts as one character of its own.
        std::size_t length = 1, need = 1;
        // A four-byte sequence stands for a character outside the basic plane, which takes a
        // surrogate pair: with maxUnits 1 it is left out whole. Bytes from 0xF8 up count as single
        // characters.
        if (b >= 0xF0 && b < 0xF8) {
            length = 4;
            need = 2;
        } else if (b >= 0xE0) {
            length = b < 0xF0 ? 3 : 1;
        } else if (b >= 0xC0) {
            length = 2;
        }
        // A sequence broken off by the end of the text must not carry i past it.
        if (i + length > text.size()) length = text.size() - i;
        if (units + need > maxUnits) break;
        units += need;
        i += length;
    }
    return std::string(text.substr(0, i));
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t capacity,
                                    const std::string& path) {
    // Returns early because capacity - 1 would wrap round to a huge limit.
    if (capacity == 0) return {};
    std::string value;
    // An entry with an empty value is found too, so it gives "" and not the default.
    if (IniFile::FindIn(path, section, key, &value) == IniLoad::kOk)
        return CutToUtf16Units(value, capacity - 1);
    // Strips spaces but not tabs; a default of nothing but spaces becomes empty.
    const std::size_t end = defaultValue.find_last_not_of(' ');
    defaultValue =
        end == std::string_view::npos ? std::string_view() : defaultValue.substr(0, end + 1);
    return CutToUtf16Units(defaultValue, capacity - 1);
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path) {
    IniFile file;
    if (file.Load(path) != IniLoad::kOk) return {};
    return file.SectionNames();
}

std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   const std::string& path) {
    IniFile file;
    if (file.Load(path) != IniLoad::kOk) return {};
    return file.KeyNames(section);
}

}  // namespace port
