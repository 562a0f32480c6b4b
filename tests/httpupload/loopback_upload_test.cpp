// Uploads to loopback servers: the exact bytes of a multipart body, a body
// parsed as a form, progress throttling, files that cannot be sent, and
// servers that stall.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "UploadFixture.h"
#include "port/inet/InetError.h"
#include "nuf/KxOffline.h"
#include "port/text/Text.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "CaptureServer.h"
#include "support/LoopbackRawServer.h"

namespace {

using uploadtest::Pattern;
using uploadtest::ReplyResult;

const char kXmlReply[] = "<?xml version=\"1.0\"?><rsp stat=\"ok\"><result>stored</result></rsp>";

std::string StoredReply() { return uploadtest::CaptureServer::Reply(201, "text/xml", kXmlReply); }

// The empty line between head and content belongs to neither, and the CR LF before the next
// delimiter is not part of content.
struct FormPart {
    std::string head;
    std::string content;
};

// The parts of a multipart/form-data body with this boundary, read the way a
// form parser reads them: the first delimiter, parts separated by CR LF and
// the delimiter, the close delimiter last. Empty when the body does not have
// that frame.
std::vector<FormPart> FormParts(const std::string& body, const std::string& boundary) {
    const std::string first = "--" + boundary + "\r\n";
    const std::string between = "\r\n--" + boundary + "\r\n";
    const std::string last = "\r\n--" + boundary + "--";
    // The size test comes before the compare so that the subtraction cannot wrap, and it keeps the
    // two delimiters from sharing a CR LF. With boundary "r" they take 5 and 7 bytes, so a body
    // under 12 bytes is refused.
    if (body.rfind(first, 0) != 0 || body.size() < first.size() + last.size() ||
        body.compare(body.size() - last.size(), last.size(), last) != 0)
        return {};
    const std::string inner = body.substr(first.size(), body.size() - first.size() - last.size());
    std::vector<FormPart> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = inner.find(between, start);
        const std::string piece = inner.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t split = piece.find("\r\n\r\n");
        // One part without an empty line after its headers makes the whole body count as
        // malformed, so callers never see a partial list.
        if (split == std::string::npos) return {};
        parts.push_back({piece.substr(0, split), piece.substr(split + 4)});
        if (end == std::string::npos) break;
        start = end + between.size();
    }
    return parts;
}

// Routes of the loopback server used here:
//   /slow  the body read in small pieces with a pause every 64 KiB
void SlowRoute(httplib::Server& s) {
    s.Put("/slow", [](const httplib::Request&, httplib::Response& rs, const httplib::ContentReader& reader) {
        std::size_t length = 0, paused = 0;
        reader([&](const char*, std::size_t size) {
            length += size;
            // Pieces can have any size, so the pause depends on the bytes since the last one: with
            // 16 KiB pieces it comes at 64, 128 and 192 KiB.
            if (length - paused >= 64 * 1024) {
                paused = length;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        });
        rs.set_content(std::to_string(length), "text/plain");
    });
}

class LoopbackUploadTest : public uploadtest::UploadFixture {};

TEST_F(LoopbackUploadTest, AMultipartBodyIsExactlyHeadFileAndClosingBoundary) {
    uploadtest::CaptureServer capture({StoredReply()});
    File().ResetTransfer();
    // Set after ResetTransfer and fixed, so that the expected body can be written out byte for
    // byte.
    File().Boundary = "B0undary42";
    const std::string path = MakeFile("clip.bin", 100);
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), capture.Url("/raw"), path, &reply, 1, "multipart/form-data", 0), S_OK) << AllLog();
    EXPECT_EQ(ReplyResult(reply), "stored");

    const std::string expected =
        "--B0undary42\r\n"
        "Content-Disposition: form-data; name=\"userfile\"; filename=\"clip.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n" +
        Pattern(0, 100) + "\r\n--B0undary42--";
    const std::vector<uploadtest::CapturedRequest> requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, expected);
    // Flags of 0 give a POST; the tests that pass kUploadPut get a PUT. Searching backwards from
    // position 0 compares the start of the head only.
    EXPECT_EQ(requests[0].head.rfind("POST /raw HTTP/1.0\r\n", 0), 0u) << requests[0].head;
    // The declared length covers the whole frame, part headers and closing boundary included, not
    // just the 100 bytes of the file.
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(requests[0].Header("Content-Type"), "multipart/form-data; boundary=B0undary42");
}

