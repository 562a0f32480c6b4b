/*
 * Builds small registry trees and checks what the export, the tree walk, single-value access and
 * the browser settings log make of them. The fixture writes through the default registry under a
 * temporary HOME, and the functions under test find the same data by root and path. Recorder turns
 * the walk's callbacks into strings, so that order, depth and stopping can be compared as one
 * list. ScopedLog points the global log at a string for as long as it lives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxSystemManager.h"
#include "port/registry/Registry.h"
#include "support/TempHome.h"

using namespace port;

namespace {

// Every test has its own HOME, hence its own registry database.
class RegistryExportTest : public ::testing::Test {
protected:
    // Must stay above reg: members are initialised in declaration order, so HOME already names the
    // temporary folder when Registry::Default() is called.
    kxtest::TempHome home;
    Registry& reg = Registry::Default();

    HKEY Key(HKEY root, const char* path) {
        HKEY k{};
        EXPECT_EQ(reg.CreateKey(root, path, &k, nullptr), ERROR_SUCCESS) << path;
        return k;
    }
    // Creates the key on the way, so a test can write to a path without preparing it; repeated
    // calls with one path add values to the same key.
    void Set(HKEY root, const char* path, const RegValue& value) {
        EXPECT_EQ(reg.SetValue(Key(root, path), value), ERROR_SUCCESS) << path << " " << value.name;
    }
};

// Records every call of the walk, and stops after a given number of calls.
class Recorder : public CRegistry {
public:
    // A negative stopAfter means no limit.
    explicit Recorder(HKEY root, int stopAfter = -1) : CRegistry(root), stopAfter_(stopAfter) {}
    std::vector<std::string> calls;

    // Depth counts from the start key. A value carries the depth of its own key and a sub-key that
    // of its parent: below Software\Walk, a is reported at 0, a\x at 1, and the value vx inside
    // a\x at 2.
    int OnValue(const std::string& keyPath, const RegValue& value, int depth) override {
        calls.push_back("V " + keyPath + " " + value.name + " " + std::to_string(depth));
        return Next();
    }
    int OnKey(const std::string& name, int depth) override {
        calls.push_back("K " + name + " " + std::to_string(depth));
        return Next();
    }

private:
    // Returns 1 to go on and 0 to stop. The current call is already in the list, so a limit of 1
    // records one call and then ends the walk.
    int Next() { return stopAfter_ < 0 || static_cast<int>(calls.size()) < stopAfter_ ? 1 : 0; }
    int stopAfter_;
};

TEST_F(RegistryExportTest, TheStatedExample) {
    Set(HKEY_CURRENT_USER, "Software\\Test", RegValue::String("Mode", "on"));
    // Written second but expected first, because the export sorts values by name. The number 10
    // appears as eight hexadecimal digits, 0000000a.
    Set(HKEY_CURRENT_USER, "Software\\Test", RegValue::Dword("Count", 10));
    std::string text;
    ASSERT_TRUE(ExportRegistryKey(text, "Software\\Test", HKEY_CURRENT_USER));
    EXPECT_EQ(text,
              "[HKEY_CURRENT_USER\\Software\\Test]\n"
              "\t\"Count\"=\"dword:0000000a\"\n"
              "\t\"Mode\"=\"on\"\n");
}

TEST_F(RegistryExportTest, KeyTreeWithEveryValueType) {
    const char* top = "Software\\Tree";
    Set(HKEY_LOCAL_MACHINE, top, RegValue::String("zeta", "last"));
    Set(HKEY_LOCAL_MACHINE, top, RegValue::String("", "unnamed default"));
    Set(HKEY_LOCAL_MACHINE, top, RegValue::String("Path", "%HOME%/x", REG_EXPAND_SZ));
    Set(HKEY_LOCAL_MACHINE, top, RegValue::String("Link", "target", REG_LINK));
    // A string list is exported with a space after every item, the last one included, hence "one
    // two ".
    Set(HKEY_LOCAL_MACHINE, "Software\\Tree\\b-sub", RegValue::MultiString("List", {"one", "two"}));
    Set(HKEY_LOCAL_MACHINE, "Software\\Tree\\b-sub", RegValue::Dword("Big", 0x12345678, REG_DWORD_BIG_ENDIAN));
    // Binary and 64-bit values keep their line in the export, but with an empty text.
    Set(HKEY_LOCAL_MACHINE, "Software\\Tree\\b-sub", RegValue::Binary("Blob", "\x01\x02", 2));
    Set(HKEY_LOCAL_MACHINE, "Software\\Tree\\b-sub", RegValue::Qword("Wide", 5));
    // A-sub comes into being only as the parent of deeper. It holds no value of its own, so the
    // expected text has no section for it.
    Set(HKEY_LOCAL_MACHINE, "Software\\Tree\\A-sub\\deeper", RegValue::Dword("n", 0xFFFFFFFF));
    Key(HKEY_LOCAL_MACHINE, "Software\\Tree\\empty");  // no values: no section
    Set(HKEY_LOCAL_MACHINE, "Software\\Other", RegValue::String("outside", "not listed"));

    std::string text;
    ASSERT_TRUE(ExportRegistryKey(text, top, HKEY_LOCAL_MACHINE));
    // Sections sort by their text, so "]" (0x5D) puts a key after its
    // sub-keys' "\\" (0x5C).
    EXPECT_EQ(text,
              "[HKEY_LOCAL_MACHINE\\Software\\Tree\\A-sub\\deeper]\n"
              "\t\"n\"=\"dword:ffffffff\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Tree\\b-sub]\n"
              "\t\"Big\"=\"dword:12345678\"\n"
              "\t\"Blob\"=\"\"\n"
              "\t\"List\"=\"one two \"\n"
              "\t\"Wide\"=\"\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Tree]\n"
              "\t\"\"=\"unnamed default\"\n"
              "\t\"Link\"=\"target\"\n"
              "\t\"Path\"=\"%HOME%/x\"\n"
              "\t\"zeta\"=\"last\"\n");
}

TEST_F(RegistryExportTest, SortsByUtf16UnitsNotByUtf8Bytes) {
    // U+FF21 is EF BC A1 in UTF-8 but FF21 in UTF-16; U+1F600 is F0 9F 98 80
    // in UTF-8 but D83D DE00 in UTF-16: the orders differ.
    Set(HKEY_CURRENT_USER, "Software\\Sort", RegValue::String("\xEF\xBC\xA1", "fullwidth"));
    // The emoji begins with the unit D83D, which is below FF21, so it belongs between B and the
    // fullwidth letter. Byte order would put it last, since F0 is above EF.
    Set(HKEY_CURRENT_USER, "Software\\Sort", RegValue::String("\xF0\x9F\x98\x80", "emoji"));
    Set(HKEY_CURRENT_USER, "Software\\Sort", RegValue::String("B", "ascii"));
    std::string text;
    ASSERT_TRUE(ExportRegistryKey(text, "Software\\Sort", HKEY_CURRENT_USER));
    EXPECT_EQ(text,
              "[HKEY_CURRENT_USER\\Software\\Sort]\n"
              "\t\"B\"=\"ascii\"\n"
              "\t\"\xF0\x9F\x98\x80\"=\"emoji\"\n"
              "\t\"\xEF\xBC\xA1\"=\"fullwidth\"\n");
}

TEST_F(RegistryExportTest, MissingKeyLeavesTheTextAlone) {
    std::string text = "before";
    EXPECT_FALSE(ExportRegistryKey(text, "Software\\Nowhere", HKEY_CURRENT_USER));
    EXPECT_EQ(text, "before");

    Key(HKEY_CURRENT_USER, "Software\\Bare\\child");
    // An existing key counts as success even when nothing below it has a value, and success
    // replaces the old text: "before" gives way to an empty string.
    EXPECT_TRUE(ExportRegistryKey(text, "Software\\Bare", HKEY_CURRENT_USER));
    EXPECT_EQ(text, "") << "keys without values list nothing";
}

TEST_F(RegistryExportTest, WalkOrderDepthsFlagsAndStop) {
    Set(HKEY_CURRENT_USER, "Software\\Walk", RegValue::String("v1", "a"));
    // Written after v1 and expected after it, so the walk keeps values in the order they were
    // written, unlike the export. Sub-keys come by name: a precedes b although b is created first.
    Set(HKEY_CURRENT_USER, "Software\\Walk", RegValue::String("v0", "b"));
    Set(HKEY_CURRENT_USER, "Software\\Walk\\b", RegValue::String("vb", "c"));
    Set(HKEY_CURRENT_USER, "Software\\Walk\\a\\x", RegValue::String("vx", "d"));
    struct Row {
        const char* name;
        // Bit 1 asks for values and bit 2 for keys. Leaving out keys silences their callbacks but
        // not the descent: with flags 1 the walk still reports vx, two levels down.
        DWORD flags;
        int stopAfter;
        // A walk cut short by a callback still returns true; false is the answer for a start key
        // that does not exist, as the last check shows.
        bool result;
        std::vector<std::string> calls;
    } rows[] = {
        {"values and keys", 3, -1, true,
         {"V Software\\Walk v1 0", "V Software\\Walk v0 0", "K a 0", "K x 1",
          "V Software\\Walk\\a\\x vx 2", "K b 0", "V Software\\Walk\\b vb 1"}},
        {"values only", 1, -1, true,
         {"V Software\\Walk v1 0", "V Software\\Walk v0 0", "V Software\\Walk\\a\\x vx 2",
          "V Software\\Walk\\b vb 1"}},
        {"keys only", 2, -1, true, {"K a 0", "K x 1", "K b 0"}},
        {"stop at a value", 3, 1, true, {"V Software\\Walk v1 0"}},
        {"stop at a key", 3, 4, true, {"V Software\\Walk v1 0", "V Software\\Walk v0 0", "K a 0", "K x 1"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new Recorder for every row, because the stop limit is compared with the length of its
        // list.
        Recorder rec(HKEY_CURRENT_USER, r.stopAfter);
        EXPECT_EQ(rec.Enumerate("Software\\Walk", r.flags), r.result);
        EXPECT_EQ(rec.calls, r.calls);
    }

    // The base class stops at the first value or key.
    CRegistry base(HKEY_CURRENT_USER);
    EXPECT_TRUE(base.Enumerate("Software\\Walk", 3));
    EXPECT_FALSE(base.Enumerate("Software\\Missing", 3));
}

TEST_F(RegistryExportTest, RootItselfWhenNoPathIsGiven) {
    // The empty path stands for the root key itself, so this value ends up directly in
    // HKEY_CURRENT_CONFIG.
    Set(HKEY_CURRENT_CONFIG, "", RegValue::String("top", "1"));
    Set(HKEY_CURRENT_CONFIG, "Sub", RegValue::String("inner", "2"));
    Recorder rec(HKEY_CURRENT_CONFIG);
    EXPECT_TRUE(rec.Enumerate(nullptr, 3));
    // The two spaces after the first V surround an empty key path. Paths below the root start
    // without a backslash, so the sub-key is plain "Sub".
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"V  top 0", "K Sub 0", "V Sub inner 1"}));
    std::string text;
    ASSERT_TRUE(ExportRegistryKey(text, nullptr, HKEY_CURRENT_CONFIG));
    EXPECT_EQ(text, "[HKEY_CURRENT_CONFIG\\Sub]\n\t\"inner\"=\"2\"\n[HKEY_CURRENT_CONFIG]\n\t\"top\"=\"1\"\n");
}

TEST_F(RegistryExportTest, SingleValueReadWriteAndDelete) {
    CRegistry r(HKEY_CURRENT_USER);
    Set(HKEY_CURRENT_USER, "Software\\Rw", RegValue::String("s", "text"));
    Set(HKEY_CURRENT_USER, "Software\\Rw", RegValue::String("e", "expand", REG_EXPAND_SZ));
    Set(HKEY_CURRENT_USER, "Software\\Rw", RegValue::Dword("d", 1));
    std::string text;
    EXPECT_TRUE(r.ReadString("Software\\Rw", "s", text));
    EXPECT_EQ(text, "text");
    // An expandable string is accepted as a string too. Its text names no variable, so this says
    // nothing about expansion.
    EXPECT_TRUE(r.ReadString("Software\\Rw", "e", text));
    EXPECT_EQ(text, "expand");
    EXPECT_FALSE(r.ReadString("Software\\Rw", "d", text)) << "a number is no string";
    EXPECT_FALSE(r.ReadString("Software\\Rw", "missing", text));
    EXPECT_FALSE(r.ReadString("Software\\None", "s", text));

    // Neither new nor key exists yet, so the write has to create both. The data starts with a zero
    // byte, which shows that the length decides how much is stored.
    ASSERT_TRUE(r.WriteBinary("Software\\Rw\\new\\key", "bin", "\x00\x01\x02", 3));
    RegValue value;
    ASSERT_TRUE(r.ReadValue("Software\\Rw\\new\\key", "bin", value));
    EXPECT_EQ(value.type, REG_BINARY);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{0, 1, 2}));

    EXPECT_TRUE(r.DeleteValue("Software\\Rw", "s"));
    EXPECT_FALSE(r.DeleteValue("Software\\Rw", "s"));
    // Takes the whole subtree along: the binary value two levels further down can no longer be
    // read afterwards.
    EXPECT_TRUE(r.DeleteKey("Software\\Rw"));
    EXPECT_FALSE(r.ReadValue("Software\\Rw\\new\\key", "bin", value));
    EXPECT_FALSE(r.DeleteKey("Software\\Rw"));
    EXPECT_FALSE(r.DeleteKey(nullptr)) << "the root is never deleted";
}

// Collects the lines the log object writes.
class CaptureOut : public C_BasicLog_LogOut {
public:
    std::string text;
    int IsBlocked() override { return 0; }
    unsigned GetMaxDepth() override { return 100; }
    int GetLevel() override { return LOG_EVERYTHING; }
    // Ignores the request, so GetLevel() keeps answering LOG_EVERYTHING whatever level is set.
    void SetLevel(int) override {}

protected:
    void WriteLine(int, std::string_view line) override {
        text.append(line);
        text += "\n";
    }
};

// Counts overlapping matches as well, since the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Replaces the global log pointer and puts the old one back on destruction, before log_ and out
// are destroyed. Nested objects must therefore end in reverse order.
class ScopedLog {
public:
    ScopedLog() : log_(&out), previous_(g_pBasicLog) { g_pBasicLog = &log_; }
    ~ScopedLog() { g_pBasicLog = previous_; }
    // Declared before log_, which receives its address: it is built earlier and destroyed later.
    CaptureOut out;

private:
    C_BasicLog_Log log_;
    C_BasicLog_Log* previous_;
};

TEST_F(RegistryExportTest, BrowserSettingsOfBothRootsAreLogged) {
    {
        ScopedLog log;
        Set(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main",
            RegValue::String("Start Page", "about:blank"));
        EXPECT_FALSE(LogIERegistry()) << "no machine-wide key yet";
        EXPECT_NE(log.out.text.find("[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main]"),
                  std::string::npos)
            << log.out.text;
        EXPECT_EQ(Count(log.out.text, "LOG_WRITE[File:"), 2u) << "the empty listing is written too";
    }
    {
        // A new capture starts with empty text, but the user's key from the first block is still
        // there because home lasts for the whole test. With the machine key added, both roots now
        // have their settings.
        ScopedLog log;
        Set(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", RegValue::String("Version", "9.0"));
        EXPECT_TRUE(LogIERegistry());
        const std::size_t user = log.out.text.find("\"Start Page\"=\"about:blank\"");
        const std::size_t machine =
            log.out.text.find("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer]");
        // Both finds must succeed before the positions are compared, as npos is the largest size
        // and would make the order check meaningless.
        ASSERT_NE(user, std::string::npos) << log.out.text;
        ASSERT_NE(machine, std::string::npos) << log.out.text;
        EXPECT_LT(user, machine) << "the user's settings come first";
        EXPECT_EQ(Count(log.out.text, "LOG_WRITE[File:"), 2u);
    }
}

}  // namespace
