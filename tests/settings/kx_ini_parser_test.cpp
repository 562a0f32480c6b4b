/*
 * Checks the settings reader against real files and a real registry database in a temporary home
 * folder. A setting is looked for in the overrides section of the listed files, in their order,
 * then in the registry profile, and last in the default passed by the caller. A result that did
 * not come from a file is written back to the registry if the caller insists or if the profile key
 * has a non-empty unnamed string value. Many tests therefore set that unnamed value first and then
 * look in the registry for what a read left behind. Strings read from a named file section take a
 * separate route that leaves the registry alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "basic_log/BasicLog.h"
#include "nuf/KxIniParser.h"
#include "port/registry/Registry.h"
#include "support/TempHome.h"
#include "tests/basic_log/CaptureOut.h"

using namespace port;

namespace {

// Must match the registry key and profile name that a new parser starts with, since the tests
// write here directly and expect the parser to find it.
constexpr const char* kProfile = "Software\\Calyra\\CalyraNUF";

// A settings reader in a temporary HOME: its registry profile is the real
// per-user database in that HOME, its files real files there.
class KxIniParserTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration, so the temporary HOME exists before the
    // parser and before the registry is asked for.
    kxtest::TempHome home;
    KxIniParser parser;
    Registry& reg = Registry::Default();

    std::string File(const std::string& name, const std::string& text) {
        return kxtest::WriteFile(home.Sub("cfg/" + name), text);
    }
    // Entries have the form section*name=value, all inside one file section. Using a name again
    // replaces the file, which some tests do to change settings between two reads.
    std::string Override(const std::string& name, const std::string& entries) {
        return File(name, "[calyranuf-overrides]\n" + entries);
    }
    // A failed ASSERT leaves this helper alone; the calling test goes on, so its later checks may
    // fail as a consequence.
    void SetRegistry(const std::string& path, const RegValue& value) {
        HKEY key{};
        ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, path, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(reg.SetValue(key, value), ERROR_SUCCESS);
    }
    // The value in the profile, or nullopt-like false when absent.
    bool Stored(const std::string& section, const std::string& name, RegValue* value) {
        // Opens the key and does not create it, so that looking for a value leaves no trace that a
        // later check could mistake for the parser's work.
        HKEY key{};
        if (reg.OpenKey(HKEY_CURRENT_USER, std::string(kProfile) + "\\" + section, &key) !=
            ERROR_SUCCESS)
            return false;
        return reg.QueryValue(key, name, value) == ERROR_SUCCESS;
    }
    // Keeps a missing value apart from one of another type, and both apart from an empty string,
    // by returning marker texts in angle brackets.
    std::string StoredString(const std::string& section, const std::string& name) {
        RegValue v;
        std::string text;
        if (!Stored(section, name, &v)) return "<absent>";
        if (!v.AsString(&text)) return "<not a string>";
        return text;
    }
};

TEST_F(KxIniParserTest, WithoutFilesTheRegistryOrTheDefault) {
    EXPECT_EQ(parser.GetString("community", "enabled", "kv", false), "kv");
    // Reading created the section key but wrote nothing.
    HKEY key{};
    EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\community", &key),
              ERROR_SUCCESS);
    EXPECT_EQ(StoredString("community", "enabled"), "<absent>");

    // Stored as "Community" and "Enabled" but read in lower case, so the match has to ignore case
    // for both the key and the value name.
    SetRegistry("Software\\Calyra\\CalyraNUF\\Community", RegValue::String("Enabled", "kv,yt"));
    EXPECT_EQ(parser.GetString("community", "enabled", "kv", false), "kv,yt");
    SetRegistry("Software\\Calyra\\CalyraNUF\\main", RegValue::Dword("checkoffline", 0));
    // A stored 0 is a value like any other and must not fall through to the default of 1.
    EXPECT_EQ(parser.GetInt("main", "checkoffline", 1, false), 0);
    EXPECT_EQ(parser.GetInt("main", "missing", -5, false), -5);
}

// The unnamed value turns writing back on, and one read even asks for it, yet an override never
// reaches the registry. The read of "other" is the counterpart that shows writing back was active
// all the time.
TEST_F(KxIniParserTest, AnEmptyOverrideIsAValueAndNothingIsWritten) {
    parser.AddFile(Override("a.cfg", "community*enabled=\n"), false);
    SetRegistry(kProfile, RegValue::String("", "write back"));
    EXPECT_EQ(parser.GetString("community", "enabled", "kv", false), "");
    EXPECT_EQ(parser.GetString("community", "enabled", "kv", true), "");
    EXPECT_EQ(StoredString("community", "enabled"), "<absent>");
    // Without the override the default is written back.
    EXPECT_EQ(parser.GetString("community", "other", "kv", false), "kv");
    EXPECT_EQ(StoredString("community", "other"), "kv");
}

// The first file that has the entry wins, and a missing file takes a place in the list without
// stopping the search.
TEST_F(KxIniParserTest, SearchOrderOfTheFiles) {
    const std::string a = Override("a.cfg", "community*klipvaart_name=from a\nmain*only_b=no\n");
    const std::string b =
        Override("b.cfg", "community*klipvaart_name=from b\nmain*only_b=from b\n");
    parser.AddFile(home.Sub("cfg/missing.cfg"), false);
    parser.AddFile(a, false);
    parser.AddFile(b, false);
    EXPECT_EQ(parser.GetString("community", "klipvaart_name", "Klipvaart"), "from a");
    // The entry's name matches without regard to case; the value is returned unchanged.
    EXPECT_EQ(parser.GetString("MAIN", "Only_B", "x"), "no");

    // Added to the front, so it overtakes the files before it. The blanks and the double quotes
    // around its value are removed on reading.
    const std::string c = Override("c.cfg", "community*klipvaart_name=  \"from c\"  \n");
    parser.AddFile(c, true);
    EXPECT_EQ(parser.GetString("community", "klipvaart_name", "Klipvaart"), "from c");
    ASSERT_EQ(parser.Files().size(), 4u);
    EXPECT_EQ(parser.Files()[0], c);
    // One flag per file in search order: c, the missing file, a, b.
    EXPECT_EQ(parser.Present(), (std::vector<std::uint8_t>{1, 0, 1, 1}));
}

// Paths are compared without regard to case, and the first spelling and position are kept. Adding
// b again with the front flag changes nothing, so "s*k" still comes from a.
TEST_F(KxIniParserTest, AddingAPathTwiceKeepsOneEntryInItsPlace) {
    const std::string a = Override("a.cfg", "s*k=a\n");
    const std::string b = Override("b.cfg", "s*k=b\n");
    parser.AddFile(a, false);
    parser.AddFile(b, false);
    std::string upper = a;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    parser.AddFile(upper, false);
    parser.AddFile(b, true);  // already there: not moved to the front
    EXPECT_EQ(parser.Files(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(parser.GetString("s", "k", "d"), "a");
    parser.AddFile("", false);
    // An empty path does get an entry, marked as not present. Without it the last flag would be
    // that of b, which is 1.
    EXPECT_EQ(parser.Present().back(), 0);
}

// The presence flag is set once by AddFile, while the content is read anew on each lookup. So a
// file created later stays unseen, and a removed one yields nothing although it is still flagged.
TEST_F(KxIniParserTest, PresenceIsDecidedWhenAFileIsAdded) {
    const std::string later = home.Sub("cfg/later.cfg");
    const std::string gone = Override("gone.cfg", "s*k=gone\n");
    parser.AddFile(later, false);
    parser.AddFile(gone, false);
    Override("later.cfg", "s*k=later\n");
    std::filesystem::remove(gone);
    // The file made after AddFile is never read; the removed one is simply missing.
    EXPECT_EQ(parser.GetString("s", "k", "d"), "d");
    EXPECT_EQ(parser.GetConfigString("calyranuf-overrides", "s*k", "d"), "d");
    // Edits of a present file show at the next read.
    const std::string live = Override("live.cfg", "s*k=one\n");
    parser.AddFile(live, true);
    EXPECT_EQ(parser.GetString("s", "k", "d"), "one");
    Override("live.cfg", "s*k=two\n");
    EXPECT_EQ(parser.GetString("s", "k", "d"), "two");
}

TEST_F(KxIniParserTest, WriteBackRule) {
    struct Row {
        const char* name;
        const char* unnamed;  // the profile key's unnamed value; nullptr: none
        bool always;
        const char* stored;  // the registry value after the read
    } rows[] = {
        {"no unnamed value", nullptr, false, "<absent>"},
        {"empty unnamed value", "", false, "<absent>"},
        {"non-empty unnamed value", "1", false, "the default"},
        {"any text will do", "no", false, "the default"},
        {"always, without unnamed value", nullptr, true, "the default"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        HKEY app{};
        ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, kProfile, &app, nullptr), ERROR_SUCCESS);
        // Each row starts without an unnamed value. The result is ignored because in the first row
        // there is nothing to delete.
        reg.DeleteValue(app, "");
        if (r.unnamed) SetRegistry(kProfile, RegValue::String("", r.unnamed));
        // A fresh name per row is needed: a default written back by an earlier row would otherwise
        // be found in the registry and hide what this row does.
        const std::string key = "key" + std::to_string(n++);
        EXPECT_EQ(parser.GetString("main", key, "the default", r.always), "the default");
        EXPECT_EQ(StoredString("main", key), r.stored);
    }
    // A value already in the registry is what is written back, as a string.
    SetRegistry(kProfile, RegValue::String("", "1"));
    SetRegistry(std::string(kProfile) + "\\main", RegValue::String("kept", "mine"));
    EXPECT_EQ(parser.GetString("main", "kept", "the default"), "mine");
    EXPECT_EQ(StoredString("main", "kept"), "mine");
    // Integers are written back as REG_DWORD.
    EXPECT_EQ(parser.GetInt("logging", "level", 3, false), 3);
    RegValue v;
    DWORD number = 0;
    ASSERT_TRUE(Stored("logging", "level", &v));
    ASSERT_TRUE(v.AsDword(&number));
    EXPECT_EQ(v.type, REG_DWORD);
    EXPECT_EQ(number, 3u);
}

// Leading blanks and tabs are skipped, one sign is allowed, and digits are read up to the first
// other character. Thus "0x10" stops at the x and gives 0, and "- 5" has no digit right after its
// sign. Values out of range are held at the limits: 2147483648 is one too many and gives
// INT32_MAX.
TEST_F(KxIniParserTest, IntegerOverridesReadAsDecimalText) {
    struct Row {
        const char* text;
        std::int32_t want;
    } rows[] = {
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  \t-7", -7},
        {"+5", 5},
        {"- 5", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(KxIniParser::ParseDecimal(r.text), r.want);
    }
    parser.AddFile(Override("int.cfg", "logging*level=12 with letters\nlogging*letters=abc\n"),
                   false);
    SetRegistry(kProfile, RegValue::String("", "1"));
    EXPECT_EQ(parser.GetInt("logging", "level", 3), 12);
    // An override without digits counts as 0 and does not fall back to the default of 3, since the
    // entry is present.
    EXPECT_EQ(parser.GetInt("logging", "letters", 3), 0);
    RegValue v;
    EXPECT_FALSE(Stored("logging", "level", &v));
}

// No conversion between types takes place: the string "12" is no integer, and the number 42 is no
// string. A REG_DWORD with two bytes instead of four is refused as well.
TEST_F(KxIniParserTest, RegistryValuesOfAnotherTypeGiveTheDefault) {
    const std::string section = std::string(kProfile) + "\\odd";
    // The length of 9 is two control bytes plus the seven letters. The text after \x02 must not
    // start with a hexadecimal digit, or the compiler would take it into the escape.
    SetRegistry(section, RegValue::Binary("bytes", "\x01\x02garbage", 9));
    SetRegistry(section, RegValue::Dword("number", 42));
    SetRegistry(section, RegValue::String("text", "12"));
    SetRegistry(section, RegValue::Binary("short", "\x01\x02", 2, REG_DWORD));
    SetRegistry(section, RegValue::MultiString("multi", {"a", "b"}));
    SetRegistry(section, RegValue::String("expand", "%HOME%", REG_EXPAND_SZ));
    EXPECT_EQ(parser.GetString("odd", "bytes", "d"), "d");
    EXPECT_EQ(parser.GetString("odd", "number", "d"), "d");
    EXPECT_EQ(parser.GetString("odd", "multi", "d"), "d");
    // An expandable string is accepted, but its variable reference is returned as it stands.
    EXPECT_EQ(parser.GetString("odd", "expand", "d"), "%HOME%");
    EXPECT_EQ(parser.GetInt("odd", "text", 7), 7);
    EXPECT_EQ(parser.GetInt("odd", "short", 7), 7);
    EXPECT_EQ(parser.GetInt("odd", "bytes", 7), 7);
    EXPECT_EQ(parser.GetInt("odd", "number", 7), 42);
    // The unnamed value counts only as a string.
    SetRegistry(kProfile, RegValue::Dword("", 1));
    // The result does not matter here; the read is made for its possible side effect on the
    // registry.
    parser.GetString("odd", "fresh", "d");
    EXPECT_EQ(StoredString("odd", "fresh"), "<absent>");
}

TEST_F(KxIniParserTest, ConfigStringsComeFromTheirOwnSectionOnly) {
    // Comes first in the list and offers the name in both forms, yet neither may answer, because
    // the lookup below goes by the section [web].
    parser.AddFile(Override("o.cfg", "WEB*ProgramText=override\nProgramText=in overrides\n"),
                   false);
    parser.AddFile(File("w.cfg", "[web]\nprogramtext=Video Studio\n[install]\nlanguage=\n"), false);
    SetRegistry(kProfile, RegValue::String("", "1"));
    EXPECT_EQ(parser.GetConfigString("WEB", "ProgramText", "host"), "Video Studio");
    // An entry with nothing after the equals sign is present, so the empty text wins over the
    // default.
    EXPECT_EQ(parser.GetConfigString("install", "language", "DE"), "");
    EXPECT_EQ(parser.GetConfigString("install", "UserDataDir", "Product"), "Product");
    // No registry involved, not even the section key.
    HKEY key{};
    EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, std::string(kProfile) + "\\WEB", &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(KxIniParserTest, BrokenFilesInTheListAreSkipped) {
    std::string binary(2048, '\0');
    // The product is a multiple of 256 at each 256th index, starting with 0, so the bytes contain
    // NULs. That makes the whole file unreadable as text, including the proper entry at its top.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
    parser.AddFile(File("binary.cfg", "[calyranuf-overrides]\ns*k=hidden\n" + binary), false);
    parser.AddFile(
        File("long.cfg", "[calyranuf-overrides]\ns*long=" + std::string(100000, 'x') + "\n"),
        false);
    parser.AddFile(Override("good.cfg", "s*k=good\n"), false);
    EXPECT_EQ(parser.GetString("s", "k", "d"), "good");
    // One place of the capacity is kept for the terminator, so the long value is cut one character
    // short of it.
    EXPECT_EQ(parser.GetString("s", "long", "d"),
              std::string(KxIniParser::kValueCapacity - 1, 'x'));
}

// The sentinel marks "not found" within a file, so an entry that holds exactly this text sends the
// search on to the next file. The second file shows that the whole value is compared, not its
// beginning.
TEST_F(KxIniParserTest, AValueEqualToTheSentinelCountsAsAbsent) {
    parser.AddFile(Override("a.cfg", std::string("s*k=") + KxIniParser::kAbsentSentinel + "\n"),
                   false);
    parser.AddFile(Override("b.cfg", std::string("s*k=") + KxIniParser::kAbsentSentinel + "x\n"),
                   false);
    EXPECT_EQ(parser.GetString("s", "k", "d"), std::string(KxIniParser::kAbsentSentinel) + "x");
}

TEST_F(KxIniParserTest, TheProfileLivesWhereTheApplicationSaysAndIsPrivate) {
    parser.SetRegistryKey("Other");
    parser.SetProfileName("Tool");
    EXPECT_TRUE(parser.WriteProfileString("main", "x", "1"));
    HKEY key{};
    EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, "Software\\Other\\Tool\\main", &key), ERROR_SUCCESS);
    EXPECT_EQ(parser.GetProfileString("main", "x", "d"), "1");
    // An empty registry key means there is no profile. Writing reports failure, and reading gives
    // the default even though "1" was stored a moment ago and writing back is demanded.
    parser.SetRegistryKey("");
    EXPECT_FALSE(parser.WriteProfileString("main", "x", "2"));
    EXPECT_EQ(parser.GetString("main", "x", "d", true), "d");
    EXPECT_EQ(KxIniParser().RegistryKey(), "Calyra");
    EXPECT_EQ(KxIniParser().ProfileName(), "CalyraNUF");
    EXPECT_EQ(KxIniParser().OverridesSection(), "calyranuf-overrides");
}

TEST_F(KxIniParserTest, LogSettingsFilesListsTheSearchOrder) {
    const std::string a = Override("a.cfg", "");
    parser.AddFile(a, false);
    parser.AddFile(home.Sub("cfg/missing.cfg"), false);
    parser.AddFile(Override("front.cfg", ""), true);
    struct Row {
        const char* name;
        int level;
        std::vector<std::string> texts;
    } rows[] = {
        {"info shown",
         LOG_INFO,
         {"Setting modifying ini files", "YES -> " + home.Sub("cfg/front.cfg"), "YES -> " + a,
          "no  -> " + home.Sub("cfg/missing.cfg")}},
        {"below the output's level", LOG_WARNING, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CaptureOut out(r.level);
        C_BasicLog_Log log(&out);
        C_BasicLog_Log* previous = g_pBasicLog;
        g_pBasicLog = &log;
        parser.LogSettingsFiles();
        // Restored before the first ASSERT, which would leave the test at once and keep the global
        // pointing at a log object that is gone.
        g_pBasicLog = previous;
        ASSERT_EQ(out.lines.size(), r.texts.size());
        for (std::size_t i = 0; i < r.texts.size(); ++i) {
            EXPECT_EQ(CaptureOut::Text(out.lines[i]), r.texts[i]);
            EXPECT_EQ(out.levels[i], LOG_INFO);
            // The file lines sit inside the block, one tab deeper.
            const std::string tabs = out.lines[i].substr(out.lines[i].find('\t'));
            // The text from the first tab on starts with the indentation, so the position of the
            // first other character is the number of tabs: one for the heading, two for each file.
            EXPECT_EQ(tabs.find_first_not_of('\t'), i == 0 ? 1u : 2u);
        }
    }
    // Without a log object nothing happens.
    C_BasicLog_Log* previous = g_pBasicLog;
    g_pBasicLog = nullptr;
    parser.LogSettingsFiles();
    g_pBasicLog = previous;
}

}  // namespace
