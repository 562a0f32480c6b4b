/*
 * Sends request bodies to loopback servers in two ways: as one string given to Send, or pushed
 * through BeginUpload, Write and EndUpload. A push announces its total first and has to deliver
 * exactly that many bytes before the reply is read. The main difference is repetition: an
 * in-memory body can go out again for an authentication round, a pushed one cannot, so its
 * redirect is handed back and its authentication round becomes an error. Whole uploads are checked
 * by comparing the length and hash that /sink reports with the same values computed locally.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InetTestSupport.h"
#include "support/LoopbackRawServer.h"
#include "support/LoopbackServer.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

class InetUploadTest : public ::testing::Test {
protected:
    kxtest::ProxyEnvironment noProxy_;
    kxtest::LoopbackServer server_;
    InetSession session_{"calyra-test/1.0", FastOptions()};

    // Opens the request without sending it, so the test can choose between Send and a push. The
    // credentials belong to the connection and not to the request.
    std::unique_ptr<InetRequest> Open(const char* verb, const std::string& path,
                                      const char* version = "HTTP/1.0",
                                      const std::string& user = {}, const std::string& password = {}) {
        auto connection = session_.GetHttpConnection(
            "127.0.0.1", static_cast<std::uint16_t>(server_.Port()), user, password);
        return connection->OpenRequest(verb, path, INTERNET_FLAG_EXISTING_CONNECT, version);
    }
};

// Pushes `total` pattern bytes in blocks of `block` bytes and returns what the
// sink reports ("<length> <hash>").
std::string PushPattern(InetRequest& request, std::uint64_t total, std::size_t block) {
    request.BeginUpload(total);
    std::string buffer(block, '\0');
    for (std::uint64_t done = 0; done < total;) {
        // The last block may be shorter: 3145745 bytes in blocks of 32768 make 96 full blocks and
        // one of 17. The minimum is taken in 64 bits before narrowing, so a large total is not cut
        // off.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, total - done));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = kxtest::PatternByte(done + i);
        request.Write(buffer.data(), n);
        done += n;
    }
    request.EndUpload();
    return ReadAll(request);
}

std::string ExpectedSink(std::uint64_t total) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint64_t i = 0; i < total; ++i) {
        const char c = kxtest::PatternByte(i);
        // Feeding the previous hash back in makes hashing byte by byte give the same value as
        // hashing the whole body at once, so no copy of the body is needed.
        hash = kxtest::Fnv1a64(&c, 1, hash);
    }
    return std::to_string(total) + " " + kxtest::HexU64(hash);
}

TEST_F(InetUploadTest, PushedBodiesArriveWhole) {
    struct Row {
        const char* verb;
        std::uint64_t total;
        std::size_t block;
        const char* version;
    };
    const std::vector<Row> rows = {
        {"PUT", 3 * 1024 * 1024 + 17, 32768, "HTTP/1.0"},  // a few MB, odd tail
        {"POST", 5 * 1024 * 1024, 1000000, "HTTP/1.1"},    // blocks bigger than libcurl's buffer
        {"PUT", 1, 1, "HTTP/1.1"},
        {"PUT", 70000, 7, "HTTP/1.0"},                     // tiny blocks
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.verb) + " " + std::to_string(row.total) + "/" + std::to_string(row.block));
        auto request = Open(row.verb, "/sink", row.version);
        request->AddRequestHeaders("Content-Length: " + std::to_string(row.total) + "\r\n",
                                   HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        EXPECT_EQ(PushPattern(*request, row.total, row.block), ExpectedSink(row.total));
        EXPECT_EQ(request->StatusCode(), 200u);
        // The count covers the body alone; the request head is not part of it.
        EXPECT_EQ(request->BytesSent(), row.total);
        const kxtest::LoopbackRecord seen = server_.LastRequest();
        EXPECT_EQ(seen.method, row.verb);
        EXPECT_EQ(seen.Header("Content-Length"), std::to_string(row.total));
        // The length is known twice, from the header added above and from BeginUpload, but may go
        // out only once.
        EXPECT_EQ(seen.headers.count("Content-Length"), 1u);
        // libcurl can add "Expect: 100-continue" to larger HTTP/1.1 uploads and then waits for the
        // server's go-ahead before sending the body.
        EXPECT_FALSE(seen.HasHeader("Expect"));
    }
}

TEST_F(InetUploadTest, LengthMismatchIsRefusedNotHung) {
    {
        auto request = Open("PUT", "/sink");
        request->BeginUpload(10);
        // 12 bytes against the 10 announced: the Write that goes over the total is the call that
        // fails.
        EXPECT_EQ(ErrorOf([&] { request->Write("0123456789AB", 12); }), ERROR_INTERNET_INVALID_OPERATION);
    }
    {
        auto request = Open("PUT", "/sink");
        request->BeginUpload(10);
        request->Write("01234", 5);
        EXPECT_EQ(ErrorOf([&] { request->EndUpload(); }), ERROR_INTERNET_INVALID_OPERATION);
        // After 5 of 10 bytes the server would still be waiting for the rest, so reading has to
        // fail as well and must not wait for a reply.
        EXPECT_NE(ErrorOf([&] { request->Read(nullptr, 0); }), 0u);
    }
    {
        auto request = Open("PUT", "/sink");
        // Without BeginUpload the error is about the state of the request, not about the number of
        // bytes.
        EXPECT_EQ(ErrorOf([&] { request->Write("x", 1); }), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        EXPECT_EQ(ErrorOf([&] { request->EndUpload(); }), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
}

TEST_F(InetUploadTest, PushUploadHandsRedirectsBack) {
    // A pushed body cannot be sent twice: the 302 comes back with its Location.
    auto request = Open("PUT", "/redirect/302?to=/sink", "HTTP/1.0");
    request->BeginUpload(4);
    request->Write("abcd", 4);
    request->EndUpload();
    EXPECT_EQ(request->StatusCode(), 302u);
    std::string location;
    ASSERT_TRUE(request->QueryHeader("Location", location));
    EXPECT_EQ(location, "/sink");
}

TEST_F(InetUploadTest, EarlyAnswerEndsTheUploadWithThatStatus) {
    // The server answers 413 after the request head and never reads the body:
    // the remaining writes return at once and the caller gets the 413.
    kxtest::LoopbackRawServer raw(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\n\r\nbig!",
        kxtest::LoopbackRawServer::After::kHang);
    auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(raw.Port()));
    auto request = connection->OpenRequest("PUT", "/upload", 0, "HTTP/1.1");
    // 64 MiB is meant to be far more than the socket buffers take, so the upload cannot be
    // finished before the answer is noticed. It is exactly 1024 blocks of 65536, so the loop hands
    // over the announced total.
    const std::uint64_t total = 64 * 1024 * 1024;
    request->BeginUpload(total);
    std::string block(65536, 'q');
    for (std::uint64_t done = 0; done < total; done += block.size()) request->Write(block.data(), block.size());
    request->EndUpload();
    EXPECT_EQ(request->StatusCode(), 413u);
    // BytesSent counts what went out, not what was passed to Write, which was the full total.
    EXPECT_LT(request->BytesSent(), total);
    // The peer keeps the connection open, so it is the Content-Length of 4 that ends this body.
    EXPECT_EQ(ReadAll(*request), "big!");
}

TEST_F(InetUploadTest, AuthenticationRoundNeedingThePushedBodyAgainIsAnError) {
    // The server asks for credentials after the body went out; libcurl would
    // have to send it again, which a pushed body cannot do.
    auto request = Open("PUT", "/auth", "HTTP/1.1", "user", "pass");
    request->BeginUpload(6);
    // Both calls share one ErrorOf because the server's 401 may be noticed during the Write or not
    // before EndUpload.
    const std::uint32_t error = ErrorOf([&] {
        request->Write("abcdef", 6);
        request->EndUpload();
    });
    EXPECT_EQ(error, ERROR_INTERNET_FORCE_RETRY);
}

TEST_F(InetUploadTest, InMemoryBodyIsSentAgainForAuthentication) {
    auto request = Open("POST", "/auth", "HTTP/1.1", "user", "pass");
    request->Send({}, "body");
    EXPECT_EQ(request->StatusCode(), 200u);
    EXPECT_EQ(ReadAll(*request), "welcome");
    // Wrong credentials: one round only, then the 401 is the answer.
    auto wrong = Open("POST", "/auth", "HTTP/1.1", "user", "wrong");
    wrong->Send({}, "body");
    EXPECT_EQ(wrong->StatusCode(), 401u);
    EXPECT_EQ(ReadAll(*wrong), "who are you");
}

}  // namespace
