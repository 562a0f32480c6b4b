/*
 * Exercises the decision whether the machine counts as offline, and what a request does with that
 * answer. IsOffline combines the simulated network state, the process-wide offline mode, a
 * replaceable reachability test, profile settings and the user's answer to a message box. The
 * tests script these inputs and then read the result, the recorded boxes and the log. Since the
 * offline mode and the reachability test outlive a single test, the fixture puts them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuf/KxApp.h"
#include "nuf/KxHttpXml.h"
#include "nuf/KxIniParser.h"
#include "support/HttpClientFixture.h"
#include "support/LoopbackServer.h"
#include "port/inet/Inet.h"
#include "port/ui/ScriptedMessageBoxBackend.h"

namespace {

using namespace port;

// Ignores the URL, so a test can make a server unreachable without opening a connection.
bool NeverReachable(const std::string&) { return false; }

class OfflineTest : public kxtest::HttpClientFixture {
protected:
    // Both settings are global to the process; left changed, they would decide the outcome of
    // whichever test runs next.
    ~OfflineTest() override {
        SetInetOfflineMode(false);
        SetReachabilityTest(nullptr);
    }
    // Counts how often the connection state was really queried, which tells a skipped check from
    // one that ran and found the machine online.
    int ConnectedStateEntries() const { return log.Count("InternetGetConnectedState() returned"); }

    ScriptedMessageBoxBackend boxes;
    // Declared after `boxes` because it is built from it, and therefore destroyed first.
    ScopedMessageBoxBackend scopedBoxes{boxes};
};

TEST_F(OfflineTest, ConnectedMachineIsOnlineAndTheStateIsLogged) {
    ScopedNetworkState lan(INTERNET_CONNECTION_LAN);
    EXPECT_FALSE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_TRUE(Logged("InternetGetConnectedState() returned TRUE (flags=0x00000002)")) << AllLog();
    EXPECT_TRUE(Logged("CS_INTERNET_CONNECTION_LAN returned TRUE")) << AllLog();
    EXPECT_TRUE(Logged("CS_INTERNET_CONNECTION_OFFLINE returned FALSE")) << AllLog();
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(OfflineTest, CheckSwitchedOffBySettingContactsNothing) {
    ScopedNetworkState none(0);
    // With the check off the answer is "online" even though the network state is 0, and the log
    // shows no query at all.
    KxSettings().WriteProfileInt("main", "checkoffline", 0);
    EXPECT_FALSE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_EQ(ConnectedStateEntries(), 0);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(OfflineTest, AbortReportsOfflineAndSuppressesLaterBoxes) {
    ScopedNetworkState none(0);
    // Answers have to be queued before the call, because the box is answered inside IsOffline.
    boxes.QueueAnswer(IDABORT);
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_ABORTRETRYIGNORE);
    EXPECT_EQ(boxes.Boxes()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    // Abort is remembered: the second call queries the state again, which makes two log entries,
    // but reports offline without asking.
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "no second box after Abort";
    EXPECT_EQ(ConnectedStateEntries(), 2) << "the check itself keeps running";
    EXPECT_GE(log.Count("LOG_WRITE_ERROR_2"), 2) << "unreachable server is an error entry";
}

TEST_F(OfflineTest, RetryAsksAgainAndIgnoreSwitchesTheCheckOff) {
    ScopedNetworkState none(0);
    boxes.QueueAnswer(IDRETRY);
    boxes.QueueAnswer(IDIGNORE);
    // One call runs the loop twice: query, box answered with Retry, second query, box answered
    // with Ignore. That gives two boxes and two log entries, and the result becomes false although
    // the network is still down.
    EXPECT_FALSE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_EQ(boxes.Boxes().size(), 2u);
    const int entries = ConnectedStateEntries();
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_EQ(ConnectedStateEntries(), entries) << "after Ignore the answer comes at once";
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

TEST_F(OfflineTest, NoBoxWhenTheCallerOrTheSettingSaysSo) {
    ScopedNetworkState none(0);
    // The second argument controls the box and the setting can also forbid it; neither changes the
    // offline result.
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", false, true, nullptr));
    KxSettings().WriteProfileInt("main", "show_offline_message", 0);
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", true, true, nullptr));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(OfflineTest, OfflineModeIsLeftWhenGoingOnlineIsAllowed) {
    ScopedNetworkState lan(INTERNET_CONNECTION_LAN);
    SetInetOfflineMode(true);
    // The third argument permits leaving offline mode. Without it the mode stays set even on a
    // connected machine.
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", false, false, nullptr)) << "go online not allowed";
    EXPECT_TRUE(InetOfflineMode());
    EXPECT_FALSE(IsOffline("http://127.0.0.1/", false, true, nullptr));
    EXPECT_FALSE(InetOfflineMode());
    // The call before this one has cleared the mode, so it must be set again for the setting to be
    // tested.
    SetInetOfflineMode(true);
    KxSettings().WriteProfileInt("main", "go_online", 0);
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", false, true, nullptr)) << "the setting wins";
}

TEST_F(OfflineTest, AnUnreachableServerCountsAsOfflineOnAConnectedMachine) {
    ScopedNetworkState lan(INTERNET_CONNECTION_LAN);
    SetReachabilityTest(&NeverReachable);
    EXPECT_TRUE(IsOffline("http://127.0.0.1/", false, true, nullptr));
}

// The result is false only where the mode was online and stays online; asking for offline when
// already offline still returns true.
TEST_F(OfflineTest, SetWinINetConnectedStateSwitchesTheOfflineMode) {
    struct Case {
        const char* name;
        bool offlineBefore;
        bool goOffline;
        bool result;
        bool offlineAfter;
    } cases[] = {
        {"going offline", false, true, true, true},
        {"already offline", true, true, true, true},
        {"going online", true, false, true, false},
        {"already online: nothing to do", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool force : {false, true}) {
            // Set anew in each round, because the call under test changes the mode. Both values of
            // `force` must give the same outcome.
            SetInetOfflineMode(c.offlineBefore);
            EXPECT_EQ(SetWinINetConnectedState(c.goOffline, force), c.result);
            EXPECT_EQ(InetOfflineMode(), c.offlineAfter);
        }
    }
}

TEST_F(OfflineTest, ARequestThatChecksConnectivityWhileOfflineOpensNoSession) {
    kxtest::LoopbackServer server;
    ScopedNetworkState none(0);
    std::string text;
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, kRequestCheckConnectivity),
              KX_E_TRANSPORT);
    std::string reply;
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), "body", reply, 0, nullptr,
                          kRequestCheckConnectivity),
              KX_E_TRANSPORT);
    EXPECT_TRUE(server.Requests().empty());
    // This has to come before the last request, since a request that goes out writes such entries
    // itself.
    EXPECT_FALSE(Logged("NotifyStatus(")) << AllLog();
    // Without the check bit the same request goes out.
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), S_OK);
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
