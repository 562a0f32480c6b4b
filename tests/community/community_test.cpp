/*
 * Drives the community object through its public methods, its COM-style interface and its raw
 * table slots, with a test host supplying settings, language and progress display. The constructor
 * does most of the work: it reads the host's override files, builds names and addresses, and picks
 * a language library, so each test prepares the host before creating the object. Many tests finish
 * by comparing the host's reference count with 1, which shows that the object gave back what it
 * took. The last tests exercise the HTTP base object alone, covering headers, time text and
 * throttled progress.
 */
#include <gtest/gtest.h>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutMultiplier.h"
#include "calyranuf/CalyraNuf.h"
#include "klipvaart/KxKlipvaart.h"
#include "nuf/CalyraNUFApp.h"
#include "nuf/KxApp.h"
#include "nuf/KxIniParser.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/registry/Registry.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/TempHome.h"
#include "support/VtableSlot.h"
#include "tests/community/TestHost.h"

using kxtest::TestHost;
using kxtest::U8;

namespace {

// A community in a temporary HOME with its own registry database; the
// language library chosen by a test is undone at the end.
class CommunityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home folder comes first because the registry database is placed inside it.
        home_ = std::make_unique<kxtest::TempHome>();
        registry_ = std::make_unique<port::ScopedRegistryOverride>(home_->Sub("registry.db"));
        previousLibrary_ = port::ResourceLibrary();
    }
    void TearDown() override {
        // Undone in reverse: the registry override is dropped before the folder that holds its
        // database.
        port::SetResourceLibrary(previousLibrary_);
        registry_.reset();
        home_.reset();
    }
    // Writes an overrides file and hands it to the host's configuration list.
    std::string Overrides(const std::string& lines) {
        // The counter gives each call a file of its own, so a second set of overrides in one test
        // does not replace the first.
        return kxtest::WriteFile(home_->Sub("host/" + std::to_string(++files_) + ".cfg"),
                                 "[calyranuf-overrides]\n" + lines);
    }

    std::unique_ptr<kxtest::TempHome> home_;
    std::unique_ptr<port::ScopedRegistryOverride> registry_;
    port::ModuleHandle previousLibrary_ = nullptr;
    int files_ = 0;
};

class TestCommunity : public CKxKlipvaart {
public:
    using CKxKlipvaart::CKxKlipvaart;
    // Sets the display directly, for a host that offered none during construction. The added
    // reference is the one the object releases when it is destroyed.
    void UseProgress(IKxHostProgress* progress) {
        progress->AddRef();
        progress_ = progress;
    }
};

}  // namespace

TEST_F(CommunityTest, NamesUrlsAndDataBlockFromSettings) {
    TestHost host;
    host.configFiles = {Overrides("community*klipvaart_webhost=http://127.0.0.1:9/\n"
                                  "community*klipvaart_name=Klipvaart Test\n")};
    auto* c = new CKxKlipvaart(host.Unknown(), 0);
    EXPECT_EQ(U8(c->GetDisplayName()), "Klipvaart Test");
    // The trailing slash of the setting is trimmed, so the paths below can be appended with
    // exactly one.
    EXPECT_EQ(U8(c->GetHomeUrl()), "http://127.0.0.1:9");
    EXPECT_EQ(U8(c->GetSignupUrl()), "http://127.0.0.1:9/signup/user");
    EXPECT_EQ(U8(c->GetForgotPasswordUrl()), "http://127.0.0.1:9/frontend/forgot_password");
    EXPECT_EQ(U8(c->GetInfoPageUrl()), "http://127.0.0.1:9/page_templates/show/8");
    // The placeholders must stay in the address as literal text.
    EXPECT_EQ(U8(c->GetApiUrl()),
              "http://127.0.0.1:9/api/endpoint?method=(#ACTION_ID#)&username=(#USERNAME#)"
              "&password=(#PASSWORD#)&session=(#SESSIONID#)&asset=(#ASSET#)");
    EXPECT_EQ(c->GetCommunityId(), 3);
    const CommunityData& data = c->Data();
    EXPECT_EQ(data.size, 54464u);
    EXPECT_EQ(U8(data.displayName), "Klipvaart Test");
    const char* names[] = {"Germany", "English", "Spanish", "Japanese", "Chinese", "French"};
    const std::uint32_t ids[] = {0x0407, 0x0809, 0x0C0A, 0x0411, 0x0804, 0x040C};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(U8(data.languages[i].name), names[i]);
        EXPECT_EQ(data.languages[i].lcid, ids[i]);
    }
    // An entry with an empty name and a zero language id follows the six real ones.
    EXPECT_EQ(data.languages[6].name[0], 0);
    EXPECT_EQ(data.languages[6].lcid, 0u);
    // Filled with x so that a missing terminator would show up in the text.
    char16_t version[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    c->GetVersion(version, 8);
    EXPECT_EQ(U8(version), "0.3");
    // The capacity includes the terminator, so two units leave room for one character.
    c->GetVersion(version, 2);
    EXPECT_EQ(U8(version), "0");
    // A new community starts with a count of 0 and can be deleted directly; doing so also returns
    // its reference on the host.
    delete c;
    EXPECT_EQ(host.refs, 1u);
}

