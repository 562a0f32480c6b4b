#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "InetTestSupport.h"
#include "support/LoopbackServer.h"

using namespace port;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

TEST(InetErrorText, EveryNumberTheLayerRaisesHasAText) {
    const std::vector<std::pair<std::uint32_t, const char*>> rows = {
        {ERROR_INTERNET_TIMEOUT, "ERROR_INTERNET_TIMEOUT"},
        {ERROR_INTERNET_INTERNAL_ERROR, "ERROR_INTERNET_INTERNAL_ERROR"},
        {ERROR_INTERNET_INVALID_URL, "ERROR_INTERNET_INVALID_URL"},
        {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "ERROR_INTERNET_UNRECOGNIZED_SCHEME"},
        {ERROR_INTERNET_NAME_NOT_RESOLVED, "ERROR_INTERNET_NAME_NOT_RESOLVED"},
        {ERROR_INTERNET_INVALID_OPTION, "ERROR_INTERNET_INVALID_OPTION"},
        {ERROR_INTERNET_INVALID_OPERATION, "ERROR_INTERNET_INVALID_OPERATION"},
        {ERROR_INTERNET_OPERATION_CANCELLED, "ERROR_INTERNET_OPERATION_CANCELLED"},
        {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "ERROR_INTERNET_INCORRECT_HANDLE_STATE"},
        {ERROR_INTERNET_CANNOT_CONNECT, "ERROR_INTERNET_CANNOT_CONNECT"},
        {ERROR_INTERNET_CONNECTION_ABORTED, "ERROR_INTERNET_CONNECTION_ABORTED"},
        {ERROR_INTERNET_CONNECTION_RESET, "ERROR_INTERNET_CONNECTION_RESET"},
        {ERROR_INTERNET_FORCE_RETRY, "ERROR_INTERNET_FORCE_RETRY"},
        {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "ERROR_INTERNET_SEC_CERT_DATE_INVALID"},
        {ERROR_INTERNET_SEC_CERT_CN_INVALID, "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
        {ERROR_INTERNET_INVALID_CA, "ERROR_INTERNET_INVALID_CA"},
        {ERROR_INTERNET_DISCONNECTED, "ERROR_INTERNET_DISCONNECTED"},
        {ERROR_HTTP_INVALID_SERVER_RESPONSE, "ERROR_HTTP_INVALID_SERVER_RESPONSE"},
        {ERROR_HTTP_INVALID_HEADER, "ERROR_HTTP_INVALID_HEADER"},
        {ERROR_HTTP_REDIRECT_FAILED, "ERROR_HTTP_REDIRECT_FAILED"},
        {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR"},
        {ERROR_INTERNET_SEC_INVALID_CERT, "ERROR_INTERNET_SEC_INVALID_CERT"},
    };
    std::vector<std::string> texts;
    for (const auto& [code, name] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(InetErrorName(code), name);
        const std::string text = InetErrorText(code);
        EXPECT_GT(text.size(), 10u);
        EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << "text used twice: " << text;
        texts.push_back(text);
        const InetException e(code, "detail");
        EXPECT_EQ(e.Code(), code);
        EXPECT_EQ(std::string(e.what()), text + " (detail)");
    }
    EXPECT_EQ(ERROR_INTERNET_TIMEOUT, 12002u);
    EXPECT_EQ(ERROR_INTERNET_NAME_NOT_RESOLVED, 12007u);
    EXPECT_EQ(ERROR_INTERNET_CANNOT_CONNECT, 12029u);
    EXPECT_EQ(ERROR_INTERNET_CONNECTION_ABORTED, 12030u);
    for (std::uint32_t unknown : {0u, 1u, 12000u, 12999u, 0x800C04C6u}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(InetErrorText(unknown), "");
        EXPECT_EQ(InetErrorName(unknown), "");
    }
}

TEST(InetUrl, CrackUrl) {
    struct Row {
        const char* url;
        bool ok;
        InetScheme scheme;
        const char* host;
        std::uint16_t port;
        const char* objectPath;
        const char* user;
        const char* password;
    };
    const std::vector<Row> rows = {
        {"http://example.com", true, InetScheme::kHttp, "example.com", 80, "/", "", ""},
        {"HTTPS://Example.com/a/b?c=d&e=f#frag", true, InetScheme::kHttps, "Example.com", 443, "/a/b?c=d&e=f", "", ""},
        {"http://127.0.0.1:8080/api?action=login&password=x%20y", true, InetScheme::kHttp, "127.0.0.1", 8080,
         "/api?action=login&password=x%20y", "", ""},
        {"http://us%40r:p%3Ass@host/x", true, InetScheme::kHttp, "host", 80, "/x", "us@r", "p:ss"},
        {"http://[::1]:81/v6", true, InetScheme::kHttp, "::1", 81, "/v6", "", ""},
        {"ftp://files.example.com/pub", true, InetScheme::kUnknown, "files.example.com", 21, "/pub", "", ""},
        {"http://host/a b", true, InetScheme::kHttp, "host", 80, "/a b", "", ""},
        {"not a url", false, InetScheme::kUnknown, "", 0, "", "", ""},
        {"", false, InetScheme::kUnknown, "", 0, "", "", ""},
        {"/relative/path", false, InetScheme::kUnknown, "", 0, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        InetUrlParts parts;
        ASSERT_EQ(CrackUrl(row.url, parts), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(parts.scheme, row.scheme);
        EXPECT_EQ(parts.host, row.host);
        EXPECT_EQ(parts.port, row.port);
        EXPECT_EQ(parts.objectPath, row.objectPath);
        EXPECT_EQ(parts.user, row.user);
        EXPECT_EQ(parts.password, row.password);
    }
    InetUrlParts parts;
    ASSERT_TRUE(CrackUrl("https://h.example:8443/x?y", parts));
    EXPECT_EQ(UrlServerPart(parts), "https://h.example:8443");
    ASSERT_TRUE(CrackUrl("https://h.example/x?y", parts));
    EXPECT_EQ(UrlServerPart(parts), "https://h.example");
}

TEST(InetConnectedState, FromInterfacesOverriddenAndOffline) {
    kxtest::ProxyEnvironment noProxy;
    std::uint32_t flags = 0;
    // Loopback counts: the machine running the tests has at least that.
    EXPECT_TRUE(InetGetConnectedState(flags));
    EXPECT_NE(flags & INTERNET_CONNECTION_LAN, 0u);
    EXPECT_EQ(flags & INTERNET_CONNECTION_PROXY, 0u);
    {
        ScopedNetworkState none(0);
        EXPECT_FALSE(InetGetConnectedState(flags));
        EXPECT_EQ(flags, 0u);
        {
            ScopedNetworkState modem(INTERNET_CONNECTION_MODEM);
            EXPECT_TRUE(InetGetConnectedState(flags));
            EXPECT_EQ(flags, INTERNET_CONNECTION_MODEM);
        }
        EXPECT_FALSE(InetGetConnectedState(flags));
    }
    SetInetOfflineMode(true);
    EXPECT_FALSE(InetGetConnectedState(flags));
    EXPECT_NE(flags & INTERNET_CONNECTION_OFFLINE, 0u);
    SetInetOfflineMode(false);
    EXPECT_TRUE(InetGetConnectedState(flags));
    EXPECT_EQ(flags & INTERNET_CONNECTION_OFFLINE, 0u);
}

TEST(InetCookies, StoreIsSharedWithRequests) {
    kxtest::ProxyEnvironment noProxy;
    kxtest::LoopbackServer server([](httplib::Server& s) {
        s.Get("/login", [](const httplib::Request&, httplib::Response& rs) {
            rs.set_header("Set-Cookie", "sid=abc123; Path=/");
            rs.set_content("in", "text/plain");
        });
    });
    InetClearCookies();
    const std::string url = server.Url("/headers");
    std::string cookies;
    EXPECT_FALSE(InetGetCookie(url, cookies));
    EXPECT_TRUE(InetSetCookie(url, "pref", "dark"));
    EXPECT_TRUE(InetSetCookie(url, "", "only=here; path=/elsewhere"));
    EXPECT_TRUE(InetSetCookie(url, "", "tls=1; secure"));
    EXPECT_FALSE(InetSetCookie(url, "", "foreign=1; domain=example.com"));
    EXPECT_FALSE(InetSetCookie("ftp://127.0.0.1/", "a", "b"));
    EXPECT_FALSE(InetSetCookie(url, "", "=nameless"));
    ASSERT_TRUE(InetGetCookie(url, cookies));
    EXPECT_EQ(cookies, "pref=dark");  // not the other path, not the secure one over http

    InetSession session("calyra-test/1.0", FastOptions());
    ReadAll(*session.OpenUrl(server.Url("/login")));
    ASSERT_TRUE(InetGetCookie(url, cookies));
    EXPECT_NE(cookies.find("sid=abc123"), std::string::npos) << cookies;
    const std::string seen = ReadAll(*session.OpenUrl(url));
    EXPECT_NE(seen.find("pref=dark"), std::string::npos) << seen;
    EXPECT_NE(seen.find("sid=abc123"), std::string::npos) << seen;
    const std::string without = ReadAll(*session.OpenUrl(url, INTERNET_FLAG_NO_COOKIES));
    EXPECT_EQ(without.find("Cookie"), std::string::npos) << without;

    InetClearCookies();
    EXPECT_FALSE(InetGetCookie(url, cookies));
    EXPECT_FALSE(InetDeleteUrlCacheEntry(url));  // nothing is ever cached
}

}  // namespace
