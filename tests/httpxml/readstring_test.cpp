/*
 * Exercises ReadString against klipvaart-server with faults, a loopback HTTP server and a raw
 * server that sends prepared bytes. The cases cover the text and transfer counts of a good reply,
 * then error statuses, time-outs, dropped connections, the size bound and the conversion from the
 * ANSI code page. Timed cases choose their limits so that the elapsed time tells which event ended
 * the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"
#include "nuf/KxHttpXml.h"
#include "support/LoopbackRawServer.h"
#include "support/LoopbackServer.h"
#include "port/text/Text.h"

namespace {

using httpxmltest::ExchangeFixture;
using kxtest::LoopbackRawServer;
using kxtest::MillisecondsOf;

// There is no Content-Length, so the body ends where the server closes the connection; callers
// pair this with After::kClose.
std::string RawReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

class ReadStringTest : public ExchangeFixture {};

TEST_F(ReadStringTest, ReadsTheReplyAndKeepsTheTransferCounts) {
    Start();
    std::string text;
    ASSERT_EQ(ReadString(File(), Endpoint("method=version"), text, 0, 0), S_OK);
    EXPECT_NE(text.find("<method>version</method>"), std::string::npos) << text;
    const KxTransferStatus& transfer = File().TransferStatus();
    EXPECT_EQ(transfer.url, Endpoint("method=version"));
    EXPECT_EQ(transfer.bytesDone, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(transfer.bytesExpected, 0) << "no progress for downloads";

    std::string withFeed;
    // With 1 in place of 0 the same reply gets one line feed at its end.
    ASSERT_EQ(ReadString(File(), Endpoint("method=version"), withFeed, 1, 0), S_OK);
    EXPECT_EQ(withFeed, text + "\n");
}

TEST_F(ReadStringTest, ErrorStatusesAndEmptyUrl) {
    Start({"version:status=404", "login:status=500&body=html"});
    // A marker value: three failing calls, with an empty URL, a 404 and a 500, must all leave the
    // caller's string alone.
    std::string text = "untouched";
    EXPECT_EQ(ReadString(File(), "", text, 0, 0), E_FAIL);
    EXPECT_EQ(ReadString(File(), Endpoint("method=version"), text, 0, 0), E_FAIL);
    EXPECT_TRUE(Logged("ReadString: HTTP status 404")) << AllLog();
    EXPECT_GE(log.Count("LOG_WRITE_ERROR_2"), 2) << "error entries";
    EXPECT_EQ(ReadString(File(), LoginUrl(), text, 0, 0), E_FAIL);
    EXPECT_EQ(text, "untouched");
}

TEST_F(ReadStringTest, ExtraHeaderLinesGoOutInOrder) {
    kxtest::LoopbackServer loopback;
    File().AddRequestHeader("X-Kx-First: one");
    // One line is given without a line end and one with it; both have to go out as separate,
    // well-formed header lines.
    File().AddRequestHeader("X-Kx-Second: two\r\n");
    std::string text;
    ASSERT_EQ(ReadString(File(), loopback.Url("/headers"), text, 0, 0), S_OK);
    const std::size_t first = text.find("X-Kx-First: one");
    const std::size_t second = text.find("X-Kx-Second: two");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(loopback.LastRequest().Header("Pragma"), "no-cache");
}

TEST_F(ReadStringTest, AServerThatStopsAnsweringEndsWithTheTimeOutAfterTheReceiveTimeOut) {
    SetTimeoutReceive(700);
    struct Case {
        const char* name;
        bool midReply;
    } cases[] = {{"before the reply", false}, {"in the middle of the reply", true}};
    kxtest::LoopbackServer loopback;
    Start({"version:delay=8000"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server delays its whole answer, the other stalls after it has begun, so the time-out
        // is tested for both waits.
        const std::string url = c.midReply ? loopback.Url("/stall/1000") : Endpoint("method=version");
        std::string text;
        HRESULT hr = S_OK;
        const long long ms = MillisecondsOf([&] { hr = ReadString(File(), url, text, 0, 0); });
        EXPECT_EQ(hr, KX_E_TRANSPORT);
        // The lower limit sits a little under the 700 ms time-out to allow for timer slack. The
        // upper one stays below the 8000 ms delay, so a call that simply waited for the answer
        // would fail.
        EXPECT_GE(ms, 600);
        EXPECT_LT(ms, 5000);
    }
    EXPECT_EQ(log.Count("The operation timed out"), 2) << AllLog();
}

TEST_F(ReadStringTest, ADroppedConnectionGivesItsResultAtOnce) {
    SetTimeoutReceive(5000);
    Start({"version:close-reply=10"});
    std::string text;
    HRESULT hr = S_OK;
    const long long ms = MillisecondsOf([&] { hr = ReadString(File(), Endpoint("method=version"), text, 0, 0); });
    EXPECT_EQ(hr, KX_E_TRANSPORT);
    // The receive time-out is 5000 ms, so a return within 3000 ms can only come from noticing the
    // closed connection.
    EXPECT_LT(ms, 3000) << "not after the receive time-out";
    EXPECT_TRUE(Logged("The connection with the server was terminated abnormally") ||
                Logged("The connection with the server was reset"))
        << AllLog();
}

TEST_F(ReadStringTest, AHugeReplyIsRefusedAtTheBound) {
    kxtest::LoopbackServer loopback;
    std::string text;
    HRESULT hr = S_OK;
    // The reply would be 1 GiB. The result has to come with the text still empty.
    const long long ms = MillisecondsOf(
        [&] { hr = ReadString(File(), loopback.Url("/big/1073741824"), text, 0, 0); });
    EXPECT_EQ(hr, KX_E_REPLY_TOO_LARGE);
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(Logged("MaxReplySize")) << AllLog();
}

TEST_F(ReadStringTest, AReplyWithoutLengthIsCutOffOncePastTheBound) {
    SetMaxReplySize(4096);
    struct Case {
        std::size_t size;
        // The bound is inclusive: 4096 bytes pass and 4097 are the first to be refused. As no
        // length is announced, the excess shows only while the bytes are counted.
        HRESULT expected;
    } cases[] = {{4096, S_OK}, {4097, KX_E_REPLY_TOO_LARGE}, {1 << 20, KX_E_REPLY_TOO_LARGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LoopbackRawServer raw(RawReply(std::string(c.size, 'r')), LoopbackRawServer::After::kClose);
        std::string text;
        EXPECT_EQ(ReadString(File(), raw.Url("/"), text, 0, 0), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(text.size(), c.size);
        }
    }
}

TEST_F(ReadStringTest, ReplyTextComesFromTheAnsiCodePageAndEndsAtAZeroByte) {
    // The result is UTF-8 whatever the code page: the single byte E9 in windows-1252 becomes C3
    // A9. The last body is built with an explicit length of 7, since a plain literal would already
    // end at its zero byte.
    struct Case {
        const char* codePage;
        std::string body;
        std::string text;
    } cases[] = {
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"windows-1252", "caf\xE9", "caf\xC3\xA9"},
        {"windows-1252", "caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},  // UTF-8 bytes read as two ANSI characters
        {"UTF-8", std::string("abc\0def", 7), "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        ASSERT_TRUE(port::SetAnsiCodePage(c.codePage));
        LoopbackRawServer raw(RawReply(c.body), LoopbackRawServer::After::kClose);
        std::string text;
        EXPECT_EQ(ReadString(File(), raw.Url("/"), text, 0, 0), S_OK);
        EXPECT_EQ(text, c.text);
    }
    // The setting outlasts the loop, so it is put back for the tests that follow.
    port::SetAnsiCodePage("");
}

}  // namespace