TEST_F(CommunityTest, WithoutHostDefaultsApply) {
    auto* c = new CKxKlipvaart(nullptr, 0);
    EXPECT_EQ(U8(c->GetDisplayName()), "Klipvaart");
    EXPECT_EQ(c->GetCommunityId(), 3);
    EXPECT_EQ(U8(c->GetHomeUrl()), CKxKlipvaart::kDefaultWebHost);
    // Reference counting: 0 -> 1 -> 0 destroys; QueryInterface only for the notify id.
    EXPECT_EQ(c->AddRef(), 1u);
    // Starts as a non-null value to show that a refused query clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(c->QueryInterface(IID_IKxCommunity, &out), S_OK);
    EXPECT_EQ(out, static_cast<IKxNotifyStatus*>(c));
    // One reference from AddRef and one from the successful query. The refused queries, with and
    // without an output pointer, add none.
    EXPECT_EQ(c->RefCount(), 2);
    EXPECT_EQ(c->QueryInterface(IID_IKxCommunity, nullptr), E_NOINTERFACE);
    c->Release();
    // Read while the object still lives. The community is itself counted as an HTTP file object,
    // so the last Release must lower the number by exactly one.
    const std::size_t live = CKxHttpFile::LiveObjectCount();
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(CKxHttpFile::LiveObjectCount(), live - 1);
}

TEST_F(CommunityTest, CommunityDataCopies) {
    auto* c = new CKxKlipvaart(nullptr, 0);
    CommunityData block{};
    block.size = 100;
    // Fills everything after the four-byte size field with a pattern, to show where the copy
    // stops.
    std::memset(reinterpret_cast<char*>(&block) + 4, 0x7F, sizeof block - 4);
    // Only the object's own community id, 3, is accepted.
    EXPECT_EQ(c->GetCommunityData(4, &block), E_INVALIDARG);
    EXPECT_EQ(c->GetCommunityData(3, &block), S_OK);
    // The caller's size limits the copy to 100 bytes, so byte 99 is overwritten and byte 100 is
    // not. The size field itself is part of the copy and now holds the full 54464.
    EXPECT_EQ(block.size, 54464u);
    EXPECT_EQ(U8(block.displayName), "Klipvaart");
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&block)[100], 0x7F);  // byte 100 untouched
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&block)[99], 0);
    block.size = 0;
    EXPECT_EQ(c->GetCommunityData(3, &block), E_INVALIDARG);
    EXPECT_EQ(c->SetCommunityData(&block), E_INVALIDARG);

    CommunityData small{};
    // Eight bytes cover the size field and two UTF-16 units. "ZY" therefore replaces "Kl", while
    // the X and everything behind it is ignored.
    small.size = 8;
    small.displayName[0] = u'Z';
    small.displayName[1] = u'Y';
    small.displayName[2] = u'X';
    EXPECT_EQ(c->SetCommunityData(&small), S_OK);
    // The size field is copied in as well, so the object's block now counts as 8 bytes long
    // although its later fields keep their values.
    EXPECT_EQ(c->Data().size, 8u);
    EXPECT_EQ(U8(c->Data().displayName).substr(0, 3), "ZYi");  // only two characters replaced
    EXPECT_EQ(c->Data().communityId, 3);
    // Later copies are short too.
    CommunityData out{};
    out.size = sizeof out;
    EXPECT_EQ(c->GetCommunityData(3, &out), S_OK);
    // The shorter of the two sizes wins: 8 bytes arrive, and the community id keeps the zero it
    // was initialised with.
    EXPECT_EQ(out.size, 8u);
    EXPECT_EQ(out.communityId, 0);
    delete c;
}

