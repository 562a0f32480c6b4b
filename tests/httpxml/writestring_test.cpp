/*
 * Exercises WriteString, which posts a body and hands back the reply text and, on request, the
 * header lines. A loopback server records what really went out, while klipvaart-server with fault
 * options supplies odd statuses, redirects and dropped connections. Only status 200 counts as
 * success, and redirects are followed inside the call by posting the same body again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeFixture.h"
#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpXml.h"
#include "support/LoopbackServer.h"
#include "support/ScopedLanguageLibrary.h"
#include "port/ui/ScriptedMessageBoxBackend.h"

namespace {

using httpxmltest::ExchangeFixture;
using kxtest::MillisecondsOf;

class WriteStringTest : public ExchangeFixture {};

TEST_F(WriteStringTest, PostsTheBodyAndReturnsTheReplyWithItsHeaderLines) {
    kxtest::LoopbackServer loopback;
    File().AddRequestHeader("X-Kx-Extra: 1");
    std::string reply;
    std::vector<std::string> lines;
    ASSERT_EQ(WriteString(File(), loopback.Url("/echo?name=clip.xml"), "<a>1</a>", reply, 0, &lines, 0), S_OK);
    EXPECT_EQ(reply, "<a>1</a>");
    const kxtest::LoopbackRecord request = loopback.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.Header("X-Kx-Extra"), "1");
    EXPECT_FALSE(request.HasHeader("Expect"));
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the start, so this tests that the status line comes
    // first.
    EXPECT_EQ(lines[0].rfind("HTTP/1.", 0), 0u) << lines[0];
    // The echoed body has 8 bytes: 3 for the opening tag, 1 for the digit and 4 for the closing
    // tag.
    EXPECT_EQ(FindHeaderValue(lines, "content-length"), "8");
    // The name comes from the last part of the path, not from the name value in the query.
    EXPECT_EQ(File().TransferStatus().fileName, "echo");
    EXPECT_EQ(File().TransferStatus().url, loopback.Url("/echo?name=clip.xml"));
    EXPECT_TRUE(Logged("Response:")) << AllLog();
}

TEST_F(WriteStringTest, ANonAsciiBodyGoesOutAsUtf8WithItsByteCount) {
    kxtest::LoopbackServer loopback;
    // The literal is split before the e, which would otherwise be read as another hex digit of the
    // escape.
    const std::string body = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xAC";  // "Grüße 🎬"
    std::string reply;
    ASSERT_EQ(WriteString(File(), loopback.Url("/echo"), body, reply, 0, nullptr, 0), S_OK);
    EXPECT_EQ(loopback.LastRequest().body, body);
    // The header has to count bytes, not characters: the 7 characters take 2 + 2 + 2 + 1 + 1 + 4 =
    // 12 bytes.
    EXPECT_EQ(loopback.LastRequest().Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body.size(), 12u);
}

TEST_F(WriteStringTest, AnyStatusButTwoHundredFails) {
    Start({"asset.create:status=201&body=text", "logout:status=204&body=empty"});
    std::string reply;
    // 201 and 204 are successes in HTTP but failures to WriteString, so a caller cannot use it
    // with a service that answers with them.
    EXPECT_EQ(WriteString(File(), Endpoint("method=asset.create&session=x"), "<asset/>", reply, 0, nullptr, 0),
              E_FAIL);
    EXPECT_TRUE(Logged("HTTP_STATUS: 201")) << AllLog();
    EXPECT_FALSE(reply.empty()) << "the reply text is still handed over";
    EXPECT_EQ(WriteString(File(), Endpoint("method=logout&session=x"), "", reply, 0, nullptr, 0), E_FAIL);
    EXPECT_TRUE(Logged("HTTP_STATUS: 204")) << AllLog();
    EXPECT_EQ(WriteString(File(), "", "x", reply, 0, nullptr, 0), E_FAIL);
    // A URL with a scheme other than HTTP fails like an empty one.
    EXPECT_EQ(WriteString(File(), "ftp://127.0.0.1/x", "x", reply, 0, nullptr, 0), E_FAIL);
}

TEST_F(WriteStringTest, AnErrorReplyIsShownToTheUserOnlyWhenReporting) {
    Start({"asset.create:status=500&body=text"});
    kxtest::ScopedLanguageLibrary english("en");
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scoped(boxes);
    std::string reply;
    EXPECT_EQ(WriteString(File(), Endpoint("method=asset.create&session=x"), "<asset/>", reply, 0, nullptr, 0),
              E_FAIL);
    EXPECT_TRUE(boxes.Boxes().empty());
    // The same request as before; only the argument after reply changes from 0 to 1, and that
    // alone brings up the box.
    EXPECT_EQ(WriteString(File(), Endpoint("method=asset.create&session=x"), "<asset/>", reply, 1, nullptr, 0),
              E_FAIL);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // An empty reply has to be ruled out first, because searching for an empty string always
    // succeeds and the next check would prove nothing.
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(boxes.Boxes()[0].text.find(reply.substr(0, 20)), std::string::npos)
        << "the reply is the message's argument: " << boxes.Boxes()[0].text;
}

TEST_F(WriteStringTest, RedirectsPostTheBodyAgainToTheNewLocation) {
    struct Case {
        const char* name;
        const char* fault;
        // Content-Location serves when Location is absent; with neither header there is no target
        // and the call fails.
        HRESULT expected;
    } cases[] = {
        {"302 with Location", "asset.create:redirect=302", S_OK},
        {"307 with Location", "asset.create:redirect=307", S_OK},
        {"303 with Content-Location only", "asset.create:redirect=303&location=content-location", S_OK},
        {"302 without either header", "asset.create:redirect=302&location=none", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({c.fault});
        std::string loginText;
        // Every round runs a new server process, so it logs in again for a session of its own.
        ASSERT_EQ(ReadString(File(), LoginUrl(), loginText, 0, 0), S_OK);
        // 8 is the length of the opening result tag, so start points at the first character of the
        // session. For a tag at 0 and a two-character session, start is 8, the closing tag is at
        // 10 and the length is 2.
        const std::size_t start = loginText.find("<result>") + 8;
        const std::string session = loginText.substr(start, loginText.find("</result>") - start);
        std::string reply;
        EXPECT_EQ(WriteString(File(), Endpoint("method=asset.create&session=" + session),
                              "<asset><title>Clip</title></asset>", reply, 0, nullptr, 0),
                  c.expected);
        if (c.expected == S_OK) {
            EXPECT_NE(reply.find("stat=\"ok\""), std::string::npos) << "the asset was made: " << reply;
        }
        // Ends this server before the next Start, which would otherwise create its successor on
        // the same data folder while it still runs.
        server.reset();
    }
}

TEST_F(WriteStringTest, ARedirectLoopEnds) {
    kxtest::LoopbackServer loopback;
    std::string reply;
    EXPECT_EQ(WriteString(File(), loopback.Url("/loop"), "x", reply, 0, nullptr, 0), E_FAIL);
    // The first request plus the allowed repeats; the limit is what ends the loop.
    EXPECT_EQ(loopback.Requests().size(), static_cast<std::size_t>(kMaxRequestRepeats + 1));
}

TEST_F(WriteStringTest, ADroppedConnectionIsATransportFailureAtOnce) {
    Start({"asset.create:close-request=0"});
    std::string reply;
    HRESULT hr = S_OK;
    const long long ms = MillisecondsOf([&] {
        hr = WriteString(File(), Endpoint("method=asset.create&session=x"), "<asset/>", reply, 0, nullptr, 0);
    });
    // A lost connection gives its own code, distinct from the E_FAIL of an unwanted status.
    EXPECT_EQ(hr, KX_E_TRANSPORT);
    EXPECT_LT(ms, 3000);
}

}  // namespace
