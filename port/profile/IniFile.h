// A Windows initialisation file, read whole: sections in square brackets and
// key=value lines, with the rules of the system's private-profile functions:
// section and key names match without regard to case (ASCII), the first
// matching section and the first matching key in it win, names and values
// are trimmed of surrounding blanks, one pair of matching quotes (" or ')
// around a value is removed, and an empty value is a value.
// Lines starting with ';', lines without '=' and lines before the first
// section are not entries.
//
// Encodings: a UTF-16 LE or BE byte order mark or a UTF-8 one is honoured;
// without one the bytes are taken in the ANSI code page. Text that still
// holds NUL characters after decoding is not an initialisation file
// (kNotText) and has no entries. Lines of any length are fine.
//
// Plain data after Load; one object per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace port {

enum class IniLoad {
    kOk,
    kMissing,   // no such file, or not a regular file, or not readable
    kNotText,   // binary content; the object holds no entries
    kNotFound,  // (FindIn only) the file is fine but has no such entry
};

class IniFile {
public:
    IniLoad Load(const std::string& path);
    // Parses bytes as they would be read from a file.
    IniLoad Parse(std::string_view bytes);

    // Looks one entry up straight from the file, without keeping it: kOk and
    // *value, or why not. The same rules as Load and Find, at less cost.
    static IniLoad FindIn(const std::string& path, std::string_view section, std::string_view key,
                          std::string* value);

    // The value of the first key of that name in the first section of that
    // name, or nullptr.
    const std::string* Find(std::string_view section, std::string_view key) const;
    // Section names in file order (repeated names once), and the key names of
    // the first section of a name.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* FindSection(std::string_view name) const;
    std::vector<Section> sections_;
};

}  // namespace port
