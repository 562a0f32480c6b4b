/*
 * Runs GET, status and POST requests through proxies that answer 407, and checks how the client
 * asks for credentials and repeats the request. ProxyEnvironment objects decide which proxy the
 * client uses, and a hook set by SetBrowserDialogHooks stands in for the user. The hook runs
 * inside the request call and may swap the environment, so the repeat takes a different route. The
 * first fixture uses a separate proxy that checks credentials; the second uses a loopback server
 * that refuses each POST.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpXml.h"
#include "support/HttpClientFixture.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServer.h"

namespace {

// Starts with the proxy configured but without credentials, so a request meets a 407 until a hook
// supplies them.
class ProxyAuthenticationTest : public kxtest::HttpClientFixture {
protected:
    void SetUp() override {
        // Skipping here leaves `viaProxy` null and the test body does not run; TearDown still
        // does, and resetting empty pointers is harmless.
        if (!proxy.Available()) GTEST_SKIP() << proxy.Why();
        viaProxy = std::make_unique<kxtest::ProxyEnvironment>(proxy.Url(), proxy.Url());
    }
    void TearDown() override {
        // `answered` is laid over `viaProxy`, so it is released first, in the reverse order of
        // creation.
        answered.reset();
        viaProxy.reset();
    }
    // A dialog stand-in that answers the proxy the way a user would: from now
    // on the proxy gets the credentials.
    void AnswerWithCredentials() {
        KxBrowserDialogHooks hooks;
        hooks.authenticateProxy = [this](const std::string& serverUrl) -> HRESULT {
            ++asked;
            askedFor = serverUrl;
            // Changing the environment is what makes the answer work: S_OK only tells the client
            // to repeat, and the repeat then finds the proxy URL with credentials.
            answered = std::make_unique<kxtest::ProxyEnvironment>(proxy.Url("user", "pass"),
                                                                  proxy.Url("user", "pass"));
            return S_OK;
        };
        SetBrowserDialogHooks(hooks);
    }
    // Returns a fixed result and leaves the environment alone, so the proxy goes on refusing, even
    // after S_OK.
    void AnswerWith(HRESULT result) {
        KxBrowserDialogHooks hooks;
        hooks.authenticateProxy = [this, result](const std::string&) -> HRESULT {
            ++asked;
            return result;
        };
        SetBrowserDialogHooks(hooks);
    }

    kxtest::LoopbackServer server;
    kxtest::ProxyServer proxy{"user", "pass"};
    std::unique_ptr<kxtest::ProxyEnvironment> viaProxy;
    std::unique_ptr<kxtest::ProxyEnvironment> answered;
    int asked = 0;
    std::string askedFor;
};

TEST_F(ProxyAuthenticationTest, WithoutTheBrowserDialogA407FailsTheRequest) {
    std::string text;
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), E_FAIL);
    KxFileStatus status;
    EXPECT_EQ(GetRemoteStatus(File(), server.Url("/status/200"), &status, nullptr, 0), E_FAIL);
    EXPECT_TRUE(server.Requests().empty());
    // One entry for each of the two calls above: without a hook neither of them repeats.
    EXPECT_EQ(log.Count("AuthenticateProxy: no browser dialog"), 2) << AllLog();
}

TEST_F(ProxyAuthenticationTest, ASuccessfulAnswerRepeatsTheRequest) {
    AnswerWithCredentials();
    std::string text;
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), S_OK);
    EXPECT_EQ(text, "status 200");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedFor, server.Url("/").substr(0, server.Url("/").size() - 1)) << "the server part only";

    // Takes the credentials away again, so the status request meets its own 407 and the count goes
    // from 1 to 2.
    answered.reset();
    KxFileStatus status;
    EXPECT_EQ(GetRemoteStatus(File(), server.Url("/status/200"), &status, nullptr, 0), S_OK);
    EXPECT_EQ(asked, 2);
}

TEST_F(ProxyAuthenticationTest, ANavigationErrorOrAnEndlessAnswerLoopFails) {
    // A failing HRESULT ends the request after one question, with no repeat.
    AnswerWith(static_cast<HRESULT>(0x800C0005u));
    std::string text;
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), E_FAIL);
    EXPECT_EQ(asked, 1);

    // A dialog that keeps saying yes without the proxy ever accepting: the
    // repeats are bounded.
    asked = 0;
    AnswerWith(S_OK);
    EXPECT_EQ(ReadString(File(), server.Url("/status/200"), text, 0, 0), E_FAIL);
    // The first attempt and each repeat end in a question, hence the extra one: with a limit of 3
    // the hook would run 4 times.
    EXPECT_EQ(asked, kMaxRequestRepeats + 1);
    EXPECT_TRUE(server.Requests().empty());
}

// A POST through the real proxy: it answers 407 after the request head and
// closes with the body unread (a reset); the 407 still reaches the dialog.
TEST_F(ProxyAuthenticationTest, APostMeetsThe407AndIsPostedAgainWithTheAnswer) {
    const std::string payload(6000, 'p');
    std::string reply;
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), payload, reply, 0, nullptr, 0), E_FAIL);
    EXPECT_EQ(log.Count("AuthenticateProxy: no browser dialog"), 1) << AllLog();

    AnswerWithCredentials();
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), payload, reply, 0, nullptr, 0), S_OK) << AllLog();
    EXPECT_EQ(reply, payload) << "the body went out again with the repeat";
    EXPECT_EQ(asked, 1);
    // Only the repeat reached the target; the refused attempts stopped at the proxy. The assertion
    // also guards LastRequest, which needs a recorded request.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.LastRequest().method, "POST");
    EXPECT_TRUE(server.LastRequest().HasHeader("Via")) << "went through the proxy";
}

// The posting side also meets a proxy that reads the whole request, answers
// 407 and keeps the connection usable.
class PostThroughProxyTest : public kxtest::HttpClientFixture {
protected:
    PostThroughProxyTest()
        : proxy([](httplib::Server& routes) {
              routes.Post(R"(http://.*)", [](const httplib::Request&, httplib::Response& response) {
                  response.status = 407;
                  response.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
              });
          }) {}
    void SetUp() override {
        viaProxy = std::make_unique<kxtest::ProxyEnvironment>(proxy.Url(""), proxy.Url(""));
    }
    void TearDown() override {
        // Reverse order of creation again: `direct` was put on top of `viaProxy` by the hook.
        direct.reset();
        viaProxy.reset();
    }
    int ProxyRequests() const { return static_cast<int>(proxy.Requests().size()); }

    kxtest::LoopbackServer server;
    kxtest::LoopbackServer proxy;
    std::unique_ptr<kxtest::ProxyEnvironment> viaProxy;
    std::unique_ptr<kxtest::ProxyEnvironment> direct;
    int asked = 0;
};

TEST_F(PostThroughProxyTest, A407IsAnsweredAndTheBodyPostedAgain) {
    std::string reply;
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), "payload", reply, 0, nullptr, 0), E_FAIL)
        << "no browser dialog";
    EXPECT_TRUE(Logged("AuthenticateProxy: no browser dialog")) << AllLog();
    EXPECT_EQ(ProxyRequests(), 1);

    KxBrowserDialogHooks hooks;
    hooks.authenticateProxy = [this](const std::string&) -> HRESULT {
        ++asked;
        // Built without proxy URLs, so the repeat goes straight to the target server and not
        // through the refusing proxy.
        direct = std::make_unique<kxtest::ProxyEnvironment>();  // the user's answer lets us through
        return S_OK;
    };
    SetBrowserDialogHooks(hooks);
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), "payload", reply, 0, nullptr, 0), S_OK);
    EXPECT_EQ(reply, "payload") << "the body went out again with the repeat";
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.LastRequest().method, "POST");
}

// The hook agrees but changes nothing, so each repeat meets the same 407. Questions and proxy
// requests must match in number, which shows that no repeat went out without asking first.
TEST_F(PostThroughProxyTest, AnAnswerThatNeverSatisfiesTheProxyEndsAfterBoundedRepeats) {
    KxBrowserDialogHooks hooks;
    hooks.authenticateProxy = [this](const std::string&) -> HRESULT {
        ++asked;
        return S_OK;
    };
    SetBrowserDialogHooks(hooks);
    std::string reply;
    EXPECT_EQ(WriteString(File(), server.Url("/echo"), "x", reply, 0, nullptr, 0), E_FAIL);
    EXPECT_EQ(asked, kMaxRequestRepeats + 1);
    EXPECT_EQ(ProxyRequests(), kMaxRequestRepeats + 1);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