TEST_F(CommunityTest, FeaturesAndUserDataIds) {
    auto* c = new CKxKlipvaart(nullptr, 0);
    EXPECT_TRUE(c->SupportsFeature(2));
    EXPECT_FALSE(c->SupportsFeature(1));
    EXPECT_FALSE(c->SupportsFeature(3));
    const struct {
        std::int32_t community;
        HRESULT hr;
        std::int32_t slot;
    } rows[] = {{3, S_OK, 16}, {19, S_OK, 29}, {2, S_OK, 2}, {24, S_OK, 31}, {8, E_INVALIDARG, -1}, {0, E_INVALIDARG, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.community);
        // Reset for each row, so the refused ids 8 and 0 also prove that the output is left
        // untouched on failure.
        std::int32_t slot = -1;
        EXPECT_EQ(c->GetUserDataId(r.community, &slot), r.hr);
        EXPECT_EQ(slot, r.slot);
    }
    EXPECT_EQ(c->GetUserDataId(3, nullptr), E_INVALIDARG);
    delete c;
}

TEST_F(CommunityTest, EnabledList) {
    // The list is split at commas, with blanks trimmed, case ignored and empty entries skipped. An
    // entry must match as a whole, so "kvx" does not enable "kv", and an empty list enables
    // nothing.
    const struct {
        const char* list;
        bool enabled;
    } rows[] = {{" kv ,mb", true}, {"MB,KV", true}, {"kvx,mb", false}, {"", false}, {",,kv,,", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        TestHost host;
        host.configFiles = {Overrides(std::string("community*enabled=") + r.list + "\n")};
        auto* c = new CKxKlipvaart(host.Unknown(), 0);
        EXPECT_EQ(c->IsEnabled(), r.enabled);
        delete c;
    }
    auto* c = new CKxKlipvaart(nullptr, 0);
    EXPECT_TRUE(c->IsEnabled());  // the default list names "kv"
    delete c;
}

TEST_F(CommunityTest, LanguageLibraryByHostLanguage) {
    // A regional code such as "de-AT" finds the plain German library, and the single letter "d"
    // does too. A code without a library loads nothing but leaves the community enabled.
    const struct {
        const char* code;
        const char* expectedNote;  // message 128 of the library found, or "" for none
        bool enabled;
    } rows[] = {
        {"de-AT", "de", true},
        {"en", "en", true},
        {"d", "de", true},
        {"xx", "", true},
    };
    const std::string noteEn = port::LoadMessage(port::Module::Current().LoadLibrary(std::string(KX_BIN_DIR) + "/calyranuf-en.so"), 128);
    const std::string noteDe = port::LoadMessage(port::Module::Current().LoadLibrary(std::string(KX_BIN_DIR) + "/calyranuf-de.so"), 128);
    // If the reference texts were empty or equal, the comparisons in the loop could not tell the
    // libraries apart.
    ASSERT_FALSE(noteEn.empty());
    ASSERT_NE(noteEn, noteDe);
    // The search looks for "calyranuf*-<code>" beside the plug-in; here the
    // test program stands in for it in the folder of the built libraries.
    struct AsPlugin : port::ModuleWrapper {
        // The language search starts from the folder of this path, which is why the folder of the
        // built libraries is reported.
        std::string OwnPath() override { return std::string(KX_BIN_DIR) + "/calyranuf_u.so"; }
    } asPlugin;
    port::ScopedModule scoped(asPlugin);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // Cleared for every row; otherwise the library from the row before would still answer and
        // hide a failed search.
        port::SetResourceLibrary(nullptr);
        TestHost host;
        host.language = {r.code};
        auto* c = new CKxKlipvaart(host.Unknown(), 0);
        const std::string note = port::LoadMessage(128);
        EXPECT_EQ(note, std::string(r.expectedNote) == "de" ? noteDe : std::string(r.expectedNote) == "en" ? noteEn : "");
        EXPECT_EQ(c->IsEnabled(), r.enabled);
        delete c;
    }
}

