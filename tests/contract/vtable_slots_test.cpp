// The slot order of every interface of the host contract, checked the way
// separately compiled code reaches it: through the raw virtual table, slot
// by slot (support/VtableSlot.h). Each probe records which operation ran and
// with which arguments; a row fails when a slot reaches another operation or
// garbles an argument.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "calyranuf/CalyraNuf.h"
#include "port/com/Guid.h"
#include "support/VtableSlot.h"

namespace {

using kxtest::CallSlot;

// Calls interface operations by slot number through the raw virtual table and checks that the
// intended override ran, with its arguments and return value intact. Two probe classes stand in
// for the community and for the host; each override writes its name and arguments to a string and
// returns a value of its own. Tables of rows pair a slot with the expected record and result, and
// a loop clears the record, makes the call and compares both. The destructor slots are tested
// apart, through global flags, because the object is gone afterwards. A last test compares the
// interface ids with their text forms.
static_assert(sizeof(IKxCommunity) == sizeof(void*), "interfaces hold only their table pointer");
// The virtual destructor is part of the contract: it fills slots 5 and 6, so without it GetApiUrl
// and every later operation would move up by two.
static_assert(std::has_virtual_destructor_v<IKxCommunity>);
// A virtual destructor here would insert two table entries and shift the operations declared after
// it.
static_assert(!std::has_virtual_destructor_v<IKxHostInfo>, "host interfaces end by Release only");
static_assert(!std::has_virtual_destructor_v<IKxHostProgress>);

// Keeps the low byte of each unit, which is right for the ASCII texts used here. A null pointer
// gives an empty string.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Globals, since a member could not be read once the destructor has run. Two flags are needed to
// tell destroying from destroying and freeing.
bool g_destroyed = false;
bool g_freed = false;

// Stands in for a community. The HRESULT and count results are all different, 0x101 for
// QueryInterface, 0x102 for AddRef and so on, so a call that lands in the wrong slot shows in the
// result as well as in the recorded text.
class CommunityProbe final : public IKxCommunity {
public:
    std::string last;
    ~CommunityProbe() override { g_destroyed = true; }
    // Chosen by the deleting destructor, not by the complete one, which is how the test tells the
    // two slots apart. The memory came from the global operator new, so it is passed on to the
    // matching global delete.
    static void operator delete(void* p) {
        g_freed = true;
        ::operator delete(p);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        last = "QueryInterface(" + port::GuidToString(iid) + ")";
        *object = this;
        return 0x101;
    }
    // The comma operator stores the name first and then yields the number as the return value. The
    // other one-line overrides work the same way.
    ULONG AddRef() override { return last = "AddRef", 0x102; }
    ULONG Release() override { return last = "Release", 0x103; }
    // The two 8-bit arguments are promoted to int by to_string, so 42 is recorded as "42" and not
    // as a character.
    HRESULT NotifyDownloadStatus(IUnknown* sender, std::uint8_t percent, std::uint8_t total) override {
        last = "NotifyDownloadStatus(" + Sender(sender) + "," + std::to_string(percent) + "," + std::to_string(total) + ")";
        return 0x104;
    }
    HRESULT NotifyUploadStatus(IUnknown* sender, std::uint8_t percent, std::uint8_t total) override {
        last = "NotifyUploadStatus(" + Sender(sender) + "," + std::to_string(percent) + "," + std::to_string(total) + ")";
        return 0x105;
    }
    const char16_t* GetApiUrl() override { return last = "GetApiUrl", u"api"; }
    const char16_t* GetSignupUrl() override { return last = "GetSignupUrl", u"signup"; }
    const char16_t* GetForgotPasswordUrl() override { return last = "GetForgotPasswordUrl", u"forgot"; }
    const char16_t* GetHomeUrl() override { return last = "GetHomeUrl", u"home"; }
    const char16_t* GetDisplayName() override { return last = "GetDisplayName", u"name"; }
    const char16_t* GetInfoPageUrl() override { return last = "GetInfoPageUrl", u"info"; }
    bool IsEnabled() override { return last = "IsEnabled", true; }
    bool SupportsFeature(std::int32_t code) override {
        last = "SupportsFeature(" + std::to_string(code) + ")";
        return code == 2;
    }
    std::int32_t GetCommunityId() override { return last = "GetCommunityId", 3; }
    // Reading the size through the pointer proves that the block's address arrived, not just that
    // some pointer did. The block must therefore not be null.
    HRESULT GetCommunityData(std::int32_t id, CommunityData* block) override {
        last = "GetCommunityData(" + std::to_string(id) + "," + std::to_string(block->size) + ")";
        return 0x110;
    }
    HRESULT SetCommunityData(const CommunityData* block) override {
        last = "SetCommunityData(" + std::to_string(block->size) + ")";
        return 0x111;
    }
    HRESULT UploadVideo(IUnknown* host, std::int32_t id, UploadRecord* record) override {
        last = "UploadVideo(" + Sender(host) + "," + std::to_string(id) + "," + Narrow(record->title) + ")";
        return 0x112;
    }
    HRESULT OpenWebsite() override { return last = "OpenWebsite", 0x113; }
    // Writes through the second argument as well, so the caller can check that the out pointer
    // arrived.
    HRESULT GetUserDataId(std::int32_t id, std::int32_t* userDataId) override {
        last = "GetUserDataId(" + std::to_string(id) + ")";
        *userDataId = 16;
        return 0x114;
    }
    bool BuildUploadDocument(UploadRecord* record, IUnknown** document) override {
        last = "BuildUploadDocument(" + Narrow(record->title) + ")";
        *document = nullptr;
        return true;
    }
    void InitSettings() override { last = "InitSettings"; }
    // Writes two units whatever the capacity, so the caller's buffer needs room for at least 2.
    void GetVersion(char16_t* buffer, std::uint32_t capacity) override {
        last = "GetVersion(" + std::to_string(capacity) + ")";
        buffer[0] = u'7';
        buffer[1] = 0;
    }

private:
    // 0x5E is a marker address, compared but not dereferenced. A garbled pointer is recorded as
    // "?" and fails the row.
    std::string Sender(IUnknown* p) const { return p == reinterpret_cast<IUnknown*>(0x5E) ? "sender" : "?"; }
};

// Results are held as text so that numbers, booleans, strings and calls without a result fit in
// one table. The call gets an untyped pointer, so the slot number alone decides which operation
// runs.
struct SlotRow {
    std::size_t slot;
    std::string expectedCall;
    std::string expectedResult;
    std::function<std::string(void*)> call;
};

// Produces decimal digits: 0x101 becomes "257". Expected and actual values both pass through it,
// so they compare correctly, but a failure message shows decimal numbers.
std::string Hex(unsigned value) { return std::to_string(value); }

TEST(VtableSlots, CommunityOperationsSitInTheirSlots) {
    auto* sender = reinterpret_cast<IUnknown*>(0x5E);
    auto block = std::make_unique<CommunityData>();
    // An arbitrary mark and not the real record size; the probe only reads it back, giving the
    // "100" expected in slots 16 and 17.
    block->size = 100;
    auto record = std::make_unique<UploadRecord>();
    // make_unique zeroes the rest of the record, so this single unit is already a terminated
    // string, "T".
    record->title[0] = u'T';

    // Several rows capture the locals above by reference, so block, record and sender must outlive
    // the table. The expected texts spell out the arguments, which makes swapped or truncated ones
    // visible.
    const std::vector<SlotRow> rows = {
        {0, "QueryInterface({D15F028E-5229-4D61-A0E7-3FD64860C9DB})", Hex(0x101),
         [](void* o) {
             void* out = nullptr;
             return Hex(CallSlot<HRESULT>(o, 0, &IID_IKxCommunity, &out));
         }},
        {1, "AddRef", Hex(0x102), [](void* o) { return Hex(CallSlot<ULONG>(o, 1)); }},
        {2, "Release", Hex(0x103), [](void* o) { return Hex(CallSlot<ULONG>(o, 2)); }},
        {3, "NotifyDownloadStatus(sender,42,100)", Hex(0x104),
         [&](void* o) { return Hex(CallSlot<HRESULT>(o, 3, sender, std::uint8_t{42}, std::uint8_t{100})); }},
        {4, "NotifyUploadStatus(sender,99,100)", Hex(0x105),
         [&](void* o) { return Hex(CallSlot<HRESULT>(o, 4, sender, std::uint8_t{99}, std::uint8_t{100})); }},
        // Slots 5 and 6: complete and deleting destructor, below.
        {7, "GetApiUrl", "api", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 7)); }},
        {8, "GetSignupUrl", "signup", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 8)); }},
        {9, "GetForgotPasswordUrl", "forgot", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 9)); }},
        {10, "GetHomeUrl", "home", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 10)); }},
        {11, "GetDisplayName", "name", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 11)); }},
        {12, "GetInfoPageUrl", "info", [](void* o) { return Narrow(CallSlot<const char16_t*>(o, 12)); }},
        {13, "IsEnabled", "1", [](void* o) { return std::to_string(CallSlot<bool>(o, 13)); }},
        {14, "SupportsFeature(2)", "1", [](void* o) { return std::to_string(CallSlot<bool>(o, 14, std::int32_t{2})); }},
        {15, "GetCommunityId", "3", [](void* o) { return std::to_string(CallSlot<std::int32_t>(o, 15)); }},
        {16, "GetCommunityData(3,100)", Hex(0x110),
         [&](void* o) { return Hex(CallSlot<HRESULT>(o, 16, std::int32_t{3}, block.get())); }},
        {17, "SetCommunityData(100)", Hex(0x111),
         [&](void* o) { return Hex(CallSlot<HRESULT>(o, 17, static_cast<const CommunityData*>(block.get()))); }},
        {18, "UploadVideo(sender,3,T)", Hex(0x112),
         [&](void* o) { return Hex(CallSlot<HRESULT>(o, 18, sender, std::int32_t{3}, record.get())); }},
        {19, "OpenWebsite", Hex(0x113), [](void* o) { return Hex(CallSlot<HRESULT>(o, 19)); }},
        {20, "GetUserDataId(3)", Hex(0x114) + "/16",
         [](void* o) {
             std::int32_t id = 0;
             const HRESULT hr = CallSlot<HRESULT>(o, 20, std::int32_t{3}, &id);
             // Joins both results, so the row expects "276/16": 0x114 in decimal, then the value
             // stored through the out pointer.
             return Hex(hr) + "/" + std::to_string(id);
         }},
        {21, "BuildUploadDocument(T)", "1",
         [&](void* o) {
             IUnknown* document = nullptr;
             return std::to_string(CallSlot<bool>(o, 21, record.get(), &document));
         }},
        {22, "InitSettings", "", [](void* o) { return CallSlot<void>(o, 22), std::string(); }},
        {23, "GetVersion(32)", "7",
         [](void* o) {
             // Zeroed, so the text stays terminated even if the call writes nothing, and the row
             // then fails on an empty string.
             char16_t buffer[32] = {};
             CallSlot<void>(o, 23, buffer, std::uint32_t{32});
             return Narrow(buffer);
         }},
    };

    CommunityProbe probe;
    for (const SlotRow& row : rows) {
        SCOPED_TRACE("slot " + std::to_string(row.slot));
        // Without this, a slot that records nothing could pass on the text left by the row before
        // it.
        probe.last.clear();
        // The cast to the interface comes before the conversion to void*, so the address handed
        // over is the one where the interface's table pointer lies.
        EXPECT_EQ(row.call(static_cast<IKxCommunity*>(&probe)), row.expectedResult);
        EXPECT_EQ(probe.last, row.expectedCall);
    }
}

