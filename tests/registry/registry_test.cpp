/*
 * Tests the registry emulation, which keeps keys and values in an SQLite file, through both the
 * Registry class and the C-style Reg functions. Each fixture test works in its own temporary HOME,
 * where the default registry creates its database. A test typically creates a key, changes it
 * through one interface and reads it back through the other or through a second connection.
 * Besides stored bytes and names, the tests pin down result codes, handle lifetime, file
 * permissions and the way the database path follows the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "port/registry/Registry.h"
#include "port/registry/RegistryApi.h"
#include "support/TempHome.h"

using namespace port;

namespace {

// Takes a view so that callers can pass an explicit length; a plain literal would end at its first
// NUL.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Every test gets its own HOME, so Registry::Default() is a fresh database
// at $XDG_CONFIG_HOME/calyra/registry.db inside it.
class RegistryTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    // Bound after home has set up the environment, because the default registry finds its file
    // through it. The reference stays the same object even when the environment changes later.
    Registry& reg = Registry::Default();

    // Opens the key if it already exists, so tests also use it to fetch a handle again. A failure
    // is recorded but does not stop the test; the caller then gets whatever CreateKey left in the
    // handle, which starts as null.
    HKEY Create(HKEY base, const char* path) {
        HKEY k{};
        EXPECT_EQ(reg.CreateKey(base, path, &k, nullptr), ERROR_SUCCESS) << path;
        return k;
    }
};

TEST_F(RegistryTest, TypedValuesKeepTheirExactBytes) {
    std::vector<std::uint8_t> allBytes(1024);
    // Because 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats, so
    // NULs turn up at many places in the data.
    for (std::size_t i = 0; i < allBytes.size(); ++i)
        allBytes[i] = static_cast<std::uint8_t>(i * 7);
    // The expected bytes include the terminators: "on " plus a two-byte umlaut plus NUL makes 6. A
    // string list ends with an additional NUL, so "a" and "bc" also take 6. Numbers are
    // little-endian unless the type says otherwise.
    struct Row {
        const char* name;
        RegValue value;
        std::vector<std::uint8_t> bytes;  // what must be stored
    } rows[] = {
        {"sz", RegValue::String("S", "on \xC3\xA4"), Bytes(std::string_view("on \xC3\xA4\0", 6))},
        {"expand", RegValue::String("E", "%HOME%/x", REG_EXPAND_SZ),
         Bytes(std::string_view("%HOME%/x\0", 9))},
        {"link", RegValue::String("L", "target", REG_LINK), Bytes(std::string_view("target\0", 7))},
        {"empty sz", RegValue::String("Z", ""), {0}},
        {"dword", RegValue::Dword("D", 0x12345678), {0x78, 0x56, 0x34, 0x12}},
        {"dword be",
         RegValue::Dword("B", 0x12345678, REG_DWORD_BIG_ENDIAN),
         {0x12, 0x34, 0x56, 0x78}},
        {"qword", RegValue::Qword("Q", 0x0102030405060708ull), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"multi", RegValue::MultiString("M", {"a", "", "bc"}),
         Bytes(std::string_view("a\0bc\0\0", 6))},
        {"binary 1024 with NULs", RegValue::Binary("Bin", allBytes.data(), allBytes.size()),
         allBytes},
        {"binary empty", RegValue::Binary("Nothing", nullptr, 0), {}},
        {"none", RegValue::Binary("N", "\x01\x00", 2, REG_NONE), {1, 0}},
        {"unknown type number", RegValue::Binary("U", "xyz", 3, 0x4711), Bytes("xyz")},
        {"default value", RegValue::String("", "unnamed"), Bytes(std::string_view("unnamed\0", 8))},
    };
    const HKEY key = Create(HKEY_CURRENT_USER, "Software\\Calyra\\Types");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Checks the encoding before anything is stored, so a wrong byte here is told apart from
        // one lost in the database.
        EXPECT_EQ(r.value.data, r.bytes);
        EXPECT_EQ(reg.SetValue(key, r.value), ERROR_SUCCESS);
    }
    // A second connection reads what reached the file.
    auto other = Registry::Open(Registry::DefaultDatabasePath());
    HKEY again{};
    ASSERT_EQ(other->OpenKey(HKEY_CURRENT_USER, "Software\\Calyra\\Types", &again), ERROR_SUCCESS);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RegValue read;
        ASSERT_EQ(other->QueryValue(again, r.value.name, &read), ERROR_SUCCESS);
        EXPECT_EQ(read.name, r.value.name);
        EXPECT_EQ(read.type, r.value.type);
        EXPECT_EQ(read.data, r.bytes);
    }
}

// A reader accepts a value only if both its type and its size fit. A DWORD of 3 or 8 bytes is
// refused, and a string of digits is not converted to a number.
TEST(RegValue, TypedReadersTakeOnlyTheirTypeAndSize) {
    std::string text;
    DWORD number = 0;
    std::uint64_t wide = 0;
    std::vector<std::string> list;
    struct Row {
        const char* name;
        RegValue value;
        bool isString, isDword, isQword, isMulti;
    } rows[] = {
        {"binary is no string", RegValue::Binary("", "abc", 3), false, false, false, false},
        {"sz is no number", RegValue::String("", "12"), true, false, false, false},
        {"dword of three bytes", RegValue::Binary("", "\1\2\3", 3, REG_DWORD), false, false, false,
         false},
        {"dword of eight bytes", RegValue::Binary("", "\1\2\3\4\5\6\7\0", 8, REG_DWORD), false,
         false, false, false},
        {"qword is no dword", RegValue::Qword("", 5), false, false, true, false},
        {"multi is no string", RegValue::MultiString("", {"a"}), false, false, false, true},
        {"dword", RegValue::Dword("", 5), false, true, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.value.AsString(&text), r.isString);
        EXPECT_EQ(r.value.AsDword(&number), r.isDword);
        EXPECT_EQ(r.value.AsQword(&wide), r.isQword);
        EXPECT_EQ(r.value.AsMultiString(&list), r.isMulti);
    }
    // Decoding: both byte orders, a string without terminator, a list cut by
    // an empty entry.
    ASSERT_TRUE(RegValue::Dword("", 0xA1B2C3D4, REG_DWORD_BIG_ENDIAN).AsDword(&number));
    // The value was stored high byte first, and the reader turns it back according to its type.
    EXPECT_EQ(number, 0xA1B2C3D4u);
    ASSERT_TRUE(RegValue::Binary("", "abc", 3, REG_SZ).AsString(&text));
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(RegValue::Binary("", "ab\0cd", 5, REG_SZ).AsString(&text));
    // Five bytes are stored, but the text ends at the first NUL, so "cd" is dropped.
    EXPECT_EQ(text, "ab");
    ASSERT_TRUE(RegValue::Binary("", "a\0\0b\0", 5, REG_MULTI_SZ).AsMultiString(&list));
    // Two NULs in a row mark the end of a list, so the "b" behind them is not read.
    EXPECT_EQ(list, std::vector<std::string>{"a"});
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    const HKEY key = Create(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\Community");
    struct Row {
        const char* name;
        const char* path;
    } paths[] = {
        {"same case", "Software\\Calyra\\CalyraNUF\\Community"},
        {"upper", "SOFTWARE\\CALYRA\\CALYRANUF\\COMMUNITY"},
        {"lower, trailing backslash", "software\\calyra\\calyranuf\\community\\"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.name);
        HKEY opened{};
        ASSERT_EQ(reg.OpenKey(HKEY_CURRENT_USER, p.path, &opened), ERROR_SUCCESS);
        // Handles compare equal for the same key, however its path is spelled.
        EXPECT_EQ(opened, key);
        // Preset to true, so that false proves CreateKey wrote the flag for a key that already
        // existed.
        bool created = true;
        ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, p.path, &opened, &created), ERROR_SUCCESS);
        EXPECT_FALSE(created);
    }
    std::vector<std::string> names;
    const HKEY calyra = Create(HKEY_CURRENT_USER, "SOFTWARE\\calyra");
    ASSERT_EQ(reg.EnumSubKeys(calyra, &names), ERROR_SUCCESS);
    // One entry in its first spelling: the differently cased CreateKey calls above added no second
    // key.
    EXPECT_EQ(names, std::vector<std::string>{"CalyraNUF"});

    ASSERT_EQ(reg.SetValue(key, RegValue::String("Enabled", "kv")), ERROR_SUCCESS);
    // Replaces the data of "Enabled" but not its name, so the enumeration below finds one value
    // under the old spelling.
    ASSERT_EQ(reg.SetValue(key, RegValue::String("ENABLED", "kv,yt")), ERROR_SUCCESS);
    std::vector<RegValue> values;
    ASSERT_EQ(reg.EnumValues(key, &values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Enabled");
    RegValue v;
    ASSERT_EQ(reg.QueryValue(key, "enabled", &v), ERROR_SUCCESS);
    EXPECT_EQ(v.data, Bytes(std::string_view("kv,yt\0", 6)));

    // Beyond ASCII: the same key in another case.
    const HKEY umlaut = Create(key, "\xC3\x84pfel");  // "Äpfel"
    HKEY opened{};
    ASSERT_EQ(reg.OpenKey(key, "\xC3\xA4PFEL", &opened), ERROR_SUCCESS);  // "äPFEL"
    EXPECT_EQ(opened, umlaut);
}

// Sub-keys come back sorted without regard to case, values in the order in which they were first
// set.
TEST_F(RegistryTest, EnumerationOrderAndTheCStyleIndexLoop) {
    const HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
    for (const char* sub : {"b", "A", "c", "B2"}) Create(key, sub);
    for (const char* name : {"zeta", "alpha", "mid"}) {
        ASSERT_EQ(reg.SetValue(key, RegValue::String(name, name)), ERROR_SUCCESS);
    }
    // Replacing a value keeps its place.
    ASSERT_EQ(reg.SetValue(key, RegValue::Dword("ZETA", 1)), ERROR_SUCCESS);

    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // On input this is the buffer's capacity, on output the name's length without its
        // terminator. The call overwrites it, so it has to be set again on each pass.
        DWORD chars = sizeof name;
        const LSTATUS r = RegEnumKeyEx(key, i, name, &chars);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(chars, std::strlen(name));
        keys.push_back(name);
    }
    // A byte-wise sort would put "B2" before "b"; ignoring case, "b" is a prefix of "B2" and comes
    // first.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "B2", "c"}));

    std::vector<std::string> values;
    std::vector<DWORD> types;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name, type = 0;
        BYTE data[16];
        DWORD size = sizeof data;
        const LSTATUS r = RegEnumValue(key, i, name, &chars, nullptr, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        values.push_back(name);
        types.push_back(type);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    // The first value kept its place but changed from a string to a number when "ZETA" was
    // written.
    EXPECT_EQ(types, (std::vector<DWORD>{REG_DWORD, REG_SZ, REG_SZ}));

    char tiny[2];
    DWORD chars = sizeof tiny;
    // Index 2 is "B2" in the sorted order: two characters and a terminator do not fit into two
    // bytes.
    EXPECT_EQ(RegEnumKeyEx(key, 2, tiny, &chars), ERROR_MORE_DATA);  // "B2" needs 3
    DWORD subKeys = 0, longest = 0, count = 0;
    ASSERT_EQ(RegQueryInfoKey(key, &subKeys, &longest, &count, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    // The longest sub-key name, "B2", counted without its terminator.
    EXPECT_EQ(longest, 2u);
    EXPECT_EQ(count, 3u);
}

// Covers the size protocol of RegQueryValueEx: ask with a null buffer to learn the size, then call
// again with enough room. In both directions the size counts bytes, including the terminator if it
// was stored, so "hello" takes 6.
TEST_F(RegistryTest, QueryValueBufferRules) {
    HKEY key{};
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Query", &key), ERROR_SUCCESS);
    const char text[] = "hello";
    ASSERT_EQ(
        RegSetValueEx(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueEx(key, "greeting", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    BYTE small[3];
    size = sizeof small;
    // Three bytes are too few, yet size is still set to the 6 that are needed, so a caller can
    // allocate and retry.
    EXPECT_EQ(RegQueryValueEx(key, "Greeting", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    BYTE buffer[16] = {};
    // The failed call changed size, so the capacity has to be stated again.
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueEx(key, "Greeting", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "hello");
    // A null value name is the default value.
    ASSERT_EQ(
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    RegValue v;
    // The class spells the default value as an empty name where the C-style function takes null;
    // both must reach the same value.
    ASSERT_EQ(reg.QueryValue(key, "", &v), ERROR_SUCCESS);
    EXPECT_EQ(v.data.size(), sizeof text);
    EXPECT_EQ(RegDeleteValue(key, "greeting"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "Greeting", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A key with sub-keys can only be deleted together with its tree. Handles to deleted keys stay
// recognisable and report ERROR_KEY_DELETED, even after a key of the same name has been created.
TEST_F(RegistryTest, DeletingKeysWithAndWithoutTheirTree) {
    const HKEY top = Create(HKEY_CURRENT_USER, "Software\\Calyra\\{D91A2B21}\\calyra\\klipvaart\\");
    const HKEY deep = Create(top, "a\\b\\c");
    // Its path starts with the whole path of the key to be deleted, so a deletion that matched by
    // plain text prefix would take it along.
    const HKEY sibling =
        Create(HKEY_CURRENT_USER, "Software\\Calyra\\{D91A2B21}\\calyra\\klipvaartX");
    ASSERT_EQ(reg.SetValue(top, RegValue::Binary("{1EA0}", "\0\1", 2)), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetValue(deep, RegValue::Dword("n", 3)), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetValue(sibling, RegValue::Dword("keep", 1)), ERROR_SUCCESS);

    // Without the tree a key with sub-keys stays, whole.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Calyra\\{D91A2B21}\\calyra\\klipvaart"),
              ERROR_ACCESS_DENIED);
    RegValue v;
    // The refused deletion must not have removed part of the tree, so the deepest value is read
    // again.
    EXPECT_EQ(reg.QueryValue(deep, "n", &v), ERROR_SUCCESS);
    // A leaf goes without its tree.
    EXPECT_EQ(RegDeleteKey(top, "a\\b\\c"), ERROR_SUCCESS);
    EXPECT_EQ(reg.QueryValue(deep, "n", &v), ERROR_KEY_DELETED);
    // Gives the tree a leaf again, so the recursive deletion below has several levels to remove.
    Create(top, "a\\b\\c2");

    // Spelled in another case and without the trailing backslash used at creation; both forms must
    // name the same key.
    EXPECT_EQ(
        reg.DeleteKey(HKEY_CURRENT_USER, "software\\calyra\\{d91a2b21}\\CALYRA\\klipvaart", true),
        ERROR_SUCCESS);
    HKEY k{};
    EXPECT_EQ(
        reg.OpenKey(HKEY_CURRENT_USER, "Software\\Calyra\\{D91A2B21}\\calyra\\klipvaart\\a", &k),
        ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.QueryValue(top, "{1EA0}", &v), ERROR_KEY_DELETED);
    EXPECT_EQ(reg.SetValue(top, RegValue::Dword("x", 1)), ERROR_KEY_DELETED);
    // The sibling with the longer name is untouched.
    ASSERT_EQ(reg.QueryValue(sibling, "keep", &v), ERROR_SUCCESS);
    // A key made again under the same name is a new key; the old handle stays dead.
    const HKEY again = Create(HKEY_CURRENT_USER, "Software\\Calyra\\{D91A2B21}\\calyra\\klipvaart");
    // If the old handle were given out again, code still holding it would silently work on the new
    // key.
    EXPECT_NE(again, top);
    EXPECT_EQ(reg.QueryValue(top, "{1EA0}", &v), ERROR_KEY_DELETED);
    std::vector<std::string> subs;
    ASSERT_EQ(reg.EnumSubKeys(again, &subs), ERROR_SUCCESS);
    // The new key must not inherit the sub-keys of its deleted namesake.
    EXPECT_TRUE(subs.empty());
    // A root is never deleted.
    EXPECT_EQ(reg.DeleteKey(HKEY_CURRENT_USER, "", true), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, RootsAreSeparateTrees) {
    const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT};
    DWORD n = 1;
    for (HKEY root : roots) {
        SCOPED_TRACE(RootKeyName(root));
        // Stores 1, 2 and 3 under the same path in three roots. Were the trees shared, the last
        // write would win and the first root would read 3.
        ASSERT_EQ(reg.SetValue(Create(root, "Software\\Shared"), RegValue::Dword("n", n++)),
                  ERROR_SUCCESS);
    }
    // Restarts the count, so the second loop expects the same number for each root as the first
    // one stored.
    n = 1;
    for (HKEY root : roots) {
        SCOPED_TRACE(RootKeyName(root));
        RegValue v;
        DWORD got = 0;
        ASSERT_EQ(reg.QueryValue(Create(root, "Software\\Shared"), "n", &v), ERROR_SUCCESS);
        ASSERT_TRUE(v.AsDword(&got));
        EXPECT_EQ(got, n++);
    }
    // The values are consecutive from 0x80000000; the last row lies one past the known roots and
    // must give an empty name.
    struct Row {
        std::uintptr_t value;
        const char* name;
    } names[] = {{0x80000000u, "HKEY_CLASSES_ROOT"},     {0x80000001u, "HKEY_CURRENT_USER"},
                 {0x80000002u, "HKEY_LOCAL_MACHINE"},    {0x80000003u, "HKEY_USERS"},
                 {0x80000004u, "HKEY_PERFORMANCE_DATA"}, {0x80000005u, "HKEY_CURRENT_CONFIG"},
                 {0x80000006u, "HKEY_DYN_DATA"},         {0x80000007u, ""}};
    for (const auto& r : names) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(RootKeyName(static_cast<HKEY>(r.value)), r.name);
    }
}

TEST_F(RegistryTest, BadArgumentsGetTheirResultCodes) {
    const HKEY key = Create(HKEY_CURRENT_USER, "Software\\Errors");
    const std::string longName(256, 'k');
    HKEY k{};
    RegValue v;
    // The calls run while the table is being filled, from top to bottom, and the loop afterwards
    // merely compares. All rows therefore share the key created above and reuse k and v as output.
    struct Row {
        const char* name;
        LSTATUS got, want;
    } rows[] = {
        {"missing key", reg.OpenKey(HKEY_CURRENT_USER, "Software\\Nope", &k), ERROR_FILE_NOT_FOUND},
        {"leading backslash", reg.CreateKey(HKEY_CURRENT_USER, "\\Software", &k, nullptr),
         ERROR_BAD_PATHNAME},
        {"doubled backslash", reg.CreateKey(HKEY_CURRENT_USER, "a\\\\b", &k, nullptr),
         ERROR_BAD_PATHNAME},
        {"backslash alone", reg.OpenKey(HKEY_CURRENT_USER, "\\", &k), ERROR_BAD_PATHNAME},
        {"name of 256", reg.CreateKey(key, longName, &k, nullptr), ERROR_INVALID_PARAMETER},
        {"null handle", reg.OpenKey(HKEY{}, "a", &k), ERROR_INVALID_HANDLE},
        {"made-up handle", reg.QueryValue(static_cast<HKEY>(12345), "a", &v), ERROR_INVALID_HANDLE},
        {"missing value", reg.QueryValue(key, "nope", &v), ERROR_FILE_NOT_FOUND},
        {"delete missing value", reg.DeleteValue(key, "nope"), ERROR_FILE_NOT_FOUND},
        {"NUL in value name", reg.SetValue(key, std::string_view("a\0b", 3), REG_SZ, {}),
         ERROR_INVALID_PARAMETER},
        {"close null", RegCloseKey(HKEY{}), ERROR_INVALID_HANDLE},
        {"data without size",
         RegQueryValueEx(key, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&k), nullptr),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Compares names instead of numbers, so a failure prints readable codes.
        EXPECT_EQ(RegResultName(r.got), RegResultName(r.want));
    }
    // Failed creations left nothing behind.
    std::vector<std::string> subs;
    ASSERT_EQ(reg.EnumSubKeys(HKEY_CURRENT_USER, &subs), ERROR_SUCCESS);
    // "a\\\\b" begins with a valid component, so an "a" here would mean that the path was created
    // piece by piece before it was found to be bad.
    EXPECT_EQ(subs, std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, DatabaseIsPrivateToTheUser) {
    // Writes a value first, so that the file and its folder exist when their modes are examined.
    ASSERT_EQ(reg.SetValue(Create(HKEY_CURRENT_USER, "Software\\Mode"), RegValue::Dword("x", 1)),
              ERROR_SUCCESS);
    const std::string path = home.Sub("home/.config/calyra/registry.db");
    EXPECT_EQ(Registry::DefaultDatabasePath(), path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file-type bits and leaves the permissions: read and write for the
    // owner, nothing for the rest.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.Sub("home/.config/calyra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        // SQLite keeps these side files only in some states, so a missing one is no failure. Where
        // one exists, it must give group and others no access, since it can hold the same data.
        if (stat((path + suffix).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
    }

    // A database file that others could read is narrowed when opened.
    const std::string loose = kxtest::WriteFile(home.Sub("loose/registry.db"), "");
    // Set explicitly, because the umask may already have narrowed the mode when the file was
    // written.
    ASSERT_EQ(chmod(loose.c_str(), 0644), 0);
    auto other = Registry::Open(loose);
    HKEY k{};
    // Also shows that an empty file is accepted as a new database.
    ASSERT_EQ(other->CreateKey(HKEY_LOCAL_MACHINE, "Software", &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(stat(loose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only an absolute XDG_CONFIG_HOME counts. Unset, empty and relative values all fall back to
// .config below HOME, and a trailing slash does not end up doubled.
TEST(RegistryPath, FollowsXdgConfigHomeWithHomeAsFallback) {
    kxtest::TempHome home;
    const std::string h = home.Sub("home");
    struct Row {
        const char* name;
        const char* xdg;  // nullptr: unset
        std::string want;
    } rows[] = {
        {"xdg set", "/srv/conf", "/srv/conf/calyra/registry.db"},
        {"xdg with trailing slash", "/srv/conf/", "/srv/conf/calyra/registry.db"},
        {"xdg unset", nullptr, h + "/.config/calyra/registry.db"},
        {"xdg empty", "", h + "/.config/calyra/registry.db"},
        {"xdg relative is ignored", "rel/conf", h + "/.config/calyra/registry.db"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.xdg)
            setenv("XDG_CONFIG_HOME", r.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(Registry::DefaultDatabasePath(), r.want);
    }
}

TEST_F(RegistryTest, DefaultFollowsTheEnvironmentAndOverridesNest) {
    ASSERT_EQ(
        reg.SetValue(Create(HKEY_CURRENT_USER, "Software\\Where"), RegValue::String("at", "home")),
        ERROR_SUCCESS);
    RegValue v;
    {
        ScopedRegistryOverride scoped(home.Sub("override/other.db"));
        // While the override lives, Default() returns its registry, so the C-style functions,
        // which take no registry argument, are redirected too.
        EXPECT_EQ(&Registry::Default(), &scoped.Get());
        HKEY k{};
        EXPECT_EQ(Registry::Default().OpenKey(HKEY_CURRENT_USER, "Software\\Where", &k),
                  ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Where", &k), ERROR_SUCCESS);
        ASSERT_EQ(Registry::Default().SetValue(k, RegValue::String("at", "override")),
                  ERROR_SUCCESS);
    }
    // Leaving the block restores the earlier default object. The value read next is "home", so the
    // write made inside the block went to the other file.
    EXPECT_EQ(&Registry::Default(), &reg);
    HKEY k{};
    ASSERT_EQ(reg.OpenKey(HKEY_CURRENT_USER, "Software\\Where", &k), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(reg.QueryValue(k, "at", &v), ERROR_SUCCESS);
    ASSERT_TRUE(v.AsString(&text));
    EXPECT_EQ(text, "home");
    EXPECT_TRUE(std::filesystem::exists(home.Sub("override/other.db")));

    // Another HOME means another database.
    kxtest::TempHome second;
    // reg is still the same object, but the new HOME sends it to a fresh database in which the key
    // does not exist.
    EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, "Software\\Where", &k), ERROR_FILE_NOT_FOUND);
}

// Open itself reports no error: it returns an object, and the failure shows as the result of the
// operations on it. An unreadable file must keep its content rather than be replaced with a new
// database.
TEST_F(RegistryTest, AFileThatIsNoDatabaseIsReportedAndKept) {
    // Longer than the 100-byte SQLite header, but without its signature.
    const std::string garbage(3000, '\x5A');
    const std::string path = kxtest::WriteFile(home.Sub("bad/registry.db"), garbage);
    auto bad = Registry::Open(path);
    HKEY k{};
    EXPECT_EQ(bad->CreateKey(HKEY_CURRENT_USER, "Software", &k, nullptr), ERROR_BADDB);
    RegValue v;
    EXPECT_EQ(bad->QueryValue(HKEY_CURRENT_USER, "x", &v), ERROR_BADDB);
    // Compared after both a write and a read attempt, as neither may touch the bytes.
    EXPECT_EQ(kxtest::ReadFile(path), garbage);
    // A folder where the file should be.
    std::filesystem::create_directories(home.Sub("dir/registry.db"));
    EXPECT_EQ(Registry::Open(home.Sub("dir/registry.db"))->OpenKey(HKEY_CURRENT_USER, "", &k),
              ERROR_CANTOPEN);
    // An empty path must fail like an unusable one. SQLite by itself would open a temporary
    // database for it, and writes would then vanish unnoticed.
    EXPECT_EQ(Registry::Open("")->OpenKey(HKEY_CURRENT_USER, "", &k), ERROR_CANTOPEN);
}

}  // namespace
