// UploadVideo end to end against klipvaart-server: login, "asset.create",
// the file under its MD5 digest, logout; its refusals and failures.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "support/LoopbackServer.h"
#include "tests/klipvaart/KlipvaartFixture.h"

#include "support/Digest.h"

namespace kxtest {
namespace {


// Byte i comes from PatternByte(i), so the content follows from the size alone; size 0 gives an
// empty string.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
    return bytes;
}

// Each test runs the same way. Start() comes first, Ready() supplies a community that can log in,
// Record() describes a file written under home, and UploadVideo is judged by its result, the
// server's request log, the assets the server holds and what the progress host recorded.
class UploadTest : public KlipvaartFixture {
protected:
    // The defaults are part of the expectations: the first test looks for the title "My trip" and
    // category 5 on the server. The path is copied as given and the file need not exist, which the
    // missing-file rows rely on.
    std::unique_ptr<UploadRecord> Record(const std::string& path, const std::string& title = "My trip",
                                         std::int32_t category = 5) {
        auto record = std::make_unique<UploadRecord>();
        // Zeroing the whole structure gives the fields not set below a known value. It has to come
        // before the assignments, or it would wipe them.
        std::memset(static_cast<void*>(record.get()), 0, sizeof(UploadRecord));
        // UploadVideo turns down a record whose size is 0 with E_INVALIDARG, so this must be
        // filled in for an upload to begin.
        record->size = sizeof(UploadRecord);
        port::CopyToFixed(title, record->title, sizeof record->title);
        port::CopyToFixed("Fun", record->description, sizeof record->description);
        port::CopyToFixed("beach;sea", record->tags, sizeof record->tags);
        port::CopyToFixed(path, record->filePath, sizeof record->filePath);
        record->categoryId = category;
        return record;
    }
    // ProgramText shows up twice in an upload: "Editor 3" is added to the description as "Created
    // with Editor 3" and to the tags as the two words "Editor" and "3". The remembered name and
    // password are what the login needs; without them UploadVideo ends with E_FAIL.
    TestKlipvaart& Ready() {
        TestKlipvaart& c = Community(0, "[WEB]\nProgramText=Editor 3\n");
        c.Remember(kUser, kPassword);
        return c;
    }
    // No answer, or a status other than 200, gives an empty array, so a test fails at its size
    // check instead of at the parser.
    nlohmann::json Assets() {
        auto answer = http->Get("/admin/assets");
        return answer && answer->status == 200 ? nlohmann::json::parse(answer->body) : nlohmann::json::array();
    }
};

TEST_F(UploadTest, AVideoGoesUpUnderItsDigestAndTheSessionCloses) {
    Start();
    host.answerProgress = true;
    TestKlipvaart& c = Ready();
    ASSERT_TRUE(c.FetchCategories(host.Unknown()));
    // Clearing the log here leaves only UploadVideo's own requests for the Actions() check.
    ClearRequestLog();
    // That is 716813 bytes, not a multiple of 1024, so the transfer ends with an uneven remainder.
    const std::string bytes = Pattern(700 * 1024 + 13);
    const std::string path = WriteFile(home.Sub("videos/Holiday.mp4"), bytes);
    auto record = Record(path);
    EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), S_OK);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"login", "asset.create", "upload", "logout"}));

    const auto assets = Assets();
    ASSERT_EQ(assets.size(), 1u) << assets.dump(2);
    const auto& asset = assets[0];
    EXPECT_EQ(asset["state"], "complete");
    EXPECT_EQ(asset["digestMatched"], true);
    EXPECT_EQ(asset["md5"], Md5Hex(bytes));
    EXPECT_EQ(asset["contentMd5"], Md5Hex(bytes));
    EXPECT_EQ(asset["bytes"], bytes.size());
    // The folder and the last extension are dropped: "videos/Holiday.mp4" becomes "Holiday".
    EXPECT_EQ(asset["originalFilename"], "Holiday");
    EXPECT_EQ(asset["owner"], kUser);
    EXPECT_EQ(asset["title"], "My trip");
    // The record's "beach;sea" is split at the semicolon, then "Editor 3" follows, split at the
    // space.
    EXPECT_EQ(asset["tags"], (std::vector<std::string>{"beach", "sea", "Editor", "3"}));
    EXPECT_EQ(asset["categories"], (std::vector<long>{5}));
    // The stored file is compared byte for byte, so the check does not rest on the digests alone.
    EXPECT_EQ(kxtest::ReadFile(home.Sub("data/files/asset-" + std::to_string(asset["id"].get<long>()) + ".bin")),
              bytes);

    // The range is set once, to 100, so the last percentage reported must be 100 as well.
    EXPECT_EQ(host.ranges, std::vector<std::int32_t>{100});
    EXPECT_EQ(host.progressEnds, 1);
    ASSERT_FALSE(host.percents.empty());
    EXPECT_EQ(host.percents.back(), 100);
    EXPECT_NE(host.texts.back().find("Holiday.mp4"), std::string::npos) << host.texts.back();
    EXPECT_TRUE(boxes.Boxes().empty());
    // UploadVideo writes into the caller's record: the program line is appended to the description
    // after a CR LF.
    EXPECT_EQ(port::FromFixed(record->description, kUploadDescriptionUnits), "Fun\r\nCreated with Editor 3");
}

