/*
 * Drives sessions, connections and requests over loopback and compares status codes, bodies and
 * error codes. Well-formed replies come from the fixture's server, whose request log shows what
 * really arrived; broken or silent peers are played by raw servers given a fixed reply and a way
 * to end. The usual path is session, connection, OpenRequest, Send, then reading, and ErrorOf
 * turns a failing step into a code, with 0 for success. Which step fails matters as much as the
 * code: once the reply head has arrived, Send succeeds and trouble shows up while reading. Tests
 * about waiting also bound the elapsed time, so a hang counts as a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "InetTestSupport.h"
#include "support/LoopbackRawServer.h"
#include "support/LoopbackServer.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock does not jump when the system time is changed, so the time limits in the tests
// hold. The cast cuts off fractions: 349.9 ms counts as 349.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Member order matters here: noProxy_ is in place before session_ is built, and session_ is
// destroyed before the server it talks to. GoogleTest builds a new fixture for each test, so the
// request log starts empty.
class InetTransferTest : public ::testing::Test {
protected:
    kxtest::ProxyEnvironment noProxy_;
    kxtest::LoopbackServer server_;
    InetSession session_{"calyra-test/1.0", FastOptions()};

    // Returns after Send, so the status and headers can be queried at once. Send is not wrapped in
    // ErrorOf, so this suits tests that expect it to succeed. The local connection handle is gone
    // when the caller reads, so the request has to work without it.
    std::unique_ptr<InetRequest> Get(const std::string& path, std::uint32_t flags = 0) {
        auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
        auto request = connection->OpenRequest("GET", path, flags);
        request->Send();
        return request;
    }
};

TEST_F(InetTransferTest, RedirectsFollowedOrHandedBack) {
    // finalPath is the path of the last request the server logged, which tells a followed redirect
    // from one handed back: /chain/5 has to end at /chain/0, while a 302 that is not followed
    // leaves its own path there.
    struct Row {
        const char* name;
        std::string path;
        std::uint32_t flags;
        std::uint32_t status;
        std::string body;
        std::string finalPath;
    };
    const std::vector<Row> rows = {
        {"301 followed", "/redirect/301?to=/status/200", 0, 200, "status 200", "/status/200"},
        {"302 followed", "/redirect/302?to=/status/201", 0, 201, "status 201", "/status/201"},
        {"chain of 5", "/chain/5", 0, 200, "end of chain", "/chain/0"},
        {"302 not followed", "/redirect/302?to=/status/200", INTERNET_FLAG_NO_AUTO_REDIRECT, 302,
         "redirect", "/redirect/302?to=/status/200"},
        {"302 without Location", "/redirect/302", 0, 302, "redirect", "/redirect/302"},
        {"301 without Location", "/redirect/301", 0, 301, "redirect", "/redirect/301"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = Get(row.path, row.flags);
        EXPECT_EQ(request->StatusCode(), row.status);
        EXPECT_EQ(ReadAll(*request), row.body);
        EXPECT_EQ(server_.LastRequest().path, row.finalPath);
        std::string location;
        // Status 302 alone would not do as the condition: the row without a Location also ends
        // with 302, and its flags of 0 keep it out of this check.
        if (row.status == 302 && row.flags != 0) {
            ASSERT_TRUE(request->QueryHeader("Location", location));
            EXPECT_EQ(location, "/status/200");
        }
    }
}

TEST_F(InetTransferTest, EndlessRedirectsAreBounded) {
    const auto start = Clock::now();
    auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("GET", "/loop");
    // Running out of redirects is an error of Send; the last redirect is not handed back as a
    // reply, unlike the rows above that have no Location or forbid following.
    EXPECT_EQ(ErrorOf([&] { request->Send(); }), ERROR_HTTP_REDIRECT_FAILED);
    EXPECT_EQ(server_.Requests().size(), 11u);  // the first and ten redirects
    EXPECT_LT(MsSince(start), 3000);
}

TEST_F(InetTransferTest, InMemoryPostFollows307WithItsBody) {
    auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("POST", "/redirect/307?to=/echo");
    // A 307 obliges the client to repeat the same method and body. Send has the whole body in
    // memory and can send it twice; /echo returning the text shows that the second copy arrived.
    request->Send({}, "resent body");
    EXPECT_EQ(request->StatusCode(), 200u);
    EXPECT_EQ(ReadAll(*request), "resent body");
    EXPECT_EQ(server_.LastRequest().method, "POST");
}

TEST_F(InetTransferTest, ServerStallingMidReplyEndsWithTimeout) {
    InetSession session("calyra-test/1.0", FastOptions());
    ASSERT_TRUE(session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 400));
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("GET", "/stall/5000");
    request->Send();
    // The reply head arrives before the stall, so Send succeeds with status 200 and the timeout
    // has to come out of reading the body.
    EXPECT_EQ(request->StatusCode(), 200u);
    std::string got;
    const auto start = Clock::now();
    const std::uint32_t error = ErrorOf([&] { got = ReadAll(*request); });
    EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
    const long long elapsed = MsSince(start);
    // The timeout is 400 ms, but the clock starts after Send, when part of the wait may already
    // have passed; 350 leaves 50 ms for that. The lower bound proves that the error came from
    // waiting and not from a connection that broke early.
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 3000);
}

TEST_F(InetTransferTest, ServerSilentAfterRequestEndsWithTimeout) {
    // With an empty reply and the connection held open, Send waits for a reply head that does not
    // come, so here the timeout comes out of Send and not out of a read as in the test above.
    kxtest::LoopbackRawServer raw("", kxtest::LoopbackRawServer::After::kHang);
    InetSession session("calyra-test/1.0", FastOptions());
    session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(raw.Port()));
    auto request = connection->OpenRequest("GET", "/");
    const auto start = Clock::now();
    EXPECT_EQ(ErrorOf([&] { request->Send(); }), ERROR_INTERNET_TIMEOUT);
    EXPECT_LT(MsSince(start), 3000);
}

TEST_F(InetTransferTest, BrokenConnectionsGiveTheirErrorAtOnce) {
    // One of the two errors is set in each row. What decides is whether a complete reply head
    // arrived: if so, Send succeeds and the break shows up in reading; if not, Send itself fails.
    struct Row {
        const char* name;
        std::string reply;
        kxtest::LoopbackRawServer::After after;
        std::uint32_t sendError;  // from Send, 0 when Send succeeds
        std::uint32_t readError;  // then from reading the body
    };
    // The blank line completes the head, so Send succeeds. Of the 100000 body bytes announced only
    // 1000 follow, so the client can tell that the body is cut short.
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p');
    const std::vector<Row> rows = {
        {"closed mid-body", partial, kxtest::LoopbackRawServer::After::kClose, 0, ERROR_INTERNET_CONNECTION_ABORTED},
        {"reset mid-body", partial, kxtest::LoopbackRawServer::After::kReset, 0, ERROR_INTERNET_CONNECTION_RESET},
        {"closed without a reply", "", kxtest::LoopbackRawServer::After::kClose, ERROR_HTTP_INVALID_SERVER_RESPONSE, 0},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", kxtest::LoopbackRawServer::After::kClose,
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kxtest::LoopbackRawServer raw(row.reply, row.after);
        auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(raw.Port()));
        auto request = connection->OpenRequest("GET", "/");
        const auto start = Clock::now();
        EXPECT_EQ(ErrorOf([&] { request->Send(); }), row.sendError);
        // A request whose Send failed has no body to read, so readError is checked only for the
        // rows where Send succeeds.
        if (row.sendError == 0) {
            EXPECT_EQ(ErrorOf([&] { ReadAll(*request); }), row.readError);
        }
        EXPECT_LT(MsSince(start), 1500);
    }
    // The loopback server's own drop: announced 2000 bytes, sent 1000.
    auto request = Get("/drop/1000");
    EXPECT_EQ(ErrorOf([&] { ReadAll(*request); }), ERROR_INTERNET_CONNECTION_ABORTED);
}

// A peer that answers before it has read the request body and then drops the
// connection (a reset): a refusal whose body runs to the end of the
// connection is whole, anything else that ends with the reset is not.
TEST_F(InetTransferTest, AnswerBeforeTheBodyThenReset) {
    // The first two rows meet the conditions under which the reset is forgiven. Each later row
    // breaks one of them: the body has a length, it is chunked, the status is a success, or the
    // request had no body.
    struct Row {
        const char* name;
        const char* verb;
        std::string reply;
        std::uint32_t status;
        std::string body;        // read before the end or the error
        std::uint32_t readError;
    };
    // Without a Content-Length or chunked coding the body ends where the connection ends, so
    // nothing in the reply itself says whether "too large" is whole.
    const std::string refusal = "HTTP/1.0 413 Payload Too Large\r\nContent-Type: text/plain\r\n\r\ntoo large";
    const std::vector<Row> rows = {
        {"refusal of a POST, body to the end", "POST", refusal, 413, "too large", 0},
        {"refusal of a PUT, body to the end", "PUT", refusal, 413, "too large", 0},
        {"refusal with a length, cut short", "POST",
         "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 100\r\n\r\ntoo large", 413, "too large",
         ERROR_INTERNET_CONNECTION_RESET},
        {"refusal in chunks, cut short", "POST",
         "HTTP/1.1 413 Payload Too Large\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ntoo large\r\n", 413,
         "too large", ERROR_INTERNET_CONNECTION_RESET},
        {"success to the end of the connection", "POST", "HTTP/1.0 200 OK\r\n\r\nstored", 200, "stored",
         ERROR_INTERNET_CONNECTION_RESET},
        {"refusal of a GET, no body of ours unread", "GET", refusal, 413, "too large",
         ERROR_INTERNET_CONNECTION_RESET},
    };
    const std::string body(8192, 'b');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kxtest::LoopbackRawServer raw(row.reply, kxtest::LoopbackRawServer::After::kReset);
        auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(raw.Port()));
        auto request = connection->OpenRequest(row.verb, "/", 0, "HTTP/1.0");
        const bool withBody = std::string(row.verb) != "GET";
        ASSERT_EQ(ErrorOf([&] { request->Send({}, withBody ? body : std::string()); }), 0u);
        EXPECT_EQ(request->StatusCode(), row.status);
        // Read is called directly because received keeps what was appended before an error; the
        // result of ReadAll would be lost when it fails. The rows that end in a reset still have
        // to deliver their text first.
        std::string received, buffer(4096, '\0');
        const std::uint32_t error = ErrorOf([&] {
            while (std::size_t n = request->Read(buffer.data(), buffer.size())) received.append(buffer.data(), n);
        });
        EXPECT_EQ(error, row.readError) << InetErrorName(error);
        EXPECT_EQ(received, row.body);
    }
}

TEST_F(InetTransferTest, ConnectAndNameFailures) {
    InetSession session("calyra-test/1.0", FastOptions());
    // Retrying must not change the error the caller gets in the end when nothing accepts the
    // connection.
    session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 3);
    inettest::RefusingPort port;
    auto refused = session.GetHttpConnection("127.0.0.1", port.Port());
    auto request = refused->OpenRequest("GET", "/");
    EXPECT_EQ(ErrorOf([&] { request->Send(); }), ERROR_INTERNET_CANNOT_CONNECT);

    // A label longer than 63 characters cannot be put into a DNS query, so
    // the resolver refuses the name without sending anything off the machine.
    auto unknown = session.GetHttpConnection(std::string(64, 'a') + ".invalid", 80);
    auto named = unknown->OpenRequest("GET", "/");
    EXPECT_EQ(ErrorOf([&] { named->Send(); }), ERROR_INTERNET_NAME_NOT_RESOLVED);

    // Text that is no URL and a well-formed URL with a scheme the session does not serve have to
    // give different codes, both straight from OpenUrl.
    EXPECT_EQ(ErrorOf([&] { session.OpenUrl("not a url"); }), ERROR_INTERNET_INVALID_URL);
    EXPECT_EQ(ErrorOf([&] { session.OpenUrl("ftp://127.0.0.1/file"); }), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
}

TEST_F(InetTransferTest, BigReplyReadInBlocks) {
    // That is 20971523 bytes, or 640 blocks of 32768 and 3 bytes more, so the body does not end on
    // a block boundary and a lost tail would show.
    const std::size_t size = 20 * 1024 * 1024 + 3;
    auto request = Get("/big/" + std::to_string(size));
    std::uint64_t length = 0;
    ASSERT_TRUE(request->QueryContentLength(length));
    EXPECT_EQ(length, size);
    std::vector<char> buffer(32768);
    // Mismatches are counted and checked once at the end, which avoids some twenty million
    // assertions and a flood of messages if the data is shifted.
    std::size_t offset = 0, mismatches = 0;
    while (std::size_t n = request->Read(buffer.data(), buffer.size())) {
        // Read may return fewer bytes than the buffer holds, so the pattern is compared at offset
        // + i, the position in the whole body, and not at the position in the block.
        for (std::size_t i = 0; i < n; ++i)
            if (buffer[i] != kxtest::PatternByte(offset + i)) ++mismatches;
        offset += n;
    }
    EXPECT_EQ(offset, size);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(InetTransferTest, OpenUrlSendsAGetWithHeaders) {
    auto request = session_.OpenUrl(server_.Url("/headers?x=1"),
                                    INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                        INTERNET_FLAG_TRANSFER_BINARY,
                                    "X-First: 1\r\nX-Second: 2\r\n");
    EXPECT_EQ(request->StatusCode(), 200u);
    const kxtest::LoopbackRecord seen = server_.LastRequest();
    EXPECT_EQ(seen.path, "/headers?x=1");
    EXPECT_EQ(seen.Header("X-First"), "1");
    EXPECT_EQ(seen.Header("X-Second"), "2");
    EXPECT_EQ(seen.Header("Pragma"), "no-cache");
    const std::string body = ReadAll(*request);
    // Checks that the headers went out in the order given. A missing X-First fails as well,
    // because find then returns npos, the largest value.
    EXPECT_LT(body.find("X-First: 1"), body.find("X-Second: 2"));
}

TEST_F(InetTransferTest, CancelFromThePumpHook) {
    InetSession session("calyra-test/1.0", FastOptions());
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("GET", "/delay/3000");
    int pumps = 0;
    session.SetPumpHook([&] {
        // Cancels on exactly the third call; later calls only count. The hook may run again before
        // Send returns, so the check below asks for at least three calls.
        if (++pumps == 3) request->Cancel();
    });
    const auto start = Clock::now();
    EXPECT_EQ(ErrorOf([&] { request->Send(); }), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_GE(pumps, 3);
}

TEST_F(InetTransferTest, OfflineModeFailsRequestsWithoutTraffic) {
    SetInetOfflineMode(true);
    auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("GET", "/status/200");
    // The offline mode reaches beyond this session, so it has to be off again before the test
    // ends. The checks here are EXPECT and not ASSERT, because an early return would leave later
    // tests offline.
    const std::uint32_t error = ErrorOf([&] { request->Send(); });
    std::uint32_t state = 0;
    EXPECT_TRUE(session_.QueryOption(INTERNET_OPTION_CONNECTED_STATE, state));
    EXPECT_EQ(state, INTERNET_STATE_DISCONNECTED_BY_USER);
    // Leaving the offline mode through the session option.
    EXPECT_TRUE(session_.SetOption(INTERNET_OPTION_CONNECTED_STATE, INTERNET_STATE_CONNECTED));
    EXPECT_FALSE(InetOfflineMode());
    EXPECT_EQ(error, ERROR_INTERNET_DISCONNECTED);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(InetTransferTest, CertificateChecksCannotBeRelaxed) {
    auto connection = session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    for (std::uint32_t flag : {INTERNET_FLAG_IGNORE_CERT_CN_INVALID, INTERNET_FLAG_IGNORE_CERT_DATE_INVALID}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(ErrorOf([&] { connection->OpenRequest("GET", "/", flag); }), ERROR_INTERNET_INVALID_OPTION);
    }
    // SetOption reports the refusal through its return value, whereas OpenRequest above fails with
    // an error code.
    EXPECT_FALSE(session_.SetOption(INTERNET_OPTION_SECURITY_FLAGS, 0x3000));
    // TLS to a server that speaks plain HTTP fails the handshake.
    auto secure = connection->OpenRequest("GET", "/status/200", INTERNET_FLAG_SECURE);
    EXPECT_EQ(ErrorOf([&] { secure->Send(); }), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
}

}  // namespace
