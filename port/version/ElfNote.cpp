/*
 * Looks up a note by reading only the ELF header, a header table and the candidate note areas.
 * FindElfNote opens a BoundedFile and lets ReadLayout fill the ElfLayout that the later steps
 * depend on. SectionNotes or SegmentNotes then turns a table into a list of areas, and FindInArea
 * walks them in order until a note matches. Multi-byte numbers go through a Decoder set to the
 * file's byte order, and reads go through BoundedFile::Read, which checks them against the size
 * taken at opening. A failed check gives false or an empty list, not an exception.
 */
#include "port/version/ElfNote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace port {
namespace {

constexpr std::uint32_t kSectionNote = 7;  // SHT_NOTE
constexpr std::uint32_t kSegmentNote = 4;  // PT_NOTE
// 16 MiB, the limit on what is allocated for a header table whose entry count comes from the file.
constexpr std::uint64_t kMaxTableBytes = 16u << 20;
// Three 4-byte numbers: name size, descriptor size and type.
constexpr std::size_t kNoteHeaderBytes = 12;

// A read-only file with every read checked against its size.
class BoundedFile {
public:
    explicit BoundedFile(const std::string& path) {
        // O_NONBLOCK: opening a named pipe must not wait for a writer; it is
        // then refused below like every other file that is not a regular one.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return;
        struct stat st {};
        // Asked of the open descriptor and not of the path, so the file checked here is the one
        // read later.
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~BoundedFile() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t Size() const { return size_; }

    // True when [offset, offset+length) lies inside the file.
    bool Covers(std::uint64_t offset, std::uint64_t length) const {
        // Subtracts because offset + length could wrap around. With a size of 100, offset 90
        // leaves 10 bytes, so length 10 passes and 11 does not.
        return offset <= size_ && length <= size_ - offset;
    }

    bool Read(std::uint64_t offset, void* buffer, std::size_t length) const {
        if (!Covers(offset, length)) return false;
        auto* out = static_cast<char*>(buffer);
        // pread may deliver less than asked, so the loop continues behind the bytes already
        // received; an interrupted call is simply repeated.
        while (length > 0) {
            ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // error, or the file shrank meanwhile
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Numbers of the file's byte order.
class Decoder {
public:
    explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
    std::uint64_t Get(const std::uint8_t* p, int bytes) const {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Takes the most significant byte first: the bytes 34 12 of a little-endian file are
            // read from index 1 down to 0 and give 0x1234.
            int index = bigEndian_ ? i : bytes - 1 - i;
            value = (value << 8) | p[index];
        }
        return value;
    }

private:
    bool bigEndian_;
};

struct ElfLayout {
    bool is64 = false;
    bool bigEndian = false;
    std::uint64_t phoff = 0, shoff = 0;
    std::uint32_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
};

// One note area (a section or a segment): its place and its alignment.
struct NoteArea {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t align;
};

// Rounds up to a multiple of align, which must not be 0: with align 4, 13 becomes 16 / 4 * 4 = 16,
// while 12 stays 12.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t align) {
    return (value + align - 1) / align * align;
}

bool ReadLayout(const BoundedFile& file, ElfLayout& layout) {
    std::uint8_t header[64] = {};
    // The first 16 bytes are laid out alike in both classes, and they tell how long the whole
    // header is and how to decode it.
    if (!file.Read(0, header, 16)) return false;
    // The literal is split because a hex escape swallows the hex digits that follow it, and E is
    // one.
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return false;
    if (header[4] != 1 && header[4] != 2) return false;  // ELFCLASS32 / ELFCLASS64
    if (header[5] != 1 && header[5] != 2) return false;  // ELFDATA2LSB / ELFDATA2MSB
    if (header[6] != 1) return false;                    // EV_CURRENT
    layout.is64 = header[4] == 2;
    layout.bigEndian = header[5] == 2;
    const std::size_t headerSize = layout.is64 ? 64 : 52;
    if (!file.Read(0, header, headerSize)) return false;
    Decoder d(layout.bigEndian);
    if (layout.is64) {
        layout.phoff = d.Get(header + 32, 8);
        layout.shoff = d.Get(header + 40, 8);
        layout.phentsize = static_cast<std::uint32_t>(d.Get(header + 54, 2));
        layout.phnum = static_cast<std::uint32_t>(d.Get(header + 56, 2));
        layout.shentsize = static_cast<std::uint32_t>(d.Get(header + 58, 2));
        layout.shnum = static_cast<std::uint32_t>(d.Get(header + 60, 2));
    } else {
        layout.phoff = d.Get(header + 28, 4);
        layout.shoff = d.Get(header + 32, 4);
        layout.phentsize = static_cast<std::uint32_t>(d.Get(header + 42, 2));
        layout.phnum = static_cast<std::uint32_t>(d.Get(header + 44, 2));
        layout.shentsize = static_cast<std::uint32_t>(d.Get(header + 46, 2));
        layout.shnum = static_cast<std::uint32_t>(d.Get(header + 48, 2));
    }
    return true;
}

// Reads a whole header table (sections or segments) when it fits the file.
bool ReadTable(const BoundedFile& file, std::uint64_t offset, std::uint64_t count,
               std::uint32_t entrySize, std::vector<std::uint8_t>& table) {
    if (offset == 0 || count == 0) return false;
    // entrySize must not be 0; both callers ensure that by demanding a minimum entry size first.
    // Dividing the limit, instead of multiplying the count, keeps the product below from
    // overflowing. With 64-byte entries at most 262144 of them pass.
    if (count > kMaxTableBytes / entrySize) return false;
    std::uint64_t bytes = count * entrySize;
    if (!file.Covers(offset, bytes)) return false;
    table.resize(static_cast<std::size_t>(bytes));
    return file.Read(offset, table.data(), table.size());
}

std::vector<NoteArea> SectionNotes(const BoundedFile& file, const ElfLayout& layout) {
    std::vector<NoteArea> areas;
    // The size of a standard section header. A larger shentsize is accepted and serves as the step
    // between entries, of which only the standard fields are read.
    const std::uint32_t minEntry = layout.is64 ? 64 : 40;
    if (layout.shoff == 0 || layout.shentsize < minEntry) return areas;
    Decoder d(layout.bigEndian);
    std::uint64_t count = layout.shnum;
    if (count == 0) {
        // More than 0xff00 sections: the real count is section 0's sh_size.
        std::uint8_t first[64];
        if (!file.Read(layout.shoff, first, minEntry)) return areas;
        // If this is 0 as well, ReadTable refuses the table and the result stays empty.
        count = layout.is64 ? d.Get(first + 32, 8) : d.Get(first + 20, 4);
    }
    std::vector<std::uint8_t> table;
    if (!ReadTable(file, layout.shoff, count, layout.shentsize, table)) return areas;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = table.data() + i * layout.shentsize;
        if (d.Get(entry + 4, 4) != kSectionNote) continue;
        if (layout.is64) {
            // File offset, size and alignment of the section; the 32-bit entry has the same
            // fields, 4 bytes wide, at other positions.
            areas.push_back({d.Get(entry + 24, 8), d.Get(entry + 32, 8), d.Get(entry + 48, 8)});
        } else {
            areas.push_back({d.Get(entry + 16, 4), d.Get(entry + 20, 4), d.Get(entry + 32, 4)});
        }
    }
    return areas;
}

std::vector<NoteArea> SegmentNotes(const BoundedFile& file, const ElfLayout& layout) {
    std::vector<NoteArea> areas;
    const std::uint32_t minEntry = layout.is64 ? 56 : 32;
    if (layout.phoff == 0 || layout.phentsize < minEntry) return areas;
    Decoder d(layout.bigEndian);
    std::vector<std::uint8_t> table;
    // A phnum of 0 is refused by ReadTable, which leaves the list empty.
    if (!ReadTable(file, layout.phoff, layout.phnum, layout.phentsize, table)) return areas;
    for (std::uint64_t i = 0; i < layout.phnum; ++i) {
        const std::uint8_t* entry = table.data() + i * layout.phentsize;
        // The type is the first field of a segment entry, whereas a section entry has its name
        // index there and the type at 4.
        if (d.Get(entry, 4) != kSegmentNote) continue;
        if (layout.is64) {
            // The size taken is the one in the file, not the one in memory, since the notes are
            // read from disk.
            areas.push_back({d.Get(entry + 8, 8), d.Get(entry + 32, 8), d.Get(entry + 48, 8)});
        } else {
            areas.push_back({d.Get(entry + 4, 4), d.Get(entry + 16, 4), d.Get(entry + 28, 4)});
        }
    }
    return areas;
}

// Walks the notes of one area; true and the descriptor when one matches.
bool FindInArea(const BoundedFile& file, const ElfLayout& layout, const NoteArea& area,
                std::string_view owner, std::uint32_t type, std::vector<std::uint8_t>& descriptor) {
    if (area.size < kNoteHeaderBytes || area.size > kMaxNoteBytes) return false;
    if (!file.Covers(area.offset, area.size)) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(area.size));
    if (!file.Read(area.offset, bytes.data(), bytes.size())) return false;
    // Notes are 4-aligned; 8-aligned areas pad name and descriptor to 8.
    const std::uint64_t align = area.align == 8 ? 8 : 4;
    Decoder d(layout.bigEndian);
    std::uint64_t pos = 0;
    // The subtraction cannot wrap, because pos only advances by less than what is left. Each step
    // is at least a note header long, so the loop ends.
    while (bytes.size() - pos >= kNoteHeaderBytes) {
        const std::uint8_t* note = bytes.data() + pos;
        std::uint64_t nameSize = d.Get(note, 4);
        std::uint64_t descSize = d.Get(note + 4, 4);
        std::uint64_t noteType = d.Get(note + 8, 4);
        std::uint64_t rest = bytes.size() - pos;
        // Both sizes are below 2^32, so these sums cannot overflow.
        std::uint64_t descOffset = AlignUp(kNoteHeaderBytes + nameSize, align);
        // A 6-character owner has name size 7: 12 + 7 = 19 puts the descriptor at 20 with
        // alignment 4, or at 24 with alignment 8. Sizes that do not fit end the walk of this area,
        // since the next note's position depends on them.
        if (descOffset > rest || descSize > rest - descOffset) return false;
        std::string_view name(reinterpret_cast<const char*>(note + kNoteHeaderBytes),
                              static_cast<std::size_t>(nameSize));
        // The owner name is stored with its terminating NUL.
        if (noteType == type && name.size() == owner.size() + 1 && name.back() == '\0' &&
            name.substr(0, owner.size()) == owner) {
            descriptor.assign(note + descOffset, note + descOffset + descSize);
            return true;
        }
        std::uint64_t next = AlignUp(descOffset + descSize, align);
        // The last note may come without its trailing padding, in which case next lies beyond the
        // end; that is no more than the end of the area.
        if (next >= rest) return false;
        pos += next;
    }
    return false;
}

}  // namespace

std::optional<ElfNoteData> FindElfNote(const std::string& path, std::string_view owner,
                                       std::uint32_t type) {
    BoundedFile file(path);
    if (!file.IsOpen()) return std::nullopt;
    ElfLayout layout;
    if (!ReadLayout(file, layout)) return std::nullopt;
    ElfNoteData result;
    result.bigEndian = layout.bigEndian;
    std::vector<NoteArea> areas = SectionNotes(file, layout);
    // Segments are used when the section table yields no note area at all. When it yields some and
    // none of them holds the note, the segments are not tried.
    if (areas.empty()) areas = SegmentNotes(file, layout);
    for (const NoteArea& area : areas) {
        // The descriptor is only written on a match, so areas searched in vain leave nothing in
        // result.
        if (FindInArea(file, layout, area, owner, type, result.descriptor)) return result;
    }
    return std::nullopt;
}

}  // namespace port
