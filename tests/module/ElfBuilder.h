// Builds small ELF files byte by byte for the version reader's tests: 32- or
// 64-bit, either byte order, with note sections and/or note segments, and
// with any header field overwritten to make the file damaged on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

class ByteWriter {
public:
    explicit ByteWriter(bool bigEndian) : bigEndian_(bigEndian) {}
    void Put(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            int shift = bigEndian_ ? (bytes - 1 - i) * 8 : i * 8;
            out_.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    void Text(const std::string& text) { out_ += text; }
    void PadTo(std::size_t align) {
        while (out_.size() % align != 0) out_.push_back('\0');
    }
    const std::string& Bytes() const { return out_; }

private:
    bool bigEndian_;
    std::string out_;
};

// A version descriptor: format, four numbers, language, code page, texts.
inline std::string VersionDescriptor(bool bigEndian, std::uint32_t format,
                                     const std::vector<std::uint16_t>& version,
                                     std::uint16_t language, std::uint16_t codePage,
                                     const std::string& texts) {
    ByteWriter w(bigEndian);
    w.Put(format, 4);
    for (std::uint16_t v : version) w.Put(v, 2);
    w.Put(language, 2);
    w.Put(codePage, 2);
    w.Text(texts);
    return w.Bytes();
}

// One note entry; name without its NUL (it is added), padded to align.
inline std::string Note(bool bigEndian, const std::string& name, std::uint32_t type,
                        const std::string& descriptor, std::size_t align = 4) {
    ByteWriter w(bigEndian);
    w.Put(name.size() + 1, 4);
    w.Put(descriptor.size(), 4);
    w.Put(type, 4);
    w.Text(name);
    w.Text(std::string(1, '\0'));
    w.PadTo(align);
    w.Text(descriptor);
    w.PadTo(align);
    return w.Bytes();
}

struct ElfSpec {
    bool is64 = true;
    bool bigEndian = false;
    std::string notes;  // the bytes of the note area
    std::uint64_t noteAlign = 4;
    bool sections = true;
    bool segments = false;
    // Damage: replace fields after the file is laid out.
    std::optional<std::uint64_t> sectionOffset;  // e_shoff
    std::optional<std::uint32_t> sectionCount;   // e_shnum
    std::optional<std::uint64_t> noteSize;       // sh_size and p_filesz of the note area
    std::optional<std::uint64_t> noteOffset;     // sh_offset and p_offset
};

// Layout: header, note area, section table (null + note), program table.
inline std::string BuildElf(const ElfSpec& spec) {
    const bool b64 = spec.is64;
    const int word = b64 ? 8 : 4;
    const std::uint64_t headerSize = b64 ? 64 : 52;
    const std::uint64_t shentsize = b64 ? 64 : 40;
    const std::uint64_t phentsize = b64 ? 56 : 32;
    const std::uint64_t notesAt = headerSize;
    std::uint64_t end = notesAt + spec.notes.size();
    end = (end + 7) / 8 * 8;
    const std::uint64_t shoff = spec.sections ? end : 0;
    if (spec.sections) end += 2 * shentsize;
    const std::uint64_t phoff = spec.segments ? end : 0;

    const std::uint64_t size = spec.noteSize.value_or(spec.notes.size());
    const std::uint64_t offset = spec.noteOffset.value_or(notesAt);

    ByteWriter w(spec.bigEndian);
    w.Text(
        "\x7f"
        "ELF");
    w.Put(b64 ? 2 : 1, 1);
    w.Put(spec.bigEndian ? 2 : 1, 1);
    w.Put(1, 1);
    w.Text(std::string(9, '\0'));
    w.Put(3, 2);     // ET_DYN
    w.Put(62, 2);    // a machine number; the reader does not care
    w.Put(1, 4);     // EV_CURRENT
    w.Put(0, word);  // entry
    w.Put(phoff, word);
    w.Put(spec.sectionOffset.value_or(shoff), word);
    w.Put(0, 4);  // flags
    w.Put(headerSize, 2);
    w.Put(spec.segments ? phentsize : 0, 2);
    w.Put(spec.segments ? 1 : 0, 2);
    w.Put(spec.sections ? shentsize : 0, 2);
    w.Put(spec.sectionCount.value_or(spec.sections ? 2 : 0), 2);
    w.Put(0, 2);  // shstrndx: no names needed
    w.Text(spec.notes);
    w.PadTo(8);
    if (spec.sections) {
        w.Text(std::string(shentsize, '\0'));  // the null section
        w.Put(0, 4);                           // name
        w.Put(7, 4);                           // SHT_NOTE
        w.Put(2, word);                        // SHF_ALLOC
        w.Put(0, word);                        // address
        w.Put(offset, word);
        w.Put(size, word);
        w.Put(0, 4);
        w.Put(0, 4);
        w.Put(spec.noteAlign, word);
        w.Put(0, word);
    }
    if (spec.segments) {
        w.Put(4, 4);  // PT_NOTE
        if (b64) {
            w.Put(4, 4);  // flags
            w.Put(offset, 8);
            w.Put(0, 8);
            w.Put(0, 8);
            w.Put(size, 8);
            w.Put(size, 8);
            w.Put(spec.noteAlign, 8);
        } else {
            w.Put(offset, 4);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(size, 4);
            w.Put(size, 4);
            w.Put(4, 4);  // flags
            w.Put(spec.noteAlign, 4);
        }
    }
    return w.Bytes();
}

}  // namespace kxtest