TEST(VtableSlots, CommunityDestructorTakesSlotsFiveAndSix) {
    // Slot 5, the complete destructor: destroys without freeing.
    alignas(CommunityProbe) unsigned char storage[sizeof(CommunityProbe)];
    auto* placed = new (storage) CommunityProbe;
    // Reset after construction and just before the call, because probes destroyed earlier, such as
    // the one in the test above, have already set the first flag.
    g_destroyed = g_freed = false;
    // This call ends the object's lifetime, so no delete and no second destructor call may follow.
    CallSlot<void>(static_cast<IKxCommunity*>(placed), 5);
    EXPECT_TRUE(g_destroyed);
    EXPECT_FALSE(g_freed);

    // Slot 6, the deleting destructor: destroys and frees.
    auto* allocated = new CommunityProbe;
    g_destroyed = g_freed = false;
    // Takes the place of a delete expression: the object is destroyed and its memory returned, so
    // the pointer is dead after this line.
    CallSlot<void>(static_cast<IKxCommunity*>(allocated), 6);
    EXPECT_TRUE(g_destroyed);
    EXPECT_TRUE(g_freed);
}

// One probe for all host interfaces: each base gets its own table, and a
// pointer to that base is what the plug-in holds.
class HostProbe final : public IKxHostInfo,
                        public IKxHostResources,
                        public IKxHostLogSink,
                        public IKxHostProgress,
                        public IKxHostLoginDialog,
                        public IKxHostLoginPrompt,
                        public IKxXmlText {
public:
    // Shared by all the bases, so a call through any of the tables leaves its trace in the same
    // place.
    std::string last;

    // One override serves the QueryInterface of every base, and the same goes for AddRef and
    // Release. Calls through the later bases' tables have their object pointer adjusted to the
    // whole probe first, so last is found correctly.
    HRESULT QueryInterface(REFIID, void**) override { return last = "QueryInterface", 0x201; }
    ULONG AddRef() override { return last = "AddRef", 0x202; }
    ULONG Release() override { return last = "Release", 0x203; }
    // Follows the pointer array to the first buffer and reads the count before overwriting it, so
    // buffers needs at least one valid entry. With the test's input the record is
    // "GetValues(3,520,10)".
    HRESULT GetValues(std::int32_t kind, HostValueBuffer** buffers, std::uint32_t* count) override {
        last = "GetValues(" + std::to_string(kind) + "," + std::to_string(buffers[0]->capacity) + "," +
               std::to_string(*count) + ")";
        *count = 1;
        return 0x210;
    }
    HRESULT NUF_GetResourceFileName(char16_t* buffer, std::uint32_t capacity) override {
        last = "NUF_GetResourceFileName(" + std::to_string(capacity) + ")";
        buffer[0] = 0;
        return 0x220;
    }
    // The 3 stored here is checked after the loop, which shows that the out pointer reached the
    // probe.
    HRESULT GetLogLevel(std::int32_t* code) override {
        last = "GetLogLevel";
        *code = 3;
        return 0x230;
    }
    HRESULT WriteLogLine(const char16_t* line) override {
        last = "WriteLogLine(" + Narrow(line) + ")";
        return 0x231;
    }
    HRESULT BeginProgress(std::int32_t range) override {
        last = "BeginProgress(" + std::to_string(range) + ")";
        return 0x242;
    }
    HRESULT SetProgress(std::int32_t percent) override {
        last = "SetProgress(" + std::to_string(percent) + ")";
        return 0x243;
    }
    HRESULT EndProgress() override { return last = "EndProgress", 0x244; }
    HRESULT SetProgressText(const char16_t* text) override {
        last = "SetProgressText(" + Narrow(text) + ")";
        return 0x245;
    }
    // Both records are identified by their size fields, which differ (4100 and 6148), so swapped
    // pointers would be noticed. The plain integer between them checks the middle argument.
    HRESULT ShowLoginDialog(LoginDialogCredentials* credentials, std::int32_t reserved,
                            const LoginTexts* texts) override {
        last = "ShowLoginDialog(" + std::to_string(credentials->size) + "," + std::to_string(reserved) + "," +
               std::to_string(texts->size) + ")";
        return 0x250;
    }
    HRESULT ShowLoginPrompt(const LoginPromptTexts* texts, LoginPromptResult* result) override {
        last = "ShowLoginPrompt(" + std::to_string(texts->size) + "," + std::to_string(result->size) + ")";
        return 0x260;
    }
    // Records the capacity only and ignores the buffer, which stays untouched. The length of 9 is
    // a fixed value for the caller to find, not the length of a text.
    HRESULT GetXmlText(char16_t*, std::uint32_t capacity, std::uint32_t* length) override {
        last = "GetXmlText(" + std::to_string(capacity) + ")";
        *length = 9;
        return 0x270;
    }
};