TEST_F(LoopbackUploadTest, ARawBodyIsTheFileAndItsLengthTheFileSize) {
    uploadtest::CaptureServer capture({StoredReply()});
    File().ResetTransfer();
    File().AddRequestHeader("X-Kx-Extra: 7");
    // Not a multiple of the 64 KiB buffer set by the fixture: 15 * 65536 is 983040, which leaves
    // 16963 bytes for a last, partial block.
    const std::uint64_t size = 1000003;
    const std::string path = MakeFile("raw.bin", size);
    std::string reply;
    ASSERT_EQ(UploadFile(File(), capture.Url("/raw"), path, &reply, 0, "video/mp4", kUploadPut), S_OK);
    EXPECT_EQ(reply, kXmlReply);
    const std::vector<uploadtest::CapturedRequest> requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of binary data.
    EXPECT_TRUE(requests[0].body == Pattern(0, size)) << "the body is not the file";
    EXPECT_EQ(requests[0].head.rfind("PUT /raw HTTP/1.0\r\n", 0), 0u) << requests[0].head;
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(size));
    EXPECT_EQ(requests[0].Header("X-Kx-Extra"), "7");
    // The call passes video/mp4, yet no such header is expected. Header also returns an empty
    // string for a header that is absent.
    EXPECT_EQ(requests[0].Header("Content-Type"), "") << "a raw upload names no content type";
}

TEST_F(LoopbackUploadTest, CallerFormPartsAroundTheFileArriveAsAForm) {
    uploadtest::CaptureServer capture({StoredReply()});
    CKxHttpFile& file = File();
    file.ResetTransfer();
    file.Boundary = "frm-7";
    AppendBodyPrefix(file, "Content-Disposition: form-data; name=\"title\"\r\n\r\nHoliday", true);
    AppendBodyPrefix(file, "Content-Disposition: form-data; name=\"userfile\"; filename=\"own.bin\"\r\n", true);
    // With false the text joins the part opened by the call before it, so both lines end up in one
    // head. It ends in a single CR LF; the empty line before the file's bytes has to come from the
    // upload.
    AppendBodyPrefix(file, "Content-Type: application/octet-stream\r\n", false);
    AppendBodySuffix(file, "Content-Disposition: form-data; name=\"note\"\r\n\r\nfine", true);
    AppendBodyPrefix(file, "", true);  // ignored
    AppendBodySuffix(file, "", true);  // ignored
    const std::string path = MakeFile("clip.bin", 5000);
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(file, capture.Url("/form"), path, &reply, 1, "multipart/form-data", 0), S_OK) << AllLog();
    ASSERT_EQ(capture.Requests().size(), 1u);
    // Copied, because Requests returns a temporary vector and a reference into it would dangle
    // after this statement.
    const uploadtest::CapturedRequest request = capture.Requests()[0];
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
    // The server cuts the body at Content-Length, so finding the closing delimiter at its very end
    // also shows that the declared length was not too small.
    const std::vector<FormPart> parts = FormParts(request.body, "frm-7");
    ASSERT_EQ(parts.size(), 3u) << request.body.substr(0, 300);
    EXPECT_EQ(parts[0].head, "Content-Disposition: form-data; name=\"title\"");
    EXPECT_EQ(parts[0].content, "Holiday");
    // The caller's own file part replaces the generated one: the name is own.bin although the file
    // on disk is clip.bin.
    EXPECT_EQ(parts[1].head,
              "Content-Disposition: form-data; name=\"userfile\"; filename=\"own.bin\"\r\n"
              "Content-Type: application/octet-stream");
    EXPECT_TRUE(parts[1].content == Pattern(0, 5000));
    EXPECT_EQ(parts[2].head, "Content-Disposition: form-data; name=\"note\"");
    EXPECT_EQ(parts[2].content, "fine");
}

TEST_F(LoopbackUploadTest, AResumedMultipartUploadCarriesTheRestOfTheFile) {
    uploadtest::CaptureServer capture({StoredReply()});
    File().ResetTransfer();
    File().Boundary = "r";
    // Takes effect together with kUploadResume. Of 5000 bytes, 4000 are skipped and 1000 sent,
    // still inside a complete form part with the file's name.
    File().ResumeOffset = 4000;
    const std::string path = MakeFile("clip.bin", 5000);
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), capture.Url("/form"), path, &reply, 1, "multipart/form-data", kUploadResume), S_OK);
    ASSERT_EQ(capture.Requests().size(), 1u);
    const std::vector<FormPart> parts = FormParts(capture.Requests()[0].body, "r");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_NE(parts[0].head.find("filename=\"clip.bin\""), std::string::npos);
    EXPECT_TRUE(parts[0].content == Pattern(4000, 1000));
}

