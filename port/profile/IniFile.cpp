#include "port/profile/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/text/Text.h"

namespace port {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return Utf16ToUtf8(units);
}

// The file's text as UTF-8, by its byte order mark.
std::string Decode(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes.substr(2), true);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));  // invalid sequences become U+FFFD
    return AnsiToUtf8(bytes);
}

// Reads a regular file whole; a FIFO or device is never opened for reading
// (it could block or never end).
bool ReadRegularFile(const std::string& path, std::string* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes->clear();
        bytes->reserve(static_cast<std::size_t>(st.st_size));
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                ok = false;
                break;
            }
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

}  // namespace

IniLoad IniFile::Load(const std::string& path) {
    sections_.clear();
    std::string bytes;
    if (path.empty() || !ReadRegularFile(path, &bytes)) return IniLoad::kMissing;
    return Parse(bytes);
}

IniLoad IniFile::Parse(std::string_view bytes) {
    sections_.clear();
    const std::string text = Decode(bytes);
    if (text.find('\0') != std::string::npos) return IniLoad::kNotText;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name =
                line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            sections_.push_back(Section{std::string(Trim(name)), {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (sections_.empty() || eq == std::string_view::npos) continue;
        sections_.back().entries.push_back(
            Entry{std::string(Trim(line.substr(0, eq))), std::string(Unquote(Trim(line.substr(eq + 1))))});
    }
    return IniLoad::kOk;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    name = Trim(name);
    for (const auto& s : sections_) {
        if (EqualsNoCase(s.name, name)) return &s;
    }
    return nullptr;
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    key = Trim(key);
    for (const auto& e : s->entries) {
        if (EqualsNoCase(e.key, key)) return &e.value;
    }
    return nullptr;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& s : sections_) {
        if (FindSection(s.name) == &s) names.push_back(s.name);
    }
    return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const Section* s = FindSection(section);
    if (!s) return names;
    for (const auto& e : s->entries) {
        bool seen = false;
        for (const auto& n : names) seen = seen || EqualsNoCase(n, e.key);
        if (!seen) names.push_back(e.key);
    }
    return names;
}

}  // namespace port