TEST(VtableSlots, HostInterfaceOperationsSitInTheirSlots) {
    HostProbe probe;
    std::vector<unsigned char> buffer(520);
    HostValueBuffer value{520, buffer.data()};
    // GetValues takes a pointer to an array of buffer pointers, so even a single buffer needs this
    // one-element array.
    HostValueBuffer* values[] = {&value};
    auto credentials = std::make_unique<LoginDialogCredentials>();
    credentials->size = kLoginDialogCredentialsSize;
    auto texts = std::make_unique<LoginTexts>();
    texts->size = kLoginTextsSize;
    LoginPromptTexts promptTexts{};
    promptTexts.size = kLoginPromptTextsSize;
    LoginPromptResult promptResult{};
    promptResult.size = kLoginPromptResultSize;

    // Results are compared as HRESULT here and not as text, so the rows for AddRef and Release
    // cast their counts to it.
    struct Row {
        const char* interfaceName;
        void* object;
        std::size_t slot;
        std::string expectedCall;
        std::function<HRESULT(void*)> call;
        HRESULT expectedResult;
    };
    // Each cast yields the address of that base inside the probe, where its own table pointer
    // lies. Converting &probe straight to void* would give the same address for all of them, and
    // every row would go through one table.
    void* info = static_cast<IKxHostInfo*>(&probe);
    void* resources = static_cast<IKxHostResources*>(&probe);
    void* sink = static_cast<IKxHostLogSink*>(&probe);
    void* progress = static_cast<IKxHostProgress*>(&probe);
    void* dialog = static_cast<IKxHostLoginDialog*>(&probe);
    void* prompt = static_cast<IKxHostLoginPrompt*>(&probe);
    void* xml = static_cast<IKxXmlText*>(&probe);
    // Passed in as 10, which the expected text shows, and set to 1 by the probe during the call.
    std::uint32_t count = 10;
    char16_t name[261] = {};
    std::int32_t level = 0;
    std::uint32_t length = 0;

    // Slots 0 to 2 are tried through IKxHostInfo, and each interface's own operations start at
    // slot 3. Slot 3 of IKxHostProgress is the odd one: the probe does not override it, so the
    // inherited body answers with E_NOTIMPL and nothing is recorded. That is why its expected text
    // is empty and BeginProgress sits in slot 4.
    const std::vector<Row> rows = {
        {"IKxHostInfo", info, 0, "QueryInterface",
         [](void* o) { void* p; return CallSlot<HRESULT>(o, 0, &IID_IUnknown, &p); }, 0x201},
        {"IKxHostInfo", info, 1, "AddRef", [](void* o) { return static_cast<HRESULT>(CallSlot<ULONG>(o, 1)); }, 0x202},
        {"IKxHostInfo", info, 2, "Release", [](void* o) { return static_cast<HRESULT>(CallSlot<ULONG>(o, 2)); }, 0x203},
        {"IKxHostInfo", info, 3, "GetValues(3,520,10)",
         [&](void* o) { return CallSlot<HRESULT>(o, 3, std::int32_t{3}, values, &count); }, 0x210},
        {"IKxHostResources", resources, 3, "NUF_GetResourceFileName(260)",
         [&](void* o) { return CallSlot<HRESULT>(o, 3, name, std::uint32_t{260}); }, 0x220},
        {"IKxHostLogSink", sink, 3, "GetLogLevel", [&](void* o) { return CallSlot<HRESULT>(o, 3, &level); }, 0x230},
        {"IKxHostLogSink", sink, 4, "WriteLogLine(line)",
         [](void* o) { return CallSlot<HRESULT>(o, 4, u"line"); }, 0x231},
        {"IKxHostProgress", progress, 3, "", [](void* o) { return CallSlot<HRESULT>(o, 3); }, E_NOTIMPL},
        {"IKxHostProgress", progress, 4, "BeginProgress(100)",
         [](void* o) { return CallSlot<HRESULT>(o, 4, std::int32_t{100}); }, 0x242},
        {"IKxHostProgress", progress, 5, "SetProgress(37)",
         [](void* o) { return CallSlot<HRESULT>(o, 5, std::int32_t{37}); }, 0x243},
        {"IKxHostProgress", progress, 6, "EndProgress", [](void* o) { return CallSlot<HRESULT>(o, 6); }, 0x244},
        {"IKxHostProgress", progress, 7, "SetProgressText(sending)",
         [](void* o) { return CallSlot<HRESULT>(o, 7, u"sending"); }, 0x245},
        {"IKxHostLoginDialog", dialog, 3, "ShowLoginDialog(4100,0,6148)",
         [&](void* o) {
             // The cast hands the pointer over with the const type that the operation declares, as
             // the login prompt row does too.
             return CallSlot<HRESULT>(o, 3, credentials.get(), std::int32_t{0},
                                      static_cast<const LoginTexts*>(texts.get()));
         },
         0x250},
        {"IKxHostLoginPrompt", prompt, 3, "ShowLoginPrompt(1284,1028)",
         [&](void* o) {
             return CallSlot<HRESULT>(o, 3, static_cast<const LoginPromptTexts*>(&promptTexts), &promptResult);
         },
         0x260},
        {"IKxXmlText", xml, 3, "GetXmlText(64)",
         [&](void* o) { return CallSlot<HRESULT>(o, 3, name, std::uint32_t{64}, &length); }, 0x270},
    };
    for (const Row& row : rows) {
        // The interface name is part of the trace because slot numbers repeat from one interface
        // to the next.
        SCOPED_TRACE(std::string(row.interfaceName) + " slot " + std::to_string(row.slot));
        // The row that expects an empty record depends on this; otherwise it would see the text of
        // the call before it.
        probe.last.clear();
        EXPECT_EQ(row.call(row.object), row.expectedResult);
        EXPECT_EQ(probe.last, row.expectedCall);
    }
    // Out values of GetLogLevel and GetXmlText. Both variables started at 0, so 3 and 9 can only
    // have come through the pointers passed in the rows.
    EXPECT_EQ(level, 3);
    EXPECT_EQ(length, 9u);
}