TEST_F(LoopbackUploadTest, ANonAsciiFileNameIsPassedThroughTheAnsiCodePageInTheHead) {
    struct Case {
        const char* codePage;
        const char* expectedName;
    };
    // In the second case C3 B6 is read as the two characters U+00C3 and U+00B6, which become C3 83
    // and C2 B6 in UTF-8. Likewise C3 9F turns into U+00C3 and U+0178, giving C3 83 and C5 B8.
    const Case cases[] = {
        {"", "Gr\xC3\xB6\xC3\x9F" "e.bin"},  // UTF-8: the name as it is
        // windows-1252: each UTF-8 byte of the name read as one character
        {"windows-1252", "Gr\xC3\x83\xC2\xB6\xC3\x83\xC5\xB8" "e.bin"},
    };
    uploadtest::CaptureServer capture({StoredReply()});
    // The literal is split before "e.bin" because e is a hex digit and would otherwise be read as
    // part of the \x9F escape.
    const std::string path = MakeFile("Gr\xC3\xB6\xC3\x9F" "e.bin", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        ASSERT_TRUE(port::SetAnsiCodePage(c.codePage));
        File().ResetTransfer();
        port::ComPtr<port::XmlDocument> reply;
        const HRESULT hr = Upload(File(), capture.Url("/raw"), path, &reply, 1, "multipart/form-data", 0);
        // Restored before the assertion, since a failing ASSERT leaves the test at once and the
        // code page would stay set for the tests that follow.
        port::SetAnsiCodePage("");
        ASSERT_EQ(hr, S_OK);
        // The server collects the requests of both cases, so the last one belongs to this case.
        const std::string body = capture.Requests().back().body;
        EXPECT_NE(body.find(std::string("filename=\"") + c.expectedName + "\"\r\n"), std::string::npos) << body;
    }
}

TEST_F(LoopbackUploadTest, ARedirectRepeatsTheMultipartUploadWithOneClosingBoundary) {
    // The first connection gets the redirect and the second the stored reply, so success depends
    // on the client following Location with a new request.
    uploadtest::CaptureServer capture(
        {uploadtest::CaptureServer::Reply(302, "text/plain", "moved", "Location: /there\r\n"), StoredReply()});
    File().ResetTransfer();
    File().Boundary = "XyZ";
    const std::string path = MakeFile("clip.bin", 300);
    port::ComPtr<port::XmlDocument> reply;
    ASSERT_EQ(Upload(File(), capture.Url("/here"), path, &reply, 1, "multipart/form-data", 0), S_OK) << AllLog();
    EXPECT_EQ(ReplyResult(reply), "stored");
    const std::vector<uploadtest::CapturedRequest> requests = capture.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].head.rfind("POST /there ", 0), 0u) << requests[1].head;
    EXPECT_EQ(requests[1].body, requests[0].body) << "the repeat sends the same body";
    const std::vector<FormPart> parts = FormParts(requests[1].body, "XyZ");
    ASSERT_EQ(parts.size(), 1u);
    // A closing boundary appended a second time would still parse as one part, but the extra
    // delimiter would be left in its content and fail this comparison.
    EXPECT_TRUE(parts[0].content == Pattern(0, 300));
}

TEST_F(LoopbackUploadTest, RedirectsWithoutEndFailInsteadOfRepeatingForEver) {
    kxtest::LoopbackServer loopback;
    const std::string path = MakeFile("clip.bin", 300);
    std::string reply;
    EXPECT_EQ(UploadFile(File(), loopback.Url("/loop"), path, &reply, 0, "", kUploadPut), E_FAIL);
    // The first request is not a repeat, hence the one added to the limit.
    EXPECT_EQ(loopback.Requests().size(), static_cast<std::size_t>(kMaxRequestRepeats) + 1);
}

