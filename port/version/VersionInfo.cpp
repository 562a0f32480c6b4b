/*
 * Decodes a binary's version note and answers queries on it in the path style of Windows version
 * resources. ReadVersionInfo gets the descriptor and its byte order from FindElfNote and passes
 * both to ParseVersionDescriptor. The two query functions work on the resulting VersionInfo alone
 * and do not touch the file again.
 */
#include "port/version/VersionInfo.h"

#include "port/text/Text.h"
#include "port/version/ElfNote.h"

namespace port {
namespace {

// 4 bytes of format, 8 for the four version parts, 2 for the language and 2 for the code page.
constexpr std::size_t kFixedBytes = 16;
constexpr std::string_view kStringFileInfo = "\\StringFileInfo\\";
constexpr std::string_view kTranslation = "\\VarFileInfo\\Translation";

// bytes may be at most 4, as value holds 32 bits.
std::uint32_t Number(const std::uint8_t* p, int bytes, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[bigEndian ? i : bytes - 1 - i];
    return value;
}

bool ParseHex8(std::string_view text, std::uint32_t& value) {
    // Exactly eight digits fill the 32 bits, so no shift below loses one: "040904b0" gives
    // 0x040904B0.
    if (text.size() != 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

std::optional<VersionInfo> ParseVersionDescriptor(const std::vector<std::uint8_t>& descriptor,
                                                  bool bigEndian) {
    // Covers the fixed reads up to p + 15 below; the texts may be missing altogether.
    if (descriptor.size() < kFixedBytes) return std::nullopt;
    const std::uint8_t* p = descriptor.data();
    if (Number(p, 4, bigEndian) != kVersionNoteFormat) return std::nullopt;
    VersionInfo info;
    for (int i = 0; i < 4; ++i) {
        info.fileVersion[i] = static_cast<std::uint16_t>(Number(p + 4 + 2 * i, 2, bigEndian));
    }
    info.translations.push_back({static_cast<std::uint16_t>(Number(p + 12, 2, bigEndian)),
                                 static_cast<std::uint16_t>(Number(p + 14, 2, bigEndian))});
    // Texts: key NUL value NUL ...; an unterminated text ends the table.
    std::string_view rest(reinterpret_cast<const char*>(p + kFixedBytes),
                          descriptor.size() - kFixedBytes);
    // Cuts the next text and its NUL off the front of rest. Without a NUL it returns false and
    // changes neither out nor rest.
    auto next = [&rest](std::string& out) {
        std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) return false;
        out.assign(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        return true;
    };
    // A key whose value is missing or unterminated is dropped, while the pairs read before it are
    // kept.
    std::string key, value;
    while (next(key) && !key.empty() && next(value)) info.strings.emplace_back(key, value);
    return info;
}

std::optional<VersionInfo> ReadVersionInfo(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::optional<ElfNoteData> note = FindElfNote(path, kVersionNoteOwner, kVersionNoteType);
    if (!note) return std::nullopt;
    return ParseVersionDescriptor(note->descriptor, note->bigEndian);
}

std::optional<std::string> QueryVersionString(const VersionInfo& info, std::string_view path) {
    if (path.size() < kStringFileInfo.size() ||
        !EqualsNoCase(path.substr(0, kStringFileInfo.size()), kStringFileInfo)) {
        return std::nullopt;
    }
    path.remove_prefix(kStringFileInfo.size());
    std::size_t slash = path.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    std::uint32_t block = 0;
    if (!ParseHex8(path.substr(0, slash), block)) return std::nullopt;
    std::string_view key = path.substr(slash + 1);
    if (key.empty()) return std::nullopt;
    bool known = false;
    for (const Translation& t : info.translations) {
        // The language forms the upper half: 0x0409 with code page 0x04B0 matches 040904B0. It is
        // widened first so that the shift is done unsigned.
        if ((std::uint32_t{t.language} << 16 | t.codePage) == block) known = true;
    }
    if (!known) return std::nullopt;
    // With duplicate keys the first one in file order wins.
    for (const auto& [name, value] : info.strings) {
        if (EqualsNoCase(name, key)) return value;
    }
    return std::nullopt;
}

std::vector<Translation> QueryTranslations(const VersionInfo& info, std::string_view path) {
    if (!EqualsNoCase(path, kTranslation)) return {};
    return info.translations;
}

}  // namespace port