// Checks each id in two ways: the constant equals its parsed text, and no two interfaces share an
// id. A shared id would let a QueryInterface request for one interface match another.
TEST(InterfaceIds, ConstantsMatchTheirTextForms) {
    struct Row {
        const char* name;
        IID constant;
        const char* text;
    };
    const Row rows[] = {
        {"IUnknown", IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {"IKxCommunity", IID_IKxCommunity, "{D15F028E-5229-4D61-A0E7-3FD64860C9DB}"},
        {"IKxHostLogSink", IID_IKxHostLogSink, "{BE4F0673-680C-4729-B527-D49752E78A23}"},
        {"IKxHostInfo", IID_IKxHostInfo, "{FAE6D0B3-3D03-446F-9881-591A96B19C70}"},
        {"IKxHostResources", IID_IKxHostResources, "{613418B2-6CC0-408F-A30D-F51AC2C1264D}"},
        {"IKxHostProgress", IID_IKxHostProgress, "{0E5A67F6-A6B1-47CC-82F9-549482675D90}"},
        {"IKxHostLoginDialog", IID_IKxHostLoginDialog, "{1BC4B43F-D272-48ED-A5EA-419A0DBB624F}"},
        {"IKxHostLoginPrompt", IID_IKxHostLoginPrompt, "{37B02B0A-2AF2-4259-80CF-CEFAE8A472E8}"},
        {"IKxXmlText", IID_IKxXmlText, "{21203CE5-3CE2-4239-981D-F4471E3D9CB1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = port::GuidFromString(row.text);
        // Fatal, because the next line dereferences the parsed value and a text that does not
        // parse has none.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(*parsed == row.constant) << port::GuidToString(row.constant);
        // Compares addresses to skip the row itself, so a duplicate id under another name is still
        // caught. With nine rows each pair is checked twice, and a clash is reported from both
        // sides.
        for (const Row& other : rows)
            if (&other != &row) {
                EXPECT_FALSE(other.constant == row.constant) << other.name;
            }
    }
}

}  // namespace
