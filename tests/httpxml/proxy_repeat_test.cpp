#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>

#include "nuf/KxHttpXml.h"
#include "nuf/xmlhelper.h"
#include "support/HttpClientFixture.h"
#include "support/LoopbackServer.h"

namespace {

bool NeverReachable(const std::string&) { return false; }

// A server whose first answer is 407 and every later one a small rsp
// document, with a browser dialog that answers the proxy: the request is
// repeated once.
class ProxyRepeatTest : public kxtest::HttpClientFixture {
protected:
    ProxyRepeatTest() {
        KxBrowserDialogHooks hooks;
        hooks.authenticateProxy = [this](const std::string&) -> HRESULT {
            ++asked;
            return S_OK;
        };
        SetBrowserDialogHooks(hooks);
    }
    ~ProxyRepeatTest() override { SetReachabilityTest(nullptr); }

    std::atomic<int> answered{0};
    int asked = 0;
    kxtest::LoopbackServer server{[this](httplib::Server& s) {
        s.Get("/once407", [this](const httplib::Request&, httplib::Response& rs) {
            if (answered++ == 0) {
                rs.status = 407;
                rs.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                rs.set_content("proxy", "text/plain");
                return;
            }
            rs.set_content("<rsp stat=\"ok\"><result>fine</result></rsp>", "text/xml");
        });
    }};
};

// A caller that asked for no connectivity check gets none in the repeat
// either: a machine that the check calls offline still reaches the server.
TEST_F(ProxyRepeatTest, TheRepeatKeepsTheCallersRequestFlags) {
    SetReachabilityTest(NeverReachable);
    struct Case {
        const char* name;
        bool xml;
    } cases[] = {{"ReadString", false}, {"LoadXML", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answered = 0;
        asked = 0;
        if (c.xml) {
            port::ComPtr<port::XmlDocument> document;
            ASSERT_EQ(LoadXML(File(), server.Url("/once407"), &document, 0), S_OK) << AllLog();
            ASSERT_TRUE(document);
            EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "rsp/result", ""), "fine");
        } else {
            std::string text;
            ASSERT_EQ(ReadString(File(), server.Url("/once407"), text, 0, 0), S_OK) << AllLog();
            EXPECT_NE(text.find("<result>fine</result>"), std::string::npos) << text;
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(answered.load(), 2);
        EXPECT_FALSE(Logged("InternetGetConnectedState() returned")) << "no connectivity check: " << AllLog();
    }
}

}  // namespace
