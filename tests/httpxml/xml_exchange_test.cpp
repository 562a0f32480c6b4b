/*
 * Exercises LoadXML, which fetches a URL and parses the reply, and SendXML, which posts a document
 * and parses the answer. Raw servers supply exact bytes for encodings and hostile documents, and
 * klipvaart-server and a loopback server supply the ordinary exchanges. An HTTP error gives
 * E_FAIL, bad arguments give E_INVALIDARG, and a reply that arrived but does not parse gives
 * S_FALSE with no document.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExchangeFixture.h"
#include "nuf/KxHttpXml.h"
#include "nuf/xmlhelper.h"
#include "support/LoopbackRawServer.h"
#include "support/LoopbackServer.h"
#include "port/text/Text.h"
#include "port/xml/XmlRegistry.h"

namespace {

using httpxmltest::ExchangeFixture;
using kxtest::LoopbackRawServer;
using port::ComPtr;
using port::XmlDocument;

// The header names no charset and no length, so the encoding is left to the XML itself and the
// body ends when the connection closes.
std::string RawXmlReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body;
}

// Parsing must not depend on the ANSI code page: every case runs under a
// single-byte code page, where decoding reply text would go wrong.
class XmlExchangeTest : public ExchangeFixture {
protected:
    // The test framework builds a new fixture for each test, so the code page is set before every
    // body and put back after it, even when an assertion ends the test early.
    XmlExchangeTest() { port::SetAnsiCodePage("windows-1252"); }
    ~XmlExchangeTest() override { port::SetAnsiCodePage(""); }
};

TEST_F(XmlExchangeTest, LoadXmlParsesTheServiceAnswer) {
    Start();
    ComPtr<XmlDocument> document;
    ASSERT_EQ(LoadXML(File(), LoginUrl(), &document, kRequestCheckConnectivity | kRequestReport), S_OK);
    ASSERT_TRUE(document);
    // The empty default turns a missing node into a plain mismatch.
    EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "rsp/@stat", ""), "ok");
    EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "rsp/method", ""), "login");
    EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "rsp/result", "").size(), 32u);
}

TEST_F(XmlExchangeTest, LoadXmlFailures) {
    Start({"version:status=404", "login:body=notxml", "logout:body=empty"});
    ComPtr<XmlDocument> document;
    EXPECT_EQ(LoadXML(File(), "", &document, 0), E_INVALIDARG);
    // Has to stand before the other calls, since the log keeps growing and they do write to it.
    EXPECT_TRUE(log.Texts().empty()) << "nothing logged for an empty URL";
    EXPECT_EQ(LoadXML(File(), Endpoint("method=version"), nullptr, 0), E_INVALIDARG);

    EXPECT_EQ(LoadXML(File(), Endpoint("method=version"), &document, 0), E_FAIL);
    EXPECT_TRUE(Logged("LOG_WRITE_ERROR_2")) << AllLog();
    EXPECT_FALSE(document);
    // S_FALSE is a success code to the SUCCEEDED macro, so callers have to compare with S_OK or
    // test the document before using it.
    EXPECT_EQ(LoadXML(File(), LoginUrl(), &document, 0), S_FALSE) << "not XML";
    EXPECT_FALSE(document);
    EXPECT_EQ(LoadXML(File(), Endpoint("method=logout&session=x"), &document, 0), S_FALSE) << "empty body";
    EXPECT_FALSE(document);
}

TEST_F(XmlExchangeTest, TheReplysDeclaredEncodingDecidesNotTheCodePage) {
    struct Case {
        const char* name;
        // All three bodies have to give the same UTF-8 text. In the last one the byte A4 is the
        // euro sign in ISO-8859-15 but a different character in windows-1252, so a detour through
        // the code page would show.
        std::string body;
    } cases[] = {
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</r>"},
        {"no declaration: UTF-8", "<r>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</r>"},
        {"ISO-8859-15 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><r>Gr\xFC\xDF" "e \xA4</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackRawServer raw(RawXmlReply(c.body), LoopbackRawServer::After::kClose);
        ComPtr<XmlDocument> document;
        ASSERT_EQ(LoadXML(File(), raw.Url("/"), &document, 0), S_OK);
        EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "r", ""), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    }
}

TEST_F(XmlExchangeTest, HostileRepliesAreRefusedAndReadNothingElse) {
    const std::string secretFile = kxtest::WriteFile(home.Sub("secret.txt"), "TOP-SECRET-CONTENT");
    std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity from b to j holds ten references to the one before it. With 10 characters in a,
    // b stands for 100 and j for 10 to the power of 10, all from a document of well under a
    // kilobyte.
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><r>&j;</r>";
    const std::string loop = "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>";
    // Should the parser follow this entity, the content of the local file would appear in the
    // document, where the search below would find it.
    const std::string external =
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secretFile + "\">]><r>&x;</r>";
    std::string deep;
    // An opening and a closing tag take 3 + 4 = 7 bytes. The division gives 1497965, and half of
    // that, 748982, is the nesting depth that the two loops build.
    const int depth = 10 * 1024 * 1024 / 7;
    deep.reserve(depth * 7 + 8);
    for (int i = 0; i < depth / 2; ++i) deep += "<a>";
    for (int i = 0; i < depth / 2; ++i) deep += "</a>";

    struct Case {
        const char* name;
        const std::string* body;
    } cases[] = {{"entity expansion", &laughs}, {"entity loop", &loop}, {"external file entity", &external},
                 {"10 MB of nesting", &deep}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackRawServer raw(RawXmlReply(*c.body), LoopbackRawServer::After::kClose);
        ComPtr<XmlDocument> document;
        const HRESULT hr = LoadXML(File(), raw.Url("/"), &document, 0);
        // A parser may accept such a document without expanding it or refuse it, so both outcomes
        // pass. If accepted, it must neither contain the file's text nor reach a million bytes.
        if (hr == S_OK) {
            std::string xml;
            ASSERT_EQ(document->GetXml(xml), S_OK);
            EXPECT_EQ(xml.find("TOP-SECRET-CONTENT"), std::string::npos);
            EXPECT_LT(xml.size(), 1000000u) << "no expansion";
        } else {
            EXPECT_EQ(hr, S_FALSE) << "refused as not well-formed";
            EXPECT_FALSE(document);
        }
    }
    // The missing output pointer is reported instead of a connection error, so the arguments are
    // checked ahead of the transfer.
    EXPECT_EQ(LoadXML(File(), "http://127.0.0.1:1/", nullptr, 0), E_INVALIDARG);
}

TEST_F(XmlExchangeTest, SendXmlPostsTheDocumentAndParsesTheReply) {
    Start();
    ComPtr<XmlDocument> login;
    ASSERT_EQ(LoadXML(File(), LoginUrl(), &login, 0), S_OK);
    // The result of the login is the session that asset.create needs in its URL below.
    const std::string session = GetNodeTextOrDefault(login.Get(), "rsp/result", "");

    ComPtr<XmlDocument> request;
    ASSERT_EQ(port::CreateDocument("Msxml2.DOMDocument.6.0", request), S_OK);
    bool loaded = false;
    ASSERT_EQ(request->LoadXml("<asset><title>Gr\xC3\xBC\xC3\x9F" "e</title></asset>", loaded), S_OK);
    ComPtr<XmlDocument> reply;
    ASSERT_EQ(SendXML(File(), Endpoint("method=asset.create&session=" + session), request.Get(), &reply), S_OK);
    ASSERT_TRUE(reply);
    EXPECT_EQ(GetNodeTextOrDefault(reply.Get(), "rsp/@stat", ""), "ok");
    EXPECT_FALSE(GetNodeTextOrDefault(reply.Get(), "rsp/result", "").empty());

    ComPtr<XmlDocument> none;
    // An empty URL and a null request document are both refused as bad arguments.
    EXPECT_EQ(SendXML(File(), "", request.Get(), &none), E_INVALIDARG);
    EXPECT_EQ(SendXML(File(), Endpoint("method=asset.create"), nullptr, &none), E_INVALIDARG);
}

TEST_F(XmlExchangeTest, SendXmlKeepsNonAsciiCharactersOfTheReply) {
    kxtest::LoopbackServer loopback;
    ComPtr<XmlDocument> request;
    ASSERT_EQ(port::CreateDocument("Msxml2.DOMDocument.6.0", request), S_OK);
    bool loaded = false;
    // The last character takes four bytes in UTF-8 and does not exist in windows-1252, the code
    // page in force here, so any conversion through it on the way out or back would lose it.
    const std::string title = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xAC";
    ASSERT_EQ(request->LoadXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?><asset><title>" + title +
                                   "</title></asset>",
                               loaded),
              S_OK);
    ComPtr<XmlDocument> reply;
    ASSERT_EQ(SendXML(File(), loopback.Url("/echo"), request.Get(), &reply), S_OK);
    EXPECT_EQ(GetNodeTextOrDefault(reply.Get(), "asset/title", ""), title);
}

TEST_F(XmlExchangeTest, SendXmlFailuresGiveEFailOrTheParseResult) {
    kxtest::LoopbackServer loopback;
    ComPtr<XmlDocument> request;
    ASSERT_EQ(port::CreateDocument("Msxml2.DOMDocument.6.0", request), S_OK);
    bool loaded = false;
    ASSERT_EQ(request->LoadXml("<a/>", loaded), S_OK);
    ComPtr<XmlDocument> reply;
    EXPECT_EQ(SendXML(File(), loopback.Url("/status/500"), request.Get(), &reply), E_FAIL);
    // The transfer itself succeeds, so the result is that of the parse, as with LoadXML.
    EXPECT_EQ(SendXML(File(), loopback.Url("/headers"), request.Get(), &reply), S_FALSE) << "plain text reply";
    EXPECT_FALSE(reply);
}

}  // namespace