TEST_F(LoopbackUploadTest, ProgressIsThrottledByTheCallbackIntervalAndEndsAtOneHundred) {
    struct Case {
        const char* name;
        std::int32_t intervalMs;
        const char* route;
        std::size_t minimum, maximum;
    };
    // 4 MiB in 64 KiB blocks makes 64 blocks, the upper bound without an interval. The slow route
    // sleeps 10 ms per 64 KiB, about 640 ms in all, so an interval of 100 ms leaves room for
    // roughly six notifications; the bounds of 2 and 20 allow for uneven timing. An interval of 60
    // s outlasts the transfer and leaves only the final one.
    const Case cases[] = {
        {"no interval: most blocks", 0, "/slow", 10, 64},
        {"long interval: only 100 %", 60000, "/sink", 1, 1},
        {"slow server, 100 ms apart", 100, "/slow", 2, 20},
    };
    kxtest::LoopbackServer loopback(SlowRoute);
    const std::uint64_t size = 4 * 1024 * 1024;
    const std::string path = MakeFile("progress.bin", size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCallbackTimeout(c.intervalMs);
        File().ResetTransfer();
        // The sink lives as long as the fixture, so percentages left from the case before would
        // break the counts and the sorted order checked below.
        sink.percents.clear();
        sink.totals.clear();
        sink.times.clear();
        std::string reply;
        ASSERT_EQ(UploadFile(File(), loopback.Url(c.route), path, &reply, 0, "", kUploadPut), S_OK) << AllLog();
        EXPECT_GE(sink.percents.size(), c.minimum);
        EXPECT_LE(sink.percents.size(), c.maximum);
        ASSERT_FALSE(sink.percents.empty());
        EXPECT_EQ(sink.percents.back(), 100);
        // The end is reported once, even when the last block and the completion of the upload
        // coincide.
        EXPECT_EQ(std::count(sink.percents.begin(), sink.percents.end(), 100), 1);
        EXPECT_TRUE(std::is_sorted(sink.percents.begin(), sink.percents.end()));
        // One block of 64 is already about 1.6 percent, so no notification has a reason to say 0.
        EXPECT_EQ(std::count(sink.percents.begin(), sink.percents.end(), 0), 0);
        EXPECT_EQ(std::count(sink.totals.begin(), sink.totals.end(), 100), static_cast<long>(sink.totals.size()));
        // Every notification but the last waits out the interval.
        for (std::size_t i = 1; i + 1 < sink.times.size(); ++i)
            EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(sink.times[i] - sink.times[i - 1])
                          .count(),
                      c.intervalMs);
    }
}