// The expected digest is the well-known MD5 of "abc", so this test does not depend on Md5Hex being
// right. The host leaves answerProgress unset here, and the upload must succeed without any
// progress calls.
TEST_F(UploadTest, TheDigestOfAbc) {
    Start();
    TestKlipvaart& c = Ready();
    auto record = Record(WriteFile(home.Sub("abc.video.mp4"), "abc"));
    EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), S_OK) << "no progress display: still uploads";
    const auto assets = Assets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["contentMd5"], "900150983cd24fb0d6963f7d28e17f72");
    // Only the last extension goes: "abc.video.mp4" keeps its first dot and becomes "abc.video".
    EXPECT_EQ(assets[0]["originalFilename"], "abc.video");
    EXPECT_TRUE(host.percents.empty());
    EXPECT_TRUE(host.ranges.empty());
}

TEST_F(UploadTest, ALineBreakInTheFileNameCannotStartAHeaderOfItsOwn) {
    Start();
    TestKlipvaart& c = Ready();
    auto record = Record(WriteFile(home.Sub("Holi\r\nX-Injected: 1.mp4"), "abc"));
    EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), S_OK);
    const auto assets = Assets();
    ASSERT_EQ(assets.size(), 1u);
    // CR and LF each turn into one underscore, while the colon and the space stay. With ".mp4"
    // removed, "Holi\r\nX-Injected: 1.mp4" arrives as "Holi__X-Injected: 1".
    EXPECT_EQ(assets[0]["originalFilename"], "Holi__X-Injected: 1");
    const auto log = RequestLog();
    for (const auto& entry : log) EXPECT_FALSE(entry["headers"].contains("X-Injected")) << entry.dump();
}

TEST_F(UploadTest, BadArgumentsSendNothing) {
    Start();
    TestKlipvaart& c = Ready();
    auto record = Record(WriteFile(home.Sub("a.mp4"), "abc"));
    // A second host makes it visible if a refused call keeps the object: its reference count would
    // rise, or Host() would no longer answer the first one.
    KlipvaartHost other;
    const ULONG refs = other.refs;
    EXPECT_EQ(c.UploadVideo(nullptr, 3, record.get()), E_INVALIDARG);
    // Only the second argument differs from the calls that succeed: 4 instead of 3.
    EXPECT_EQ(c.UploadVideo(other.Unknown(), 4, record.get()), E_INVALIDARG);
    EXPECT_EQ(c.UploadVideo(other.Unknown(), 3, nullptr), E_INVALIDARG);
    record->size = 0;
    EXPECT_EQ(c.UploadVideo(other.Unknown(), 3, record.get()), E_INVALIDARG);
    EXPECT_EQ(other.refs, refs) << "the host object was not taken";
    EXPECT_EQ(c.Host(), host.Unknown());
    // The arguments are checked before the description is extended, so a refused record keeps its
    // plain "Fun".
    EXPECT_EQ(port::FromFixed(record->description, kUploadDescriptionUnits), "Fun") << "record untouched";
    EXPECT_TRUE(RequestLog().empty());
}

