#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InetTestSupport.h"
#include "support/LoopbackServer.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

struct Seen {
    std::uint32_t handle;
    std::uint32_t status;
    InetStatusInfo info;
};

std::string Numbers(const std::vector<Seen>& seen) {
    std::string text;
    for (const Seen& s : seen) text += (text.empty() ? "" : " ") + std::to_string(s.status);
    return text;
}

class InetStatusTest : public ::testing::Test {
protected:
    kxtest::ProxyEnvironment noProxy_;
    kxtest::LoopbackServer server_;
    std::vector<Seen> seen_;

    void Watch(InetSession& session) {
        session.SetStatusCallback([this](std::uint32_t handle, std::uint32_t status, const InetStatusInfo& info) {
            seen_.push_back({handle, status, info});
        });
    }
};

TEST_F(InetStatusTest, NotificationsOfOneRequestInOrder) {
    std::uint32_t connectionHandle = 0, requestHandle = 0;
    {
        InetSession session("calyra-test/1.0", FastOptions());
        Watch(session);
        auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
        auto request = connection->OpenRequest("POST", "/echo");
        connectionHandle = connection->Handle();
        requestHandle = request->Handle();
        request->Send({}, "twelve bytes");
        EXPECT_EQ(ReadAll(*request), "twelve bytes");
        request.reset();
        connection.reset();
        EXPECT_EQ(Numbers(seen_), "60 60 10 11 20 21 30 31 40 41 100 70 70");
    }
    // Closing the session closes the connection it kept.
    EXPECT_EQ(Numbers(seen_), "60 60 10 11 20 21 30 31 40 41 100 70 70 50 51");
    ASSERT_EQ(seen_.size(), 15u);
    EXPECT_EQ(seen_[0].info.value, connectionHandle);
    EXPECT_EQ(seen_[1].info.value, requestHandle);
    EXPECT_EQ(seen_[2].info.text, "127.0.0.1");   // resolving the host name
    EXPECT_EQ(seen_[3].info.text, "127.0.0.1");   // resolved address
    EXPECT_EQ(seen_[4].info.value, static_cast<std::uint64_t>(server_.Port()));
    EXPECT_GT(seen_[7].info.value, 12u);           // request head and body
    EXPECT_GT(seen_[9].info.value, 0u);            // header bytes received
    EXPECT_TRUE(seen_[10].info.hasResult);
    EXPECT_EQ(seen_[10].info.result, 1u);
    EXPECT_EQ(seen_[10].info.error, 0u);
    EXPECT_EQ(seen_[11].handle, requestHandle);
    EXPECT_EQ(seen_[12].handle, connectionHandle);
}

TEST_F(InetStatusTest, RedirectOnTheSameConnection) {
    InetSession session("calyra-test/1.0", FastOptions());
    Watch(session);
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto request = connection->OpenRequest("GET", "/redirect/302?to=/status/200");
    request->Send();
    EXPECT_EQ(ReadAll(*request), "status 200");
    EXPECT_EQ(Numbers(seen_), "60 60 10 11 20 21 30 31 40 41 110 30 31 40 41 100");
    ASSERT_EQ(seen_.size(), 16u);
    EXPECT_EQ(seen_[10].info.text, server_.Url("/status/200"));
}

TEST_F(InetStatusTest, FailedRequestAndConnectRetries) {
    InetSession session("calyra-test/1.0", FastOptions());
    Watch(session);
    session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 3);
    inettest::RefusingPort port;
    auto connection = session.GetHttpConnection("127.0.0.1", port.Port());
    auto request = connection->OpenRequest("GET", "/");
    EXPECT_EQ(ErrorOf([&] { request->Send(); }), ERROR_INTERNET_CANNOT_CONNECT);
    int connecting = 0;
    for (const Seen& s : seen_) connecting += s.status == INTERNET_STATUS_CONNECTING_TO_SERVER;
    EXPECT_EQ(connecting, 3);
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back().status, INTERNET_STATUS_REQUEST_COMPLETE);
    EXPECT_EQ(seen_.back().info.result, 0u);
    EXPECT_EQ(seen_.back().info.error, ERROR_INTERNET_CANNOT_CONNECT);
}

}  // namespace
