#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "InetTestSupport.h"
#include "support/LoopbackServer.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

class InetRequestTest : public ::testing::Test {
protected:
    kxtest::ProxyEnvironment noProxy_;
    kxtest::LoopbackServer server_;
    InetSession session_{"calyra-test/1.0", FastOptions()};

    std::unique_ptr<InetConnection> Connect() {
        return session_.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(server_.Port()));
    }
};

TEST_F(InetRequestTest, StatusCodesBodiesAndRawHeaderLines) {
    for (int code : {200, 201, 204, 301, 404, 500, 503}) {
        SCOPED_TRACE(code);
        auto connection = Connect();
        auto request = connection->OpenRequest("GET", "/status/" + std::to_string(code),
                                               INTERNET_FLAG_NO_AUTO_REDIRECT);
        request->Send();
        std::uint32_t status = 0;
        ASSERT_TRUE(request->QueryStatusCode(status));
        EXPECT_EQ(status, static_cast<std::uint32_t>(code));
        std::string raw;
        ASSERT_TRUE(request->QueryRawHeaders(raw));
        EXPECT_EQ(raw.rfind("HTTP/1.1 " + std::to_string(code), 0), 0u) << raw;
        EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
        // Every line ends with CR LF: no bare LF anywhere.
        for (std::size_t i = raw.find('\n'); i != std::string::npos; i = raw.find('\n', i + 1))
            EXPECT_EQ(raw[i - 1], '\r') << "bare LF at " << i;
        const std::string expected = code == 204 ? "" : "status " + std::to_string(code);
        EXPECT_EQ(ReadAll(*request), expected);
        EXPECT_EQ(request->Read(nullptr, 0), 0u);
        std::uint64_t length = 0;
        if (code != 204) {
            ASSERT_TRUE(request->QueryContentLength(length));
            EXPECT_EQ(length, expected.size());
        }
        std::string type;
        if (code != 204) {
            EXPECT_TRUE(request->QueryHeader("content-TYPE", type));
            EXPECT_EQ(type, "text/plain");
        }
        EXPECT_FALSE(request->QueryHeader("X-Not-There", type));
    }
}

TEST_F(InetRequestTest, InMemoryBodiesAreSentWithTheirByteLength) {
    struct Row {
        const char* verb;
        std::string body;
        const char* version;
    };
    const std::vector<Row> rows = {
        {"POST", "<a>x</a>", "HTTP/1.0"},
        {"POST", "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "HTTP/1.1"},  // non-ASCII: UTF-8 bytes
        {"PUT", std::string(300000, 'z'), "HTTP/1.1"},
        {"POST", "", "HTTP/1.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.verb) + " " + std::to_string(row.body.size()) + " " + row.version);
        auto connection = Connect();
        auto request = connection->OpenRequest(row.verb, "/echo", 0, row.version);
        request->Send("X-Row: 1\r\n", row.body);
        EXPECT_EQ(request->StatusCode(), 200u);
        EXPECT_EQ(ReadAll(*request), row.body);
        const kxtest::LoopbackRecord seen = server_.LastRequest();
        EXPECT_EQ(seen.method, row.verb);
        EXPECT_EQ(seen.version, row.version);
        EXPECT_EQ(seen.Header("Content-Length"), std::to_string(row.body.size()));
        EXPECT_EQ(seen.Header("X-Row"), "1");
        EXPECT_FALSE(seen.HasHeader("Expect"));
        EXPECT_FALSE(seen.HasHeader("Content-Type"));  // none added on our own
        EXPECT_EQ(seen.Header("User-Agent"), "calyra-test/1.0");
    }
}

TEST_F(InetRequestTest, HeaderModifiers) {
    auto connection = Connect();
    auto request = connection->OpenRequest("GET", "/headers");
    EXPECT_TRUE(request->AddRequestHeaders("X-One: first\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_FALSE(request->AddRequestHeaders("x-one: second\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_TRUE(request->AddRequestHeaders("X-Two: a\r\nX-Three: b\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_TRUE(request->AddRequestHeaders("X-Two: replaced", HTTP_ADDREQ_FLAG_REPLACE));
    EXPECT_FALSE(request->AddRequestHeaders("X-Absent: v", HTTP_ADDREQ_FLAG_REPLACE));
    EXPECT_TRUE(request->AddRequestHeaders("X-Added: v", HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD));
    EXPECT_TRUE(request->AddRequestHeaders("X-Three:", HTTP_ADDREQ_FLAG_REPLACE));  // removes
    EXPECT_TRUE(request->AddRequestHeaders("X-List: a", HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA));
    EXPECT_TRUE(request->AddRequestHeaders("X-List: b", HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA));
    EXPECT_TRUE(request->AddRequestHeaders("Content-Length: 999\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_TRUE(request->AddRequestHeaders("User-Agent: other-agent\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_FALSE(request->AddRequestHeaders("no colon here\r\n"));
    EXPECT_FALSE(request->AddRequestHeaders("Bad Name: x\r\n"));
    request->Send();
    ReadAll(*request);
    const kxtest::LoopbackRecord seen = server_.LastRequest();
    EXPECT_EQ(seen.Header("X-One"), "first");
    EXPECT_EQ(seen.headers.count("X-One"), 1u);
    EXPECT_EQ(seen.Header("X-Two"), "replaced");
    EXPECT_EQ(seen.Header("X-Added"), "v");
    EXPECT_FALSE(seen.HasHeader("X-Three"));
    EXPECT_EQ(seen.Header("X-List"), "a, b");
    EXPECT_FALSE(seen.HasHeader("Content-Length"));  // a GET without body carries none
    EXPECT_EQ(seen.Header("User-Agent"), "other-agent");
    EXPECT_FALSE(request->AddRequestHeaders("X-Late: 1"));  // already sent
}

}  // namespace