TEST_F(CommunityTest, LanguageLibraryThatCannotLoadDisables) {
    // Takes the message boxes in place of a real display, so the test can count them and read
    // their text.
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scoped(boxes);
    // A library named by the setting or by the host has to load. Although the host language "en"
    // has a library of its own, the object does not fall back to it: it shows one box and disables
    // itself. A path that leaves the folder is refused even though the same file name is used for
    // the English library elsewhere in these tests.
    const struct {
        const char* name;
        const char* overrideLine;
        const char* hostName;
    } rows[] = {
        {"setting names a missing file", "main*localization=calyranuf-zz.so\n", ""},
        {"host names a missing file", "", "calyranuf-qq.so"},
        {"a path outside the folder", "main*localization=../calyranuf-en.so\n", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestHost host;
        host.answerResources = true;
        host.resourceName = r.hostName;
        host.configFiles = {Overrides(r.overrideLine)};
        host.language = {"en"};
        // The boxes add up over the rows, so each row compares with the number shown before it.
        const std::size_t shown = boxes.Boxes().size();
        auto* c = new CKxKlipvaart(host.Unknown(), 0);
        EXPECT_FALSE(c->IsEnabled());
        ASSERT_EQ(boxes.Boxes().size(), shown + 1);
        EXPECT_NE(boxes.Boxes().back().text.find("can not load"), std::string::npos);
        delete c;
    }
}

TEST_F(CommunityTest, HostWithoutInfoLoadsNoLanguageLibrary) {
    port::SetResourceLibrary(nullptr);
    TestHost host;
    // The host has a language to offer but denies the interface that would deliver it. No library
    // is loaded, and unlike a named library that fails to load, this does not disable the
    // community.
    host.answerInfo = false;
    host.language = {"de"};
    auto* c = new CKxKlipvaart(host.Unknown(), 0);
    EXPECT_EQ(port::ResourceLibrary(), nullptr);
    EXPECT_TRUE(c->IsEnabled());
    delete c;
}

TEST_F(CommunityTest, ProgressGoesToTheHostDisplay) {
    port::SetResourceLibrary(port::Module::Current().LoadLibrary(std::string(KX_BIN_DIR) + "/calyranuf-en.so"));
    TestHost host;
    auto* c = new TestCommunity(host.Unknown(), 0);
    // Without a progress display the notification only pumps messages.
    EXPECT_EQ(c->NotifyUploadStatus(c, 10, 100), S_OK);
    host.answerProgress = true;
    // The object was built while the host denied a progress display, so switching the answer on is
    // not enough and the pointer is handed over here.
    c->UseProgress(&host);
    c->TransferStatus().fileName = "clip.mp4";
    c->TransferStatus().bytesDone = 2048;
    c->TransferStatus().bytesExpected = 1048576;
    c->TransferStatus().remainingTime = "00:01:05";
    EXPECT_EQ(c->NotifyUploadStatus(c, 42, 100), S_OK);
    ASSERT_EQ(host.percents, std::vector<std::int32_t>{42});
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_NE(host.texts[0].find("clip.mp4"), std::string::npos) << host.texts[0];
    EXPECT_NE(host.texts[0].find("00:01:05"), std::string::npos) << host.texts[0];
    // A negative answer from the host is the cancel request.
    host.progressResult = E_ABORT;
    // The host's failure code is returned unchanged, which is how a cancel reaches the code doing
    // the transfer.
    EXPECT_EQ(c->NotifyDownloadStatus(c, 50, 100), E_ABORT);
    delete c;
    EXPECT_EQ(host.refs, 1u);
}

TEST_F(CommunityTest, TableSlotsMatchTheHostContract) {
    // Reached by slot number as a separately compiled host does (the
    // plug-in test drives the same table across the library boundary).
    TestHost host;
    auto* c = new CKxKlipvaart(host.Unknown(), 0);
    // The slots are counted from the table of this interface, so the cast matters: another base
    // could lead to a different table. The first three slots are those of IUnknown.
    void* object = static_cast<IKxNotifyStatus*>(c);
    EXPECT_EQ(U8(kxtest::CallSlot<const char16_t*>(object, 11)), "Klipvaart");  // GetDisplayName
    EXPECT_TRUE(kxtest::CallSlot<bool>(object, 14, std::int32_t{2}));               // SupportsFeature
    EXPECT_EQ(kxtest::CallSlot<std::int32_t>(object, 15), 3);                        // GetCommunityId
    std::int32_t slot = 0;
    EXPECT_EQ(kxtest::CallSlot<HRESULT>(object, 20, std::int32_t{3}, &slot), S_OK);  // GetUserDataId
    EXPECT_EQ(slot, 16);
    char16_t version[kCommunityVersionUnits];
    // A call by number bypasses the compiler's checks, so argument types and order must match the
    // declared method exactly.
    kxtest::CallSlot<void>(object, 23, version, kCommunityVersionUnits);            // GetVersion
    EXPECT_EQ(U8(version), "0.3");
    EXPECT_EQ(kxtest::CallSlot<ULONG>(object, 1), 1u);                               // AddRef
    // Takes the count from 1 to 0 and destroys the object, so no delete follows and the pointer
    // must not be used again.
    EXPECT_EQ(kxtest::CallSlot<ULONG>(object, 2), 0u);                               // Release
    EXPECT_EQ(host.refs, 1u);
}

TEST(HttpFile, HeadersMandantAndNotifications) {
    auto* f = new CKxHttpFile;
    // A header is stored with exactly one CR LF, added if it is missing and not doubled if
    // present. An empty line stores nothing.
    const struct {
        const char* line;
        std::vector<std::string> stored;
    } rows[] = {
        {"X-A: 1", {"X-A: 1\r\n"}}, {"X-B: 2\r\n", {"X-B: 2\r\n"}}, {"", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Clears the headers of the previous row, so each comparison sees one addition only.
        f->ResetTransfer();
        f->AddRequestHeader(r.line);
        EXPECT_EQ(f->ExtraHeaders(), r.stored);
    }
    EXPECT_EQ(f->Mandant, "calyra");
    f->SetMandant("ABC");
    // The name is stored in lower case.
    EXPECT_EQ(f->Mandant, "abc");
    EXPECT_FALSE(f->Boundary.empty());
    EXPECT_FALSE(f->UserAgent.empty());
    void* out = nullptr;
    EXPECT_EQ(f->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(f->QueryInterface(IID_IKxNotifyStatus, &out), S_OK);
    // The count is back at 1, so a plain HTTP file object starts with one reference owned by its
    // creator, whereas a community starts at 0. That is why these objects are released and not
    // deleted.
    EXPECT_EQ(f->Release(), 1u);

    // Forwarding to a sink: nothing at 0 %, the sink's answer otherwise.
    auto* sink = new CKxHttpFile;
    // With no sink set, a notification simply succeeds.
    EXPECT_EQ(f->NotifyUploadStatus(f, 50, 100), S_OK);
    f->SetStatusSink(sink);
    sink->AddRef();
    EXPECT_EQ(f->NotifyUploadStatus(f, 0, 100), S_OK);
    sink->Release();
    // The forwarding object goes first, so its sink outlives it.
    f->Release();
    sink->Release();
}

TEST(HttpFile, RemainingTimeText) {
    // 3725 is 1 × 3600 + 2 × 60 + 5. Hours are neither wrapped at 24 nor limited to two digits:
    // 360000 seconds are 100 hours.
    const struct {
        std::int64_t seconds;
        const char* text;
    } rows[] = {{3725, "01:02:05"}, {0, "00:00:00"}, {59, "00:00:59"}, {360000, "100:00:00"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(CKxNetworkStatistics::FormatRemaining(r.seconds), r.text);
    }
}

TEST(HttpFile, ProgressThrottleAndCancel) {
    // A sink that answers a given result and counts notifications.
    struct Sink : CKxHttpFile {
        HRESULT NotifyUploadStatus(CKxHttpFile*, std::uint8_t percent, std::uint8_t) override {
            seen.push_back(percent);
            return answer;
        }
        std::vector<int> seen;
        HRESULT answer = S_OK;
    };
    auto* sink = new Sink;
    auto* f = new CKxHttpFile;
    f->SetStatusSink(sink);
    CKxNetworkStatistics stats;
    // Static, so the clock function can read it without a capture and the test can move time by
    // assignment.
    static std::int64_t now = 1000;
    stats.SetClock([] { return now; });
    f->TransferStatus().bytesExpected = 1000;
    stats.Start(1000);
    // Nine blocks of 100 bring the transfer to 900 of 1000 bytes while the clock stands still.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f->ReportUploadProgress(100, stats), S_OK);
    // Two seconds pass before the last block. 1000 bytes in 2 seconds give the rate of 500 checked
    // below, and nothing is left to wait for.
    now = 1002;
    // The top bit marks a failure code. The uploader has to get this very value back, so that the
    // sink's reason for stopping is not lost.
    sink->answer = static_cast<HRESULT>(0x80041234u);
    EXPECT_EQ(f->ReportUploadProgress(100, stats), static_cast<HRESULT>(0x80041234u));  // 100 % always notifies
    ASSERT_FALSE(sink->seen.empty());
    EXPECT_EQ(sink->seen.back(), 100);
    // At most one notification from the nine blocks, plus the final one.
    EXPECT_LE(sink->seen.size(), 2u);  // throttled: the 250 ms interval did not pass nine times
    EXPECT_EQ(f->TransferStatus().remainingTime, "00:00:00");
    EXPECT_EQ(stats.Rate(), 500);
    EXPECT_EQ(f->TransferStatus().rate.substr(f->TransferStatus().rate.size() - 2), "/s");
    f->Release();
    sink->Release();
}
