/*
 * Sends a known password through the read, write, XML, status and redirect functions, in the query
 * and once as user information before the host, against klipvaart-server and a loopback server.
 * The log gathers the lines of all these calls, so the search runs last. It looks for the plain
 * and the URL-escaped password, and also demands a masked one.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"
#include "nuf/KxGlobalUrl.h"
#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpXml.h"
#include "support/LoopbackServer.h"

namespace {

using httpxmltest::ExchangeFixture;
using httpxmltest::kPassword;

// Every operation that logs a URL, on its success and its failure paths,
// with the password in the URL; then the whole log is searched for it.
class PasswordLogTest : public ExchangeFixture {
protected:
    void ExpectNoPasswordInLog() {
        const std::string escaped = EscapeUrlValue(kPassword);
        int lines = 0;
        for (const std::string& line : log.Texts()) {
            ++lines;
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
            EXPECT_EQ(line.find(escaped), std::string::npos) << line;
        }
        // Without a minimum of 21 lines an empty log would pass the search above.
        EXPECT_GT(lines, 20) << "the operations did log";
        EXPECT_TRUE(Logged("password=********")) << AllLog();
    }
};

TEST_F(PasswordLogTest, ACanaryPasswordInLoginUrlsAppearsNowhereInTheLog) {
    Start({"logout:redirect=302", "asset.create:redirect=307"});
    kxtest::LoopbackServer loopback;
    const std::string query = std::string("method=login&username=ann&password=") + kPassword;
    std::string text;
    EXPECT_EQ(ReadString(File(), LoginUrl(), text, 0, 0), S_OK);
    EXPECT_EQ(ReadString(File(), server->Url() + "/nothing-here?" + query, text, 0, 0), E_FAIL);
    // Here the password stands in the authority part of the URL, where masking query values alone
    // would miss it.
    EXPECT_EQ(ReadString(File(), "http://ann:" + std::string(kPassword) + "@127.0.0.1:" +
                                     std::to_string(loopback.Port()) + "/status/404",
                         text, 0, 0),
              E_FAIL);

    std::string reply;
    std::vector<std::string> lines;
    EXPECT_EQ(WriteString(File(), loopback.Url("/echo?" + query), "<a/>", reply, 0, nullptr, 0), S_OK);
    // Status 201 counts as a failure, which brings the error path of WriteString into the log too.
    EXPECT_EQ(WriteString(File(), loopback.Url("/status/201?" + query), "<a/>", reply, 0, nullptr, 0), E_FAIL);
    // Redirects whose Location repeats the query, password included.
    EXPECT_EQ(WriteString(File(), Endpoint("method=asset.create&session=x&" + query), "<asset/>", reply, 0,
                          &lines, 0),
              S_OK);
    EXPECT_EQ(WriteString(File(), Endpoint("method=logout&session=x&password=" + std::string(kPassword)),
                          "", reply, 0, &lines, 0),
              S_OK);
    // Proves that the password did come back in a reply header; otherwise the log search would say
    // nothing about redirects.
    EXPECT_NE(FindHeaderValue(lines, "location").find(kPassword), std::string::npos)
        << "the reply itself names the password";
    port::ComPtr<port::XmlDocument> document;
    EXPECT_EQ(LoadXML(File(), LoginUrl(), &document, kRequestCheckConnectivity | kRequestReport), S_OK);
    EXPECT_EQ(LoadXML(File(), server->Url() + "/nothing-here?" + query, &document, 0), E_FAIL);
    KxFileStatus status;
    EXPECT_EQ(GetRemoteStatus(File(), LoginUrl(), &status, nullptr, 0), S_OK);
    EXPECT_EQ(ResolveRedirect(File(), Endpoint("method=logout&" + query)).find("/api/redirected"),
              server->Url().size());
    ExpectNoPasswordInLog();
}

}  // namespace
