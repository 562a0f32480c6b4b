/*
 * Covers the session layer under the requests: the text for each status notification, the profile
 * settings that control time-outs and sizes, and what happens while a request waits. The settings
 * tests go through the getter and setter functions and look into the profile directly to see what
 * was stored. The last fixture makes real loopback requests, reading the log for notifications and
 * using a window to prove that messages are handled during the wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nuf/KxApp.h"
#include "nuf/KxHttpXml.h"
#include "nuf/KxIniParser.h"
#include "support/HttpClientFixture.h"
#include "support/LoopbackServer.h"
#include "port/ui/MessageQueue.h"

namespace {

using namespace port;

// Lies in the range from WM_USER up, which is left to applications, so it does not collide with
// system messages.
constexpr UINT kTestMessage = WM_USER + 17;

// The table fixes the exact wording. A completed request has two forms, with and without result
// values, and error 12002 appears as eight hexadecimal digits, 00002EE2. A number outside the
// known set is printed in decimal and logged.
TEST(InternetStatusTextTest, EveryStatusHasItsTextAndOnlyTheFourQuietOnesAreNotLogged) {
    struct Case {
        std::uint32_t status;
        InetStatusInfo info;
        const char* text;
        bool logged;
    } cases[] = {
        {INTERNET_STATUS_RESOLVING_NAME, {"example.test"}, "Resolving name 'example.test'", true},
        {INTERNET_STATUS_NAME_RESOLVED, {"127.0.0.1"}, "Name resolved '127.0.0.1'", true},
        {INTERNET_STATUS_CONNECTING_TO_SERVER, {"127.0.0.1"}, "Connecting to socket address '127.0.0.1'", true},
        {INTERNET_STATUS_CONNECTING_TO_SERVER, {}, "Connecting to socket address ''", true},
        {INTERNET_STATUS_CONNECTED_TO_SERVER, {"127.0.0.1"}, "Connected to socket address", true},
        {INTERNET_STATUS_SENDING_REQUEST, {}, "Sending request", false},
        {INTERNET_STATUS_REQUEST_SENT, {"", 517}, "Request sent 517", false},
        {INTERNET_STATUS_RECEIVING_RESPONSE, {}, "Receiving response", false},
        {INTERNET_STATUS_RESPONSE_RECEIVED, {"", 99}, "Response received", false},
        {INTERNET_STATUS_CLOSING_CONNECTION, {}, "Closing the connection to the server", true},
        {INTERNET_STATUS_CONNECTION_CLOSED, {}, "Connection to the server closed", true},
        {INTERNET_STATUS_HANDLE_CREATED, {"", 0x1234}, "Handle created 00CAFE00", true},
        {INTERNET_STATUS_HANDLE_CLOSING, {"", 0x1234}, "Handle closed 00CAFE00", true},
        {INTERNET_STATUS_DETECTING_PROXY, {}, "Proxy detected", true},
        {INTERNET_STATUS_REQUEST_COMPLETE, {}, "Request complete", true},
        {INTERNET_STATUS_REQUEST_COMPLETE, {"", 0, true, 0, 12002},
         "Request complete, dwResult = 00000000, dwError = 00002EE2", true},
        {INTERNET_STATUS_REDIRECT, {"http://x/"}, "Being redirected", true},
        {77, {}, "Unknown status: 77", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected value, so the test fails if the function leaves
        // the output argument untouched.
        bool logged = !c.logged;
        // The handle texts show the handle passed here, 00CAFE00, and not the 0x1234 carried in
        // the status info.
        EXPECT_EQ(InternetStatusText(c.status, c.info, 0x00CAFE00, logged), c.text);
        EXPECT_EQ(logged, c.logged);
    }
}

// GoogleTest builds a new fixture for each test, so each one begins with its own home and without
// settings stored by another.
class InternetSettingsTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
};

TEST_F(InternetSettingsTest, DefaultsAreWrittenBackAndWritersStoreInTheProfile) {
    struct Case {
        const char* key;
        std::int32_t (*get)();
        void (*set)(std::int32_t);
        std::int32_t defaultValue;
    } cases[] = {
        {"BufferSize", &GetBufferSize, &SetBufferSize, 32768},
        {"Retries", &GetRetries, &SetRetries, 3},
        {"Timeout", &GetTimeout, &SetTimeout, 20000},
        {"TimeoutReceive", &GetTimeoutReceive, &SetTimeoutReceive, 60000},
        {"CallbackTimeout", &GetCallbackTimeout, &SetCallbackTimeout, 250},
        {"MaxReplySize", &GetMaxReplySize, &SetMaxReplySize, 64 * 1024 * 1024},
    };
    KxIniParser& settings = KxSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Must be read before the getter runs, because the getter itself stores the default when
        // the key is missing. The fallback -7 is no setting's default, so it can only mean
        // "absent".
        EXPECT_EQ(settings.GetProfileInt("Internet_Settings", c.key, -7), -7) << "not there before";
        EXPECT_EQ(c.get(), c.defaultValue);
        EXPECT_EQ(settings.GetProfileInt("Internet_Settings", c.key, -7), c.defaultValue) << "written back";
        // 4321 differs from each default in the table, so reading it back proves that the stored
        // value is used.
        c.set(4321);
        EXPECT_EQ(settings.GetProfileInt("Internet_Settings", c.key, -7), 4321);
        EXPECT_EQ(c.get(), 4321);
    }
}

TEST_F(InternetSettingsTest, VerifyHttpsIsABooleanStoredAsOneOrZero) {
    EXPECT_FALSE(GetVerifyHttps());
    SetVerifyHttps(true);
    EXPECT_EQ(KxSettings().GetProfileInt("Internet_Settings", "VerifyHTTPS", -1), 1);
    EXPECT_TRUE(GetVerifyHttps());
    // Written past the setter, which would store only 1 or 0, to show that the getter accepts
    // other non-zero numbers.
    KxSettings().WriteProfileInt("Internet_Settings", "VerifyHTTPS", 7);
    EXPECT_TRUE(GetVerifyHttps()) << "any non-zero value";
    SetVerifyHttps(false);
    EXPECT_EQ(KxSettings().GetProfileInt("Internet_Settings", "VerifyHTTPS", -1), 0);
    EXPECT_FALSE(GetVerifyHttps());
}

// Zero and negative bounds are replaced when read, so the caller gets 67108864 bytes and not a
// limit that would refuse each reply.
TEST_F(InternetSettingsTest, AReplyBoundBelowOneFallsBackToTheDefault) {
    SetMaxReplySize(0);
    EXPECT_EQ(GetMaxReplySize(), 64 * 1024 * 1024);
    SetMaxReplySize(-5);
    EXPECT_EQ(GetMaxReplySize(), 64 * 1024 * 1024);
}

TEST_F(InternetSettingsTest, TheSessionTakesItsTimeOutsFromTheSettings) {
    SetTimeout(1234);
    SetRetries(2);
    SetTimeoutReceive(4567);
    // Created after the three settings are stored, since the session takes them over as its
    // options.
    CKxInternetSession session("agent/1.0");
    std::uint32_t value = 0;
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_CONNECT_TIMEOUT, value));
    EXPECT_EQ(value, 1234u);
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_CONNECT_RETRIES, value));
    EXPECT_EQ(value, 2u);
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_RECEIVE_TIMEOUT, value));
    EXPECT_EQ(value, 4567u);
    EXPECT_EQ(session.Agent(), "agent/1.0");
    EXPECT_FALSE(session.RequestComplete());
}

class SessionLogTest : public kxtest::HttpClientFixture {
protected:
    kxtest::LoopbackServer server;
};

TEST_F(SessionLogTest, ARequestLogsItsNotificationsExceptTheQuietOnes) {
    std::string text;
    ASSERT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), S_OK);
    EXPECT_EQ(text, "status 200");
    // The closing quote is left out on purpose, so the entry matches whatever follows the address.
    EXPECT_TRUE(Logged("NotifyStatus(Connecting to socket address '127.0.0.1")) << AllLog();
    EXPECT_TRUE(Logged("NotifyStatus(Connected to socket address)")) << AllLog();
    EXPECT_TRUE(Logged("NotifyStatus(Request complete, dwResult = 00000001, dwError = 00000000)"))
        << AllLog();
    // Searched without the "NotifyStatus(" prefix, so these texts may not appear anywhere in the
    // log.
    for (const char* quiet : {"Sending request", "Request sent", "Receiving response", "Response received"}) {
        SCOPED_TRACE(quiet);
        EXPECT_FALSE(Logged(quiet));
    }
}

TEST_F(SessionLogTest, WindowMessagesAreDispatchedWhileARequestWaits) {
    using Clock = std::chrono::steady_clock;
    // The zero time point means "not handled yet" and is checked further down.
    Clock::time_point handled{};
    HWND window = CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kTestMessage) handled = Clock::now();
        return 0;
    });
    ASSERT_NE(window, nullptr);
    // Posted before the request starts. The test has no message loop of its own, so the message
    // can only be handled from inside ReadString.
    ASSERT_TRUE(PostMessage(window, kTestMessage, 0, 0));
    std::string text;
    ASSERT_EQ(ReadString(File(), server.Url("/delay/600"), text, 0, 0), S_OK);
    const Clock::time_point done = Clock::now();
    ASSERT_NE(handled, Clock::time_point{}) << "the message was dispatched";
    // The server holds its answer back for about 600 ms. A message handled early, say at 50 ms,
    // leaves a gap near 550 ms, while one handled after the wait would leave almost none.
    EXPECT_GT(done - handled, std::chrono::milliseconds(300)) << "dispatched during the wait, not after it";
    // The callback refers to the local `handled`, so the window has to go before that variable
    // does.
    DestroyWindow(window);
}

}  // namespace
