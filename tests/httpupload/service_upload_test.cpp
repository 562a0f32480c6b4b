// Uploads to klipvaart-server: the digest the server computes over what it
// received tells whether exactly the file went out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "UploadFixture.h"
#include "port/inet/InetError.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/ScopedLanguageLibrary.h"

namespace {

using uploadtest::Md5Hex;
using uploadtest::Pattern;
using uploadtest::ReplyResult;

// The common flag set for the uploads here; a case adds kUploadResume to it or masks kUploadReport
// out to vary one behaviour at a time.
constexpr std::uint32_t kVideoFlags = kUploadReport | kUploadCheckConnectivity | kUploadPut;

class ServiceUploadTest : public uploadtest::UploadFixture {};

TEST_F(ServiceUploadTest, ARawPutArrivesWholeAndIsConfirmed) {
    StartService();
    // 3 MiB plus 517 is 3146245, an odd number, so the file fills no whole number of power-of-two
    // blocks and a short last block has to go out as well.
    const std::uint64_t size = 3 * 1024 * 1024 + 517;
    const std::string path = MakeFile("Holiday.mp4", size);
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "Holiday");
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags), S_OK) << AllLog();
    EXPECT_EQ(ReplyResult(reply), "thanks!");

    const nlohmann::json record = AssetRecord(asset);
    // value() throws on a null JSON value, so a missing record has to end the test here.
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record.value("state", ""), "complete");
    // value() takes its return type from the default, here int; 3146245 fits into it.
    EXPECT_EQ(record.value("bytes", 0), static_cast<long long>(size));
    EXPECT_EQ(record.value("md5", ""), Md5Hex(Pattern(0, size)));
    EXPECT_EQ(record.value("originalFilename", ""), "Holiday");

    const KxTransferStatus& transfer = File().TransferStatus();
    EXPECT_EQ(transfer.fileName, "Holiday.mp4");
    EXPECT_EQ(transfer.folder, home.Path() + "/");
    EXPECT_EQ(transfer.bytesDone, static_cast<std::int64_t>(size));
    EXPECT_EQ(transfer.percent, 100);
    // back() on an empty vector is undefined, hence the assertion before it.
    ASSERT_FALSE(sink.percents.empty());
    EXPECT_EQ(sink.percents.back(), 100);
}

TEST_F(ServiceUploadTest, AResumedUploadSendsTheRestFromTheOffset) {
    StartService();
    const std::uint64_t size = 700000;
    const std::int64_t offset = 123457;
    const std::string path = MakeFile("part.bin", size);
    // The tail holds 700000 - 123457 = 576543 bytes. The digest in the headers covers this tail
    // and not the whole file, because the tail is all that is sent.
    const std::string rest = Pattern(offset, size - offset);
    QueueUploadHeaders(Md5Hex(rest), "part");
    // Resuming takes both the offset on the file object and kUploadResume in the call below.
    File().ResumeOffset = offset;
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags | kUploadResume), S_OK)
        << AllLog();
    EXPECT_EQ(ReplyResult(reply), "thanks!");
    const nlohmann::json record = AssetRecord(asset);
    EXPECT_EQ(record.value("bytes", 0), static_cast<long long>(rest.size()));
    // The expected count is that of the tail, so progress still ends at 100 percent although the
    // first 123457 bytes are not sent again.
    EXPECT_EQ(File().TransferStatus().bytesExpected, static_cast<std::int64_t>(rest.size()));
    EXPECT_EQ(sink.percents.back(), 100);
}

