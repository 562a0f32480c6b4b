// Finds one ELF note in a file on disk, without loading the file.
//
// The file is read with bounds checks only: every offset and size from the
// file is checked against the file's real size before it is used, a section or
// segment larger than kMaxNoteBytes is skipped, so a damaged or hostile file
// gives "not found" and never a crash or a huge allocation. 32- and 64-bit
// files in either byte order are read. Thread-safe (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

struct ElfNoteData {
    bool bigEndian = false;  // byte order of the file, for numbers in the descriptor
    std::vector<std::uint8_t> descriptor;
};

// Notes larger than this are not ours and are not read.
inline constexpr std::size_t kMaxNoteBytes = 1u << 20;

// The descriptor of the first note with this owner name and type, looked up in
// the file's SHT_NOTE sections and, when the file has no section table, in its
// PT_NOTE segments. Empty for anything that is not a readable ELF file holding
// such a note (missing file, directory, text, truncated or damaged headers).
std::optional<ElfNoteData> FindElfNote(const std::string& path, std::string_view owner,
                                       std::uint32_t type);

}  // namespace port