// These failures come later than the argument checks: the description already carries the program
// line, yet no request has been sent. The file and the remembered login are therefore both checked
// before the first contact with the server.
TEST_F(UploadTest, AMissingFileOrLoginFailsAfterTheRecordWasPrepared) {
    Start();
    const struct {
        const char* name;
        bool remembered;
        bool file;
    } rows[] = {{"no such file", true, false}, {"a folder", true, false}, {"no login", false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ClearRequestLog();
        TestKlipvaart& c = Ready();
        // This replaces the credentials that Ready() has just stored, so it must come after that
        // call.
        if (!r.remembered) c.Remember("", "");
        const std::string path = r.file                               ? WriteFile(home.Sub("b.mp4"), "abc")
                                 : std::string(r.name) == "a folder" ? home.Sub("videos")
                                                                       : home.Sub("missing.mp4");
        if (!r.file) std::filesystem::create_directories(home.Sub("videos"));
        // Each row needs a new record because UploadVideo changes the description of the one it is
        // given.
        auto record = Record(path);
        EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), E_FAIL);
        EXPECT_EQ(port::FromFixed(record->description, kUploadDescriptionUnits), "Fun\r\nCreated with Editor 3");
        EXPECT_TRUE(Actions().empty());
    }
}

// Each row plants one fault and checks where the sequence stops. A failed "asset.create" gives
// 0x800F1B32; a failed upload or logout gives 0x800F1B3A. After a failure in the first two steps
// no logout is sent. The server's reject text has to appear in a message box.
TEST_F(UploadTest, RefusalsAndFailuresEndWithTheirCodes) {
    Start();
    host.answerProgress = true;
    const struct {
        const char* name;
        std::string action, fault;
        HRESULT result;
        std::vector<std::string> actions;
        const char* boxText;  // "" for no message box
    } rows[] = {
        {"asset refused", "asset.create", "reject=title missing&times=1", static_cast<HRESULT>(0x800F1B32),
         {"login", "asset.create"}, "title missing"},
        {"asset.create fails", "asset.create", "status=500&times=1", static_cast<HRESULT>(0x800F1B32),
         {"login", "asset.create"}, ""},
        {"upload refused", "upload", "reject=digest mismatch&times=1", static_cast<HRESULT>(0x800F1B3A),
         {"login", "asset.create", "upload"}, "digest mismatch"},
        {"no exclamation mark", "upload", "reject=thanks&times=1", static_cast<HRESULT>(0x800F1B3A),
         {"login", "asset.create", "upload"}, "thanks"},
        {"upload fails", "upload", "status=500&body=text&times=1", static_cast<HRESULT>(0x800F1B3A),
         {"login", "asset.create", "upload"}, nullptr},
        {"logout fails", "logout", "status=500&times=1", static_cast<HRESULT>(0x800F1B3A),
         {"login", "asset.create", "upload", "logout"}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ClearRequestLog();
        boxes.Clear();
        // The counter runs on across uploads, so it is reset to let the check below prove that the
        // display was closed exactly once for this row, failure or not.
        host.progressEnds = 0;
        Fault(r.action, r.fault);
        TestKlipvaart& c = Ready();
        auto record = Record(WriteFile(home.Sub("c.mp4"), "some bytes"));
        EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), r.result);
        EXPECT_EQ(Actions(), r.actions);
        EXPECT_EQ(host.progressEnds, 1);
        // A null boxText means the row makes no claim about message boxes, unlike "", which
        // demands that there are none.
        if (r.boxText != nullptr) {
            // This has to be an ASSERT, because Boxes()[0] is read below.
            ASSERT_EQ(boxes.Boxes().size(), std::string(r.boxText).empty() ? 0u : 1u) << r.name;
            if (*r.boxText) {
                EXPECT_NE(boxes.Boxes()[0].text.find(r.boxText), std::string::npos);
            }
        }
        ClearFaults();
    }
}

// The host answers progress with E_ABORT. The caller gets the code of a failed upload, 0x800F1B3A,
// not E_ABORT itself, and the progress display is still ended once.
TEST_F(UploadTest, ACancelInTheProgressDisplayStopsTheTransfer) {
    Start();
    host.answerProgress = true;
    host.progressResult = E_ABORT;
    TestKlipvaart& c = Ready();
    auto record = Record(WriteFile(home.Sub("big.mp4"), Pattern(4 * 1024 * 1024)));
    EXPECT_EQ(c.UploadVideo(host.Unknown(), 3, record.get()), static_cast<HRESULT>(0x800F1B3A));
    // At least one progress call must have been made, or the cancel could not have come from the
    // display.
    EXPECT_FALSE(host.percents.empty());
    EXPECT_EQ(host.progressEnds, 1);
    const auto actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "logout"), 0) << "the session is left to expire";
}

}  // namespace
}  // namespace kxtest
