// Version information of a binary: a fixed file version, one language/code
// page pair and a table of named texts (ProductVersion, ProductName, ...).
//
// Our binaries carry it as an ELF note written at build time (owner
// kVersionNoteOwner, type kVersionNoteType, in section kVersionNoteSection;
// cmake/KxVersionInfo.cmake writes it). The descriptor, numbers in the file's
// byte order:
//   u32 format (kVersionNoteFormat)
//   u16 file version major, minor, build, revision
//   u16 language, u16 code page
//   then pairs of NUL-terminated UTF-8 texts, key and value, ended by an
//   empty key or by the end of the descriptor.
// Reading never fails loudly: a file without the note or one that cannot be
// read gives an empty optional. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace port {

inline constexpr char kVersionNoteSection[] = ".note.calyra.version";
inline constexpr char kVersionNoteOwner[] = "Calyra";
inline constexpr std::uint32_t kVersionNoteType = 1;
inline constexpr std::uint32_t kVersionNoteFormat = 1;

struct Translation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

struct VersionInfo {
    // major, minor, build, revision
    std::array<std::uint16_t, 4> fileVersion{};
    std::vector<Translation> translations;
    // Keys and values in the order of the file.
    std::vector<std::pair<std::string, std::string>> strings;
};

// The version information of a file, or empty.
std::optional<VersionInfo> ReadVersionInfo(const std::string& path);

// Decodes a note descriptor; empty when its format is unknown or it is too
// short for the fixed part. Exposed for tests of damaged descriptors.
std::optional<VersionInfo> ParseVersionDescriptor(const std::vector<std::uint8_t>& descriptor,
                                                  bool bigEndian);

// A text by query path, as version resources are asked:
//   "\StringFileInfo\<llllcccc>\<key>"  with language and code page as eight
//   hex digits (either case) of one of the file's translations; the key is
//   matched without regard to case.
// Empty for any other path, an unknown translation or a missing key.
std::optional<std::string> QueryVersionString(const VersionInfo& info, std::string_view path);

// The translations asked as "\VarFileInfo\Translation" (case-insensitive);
// empty for any other path.
std::vector<Translation> QueryTranslations(const VersionInfo& info, std::string_view path);

}  // namespace port
