/*
 * Checks how version information is read from ELF files, where it lies in a note with the owner
 * "Calyra". Good input comes from the built language libraries, a fixture library, the test
 * program itself and small files put together by ElfBuilder; bad input comes from altering or
 * cutting such files. Most tests ask both the port layer, which returns the parsed structure or
 * nothing, and the Get functions above it, which turn a failure into an empty text, zero or "n/a".
 * Where the answer depends on which module is running, a ScopedModule puts a substitute in place
 * for the rest of the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ElfBuilder.h"
#include "nuf/KxVersion.h"
#include "port/module/Module.h"
#include "port/version/ElfNote.h"
#include "port/version/VersionInfo.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/TempHome.h"

namespace {

// Lays out a text table: each item is followed by a zero byte, and one more zero byte forms the
// empty key that ends the table. Texts({"A", "1"}) is the five bytes A, 0, 1, 0, 0. Items
// alternate between key and value, so their number must be even.
std::string Texts(std::initializer_list<std::string> items) {
    std::string out;
    // The zero byte is built with a count because the literal "\0", taken as a C string, would
    // append nothing.
    for (const auto& item : items) out += item + std::string(1, '\0');
    return out + std::string(1, '\0');
}

// A complete descriptor that the reader must accept. Its byte order has to match that of the file
// around it, so callers pass the same flag to both.
std::string GoodDescriptor(bool bigEndian) {
    return kxtest::VersionDescriptor(
        bigEndian, 1, {1, 2, 3, 4}, 0x0407, 1200,
        Texts({"ProductVersion", "1, 2, 3, 4", "ProductName", "Built"}));
}

TEST(VersionInfo, BuiltLanguageLibrariesCarryTheirVersion) {
    // The language numbers are those the library must report for itself: 0x0409 is English (United
    // States) and 0x0407 is German (Germany).
    struct Row {
        const char* code;
        std::uint16_t language;
    } rows[] = {{"en", 0x0409}, {"de", 0x0407}};
    const std::string version = KX_PROJECT_VERSION;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const std::string path = kxtest::LanguageLibraryPath(row.code);
        auto info = port::ReadVersionInfo(path);
        ASSERT_TRUE(info);
        // The four numbers are joined with dots to compare them with the project version, so that
        // version must have exactly four parts without leading zeros.
        std::string fixed =
            std::to_string(info->fileVersion[0]) + "." + std::to_string(info->fileVersion[1]) +
            "." + std::to_string(info->fileVersion[2]) + "." + std::to_string(info->fileVersion[3]);
        EXPECT_EQ(fixed, version);
        ASSERT_EQ(info->translations.size(), 1u);
        EXPECT_EQ(info->translations[0].language, row.language);
        EXPECT_EQ(info->translations[0].codePage, 1200);
        EXPECT_EQ(GetProductVersion(path), version);
        EXPECT_EQ(GetVersionString(path, "FileVersion"), version);
        EXPECT_EQ(GetVersionString(path, "OriginalFilename"),
                  std::string("calyranuf-") + row.code + ".so");
        EXPECT_EQ(GetProductName(path), "Klipvaart Upload");
        EXPECT_EQ(GetFileLanguage(path), row.language);
        EXPECT_EQ(GetFileVersionText(path), version);
    }
}

TEST(VersionInfo, TextsSurviveTheBuildAndAreQueriedByKey) {
    const std::string path = KX_VERSION_FIXTURE;
    // The product version is written " 17, 0, 1, 5".
    EXPECT_EQ(GetVersionString(path, "ProductVersion"), " 17, 0, 1, 5");
    EXPECT_EQ(GetProductVersion(path), "17.0.1.5");
    // The escapes are the UTF-8 bytes of two umlauts. A hex escape runs on as long as hex digits
    // follow; here the letters m and u end it, so a changed text must keep such a letter there or
    // split the literal.
    EXPECT_EQ(GetProductName(path), "Quote \" back\\slash \xC3\x9Cml\xC3\xA4ut");
    EXPECT_EQ(GetVersionString(path, "Comments"), "two\nlines");
    // The empty result alone would not tell an empty value from a missing key; the table of
    // queries below tests missing keys through an optional.
    EXPECT_EQ(GetVersionString(path, "Empty"), "");
    EXPECT_EQ(GetFileLanguage(path), 0x0413);

    auto info = port::ReadVersionInfo(path);
    ASSERT_TRUE(info);
    // 65535 is the largest value that a 16-bit part can hold, so it shows that no part is cut
    // short or read as negative.
    EXPECT_EQ(info->fileVersion, (std::array<std::uint16_t, 4>{65535, 0, 7, 1}));
    // The middle part of a query is the language and the code page, four hex digits each: 041304e4
    // is language 0x0413 and code page 0x04e4, which is 1252. Case is ignored in the digits, the
    // block name and the key. Another translation, a missing or empty key, a short number, a digit
    // that is not hex and a bare key all find nothing.
    struct Row {
        const char* query;
        const char* expected;  // null: not found
    } rows[] = {
        {"\\StringFileInfo\\041304e4\\ProductVersion", " 17, 0, 1, 5"},
        {"\\StringFileInfo\\041304E4\\productversion", " 17, 0, 1, 5"},
        {"\\stringfileinfo\\041304e4\\Comments", "two\nlines"},
        {"\\StringFileInfo\\040904b0\\ProductVersion", nullptr},  // not its translation
        {"\\StringFileInfo\\041304e4\\NoSuchKey", nullptr},
        {"\\StringFileInfo\\041304e4\\", nullptr},
        {"\\StringFileInfo\\0413\\ProductVersion", nullptr},
        {"\\StringFileInfo\\041304g4\\ProductVersion", nullptr},
        {"ProductVersion", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        auto value = port::QueryVersionString(*info, row.query);
        // A mismatch ends the test here, so below this line a value is present only when expected
        // is not null.
        ASSERT_EQ(value.has_value(), row.expected != nullptr);
        if (value) {
            EXPECT_EQ(*value, row.expected);
        }
    }
    // The count must be certain before the next line takes the first element.
    ASSERT_EQ(port::QueryTranslations(*info, "\\VarFileInfo\\Translation").size(), 1u);
    EXPECT_EQ(port::QueryTranslations(*info, "\\VarFileInfo\\Translation")[0].codePage, 1252);
    EXPECT_TRUE(port::QueryTranslations(*info, "\\VarFileInfo\\Other").empty());
}

TEST(VersionInfo, EmptyFileNameMeansTheHostExecutable) {
    // This test program carries version information of its own.
    EXPECT_EQ(GetProductVersion(""), "3.1.4.1");
    EXPECT_EQ(GetProductName(""), "Module test host");
    EXPECT_EQ(GetFileLanguage(""), 0x0407);

    // Replaces only the path of the executable. The same empty file name must now lead to the
    // fixture, which shows that the path is asked for at each call and not remembered from the
    // first.
    struct OtherHost : port::ModuleWrapper {
        std::string ExecutablePath() override { return KX_VERSION_FIXTURE; }
    } other;
    port::ScopedModule scope(other);
    EXPECT_EQ(GetProductVersion(""), "17.0.1.5");
    EXPECT_EQ(GetFileLanguage(""), 0x0413);
}

// Here the version comes from the module's own path, not from the host executable; in this program
// the two are the same file.
TEST(VersionInfo, ModuleFileVersionForTheDetailsLine) {
    // The module's code is linked into this test program.
    std::array<std::uint16_t, 4> version{};
    ASSERT_TRUE(GetModuleFileVersion(version));
    EXPECT_EQ(version, (std::array<std::uint16_t, 4>{3, 1, 4, 1}));
    EXPECT_EQ(GetModuleFileVersionText(), "3.1.4.1");

    kxtest::TempHome home;
    const std::string plain = kxtest::WriteFile(home.Sub("plain.so"), "not a library");
    // Overrides OwnPath, the counterpart of the ExecutablePath override in the test before, to
    // point the module at a file that is no ELF file.
    struct Unversioned : port::ModuleWrapper {
        std::string path;
        std::string OwnPath() override { return path; }
    } unversioned;
    unversioned.path = plain;
    port::ScopedModule scope(unversioned);
    EXPECT_FALSE(GetModuleFileVersion(version));
    EXPECT_EQ(GetModuleFileVersionText(), "n/a");
}

// The same note must be found through a section table or through program headers alone, in both
// word sizes and byte orders.
TEST(VersionInfo, HandBuiltFilesOfEveryClassAndByteOrder) {
    struct Row {
        const char* name;
        bool is64, bigEndian, sections, segments;
        std::uint64_t align;
    } rows[] = {
        {"64-bit little-endian, section", true, false, true, false, 4},
        {"64-bit big-endian, section", true, true, true, false, 4},
        {"32-bit little-endian, section", false, false, true, false, 4},
        {"32-bit big-endian, section", false, true, true, false, 4},
        {"64-bit, segment only", true, false, false, true, 4},
        {"32-bit big-endian, segment only", false, true, false, true, 4},
        {"8-aligned notes", true, false, true, false, 8},
    };
    kxtest::TempHome home;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kxtest::ElfSpec spec;
        spec.is64 = row.is64;
        spec.bigEndian = row.bigEndian;
        spec.sections = row.sections;
        spec.segments = row.segments;
        // The alignment goes to the file's headers here and to both notes below. The three must
        // agree, or the reader would look for the second note in the wrong place.
        spec.noteAlign = row.align;
        // Another owner's note first: the reader must step over it.
        spec.notes =
            kxtest::Note(row.bigEndian, "GNU", 3, std::string(20, '\x5a'), row.align) +
            kxtest::Note(row.bigEndian, "Calyra", 1, GoodDescriptor(row.bigEndian), row.align);
        const std::string path = kxtest::WriteFile(home.Sub("good.so"), kxtest::BuildElf(spec));
        auto info = port::ReadVersionInfo(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->fileVersion, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
        EXPECT_EQ(GetProductVersion(path), "1.2.3.4");
        EXPECT_EQ(GetProductName(path), "Built");
        EXPECT_EQ(GetFileLanguage(path), 0x0407);
    }
}

TEST(VersionInfo, DamagedOrForeignFilesGiveNothing) {
    kxtest::TempHome home;
    const std::string library = kxtest::ReadFile(kxtest::LanguageLibraryPath("en"));
    // The rows below cut this library at 40 and 64 bytes, so it must be clearly longer than that
    // for the cuts to remove anything.
    ASSERT_GT(library.size(), 1000u);
    // The length of 7 takes in the zero byte after the name, so a longer word that begins the same
    // way does not match.
    const std::size_t noteAt = library.find(std::string("Calyra\0", 7));
    ASSERT_NE(noteAt, std::string::npos);

    // Builds a file that is good except for what change alters in its specification, so a
    // rejection can be put down to that one change.
    auto elf = [](auto change) {
        kxtest::ElfSpec spec;
        spec.notes = kxtest::Note(false, "Calyra", 1, GoodDescriptor(false));
        change(spec);
        return kxtest::BuildElf(spec);
    };
    // Builds a sound file around one note with the given owner, type and descriptor, for the rows
    // where only the note itself is foreign.
    auto note = [](const std::string& owner, std::uint32_t type, const std::string& descriptor) {
        kxtest::ElfSpec spec;
        spec.notes = kxtest::Note(false, owner, type, descriptor);
        return kxtest::BuildElf(spec);
    };
    std::string hugeNameSize = elf([](kxtest::ElfSpec&) {});
    // The 64-bit ELF header takes 64 bytes and the note follows it directly, so its name size lies
    // at 64 to 67 and its descriptor size at 68 to 71.
    hugeNameSize[64] = hugeNameSize[65] = hugeNameSize[66] = hugeNameSize[67] = '\xff';  // namesz
    std::string hugeDescSize = elf([](kxtest::ElfSpec&) {});
    // Only the three low bytes are set, which in little-endian order gives a size of at least
    // 0xFFFFFF, about 16 million and far beyond this small file.
    hugeDescSize[68] = hugeDescSize[69] = hugeDescSize[70] = '\xff';  // descsz
    std::string badClass = elf([](kxtest::ElfSpec&) {});
    // Byte 4 of an ELF file is its class, where 1 means 32-bit and 2 means 64-bit; 3 is neither.
    badClass[4] = 3;
    std::string badOrder = elf([](kxtest::ElfSpec&) {});
    // Byte 5 is the byte order, where 1 is little-endian and 2 big-endian; 0 is neither.
    badOrder[5] = 0;

    // The offsets and sizes near the top of 64 bits test range checks that could wrap:
    // 0xFFFFFFFFFFFFFFF0 plus 16 is 0. The magic bytes are written as two literals because the E
    // of "ELF" is a hex digit and would become part of the escape.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"text file", "ProductVersion=1, 2, 3, 4\nProductName=Text\n"},
        {"magic only",
         "\x7f"
         "ELF"},
        {"truncated header", library.substr(0, 40)},
        {"header only", library.substr(0, 64)},
        {"cut inside the note", library.substr(0, noteAt + 10)},
        {"unknown class", badClass},
        {"unknown byte order", badOrder},
        {"section table past the end",
         elf([](kxtest::ElfSpec& s) { s.sectionOffset = 0xFFFFFFFFFFFF0000ull; })},
        {"huge section count", elf([](kxtest::ElfSpec& s) { s.sectionCount = 0xFFFF; })},
        {"huge note section", elf([](kxtest::ElfSpec& s) { s.noteSize = 0xFFFFFFFFFFFFFFF0ull; })},
        {"note section past the end",
         elf([](kxtest::ElfSpec& s) { s.noteOffset = 0x7FFFFFFFFFFFFFFFull; })},
        {"note longer than the file", elf([](kxtest::ElfSpec& s) { s.noteSize = 4096; })},
        {"name size past the area", hugeNameSize},
        {"descriptor size past the area", hugeDescSize},
        {"other owner", note("Calyro", 1, GoodDescriptor(false))},
        {"owner as a prefix", note("Calyra2", 1, GoodDescriptor(false))},
        {"other type", note("Calyra", 2, GoodDescriptor(false))},
        {"unknown format",
         note("Calyra", 1, kxtest::VersionDescriptor(false, 2, {1, 2, 3, 4}, 7, 7, ""))},
        {"descriptor too short", note("Calyra", 1, std::string(15, '\x01'))},
    };
    // Each damaged file must give nothing at both levels, and the Get functions must report that
    // through their own fallback values.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = kxtest::WriteFile(home.Sub("bad.so"), row.bytes);
        EXPECT_FALSE(port::ReadVersionInfo(path));
        EXPECT_EQ(GetProductVersion(path), "");
        EXPECT_EQ(GetProductName(path), "");
        EXPECT_EQ(GetFileLanguage(path), 0);
        EXPECT_EQ(GetFileVersionText(path), "n/a");
    }
    const std::string pipe = home.Sub("pipe.so");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // opening it must not wait for a writer
    // A directory, a missing file, a device and a pipe: none is a regular file. The list needs
    // elements of one type, which is why "/dev/null" is wrapped in a string.
    for (const std::string& path :
         {home.Path(), home.Sub("missing.so"), std::string("/dev/null"), pipe}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(port::ReadVersionInfo(path));
        EXPECT_EQ(GetVersionString(path, "ProductName"), "");
        EXPECT_EQ(GetFileLanguage(path), 0);
    }
}

// A damaged end of the text table does not spoil the descriptor: complete pairs before the damage
// are kept and the incomplete one is dropped.
TEST(VersionInfo, UnfinishedTextTableKeepsWhatIsWhole) {
    // The lengths are given because the literal's own closing zero would otherwise count: with it,
    // the value "2" cut off at 7 bytes would be complete. The literals are split because "\0"
    // followed by the digit 1 would be read as one octal escape.
    struct Row {
        const char* name;
        std::string texts;
        std::size_t pairs;
    } rows[] = {
        {"ended by empty key", Texts({"A", "1", "B", "2"}), 2},
        {"ended by the descriptor",
         std::string("A\0"
                     "1\0"
                     "B\0"
                     "2\0",
                     8),
         2},
        {"value cut off",
         std::string("A\0"
                     "1\0"
                     "B\0"
                     "2",
                     7),
         1},
        {"key without value",
         std::string("A\0"
                     "1\0"
                     "B\0",
                     6),
         1},
        {"no texts", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string descriptor =
            kxtest::VersionDescriptor(false, 1, {1, 0, 0, 0}, 9, 1200, row.texts);
        // The last argument states the byte order and must match the first argument used to build
        // the descriptor.
        auto info = port::ParseVersionDescriptor({descriptor.begin(), descriptor.end()}, false);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->strings.size(), row.pairs);
        if (row.pairs > 0) {
            EXPECT_EQ(info->strings[0], (std::pair<std::string, std::string>("A", "1")));
        }
    }
}

}  // namespace