TEST_F(LoopbackUploadTest, NothingIsSentForAFileThatCannotBeUploaded) {
    struct Case {
        const char* name;
        std::string path;
        std::int64_t resumeOffset;
    };
    // Ten bytes, so the offsets 10, 11 and -1 below stand for just at the end, one past it and
    // before the start.
    const std::string small = MakeFile("small.bin", 10);
    const Case cases[] = {
        {"empty path", "", 0},
        {"missing file", home.Sub("missing.bin"), 0},
        {"a folder", home.Path(), 0},
        {"empty file", MakeFile("empty.bin", 0), 0},
        {"resume at the end", small, 10},
        {"resume past the end", small, 11},
        {"negative resume offset", small, -1},
    };
    // Shared by all cases: its list has to stay empty throughout, so a request that slips out
    // fails the case that sent it.
    uploadtest::CaptureServer capture({StoredReply()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File().ResetTransfer();
        File().ResumeOffset = c.resumeOffset;
        port::ComPtr<port::XmlDocument> reply;
        // kUploadResume is passed in each case so that ResumeOffset is taken into account; where
        // it is 0, the path alone has to cause the failure.
        EXPECT_EQ(Upload(File(), capture.Url("/raw"), c.path, &reply, 0, "", kUploadPut | kUploadResume), E_FAIL);
        EXPECT_FALSE(reply);
        EXPECT_TRUE(capture.Requests().empty());
        EXPECT_TRUE(sink.percents.empty());
    }
    port::ComPtr<port::XmlDocument> reply;
    // The file is fine here; the missing place for the reply document is enough to refuse the
    // upload before anything is sent.
    EXPECT_EQ(Upload(File(), capture.Url("/raw"), small, nullptr, 0, "", 0), E_FAIL);
    EXPECT_TRUE(capture.Requests().empty());
    EXPECT_EQ(Upload(File(), "ftp://127.0.0.1/x", small, &reply, 0, "", 0), E_FAIL);
    EXPECT_EQ(Upload(File(), "not a url", small, &reply, 0, "", 0), E_FAIL);
}

TEST_F(LoopbackUploadTest, AReplyThatIsNotXmlGivesNoDocument) {
    kxtest::LoopbackServer loopback;
    const std::string path = MakeFile("clip.bin", 300);
    port::ComPtr<port::XmlDocument> reply;
    // The progress test gets S_OK from UploadFile on this same route, so the failure here comes
    // from turning the reply into a document, not from the transfer.
    EXPECT_EQ(Upload(File(), loopback.Url("/sink"), path, &reply, 0, "", kUploadPut), E_FAIL);
    EXPECT_FALSE(reply);
    EXPECT_TRUE(Logged("CKxHttpFile::Upload: ")) << AllLog();
}

TEST_F(LoopbackUploadTest, AServerThatStopsAnsweringEndsWithTheTimeOut) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint32_t flags;
        HRESULT expected;
    };
    const HRESULT kTimeout = HResultFromInetError(port::ERROR_INTERNET_TIMEOUT);
    // The size decides where the upload stalls. 20000 bytes can be handed over completely, so the
    // wait is for the answer; 64 MiB is far more than sockets normally buffer, so sending itself
    // gets stuck. kUploadTimeoutCountsAsSent changes the result to S_FALSE only in the first
    // situation.
    const Case cases[] = {
        {"body taken, no answer", 20000, kUploadPut, kTimeout},
        {"body taken, no answer, counts as sent", 20000, kUploadPut | kUploadTimeoutCountsAsSent, S_FALSE},
        {"body not taken", 64 * 1024 * 1024, kUploadPut, kTimeout},
        {"body not taken, not counted as sent", 64 * 1024 * 1024, kUploadPut | kUploadTimeoutCountsAsSent,
         kTimeout},
    };
    SetTimeoutReceive(300);
    SetBufferSize(256 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that a connection left hanging cannot influence the next
        // one.
        kxtest::LoopbackRawServer stalled("", kxtest::LoopbackRawServer::After::kHang);
        const std::string path = MakeFile("stall.bin", c.size);
        port::ComPtr<port::XmlDocument> reply;
        HRESULT hr = S_OK;
        const long long ms = kxtest::MillisecondsOf(
            [&] { hr = Upload(File(), stalled.Url("/upload"), path, &reply, 0, "", c.flags); });
        EXPECT_EQ(hr, c.expected) << port::HResultName(hr);
        // S_FALSE counts the body as sent but brings no reply, so there is no document in that
        // case either.
        EXPECT_FALSE(reply);
        // The lower bound is the receive time-out set above, which shows that the upload really
        // waited; the upper one is generous and only catches a hang.
        EXPECT_GE(ms, 300);
        EXPECT_LT(ms, 10000);
    }
}

bool NeverReachable(const std::string&) { return false; }

class OfflineUploadTest : public uploadtest::UploadFixture {
protected:
    // The reachability test is set through a free function and outlives the fixture object.
    // Clearing it in the destructor also covers a test that ends early.
    ~OfflineUploadTest() override { SetReachabilityTest(nullptr); }
    // Declared before scopedBoxes, which refers to it: members are destroyed in reverse order, so
    // the backend outlives its registration.
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes{boxes};
};

TEST_F(OfflineUploadTest, AnUnreachableServerIsNotContactedWhenConnectivityIsChecked) {
    uploadtest::CaptureServer capture({StoredReply()});
    const std::string path = MakeFile("clip.bin", 100);
    SetReachabilityTest(NeverReachable);
    port::ComPtr<port::XmlDocument> reply;
    // The reachability test answers false for any address, so this fails although the capture
    // server is listening.
    EXPECT_EQ(Upload(File(), capture.Url("/raw"), path, &reply, 0, "", kUploadCheckConnectivity | kUploadPut),
              KX_E_TRANSPORT);
    EXPECT_FALSE(reply);
    EXPECT_TRUE(capture.Requests().empty());
    // Without the check the upload goes out.
    EXPECT_EQ(Upload(File(), capture.Url("/raw"), path, &reply, 0, "", kUploadPut), S_OK);
    // Exactly one request, with the reachability test still answering false: the refused upload
    // added nothing, and without kUploadCheckConnectivity the answer does not hold the upload
    // back.
    EXPECT_EQ(capture.Requests().size(), 1u);
}

}  // namespace
