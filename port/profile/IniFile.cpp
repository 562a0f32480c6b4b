/*
 * Reads initialisation files into sections and entries, or looks one entry up without keeping the
 * rest. Both ways share one path: ReadRegularFile fetches the bytes, Decode turns them into UTF-8,
 * and ForEachLine classifies the lines and hands them to a visitor. Parse's visitor stores all it
 * is given, in file order and with repeats, while FindIn's stops as soon as the answer is known.
 * The rule that the first match wins is applied at look-up, so Find and FindIn must stay in step.
 * Until a visitor copies them, names and values are views into the decoded text.
 */
#include "port/profile/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/text/Text.h"

namespace port {
namespace {

// Line ends are not listed because ForEachLine has already split on them.
constexpr std::string_view kBlanks = " \t\v\f";

// Returns a view into s, so it lives no longer than the text behind s; a blank text gives an empty
// view.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// The length check keeps a value that is a single quote character as it is, since its front and
// back are the same byte. Callers trim first, so blanks inside the quotes survive: "  ' a '  "
// becomes " a ".
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Joins byte pairs in the order named by the mark: the bytes 41 00 give 0x0041 in little-endian
// order. An odd last byte has no partner and is dropped by the division.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return Utf16ToUtf8(units);
}

// The file's text as UTF-8, by its byte order mark; ASCII text without a
// mark is used in place, anything else is converted into storage.
std::string_view Decode(std::string_view bytes, std::string& storage) {
    // The result points into either bytes or storage, so the caller must keep both alive and
    // unchanged while using it.
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return storage = DecodeUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return storage = DecodeUtf16(bytes.substr(2), true);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return storage =
                   Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));  // invalid sequences become U+FFFD
    // ASCII reads the same in every ANSI code page: no conversion needed.
    bool ascii = true;
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return bytes;
    return storage = AnsiToUtf8(bytes);
}

// One line of the file, classified.
struct Line {
    enum Kind { kSection, kEntry } kind;
    // Both views point into the text given to ForEachLine; a visitor that keeps them must copy
    // them.
    std::string_view name;   // section name or key
    std::string_view value;  // entry value, quotes removed
};

// Calls visit(line) for every section line and every entry (entries before
// the first section left out) until visit returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    bool inSection = false;
    std::size_t start = 0;
    // The test includes the end position, so empty text or text after a final line break gives one
    // more empty line, which is skipped. The step past end then finishes the loop.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        // Either line-end character closes a line, so CR LF yields an extra empty line, which is
        // skipped below.
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Text after the bracket is ignored: "[ab]x" has close at 3 and gives "ab". Without a
            // closing bracket the name runs to the end of the line.
            const std::size_t close = line.find(']');
            inSection = true;
            if (!visit(
                    Line{Line::kSection,
                         Trim(line.substr(1, close == std::string_view::npos ? close : close - 1)),
                         {}}))
                return;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        // The split is at the first '=', so "a=b=c" is key "a" with value "b=c". A ';' further
        // along the line stays part of the value.
        if (!visit(
                Line{Line::kEntry, Trim(line.substr(0, eq)), Unquote(Trim(line.substr(eq + 1)))}))
            return;
    }
}

// Reads a regular file whole; a FIFO or device is never opened for reading
// (it could block or never end).
bool ReadRegularFile(const std::string& path, std::string* bytes) {
    // O_NONBLOCK lets open return at once on a FIFO that has no writer. The type is then checked
    // on the descriptor, so the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes->clear();
        // Sized one past the file so a read that fills less has met the end.
        std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
        bytes->resize(capacity);
        std::size_t used = 0;
        for (;;) {
            const ssize_t n = read(fd, bytes->data() + used, capacity - used);
            if (n < 0) {
                ok = false;
                break;
            }
            used += static_cast<std::size_t>(n);
            // A 10-byte file gets capacity 11; a read of 10 leaves used below capacity and ends
            // the loop. A full buffer means there may be more, so it is doubled and reading goes
            // on.
            if (n == 0 || used < capacity) break;
            capacity *= 2;  // the file grew meanwhile
            bytes->resize(capacity);
        }
        bytes->resize(used);
    }
    close(fd);
    return ok;
}

}  // namespace

IniLoad IniFile::Load(const std::string& path) {
    // Cleared before reading, so a failed load leaves no entries of an earlier file behind.
    sections_.clear();
    std::string bytes;
    if (path.empty() || !ReadRegularFile(path, &bytes)) return IniLoad::kMissing;
    return Parse(bytes);
}

IniLoad IniFile::Parse(std::string_view bytes) {
    sections_.clear();
    std::string storage;
    const std::string_view text = Decode(bytes, storage);
    // Checked after decoding, because UTF-16 text is full of zero bytes that are not NUL
    // characters.
    if (text.find('\0') != std::string_view::npos) return IniLoad::kNotText;
    // Taking back() is valid because ForEachLine reports no entry before a section. A repeated
    // section name gets an element of its own.
    ForEachLine(text, [this](const Line& line) {
        if (line.kind == Line::kSection)
            sections_.push_back(Section{std::string(line.name), {}});
        else
            sections_.back().entries.push_back(
                Entry{std::string(line.name), std::string(line.value)});
        return true;
    });
    return IniLoad::kOk;
}

// Leaves *value untouched unless the result is kOk. A missing section and a missing key both give
// kNotFound.
IniLoad IniFile::FindIn(const std::string& path, std::string_view section, std::string_view key,
                        std::string* value) {
    std::string bytes;
    if (path.empty() || !ReadRegularFile(path, &bytes)) return IniLoad::kMissing;
    std::string storage;
    const std::string_view text = Decode(bytes, storage);
    if (text.find('\0') != std::string_view::npos) return IniLoad::kNotText;
    section = Trim(section);
    key = Trim(key);
    // Only the first section of the name is searched.
    enum { kBefore, kInside, kAfter } state = kBefore;
    bool found = false;
    ForEachLine(text, [&](const Line& line) {
        if (line.kind == Line::kSection) {
            // This test must come before the next one; the other way round, a matching header
            // would be entered and left at once. A second header of the same name also ends the
            // search.
            if (state == kInside) state = kAfter;
            if (state == kBefore && EqualsNoCase(line.name, section)) state = kInside;
            return state != kAfter;
        }
        if (state == kInside && EqualsNoCase(line.name, key)) {
            value->assign(line.value);
            found = true;
            return false;
        }
        return true;
    });
    return found ? IniLoad::kOk : IniLoad::kNotFound;
}

// The pointer is into sections_ and is valid until the next Load or Parse.
const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    name = Trim(name);
    for (const auto& s : sections_) {
        if (EqualsNoCase(s.name, name)) return &s;
    }
    return nullptr;
}

// Does not go on to a later section of the same name when the key is missing from the first. The
// result has the same lifetime as that of FindSection.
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
        // A section is listed if looking up its own name leads back to it, which drops later
        // repeats: "[A]" and then "[a]" give just "A".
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
        // Keys are compared without regard to case, and the spelling of the first one is kept.
        for (const auto& n : names) seen = seen || EqualsNoCase(n, e.key);
        if (!seen) names.push_back(e.key);
    }
    return names;
}

}  // namespace port
