/*
 * Checks how ini files are found, decoded, split into entries and cut to a buffer size. The
 * profile functions read the file again on each call, while an IniFile object is loaded once and
 * answers from memory; the lookup test holds both to the same rules. The test files are written
 * byte by byte into a temporary home folder, so line ends, encodings and damage are exactly as
 * given. Whatever cannot be read as text behaves like a missing entry and gives the caller's
 * default.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "port/profile/IniFile.h"
#include "port/profile/PrivateProfile.h"
#include "port/text/Text.h"
#include "support/TempHome.h"

using port::GetPrivateProfileString;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string Write(const std::string& name, const std::string& bytes) {
        return kxtest::WriteFile(home.Sub("ini/" + name), bytes);
    }
    // The text "DEFAULT" occurs in none of the test files, so getting it back means the entry was
    // not found, whereas an empty result means it was found empty.
    std::string Get(const std::string& path, const char* section, const char* key,
                    std::size_t capacity = 4096) {
        return GetPrivateProfileString(section, key, "DEFAULT", capacity, path);
    }
};

TEST_F(ProfileTest, LookUpRules) {
    // The file mixes CR LF and LF, repeats a section and a key, and leaves one bracket open. Each
    // oddity belongs to one or more rows below, so a line cannot be dropped without checking the
    // table.
    const std::string path = Write("rules.ini",
                                   "orphan=before any section\r\n"
                                   "[Community]\r\n"
                                   "Enabled=kv\r\n"
                                   "enabled=second one loses\r\n"
                                   "  spaced key  =  \t spaced value \t \r\n"
                                   "dq=\"  quoted  \"\r\n"
                                   "sq='single'\r\n"
                                   "mixed=\"abc'\r\n"
                                   "lonequote=\"\r\n"
                                   "inner=a\"b\"\r\n"
                                   "empty=\r\n"
                                   "emptyquotes=\"\"\r\n"
                                   "equals=a=b=c\r\n"
                                   "no equals sign here\r\n"
                                   ";comment=not an entry\r\n"
                                   "[ Main ] trailing text\n"
                                   "lf=unix line\n"
                                   "[community]\n"
                                   "onlyinsecond=not reached\n"
                                   "[unclosed\n"
                                   "u=1\n");
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* want;
    } rows[] = {
        {"exact", "Community", "Enabled", "kv"},
        {"section and key in other case", "COMMUNITY", "ENABLED", "kv"},
        {"first key of a name wins", "community", "enabled", "kv"},
        {"key and value trimmed", "Community", "spaced key", "spaced value"},
        {"looked-up names trimmed", " Community ", " spaced key ", "spaced value"},
        {"double quotes removed, inside kept", "Community", "dq", "  quoted  "},
        {"single quotes removed", "Community", "sq", "single"},
        {"different quotes kept", "Community", "mixed", "\"abc'"},
        {"one quote character kept", "Community", "lonequote", "\""},
        {"inner quotes kept", "Community", "inner", "a\"b\""},
        {"empty value is present", "Community", "empty", ""},
        {"empty quotes give empty", "Community", "emptyquotes", ""},
        {"value holds equals signs", "Community", "equals", "a=b=c"},
        {"line without equals is no entry", "Community", "no equals sign here", "DEFAULT"},
        {"comment is no entry", "Community", ";comment", "DEFAULT"},
        {"section name trimmed, text after bracket ignored", "main", "lf", "unix line"},
        {"first section of a name wins", "Community", "onlyinsecond", "DEFAULT"},
        {"unclosed bracket still a section", "unclosed", "u", "1"},
        {"entry before any section", "", "orphan", "DEFAULT"},
        {"missing section", "nosuch", "Enabled", "DEFAULT"},
        {"missing key", "Community", "nosuch", "DEFAULT"},
    };
    port::IniFile file;
    ASSERT_EQ(file.Load(path), port::IniLoad::kOk);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Get(path, r.section, r.key), r.want);
        // The kept document answers the same.
        const std::string* kept = file.Find(r.section, r.key);
        // Find returns a null pointer for an absent entry and a pointer to an empty string for an
        // empty one; the conversion to "DEFAULT" makes it comparable with the function's answer.
        EXPECT_EQ(kept ? *kept : std::string("DEFAULT"), r.want);
    }
}

// The capacity counts UTF-16 units including the terminator, although the strings here are UTF-8.
// Capacity 3 leaves two units, which hold two umlauts of two bytes each. For the emoji row those
// two units would be "a" and half of a surrogate pair, so the half is dropped and "a" remains.
TEST_F(ProfileTest, ValuesAreCutToTheBufferInUtf16Units) {
    const std::string path = Write("cut.ini",
                                   "[s]\n"
                                   "ascii=abcdef\n"
                                   "umlauts=\xC3\xA4\xC3\xB6\xC3\xBC\n"  // äöü: one unit each
                                   "emoji=a\xF0\x9F\x98\x80z\n");        // 😀: two units
    struct Row {
        const char* name;
        const char* key;
        std::size_t capacity;
        const char* want;
    } rows[] = {
        {"room for all", "ascii", 7, "abcdef"},
        {"cut to capacity - 1", "ascii", 4, "abc"},
        {"capacity 1 leaves only the terminator", "ascii", 1, ""},
        {"capacity 0", "ascii", 0, ""},
        {"two-byte characters count once", "umlauts", 3, "\xC3\xA4\xC3\xB6"},
        {"a pair is never split", "emoji", 3, "a"},
        {"a pair that fits", "emoji", 4, "a\xF0\x9F\x98\x80"},
        {"the default is cut too", "missing", 4, "DEF"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Get(path, "s", r.key, r.capacity), r.want);
    }
    // Trailing blanks of the default are dropped, leading ones kept.
    EXPECT_EQ(GetPrivateProfileString("s", "missing", " d  ", 100, path), " d");
}

// Writes the low byte of each unit first. Surrogates pass through as two separate units, so
// characters beyond U+FFFF need no special care.
std::string Utf16Le(const std::u16string& text, bool bom) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

TEST_F(ProfileTest, ByteOrderMarksChooseTheEncoding) {
    // The é takes one UTF-16 unit and the second character two, so the decoder has to join a
    // surrogate pair to arrive at the four UTF-8 bytes expected below.
    const std::u16string text = u"[WEB]\r\nProgramText=Caf\u00E9 \U0001F3AC\r\n";
    std::string be = "\xFE\xFF";
    for (char16_t u : text) {
        // High byte first, matching the FE FF mark above.
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    struct Row {
        const char* name;
        std::string bytes;
        const char* want;
    } rows[] = {
        {"UTF-16 LE", Utf16Le(text, true), "Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {"UTF-16 BE", be, "Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {"UTF-8 with BOM before the first section", "\xEF\xBB\xBF[WEB]\nProgramText=Caf\xC3\xA9\n",
         "Caf\xC3\xA9"},
        {"plain ASCII", "[WEB]\nProgramText=Cafe\n", "Cafe"},
        {"UTF-16 without BOM is not text", Utf16Le(text, false), "DEFAULT"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // All rows share one file name, so the previous row's content is replaced before each
        // read.
        EXPECT_EQ(Get(Write("enc.ini", r.bytes), "web", "programtext"), r.want);
    }
    // Without a mark the bytes are in the ANSI code page.
    ASSERT_TRUE(port::SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(Get(Write("ansi.ini", "[WEB]\nProgramText=Caf\xE9\n"), "WEB", "ProgramText"),
              "Caf\xC3\xA9");
    ASSERT_TRUE(port::SetAnsiCodePage(""));
}

TEST_F(ProfileTest, FilesThatAreNoTextGiveTheDefault) {
    std::string binary;
    // Since 131 is odd, the low byte runs through all 256 values before it repeats. The 4096 bytes
    // thus hold 16 NULs.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
    std::string nulInside = "[s]\nk=v\n";
    // Appended as a single character because a string literal would end at the NUL and add
    // nothing.
    nulInside += '\0';
    nulInside += "x\n";
    const std::string longValue(100000, 'v');
    // The entry after the long one shows that an overlong line is read to its end and does not
    // swallow what follows.
    const std::string longLine = "[s]\nlong=" + longValue + "\nafter=found\n";
    const std::string longJunk = std::string(100000, '[') + "\n[s]\nafter=found\n";
    // Opening a FIFO for reading waits until some process opens it for writing, which never
    // happens here. The reader has to recognise it beforehand, or the test would hang.
    mkfifo(home.Sub("ini/fifo.ini").c_str(), 0600);
    std::filesystem::create_directories(home.Sub("ini/dir.ini"));
    struct Row {
        const char* name;
        std::string path;
        const char* key;
        std::string want;
    } rows[] = {
        {"binary garbage with NULs", Write("bin.ini", binary), "k", "DEFAULT"},
        {"a NUL in an otherwise fine file", Write("nul.ini", nulInside), "k", "DEFAULT"},
        {"100,000-character value is cut", Write("long.ini", longLine), "long",
         longValue.substr(0, 4095)},
        {"entry after the long line", Write("long2.ini", longLine), "after", "found"},
        {"100,000 brackets on one line", Write("junk.ini", longJunk), "after", "found"},
        {"missing file", home.Sub("ini/none.ini"), "k", "DEFAULT"},
        {"empty path", "", "k", "DEFAULT"},
        {"a folder", home.Sub("ini/dir.ini"), "k", "DEFAULT"},
        {"a FIFO is not read (would block)", home.Sub("ini/fifo.ini"), "k", "DEFAULT"},
        {"empty file", Write("empty.ini", ""), "k", "DEFAULT"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Get(r.path, "s", r.key), r.want);
    }
    port::IniFile file;
    // Load tells apart what the lookup above reports alike: a file that is no text and a file that
    // is missing. The files are still there from building the table.
    EXPECT_EQ(file.Load(home.Sub("ini/bin.ini")), port::IniLoad::kNotText);
    EXPECT_EQ(file.Load(home.Sub("ini/none.ini")), port::IniLoad::kMissing);
    EXPECT_EQ(file.Load(home.Sub("ini/long.ini")), port::IniLoad::kOk);
}

TEST_F(ProfileTest, SectionAndKeyNamesAndFreshReads) {
    const std::string path = Write("names.ini", "[one]\na=1\nB=2\nb=3\n[Two]\n[ONE]\nc=4\n");
    // A repeated section is listed once in its first spelling. The keys come from that first
    // section alone, so "c" is missing, and "b" is dropped as a repeat of "B".
    EXPECT_EQ(port::GetPrivateProfileSectionNames(path), (std::vector<std::string>{"one", "Two"}));
    EXPECT_EQ(port::GetPrivateProfileKeyNames("One", path), (std::vector<std::string>{"a", "B"}));
    EXPECT_TRUE(port::GetPrivateProfileKeyNames("two", path).empty());
    EXPECT_TRUE(port::GetPrivateProfileSectionNames(home.Sub("ini/none.ini")).empty());
    // Every call reads the file again.
    EXPECT_EQ(Get(path, "one", "a"), "1");
    Write("names.ini", "[one]\na=changed\n");
    EXPECT_EQ(Get(path, "one", "a"), "changed");
}

}  // namespace
