#include <gtest/gtest.h>

#include <string>

#include "InetTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServer.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

class InetProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!proxy_.Available()) GTEST_SKIP() << proxy_.Why();
    }

    kxtest::LoopbackServer server_;
    kxtest::ProxyServer proxy_{"user", "pass"};
};

TEST_F(InetProxyTest, PlainProxyDemandingAuthenticationGives407) {
    kxtest::ProxyEnvironment environment(proxy_.Url(), proxy_.Url());
    InetSession session("calyra-test/1.0", FastOptions());
    auto request = session.OpenUrl(server_.Url("/status/200"));
    EXPECT_EQ(request->StatusCode(), 407u);
    std::string challenge;
    ASSERT_TRUE(request->QueryHeader("Proxy-Authenticate", challenge));
    EXPECT_EQ(challenge.rfind("Basic", 0), 0u) << challenge;
    ReadAll(*request);
    EXPECT_TRUE(server_.Requests().empty());

    // A push upload meets the same answer before its body is needed.
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    auto upload = connection->OpenRequest("PUT", "/sink", INTERNET_FLAG_EXISTING_CONNECT, "HTTP/1.0");
    const std::string block(32768, 'u');
    upload->BeginUpload(block.size() * 64);
    for (int i = 0; i < 64; ++i) upload->Write(block.data(), block.size());
    upload->EndUpload();
    EXPECT_EQ(upload->StatusCode(), 407u);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(InetProxyTest, TunnellingProxyDemandingAuthenticationGives407) {
    kxtest::ProxyEnvironment environment(proxy_.Url(), proxy_.Url());
    InetSession session("calyra-test/1.0", FastOptions());
    // The tunnel is refused before any TLS, so no https server is needed.
    auto request = session.OpenUrl("https://127.0.0.1:" + std::to_string(server_.Port()) + "/status/200");
    EXPECT_EQ(request->StatusCode(), 407u);
    std::string raw;
    ASSERT_TRUE(request->QueryRawHeaders(raw));
    EXPECT_EQ(raw.find(" 407 "), 8u) << raw;
    std::string challenge;
    EXPECT_TRUE(request->QueryHeader("Proxy-Authenticate", challenge)) << raw;
    EXPECT_EQ(ReadAll(*request), "");
}

TEST_F(InetProxyTest, ProxyFromTheEnvironmentWithCredentialsAndBypass) {
    {
        kxtest::ProxyEnvironment environment(proxy_.Url("user", "pass"));
        InetSession session("calyra-test/1.0", FastOptions());
        auto request = session.OpenUrl(server_.Url("/status/200"));
        EXPECT_EQ(request->StatusCode(), 200u);
        EXPECT_EQ(ReadAll(*request), "status 200");
        EXPECT_EQ(server_.Requests().size(), 1u);
        EXPECT_TRUE(server_.LastRequest().HasHeader("Via")) << "went through the proxy";
    }
    {
        kxtest::ProxyEnvironment environment(proxy_.Url(), {}, "127.0.0.1");
        InetSession session("calyra-test/1.0", FastOptions());
        auto request = session.OpenUrl(server_.Url("/status/200"));
        EXPECT_EQ(request->StatusCode(), 200u);
        EXPECT_FALSE(server_.LastRequest().HasHeader("Via")) << "no_proxy bypasses the proxy";
    }
    std::uint32_t flags = 0;
    {
        kxtest::ProxyEnvironment environment(proxy_.Url());
        InetGetConnectedState(flags);
        EXPECT_NE(flags & INTERNET_CONNECTION_PROXY, 0u);
    }
}

}  // namespace