TEST_F(ServiceUploadTest, ANegativeNotificationCancelsWithExactlyThatResult) {
    StartService();
    // No waiting time between notifications and a 16 KiB buffer cut the 4 MiB file into 256
    // blocks, so the third notification comes while most of the body is still unsent.
    SetCallbackTimeout(0);
    SetBufferSize(16 * 1024);
    const std::uint64_t size = 4 * 1024 * 1024;
    const std::string path = MakeFile("cancel.bin", size);
    const HRESULT kCancelled = static_cast<HRESULT>(0x8004D00Au);
    // The argument counts notifications from 1. Only the third is refused, and Upload has to
    // return this very code and not a general failure, so that a caller can tell a cancel from an
    // error.
    sink.answer = [&](std::size_t n) { return n == 3 ? kCancelled : S_OK; };
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "cancel");
    port::ComPtr<port::XmlDocument> reply;
    EXPECT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags), kCancelled) << AllLog();
    EXPECT_FALSE(reply);
    EXPECT_EQ(sink.percents.size(), 3u) << "no notification after the cancel";
    EXPECT_LT(File().TransferStatus().percent, 100);
    EXPECT_NE(SettledState(asset), "complete");

    // The asset takes a whole upload afterwards.
    sink.answer = nullptr;
    // Each upload gets its own queued headers, so the second attempt on the same asset queues them
    // again.
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "cancel");
    ASSERT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags), S_OK) << AllLog();
    EXPECT_EQ(ReplyResult(reply), "thanks!");
}

TEST_F(ServiceUploadTest, ACancelAtTheLastBlockStillStopsTheBodyShort) {
    StartService();
    SetCallbackTimeout(60000);  // only the 100 % notification comes
    const std::uint64_t size = 300000;
    const std::string path = MakeFile("last.bin", size);
    // Every notification is refused, but with the long interval above only the final one arrives.
    // That it can still keep the asset from completing shows that the 100 percent notification is
    // sent before the body is finished.
    sink.answer = [](std::size_t) { return E_ABORT; };
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "last");
    port::ComPtr<port::XmlDocument> reply;
    EXPECT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags), E_ABORT);
    EXPECT_EQ(sink.percents, std::vector<int>{100});
    EXPECT_NE(SettledState(asset), "complete");
}

TEST_F(ServiceUploadTest, AFileThatChangesSizeWhileSentFailsAndIsNotStored) {
    struct Case {
        const char* name;
        // Run from inside the first progress notification, so the file changes after the upload
        // has begun and its size has been announced.
        std::function<void(const std::string& path)> change;
    };
    const Case cases[] = {
        {"shrinks", [](const std::string& path) { std::filesystem::resize_file(path, 100000); }},
        {"grows",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "more bytes";
         }},
    };
    StartService();
    SetCallbackTimeout(0);
    SetBufferSize(16 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t size = 2 * 1024 * 1024;
        const std::string path = MakeFile(std::string(c.name) + ".bin", size);
        // A new asset for each case keeps the state that one case leaves behind out of the check
        // of the next.
        const std::string id = NewAsset();
        // The sink lives as long as the test, so the notifications of the previous case are
        // dropped first.
        sink.percents.clear();
        // The answer is S_OK throughout, so the E_FAIL expected below can come only from the
        // changed size and not from a cancel. One case cuts the 2097152 bytes to 100000, the other
        // appends 10 bytes; too many bytes count as a failure just like too few.
        sink.answer = [&](std::size_t n) {
            if (n == 1) c.change(path);
            return S_OK;
        };
        QueueUploadHeaders(Md5Hex(Pattern(0, size)), c.name);
        port::ComPtr<port::XmlDocument> reply;
        EXPECT_EQ(Upload(File(), UploadUrl(id), path, &reply, 0, "", kVideoFlags), E_FAIL) << AllLog();
        EXPECT_FALSE(reply);
        EXPECT_NE(SettledState(id), "complete");
    }
}

