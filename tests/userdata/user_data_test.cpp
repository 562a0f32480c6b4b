/*
 * Tests the store that keeps credential records in a registry database, from saving and loading to
 * slot names and the scramble key. The fixture supplies a temporary home, the registry and a new
 * store object; Put and Get reach the raw values directly, as another program would, while Load
 * goes through the store. A record has four text fields of 1,024 bytes, each stored as one binary
 * value XORed with a repeating key. Scrambled repeats that computation, so the stored form is
 * checked independently of the store's own reading. The slot name selects the registry key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "nuf/KxUserData.h"
#include "port/com/Unknown.h"
#include "port/registry/Registry.h"
#include "port/text/Text.h"
#include "support/TempHome.h"

using namespace port;

namespace {

// The scramble key as any program sharing the store has it; it never changes.
constexpr const char* kStoreKey = "{6E3B9C41-7A2D-4F58-B0C6-19D4E82A5F37}";
constexpr const char* kKlipvaartKey =
    "Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\\calyra\\klipvaart";
constexpr const char* kVendorKey = "Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\\calyra";

// The stored form of some bytes, computed here the way another program
// sharing the store computes it.
std::vector<std::uint8_t> Scrambled(std::vector<std::uint8_t> bytes) {
    // Byte i is XORed with key byte i modulo 38, so byte 38 uses key byte 0 again. The terminating
    // zero of the key takes no part. XOR undoes itself, so applying this twice gives the original
    // bytes.
    const std::size_t n = std::strlen(kStoreKey);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<std::uint8_t>(kStoreKey[i % n]);
    return bytes;
}

std::vector<std::uint8_t> FieldBytes(const char16_t* field) {
    // The field must be a full 512 units long, since 1,024 bytes are copied however short the text
    // is. Units keep the machine's byte order.
    const auto* p = reinterpret_cast<const std::uint8_t*>(field);
    return {p, p + 1024};
}

CredentialsRecord MakeRecord(const std::string& user, const std::string& password,
                             const std::string& third, const std::string& fourth) {
    // The braces zero the whole record, including the 32-bit value, before the texts are copied
    // in.
    CredentialsRecord r{};
    r.size = kCredentialsRecordSize;
    CopyToFixed(user, r.userName, sizeof r.userName);
    CopyToFixed(password, r.password, sizeof r.password);
    CopyToFixed(third, r.thirdText, sizeof r.thirdText);
    CopyToFixed(fourth, r.fourthText, sizeof r.fourthText);
    return r;
}

// This limit counts UTF-16 units, while the sizes given to CopyToFixed are in bytes: 512 here
// against 1,024 there.
std::string Text(const char16_t* field) { return FromFixed(field, 512); }

// A host callback that counts every call made on it.
class TestCallback : public IKxUserDataCB {
public:
    // Raised by the reference counting methods too, so a store that merely took a reference on the
    // callback would be noticed. The objects live on the stack, so Release deletes nothing.
    int calls = 0;
    HRESULT QueryInterface(REFIID, void** object) override {
        ++calls;
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++calls, 1; }
    ULONG Release() override { return ++calls, 1; }
};

// A store object released at the end of the scope.
struct Store {
    // Attach takes over the reference that the new object starts with and adds none.
    // ObjectContract depends on the count being 1 here.
    ComPtr<CKxUserData> p = ComPtr<CKxUserData>::Attach(new CKxUserData);
    CKxUserData* operator->() const { return p.Get(); }
};

class UserDataTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the temporary home is there
    // before the registry is asked for and goes away after the store is released. Keep it first.
    kxtest::TempHome home;
    Registry& reg = Registry::Default();
    Store store;

    // Writes a value the way another program would.
    void Put(const char* keyPath, const char* name, DWORD type, const std::vector<std::uint8_t>& bytes) {
        // CreateKey also succeeds for a key that exists, so several calls can fill the same key. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        HKEY key{};
        ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, keyPath, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(reg.SetValue(key, name, type, bytes), ERROR_SUCCESS);
    }
    bool Get(const char* keyPath, const char* name, RegValue* value) {
        // A missing key and a missing value both give false; the value is not queried unless the
        // key could be opened.
        HKEY key{};
        return reg.OpenKey(HKEY_CURRENT_USER, keyPath, &key) == ERROR_SUCCESS &&
               reg.QueryValue(key, name, value) == ERROR_SUCCESS;
    }
    bool KeyExists(const char* keyPath) {
        HKEY key{};
        return reg.OpenKey(HKEY_CURRENT_USER, keyPath, &key) == ERROR_SUCCESS;
    }
    // A stored text field of 1,024 bytes for a UTF-8 text.
    static std::vector<std::uint8_t> StoredText(const std::string& text) {
        char16_t field[512];
        CopyToFixed(text, field, sizeof field);
        return Scrambled(FieldBytes(field));
    }
    HRESULT Load(CredentialsRecord* r, const char* slot = "klipvaart") {
        // The 0 and the null after the slot name are required: ObjectContract shows that a 1 or a
        // text in those places is refused with E_INVALIDARG.
        return store->LoadRecord(nullptr, r, 0, slot, nullptr, 1);
    }
};

TEST_F(UserDataTest, SavedRecordReadsBackExactly) {
    // 511 units and the terminating zero fill a field of 512 units exactly.
    const std::string longest(511, 'x');
    std::string longestWide;  // 511 units of non-ASCII text, a surrogate pair included
    // The loop gives 254 times 2 units, which is 508; the last é adds 1 and the emoji, a surrogate
    // pair, 2, making 511. In UTF-8 the same text takes 1,276 bytes, so a limit applied to UTF-8
    // bytes would cut it.
    for (int i = 0; i < 254; ++i) longestWide += "\xC3\xA9\xE6\x97\xA5";  // é 日
    longestWide += "\xC3\xA9\xF0\x9F\x98\x80";                               // é 😀
    ASSERT_EQ(Utf8ToUtf16(longestWide).size(), 511u);
    struct Row {
        const char* name;
        std::string user, password, third, fourth;
    } rows[] = {
        {"four-letter user name", "anna", "geheim", "", ""},
        {"longest texts", longest, longest, longest, longest},
        {"longest non-ASCII texts", longestWide, longestWide, longestWide, longestWide},
        {"non-ASCII", "J\xC3\xBCrgen M\xC3\xBCller", "p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x94\x91",
         "\xE6\x9D\xB1\xE4\xBA\xAC", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CredentialsRecord saved = MakeRecord(r.user, r.password, r.third, r.fourth);
        // The rows reuse one slot and a short record follows the longest ones, so a save has to
        // replace whole values. Remains of a longer text would show in the comparisons below.
        ASSERT_EQ(store->SaveRecord(nullptr, &saved, "klipvaart"), S_OK);

        CredentialsRecord loaded{};
        loaded.size = kCredentialsRecordSize;
        loaded.value = 0x4711;
        ASSERT_EQ(Load(&loaded), S_OK);
        EXPECT_EQ(std::memcmp(loaded.userName, saved.userName, 1024), 0);
        EXPECT_EQ(std::memcmp(loaded.password, saved.password, 1024), 0);
        EXPECT_EQ(std::memcmp(loaded.thirdText, saved.thirdText, 1024), 0);
        EXPECT_EQ(std::memcmp(loaded.fourthText, saved.fourthText, 1024), 0);
        EXPECT_EQ(Text(loaded.userName), r.user);
        EXPECT_EQ(Text(loaded.password), r.password);
        EXPECT_EQ(loaded.size, kCredentialsRecordSize);
        EXPECT_EQ(loaded.value, 0x4711u) << "the store leaves the 32-bit value alone";

        // What lies in the registry is the scrambled field, 1,024 bytes each.
        const char16_t* fields[4] = {saved.userName, saved.password, saved.thirdText, saved.fourthText};
        // The order of the fields must match that of kUserDataValueNames, where index 0 is the
        // user name and index 3 the fourth text.
        for (int i = 0; i < 4; ++i) {
            RegValue value;
            ASSERT_TRUE(Get(kKlipvaartKey, kUserDataValueNames[i], &value)) << i;
            EXPECT_EQ(value.type, REG_BINARY);
            EXPECT_EQ(value.data, Scrambled(FieldBytes(fields[i]))) << i;
            EXPECT_NE(value.data, FieldBytes(fields[i])) << i;
        }
    }
}

TEST_F(UserDataTest, ReadsRecordsWrittenByOtherPrograms) {
    Put(kKlipvaartKey, kUserDataValueNames[0], REG_BINARY, StoredText("other-user"));
    Put(kKlipvaartKey, kUserDataValueNames[1], REG_BINARY, StoredText("other-pass"));
    Put(kKlipvaartKey, kUserDataValueNames[2], REG_BINARY, StoredText("third"));
    Put(kKlipvaartKey, kUserDataValueNames[3], REG_BINARY, StoredText("fourth"));
    CredentialsRecord r{};
    // The values were written under the lower-case name, so this also shows that the case of the
    // slot name does not matter.
    ASSERT_EQ(Load(&r, "KLIPVAART"), S_OK);
    EXPECT_EQ(Text(r.userName), "other-user");
    EXPECT_EQ(Text(r.password), "other-pass");
    EXPECT_EQ(Text(r.thirdText), "third");
    EXPECT_EQ(Text(r.fourthText), "fourth");
    // Ties the copy of the key in these tests to the one the store uses. If the two differed,
    // records written by other programs would no longer be readable.
    EXPECT_EQ(UserDataScrambleKey(), kStoreKey);
}

TEST_F(UserDataTest, MissingFourthTextBecomesTheScrambleKey) {
    Put(kKlipvaartKey, kUserDataValueNames[0], REG_BINARY, StoredText("u"));
    Put(kKlipvaartKey, kUserDataValueNames[1], REG_BINARY, StoredText("p"));
    Put(kKlipvaartKey, kUserDataValueNames[2], REG_BINARY, StoredText("t"));
    // Starts with "old" so that the load is seen to overwrite it. Only the first three values are
    // stored: a missing fourth does not make a record incomplete, whereas a missing one among the
    // first three does.
    CredentialsRecord r = MakeRecord("", "", "", "old");
    ASSERT_EQ(Load(&r), S_OK);
    EXPECT_EQ(Text(r.fourthText), kStoreKey);
}

TEST_F(UserDataTest, IncompleteRecordLoadsAsNoneAndLeavesTheRecord) {
    struct Row {
        const char* name;
        int present;  // how many of the first three values exist
        bool emptyLast;  // the last present one has 0 bytes
    } rows[] = {
        {"nothing stored", 0, false},
        {"user name only", 1, false},
        {"no third text", 2, false},
        {"empty user name value", 1, true},
        {"empty third text value", 3, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one key, so values of the row before would otherwise fill the gaps. The
        // result is not checked, because the first row has no key to delete.
        reg.DeleteKey(HKEY_CURRENT_USER, kKlipvaartKey, true);
        // With present 3 and emptyLast set, values 0 and 1 get a text and value 2 gets zero bytes;
        // with present 1, value 0 alone is written, with zero bytes.
        for (int i = 0; i < r.present; ++i)
            Put(kKlipvaartKey, kUserDataValueNames[i], REG_BINARY,
                r.emptyLast && i == r.present - 1 ? std::vector<std::uint8_t>() : StoredText("stored"));
        // The fourth value exists in every row, so the outcome depends on the first three alone.
        Put(kKlipvaartKey, kUserDataValueNames[3], REG_BINARY, StoredText("stored"));
        const CredentialsRecord before = MakeRecord("mine", "also mine", "kept", "kept too");
        CredentialsRecord r2 = before;
        // The result 1 is S_FALSE, which the SUCCEEDED macro counts as success. A caller has to
        // compare with S_OK to know that a record was loaded.
        EXPECT_EQ(Load(&r2), 1);
        // The whole record is compared, so a load that copied the user name before it found the
        // third text missing would fail here.
        EXPECT_EQ(std::memcmp(&r2, &before, sizeof before), 0);
    }
}

TEST_F(UserDataTest, ValuesOfOtherSizesOrTypesReadAsEmptyTexts) {
    // A 512-byte value is 8-bit text in the ANSI code page.
    struct CodePage {
        // A guard object, because a failed ASSERT leaves the test early and the destructor still
        // runs then.
        CodePage() { SetAnsiCodePage("windows-1252"); }
        ~CodePage() { SetAnsiCodePage(""); }
    } codePage;
    // One byte for each of the 512 units of a field. The text takes 4 of them and the rest stay
    // zero, so the memcpy needs no terminator of its own.
    std::vector<std::uint8_t> ansi(512, 0);
    const char* cafe = "caf\xE9";  // é in windows-1252
    std::memcpy(ansi.data(), cafe, 4);

    std::vector<std::uint8_t> wideAsString = StoredText("as string");
    // The sizes 1023 and 1025 lie one byte to either side of the valid 1,024, so the size has to
    // match exactly. Bytes of the right size still do not count under a type other than
    // REG_BINARY.
    struct Row {
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    } rows[] = {
        {"512 bytes of 8-bit text", REG_BINARY, Scrambled(ansi), "caf\xC3\xA9"},
        {"100 bytes", REG_BINARY, Scrambled(std::vector<std::uint8_t>(100, 'a')), ""},
        {"1023 bytes", REG_BINARY, [] { auto v = StoredText("x"); v.pop_back(); return v; }(), ""},
        {"1025 bytes", REG_BINARY, [] { auto v = StoredText("x"); v.push_back(0); return v; }(), ""},
        {"right size, string type", REG_SZ, wideAsString, ""},
        {"right size, number type", REG_DWORD, wideAsString, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Writing the value again replaces its type as well as its bytes, so the rows need no
        // clearing in between.
        Put(kKlipvaartKey, kUserDataValueNames[0], r.type, r.bytes);
        Put(kKlipvaartKey, kUserDataValueNames[1], REG_BINARY, StoredText("pw"));
        Put(kKlipvaartKey, kUserDataValueNames[2], REG_BINARY, StoredText("t"));
        // Starts with "before", so an empty user name must have been written by the load. The load
        // still succeeds: a value of a wrong size or type counts as present, unlike one of zero
        // bytes in the test above.
        CredentialsRecord rec = MakeRecord("before", "", "", "");
        ASSERT_EQ(Load(&rec), S_OK);
        EXPECT_EQ(Text(rec.userName), r.expected);
        EXPECT_EQ(Text(rec.password), "pw");
    }
}

TEST_F(UserDataTest, UnterminatedStoredTextIsCutInsideTheField) {
    // Filled with 'z' in all 512 units, low byte first, so the stored text has no terminator
    // anywhere.
    std::vector<std::uint8_t> full(1024);
    for (std::size_t i = 0; i < full.size(); i += 2) {
        full[i] = 'z';
        full[i + 1] = 0;
    }
    // A surrogate pair in units 510 and 511 would be cut in two.
    full[1020] = 0x3D; full[1021] = 0xD8;
    full[1022] = 0x00; full[1023] = 0xDE;
    Put(kKlipvaartKey, kUserDataValueNames[0], REG_BINARY, Scrambled(full));
    Put(kKlipvaartKey, kUserDataValueNames[1], REG_BINARY, StoredText("p"));
    Put(kKlipvaartKey, kUserDataValueNames[2], REG_BINARY, StoredText("t"));
    CredentialsRecord r{};
    ASSERT_EQ(Load(&r), S_OK);
    // Unit 511 has to become the terminator, which removes the low surrogate 0xDE00. The high
    // surrogate 0xD83D in unit 510 would then stand alone, so it is cleared too and 510 letters
    // remain.
    EXPECT_EQ(r.userName[511], 0);
    EXPECT_EQ(r.userName[510], 0) << "no half surrogate pair left at the end";
    EXPECT_EQ(Text(r.userName), std::string(510, 'z'));
}

TEST_F(UserDataTest, DatabaseIsOwnerOnlyAndHoldsNoClearPassword) {
    // An unusual text, so that finding it in a file could hardly be chance.
    const std::string canary = "Kv-canary-7Q3xZp91";
    CredentialsRecord r = MakeRecord("someone", canary, "third", "");
    ASSERT_EQ(store->SaveRecord(nullptr, &r, "klipvaart"), S_OK);

    const std::string db = Registry::DefaultDatabasePath();
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0) << db;
    // The mask drops the file type bits; 0600 means that the owner can read and write and nobody
    // else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::u16string wide = Utf8ToUtf16(canary);
    // The fields are UTF-16, so a clear password would lie in a file with two bytes to a unit, and
    // a search for the UTF-8 form alone would miss it.
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    int files = 0;
    // The whole folder is searched, because the password could also lie in a file that the
    // database keeps beside the main one.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(db).parent_path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string bytes = kxtest::ReadFile(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(bytes.find(canary), std::string::npos);
        EXPECT_EQ(bytes.find(utf16), std::string::npos);
        if (entry.path() != std::filesystem::path(db)) {
            struct stat side {};
            ASSERT_EQ(stat(entry.path().c_str(), &side), 0);
            // The mask 0077 covers the bits of group and others, so the owner's bits may be
            // anything.
            EXPECT_EQ(side.st_mode & 0077, 0u) << "side files of the database are private too";
        }
    }
    // Without this, a loop that found no files would pass without having checked anything.
    EXPECT_GE(files, 1);
    CredentialsRecord back{};
    // Reading the password back shows that it really was stored, which gives the searches above
    // their meaning.
    ASSERT_EQ(Load(&back), S_OK);
    EXPECT_EQ(Text(back.password), canary);
}

TEST_F(UserDataTest, DeleteRemovesTheSlotKeyAndKeepsTheVendorFolder) {
    CredentialsRecord r = MakeRecord("u", "p", "t", "f");
    ASSERT_EQ(store->SaveRecord(nullptr, &r, "klipvaart"), S_OK);
    ASSERT_EQ(store->SaveRecord(nullptr, &r, "vlogwerf"), S_OK);
    // Gives the slot a key below it, so the delete has to remove a key that still has a child.
    Put("Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\\calyra\\klipvaart\\extra", "x",
        REG_BINARY, {1});

    EXPECT_EQ(store->DeleteRecord(nullptr, "klipvaart"), S_OK);
    EXPECT_FALSE(KeyExists(kKlipvaartKey));
    EXPECT_TRUE(KeyExists(kVendorKey));
    CredentialsRecord back{};
    EXPECT_EQ(Load(&back), 1);
    EXPECT_EQ(Load(&back, "vlogwerf"), S_OK) << "other slots stay";
    // A slot that is already gone gives E_FAIL here, while loading it gives 1.
    EXPECT_EQ(store->DeleteRecord(nullptr, "klipvaart"), E_FAIL) << "nothing left to delete";
}

TEST_F(UserDataTest, NamesOutsideTheTableShareTheVendorFolderKey) {
    CredentialsRecord slot = MakeRecord("slot", "p", "t", "f");
    ASSERT_EQ(store->SaveRecord(nullptr, &slot, "klipvaart"), S_OK);
    CredentialsRecord r = MakeRecord("shared", "p", "t", "f");
    // A name outside the table leads to the vendor folder itself, so this name, another unknown
    // one and null all stand for the same record.
    ASSERT_EQ(store->SaveRecord(nullptr, &r, "no-such-service"), S_OK);
    RegValue value;
    EXPECT_TRUE(Get(kVendorKey, kUserDataValueNames[0], &value));
    CredentialsRecord back{};
    ASSERT_EQ(Load(&back, ""), S_OK);
    EXPECT_EQ(Text(back.userName), "shared");
    ASSERT_EQ(Load(&back, nullptr), S_OK);
    EXPECT_EQ(Text(back.userName), "shared");

    // Deleting it removes the four values, never the slots below.
    EXPECT_EQ(store->DeleteRecord(nullptr, "another-unknown"), S_OK);
    // The slot keys lie below this folder, so removing the folder as a slot key is removed would
    // take the klipvaart record with it. Only the values may go.
    EXPECT_FALSE(Get(kVendorKey, kUserDataValueNames[0], &value));
    EXPECT_EQ(Load(&back, "klipvaart"), S_OK);
    EXPECT_EQ(Text(back.userName), "slot");
    // Null leads to the same folder, whose values are gone by now, so E_FAIL means that nothing
    // was left to delete, not that the argument was refused.
    EXPECT_EQ(store->DeleteRecord(nullptr, nullptr), E_FAIL);
}

TEST_F(UserDataTest, SlotKeyPaths) {
    const auto table = UserDataSlotTable();
    // Looks names up by id, so that the rows below need not spell them out. A missing id gives
    // "?", which the store treats as an unknown name, so the path check fails.
    auto nameOf = [&](std::uint32_t id) -> std::string {
        for (const auto& row : table)
            if (row.id == id) return row.name;
        return "?";
    };
    const std::string base = "Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\\";
    // The expected paths end in a backslash, unlike kKlipvaartKey and kVendorKey, which are used
    // to open the keys directly.
    struct Row {
        const char* name;
        std::string slot;
        std::string expected;
    } rows[] = {
        {"this plug-in", "klipvaart", base + "calyra\\klipvaart\\"},
        {"any case", "KlipVaart", base + "calyra\\klipvaart\\"},
        {"id 2 lives under id 5", nameOf(2), base + "calyra\\" + nameOf(5) + "\\"},
        {"id 5 itself", nameOf(5), base + "calyra\\" + nameOf(5) + "\\"},
        {"id 3 under another vendor", nameOf(3), base + "calyra-partner\\" + nameOf(3) + "\\"},
        {"unknown name", "nope", base + "calyra\\"},
        {"empty name", "", base + "calyra\\"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(store->SlotKeyPath(r.slot.c_str()), r.expected);
    }

    // Records of id 2 and id 5 are one record.
    CredentialsRecord rec = MakeRecord("merged", "p", "t", "f");
    // Saved under the name of id 2 and read under that of id 5, which works because both lead to
    // the same key.
    ASSERT_EQ(store->SaveRecord(nullptr, &rec, nameOf(2).c_str()), S_OK);
    CredentialsRecord back{};
    ASSERT_EQ(Load(&back, nameOf(5).c_str()), S_OK);
    EXPECT_EQ(Text(back.userName), "merged");
}

TEST_F(UserDataTest, SlotTableLookUps) {
    const auto table = UserDataSlotTable();
    ASSERT_EQ(table.size(), 30u);
    std::set<std::uint32_t> ids;
    std::set<std::string> names;
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        ids.insert(row.id);
        names.insert(AsciiLower(row.name));
        // A name of at most 127 characters and its terminator fit the buffer of 128, so
        // GetSlotName cuts nothing in the round trip below.
        EXPECT_LE(std::strlen(row.name), 127u);
        char buffer[128];
        ASSERT_EQ(store->GetSlotName(row.id, buffer, sizeof buffer), S_OK);
        EXPECT_STREQ(buffer, row.name);
        std::uint32_t id = 0;
        // The way back from the name must reach the same row; two rows with one name would give
        // the same id for both and fail here.
        ASSERT_EQ(store->GetSlotId(buffer, &id), S_OK);
        EXPECT_EQ(id, row.id);
    }
    // Ids 1 to 28 with 30 and 31 make up the 30 rows. The gap at 29 is why it is among the missing
    // ids below.
    std::set<std::uint32_t> expectedIds{30, 31};
    for (std::uint32_t i = 1; i <= 28; ++i) expectedIds.insert(i);
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(names.size(), 30u) << "names are unique without regard to case";

    char buffer[128] = "unchanged";
    EXPECT_EQ(store->GetSlotName(16, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "klipvaart");
    EXPECT_EQ(store->GetSlotName(1, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "");
    // A capacity of 4 holds three characters and the terminator. Cutting the name still counts as
    // success, so a caller is not told of it.
    EXPECT_EQ(store->GetSlotName(16, buffer, 4), S_OK);
    EXPECT_STREQ(buffer, "kli") << "cut to the capacity";
    // One id below the range, one in the gap, one just past the end, and the largest 32-bit
    // number.
    for (std::uint32_t missing : {0u, 29u, 32u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(store->GetSlotName(missing, buffer, sizeof buffer), E_FAIL);
    }
    EXPECT_EQ(store->GetSlotName(16, nullptr, 10), E_INVALIDARG);
    // A capacity of 0 leaves no room even for the terminator, so it is refused and not treated as
    // a cut.
    EXPECT_EQ(store->GetSlotName(16, buffer, 0), E_INVALIDARG);

    std::uint32_t id = 0;
    EXPECT_EQ(store->GetSlotId("KLIPVAART", &id), S_OK);
    EXPECT_EQ(id, 16u);
    // The whole name has to match; a known name with something after it is not found.
    EXPECT_EQ(store->GetSlotId("klipvaart2", &id), E_FAIL);
    EXPECT_EQ(store->GetSlotId(nullptr, &id), E_INVALIDARG);
}

TEST_F(UserDataTest, ObjectContract) {
    // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(UserDataScrambleKey().size(), 38u);
    EXPECT_TRUE(GuidFromString(UserDataScrambleKey()).has_value());

    void* out = reinterpret_cast<void*>(1);
    ASSERT_EQ(store->QueryInterface(IID_IKxUserData, &out), S_OK);
    EXPECT_EQ(out, static_cast<IKxUserData*>(store.p.Get()));
    EXPECT_EQ(store->Release(), 1u) << "the query added one reference";
    // The store refuses IID_IUnknown, which COM objects normally answer. On failure it must clear
    // out, which still holds the pointer from the query before.
    EXPECT_EQ(store->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(store->Unsupported1(), E_FAIL);
    EXPECT_EQ(store->Unsupported2(), E_FAIL);
    EXPECT_EQ(store->Unsupported3(), E_FAIL);
    std::string text = "x";
    store->GetVendorName(text);
    EXPECT_EQ(text, "calyra");
    store->GetEmptyText(text);
    EXPECT_EQ(text, "");

    // The callback is kept, never called.
    TestCallback a, b;
    IKxUserDataCB* first = &a;
    IKxUserDataCB* second = &b;
    CredentialsRecord r = MakeRecord("u", "p", "t", "f");
    EXPECT_EQ(store->Callback(), nullptr);
    store->SaveRecord(first, &r, "klipvaart");
    EXPECT_EQ(store->Callback(), first);
    store->LoadRecord(nullptr, &r, 0, "klipvaart", nullptr, 1);
    EXPECT_EQ(store->Callback(), first) << "null does not replace it";
    store->DeleteRecord(second, "klipvaart");
    // The store keeps this bare pointer without taking a reference, so the host has to keep the
    // callback alive as long as it is needed. Here the store is released after b is gone, so its
    // destructor must not call the callback either.
    EXPECT_EQ(store->Callback(), second);

    // Each of these calls has one wrong argument: no record, a third argument other than 0, a text
    // where null is expected, and nothing to save.
    EXPECT_EQ(store->LoadRecord(nullptr, nullptr, 0, "klipvaart", nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(store->LoadRecord(nullptr, &r, 1, "klipvaart", nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(store->LoadRecord(nullptr, &r, 0, "klipvaart", "key", 1), E_INVALIDARG);
    EXPECT_EQ(store->SaveRecord(nullptr, nullptr, "klipvaart"), E_INVALIDARG);
    EXPECT_EQ(a.calls + b.calls, 0);
}

TEST_F(UserDataTest, ScrambleKeyComesFromTheSettings) {
    const std::string other = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    HKEY profile{};
    ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\userdata", &profile, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(reg.SetValue(profile, RegValue::String("scramblekey", other)), ERROR_SUCCESS);
    EXPECT_EQ(UserDataScrambleKey(), other);

    CredentialsRecord r = MakeRecord("user", "pw", "t", "f");
    // The store object existed before the setting was written and still uses the new key, so the
    // key has to be read when it is needed and not kept from construction.
    ASSERT_EQ(store->SaveRecord(nullptr, &r, "klipvaart"), S_OK);
    RegValue value;
    ASSERT_TRUE(Get(kKlipvaartKey, kUserDataValueNames[0], &value));
    std::vector<std::uint8_t> expected = FieldBytes(r.userName);
    // Worked out here because Scrambled is tied to kStoreKey, while this record was saved under
    // the other key.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] ^= static_cast<std::uint8_t>(other[i % other.size()]);
    EXPECT_EQ(value.data, expected);

    // An empty setting falls back to the default key.
    ASSERT_EQ(reg.SetValue(profile, RegValue::String("scramblekey", "")), ERROR_SUCCESS);
    EXPECT_EQ(UserDataScrambleKey(), kStoreKey);
}

}  // namespace
