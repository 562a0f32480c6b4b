#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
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

// A request with a body through the proxy: the proxy answers 407 as soon as
// it has read the request head and closes the connection with the body
// still unread, which the kernel turns into a reset. The answer must win
// over the reset.
struct BodyRow {
    const char* name;
    const char* verb;
    const char* version;
    bool push;
    std::size_t size;
};

const BodyRow kBodyRows[] = {
    {"POST in memory, 4 KB", "POST", "HTTP/1.1", false, 4096},
    {"POST in memory, 64 KB, HTTP/1.0", "POST", "HTTP/1.0", false, 65536},
    {"PUT in memory, 3 KB", "PUT", "HTTP/1.1", false, 3000},
    {"PUT pushed, 6 KB in 1 KB blocks", "PUT", "HTTP/1.1", true, 6144},
    {"POST pushed, 256 KB in 16 KB blocks, HTTP/1.0", "POST", "HTTP/1.0", true, 262144},
};

std::string PatternBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = kxtest::PatternByte(i);
    return body;
}

// Sends the row's request to /sink through `session`: Send for a body in
// memory, BeginUpload / Write / EndUpload for a pushed one.
std::unique_ptr<InetRequest> SendBody(InetSession& session, int port, const BodyRow& row) {
    auto connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(port));
    auto request = connection->OpenRequest(row.verb, "/sink", INTERNET_FLAG_EXISTING_CONNECT, row.version);
    const std::string body = PatternBody(row.size);
    if (!row.push) {
        request->Send("Content-Type: application/octet-stream\r\n", body);
        return request;
    }
    const std::size_t block = row.size > 65536 ? 16384 : 1024;
    request->BeginUpload(body.size());
    for (std::size_t done = 0; done < body.size(); done += block)
        request->Write(body.data() + done, std::min(block, body.size() - done));
    request->EndUpload();
    return request;
}

std::string SinkAnswer(std::size_t size) {
    const std::string body = PatternBody(size);
    return std::to_string(size) + " " + kxtest::HexU64(kxtest::Fnv1a64(body.data(), body.size()));
}

TEST_F(InetProxyTest, RequestWithABodyMeetsTheProxys407NotAReset) {
    kxtest::ProxyEnvironment environment(proxy_.Url(), proxy_.Url());
    InetSession session("calyra-test/1.0", FastOptions());
    for (const BodyRow& row : kBodyRows) {
        SCOPED_TRACE(row.name);
        // Repeated: whether the reset or the answer is seen first is a race.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::unique_ptr<InetRequest> request;
            const std::uint32_t error = ErrorOf([&] { request = SendBody(session, server_.Port(), row); });
            ASSERT_EQ(error, 0u) << InetErrorName(error);
            EXPECT_EQ(request->StatusCode(), 407u);
            std::string challenge;
            ASSERT_TRUE(request->QueryHeader("Proxy-Authenticate", challenge));
            EXPECT_EQ(challenge.rfind("Basic", 0), 0u) << challenge;
            EXPECT_EQ(ErrorOf([&] { ReadAll(*request); }), 0u);
        }
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(InetProxyTest, RequestWithABodyAndProxyCredentialsPasses) {
    kxtest::ProxyEnvironment environment(proxy_.Url("user", "pass"), proxy_.Url("user", "pass"));
    InetSession session("calyra-test/1.0", FastOptions());
    for (const BodyRow& row : kBodyRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<InetRequest> request;
        const std::uint32_t error = ErrorOf([&] { request = SendBody(session, server_.Port(), row); });
        ASSERT_EQ(error, 0u) << InetErrorName(error);
        EXPECT_EQ(request->StatusCode(), 200u);
        EXPECT_EQ(ReadAll(*request), SinkAnswer(row.size));
        EXPECT_TRUE(server_.LastRequest().HasHeader("Via")) << "went through the proxy";
    }
    EXPECT_EQ(server_.Requests().size(), std::size(kBodyRows));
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