TEST_F(ServiceUploadTest, AnErrorReplyFailsAndIsShownWhenReporting) {
    struct Case {
        const char* name;
        const char* fault;
        std::uint32_t flags;
        bool viewer;
        // The expected numbers of viewer calls and message boxes. At most one of them is 1, since
        // an error reply is shown in one place or not at all: an HTML page goes to the viewer if
        // there is one, other replies go to a box, and without kUploadReport nothing is shown.
        std::size_t pages, boxes;
    };
    const Case cases[] = {
        {"html page in the viewer", "upload:status=500&body=html", kVideoFlags, true, 1, 0},
        {"html page without a viewer", "upload:status=500&body=html", kVideoFlags, false, 0, 1},
        {"plain text as the refusal", "upload:status=500&body=text", kVideoFlags, true, 0, 1},
        {"not reporting", "upload:status=500&body=html", kVideoFlags & ~kUploadReport, true, 0, 0},
        {"rejected rsp with 403", "upload:status=403", kVideoFlags, true, 0, 1},
    };
    kxtest::ScopedLanguageLibrary english("en");
    const std::uint64_t size = 50000;
    const std::string path = MakeFile("clip.bin", size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartService({c.fault});
        port::ScriptedMessageBoxBackend boxes;
        // Declared after the backend it installs, so it is destroyed first and the backend is
        // never in use after its end.
        port::ScopedMessageBoxBackend scoped(boxes);
        std::vector<std::string> pages;
        KxHtmlReplyViewer previous = SetHtmlReplyViewer(
            c.viewer ? KxHtmlReplyViewer([&](const std::string& html, int w, int h) {
                pages.push_back(html);
                EXPECT_EQ(w, 600);
                EXPECT_EQ(h, 600);
            })
                     : KxHtmlReplyViewer());
        QueueUploadHeaders(Md5Hex(Pattern(0, size)), "clip");
        port::ComPtr<port::XmlDocument> reply;
        EXPECT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", c.flags), E_FAIL);
        // The viewer lambda refers to the local pages vector, so the previous viewer is put back
        // before the assertions below, which may leave the function early.
        SetHtmlReplyViewer(previous);
        EXPECT_FALSE(reply);
        // Fatal on a mismatch, because pages[0] is read next.
        ASSERT_EQ(pages.size(), c.pages);
        if (c.pages != 0) {
            EXPECT_NE(pages[0].find("<html>"), std::string::npos) << pages[0];
        }
        ASSERT_EQ(boxes.Boxes().size(), c.boxes);
        EXPECT_TRUE(Logged("CKxHttpFile::Upload: ")) << AllLog();
        EXPECT_NE(SettledState(asset), "complete");
        // Each round starts a service with its own fault option, so this one is stopped before the
        // next begins.
        server->Stop();
    }
}

TEST_F(ServiceUploadTest, UploadFileHandsOverTheErrorReply) {
    StartService({"upload:status=500&body=text"});
    const std::string path = MakeFile("clip.bin", 1000);
    QueueUploadHeaders(Md5Hex(Pattern(0, 1000)), "clip");
    std::string reply;
    // Unlike Upload, this call gives back the reply as text, and fills it even though the result
    // is E_FAIL. Without kUploadReport the caller is the one who has to show it.
    EXPECT_EQ(UploadFile(File(), UploadUrl(asset), path, &reply, 0, "", kUploadPut), E_FAIL);
    EXPECT_FALSE(reply.empty());
    EXPECT_NE(reply.find("500"), std::string::npos) << reply;
}

TEST_F(ServiceUploadTest, ADroppedConnectionEndsWithTheInternetError) {
    StartService({"upload:close-request=200000"});
    // The body of 8388608 bytes is about 42 times the 200000 in the fault option, so the
    // connection goes away with most of the file still to send.
    const std::uint64_t size = 8 * 1024 * 1024;
    const std::string path = MakeFile("drop.bin", size);
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "drop");
    port::ComPtr<port::XmlDocument> reply;
    const HRESULT hr = Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags);
    // A lost connection may surface as aborted or as reset, so either code passes; a plain E_FAIL
    // does not.
    EXPECT_TRUE(hr == HResultFromInetError(port::ERROR_INTERNET_CONNECTION_ABORTED) ||
                hr == HResultFromInetError(port::ERROR_INTERNET_CONNECTION_RESET))
        << port::HResultName(hr) << "\n"
        << AllLog();
    EXPECT_FALSE(reply);
    EXPECT_NE(SettledState(asset), "complete");
}

TEST_F(ServiceUploadTest, ARedirectRepeatsTheUploadAtTheNewLocation) {
    // With times=1 only the first request is redirected. The single Upload call has to send the
    // whole body again by itself, which the finished asset record then confirms.
    StartService({"upload:redirect=302&times=1"});
    const std::uint64_t size = 200000;
    const std::string path = MakeFile("moved.bin", size);
    QueueUploadHeaders(Md5Hex(Pattern(0, size)), "moved");
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), UploadUrl(asset), path, &reply, 0, "", kVideoFlags), S_OK) << AllLog();
    EXPECT_EQ(ReplyResult(reply), "thanks!");
    EXPECT_EQ(AssetRecord(asset).value("state", ""), "complete");
}

}  // namespace
