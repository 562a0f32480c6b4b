// Parse errors and what a hostile document must not achieve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "port/text/Text.h"
#include "port/xml/HtmlTitle.h"
#include "port/xml/XmlDom.h"
#include "port/xml/XmlErrors.h"
#include "support/TempHome.h"

using port::ComPtr;
using port::XmlDocument;
using port::XmlElement;
using port::XmlNode;

namespace {

struct LoadResult {
    HRESULT hr;
    bool ok;
    std::string xml;
    std::string text;
    port::XmlParseError error;
};

LoadResult LoadBoth(const std::string& input, bool asBytes) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    EXPECT_EQ(doc->PutPreserveWhiteSpace(true), S_OK);
    LoadResult r{};
    r.hr = asBytes ? doc->LoadBytes(input.data(), input.size(), r.ok) : doc->LoadXml(input, r.ok);
    EXPECT_EQ(doc->GetXml(r.xml), S_OK);
    EXPECT_EQ(doc->GetText(r.text), S_OK);
    r.error = doc->ParseError();
    return r;
}

// A loopback listener that records whether anyone connected.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    bool SomeoneConnected() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

TEST(XmlParseError, FieldsDescribeTheFirstFault) {
    struct Case {
        const char* name;
        std::string input;
        long line;
        long linePos;
        std::string srcText;
        std::string reasonPart;
    };
    const std::vector<Case> cases = {
        {"mismatched end tag", "<rsp>\n  <result>1</rsp>", 2, 18, "  <result>1</rsp>", "mismatch"},
        {"empty text", "", 1, 1, "", "empty"},
        {"text that is not XML", "<html><body>502 Bad Gateway<br></body></html>", 1, 39,
         "<html><body>502 Bad Gateway<br></body></html>", "mismatch"},
        {"unquoted attribute", "<a>\n<b x=1/></a>", 2, 6, "<b x=1/></a>", "AttValue"},
        {"undefined entity", "<a>&nope;</a>", 1, 10, "<a>&nope;</a>", "nope"},
        {"second root", "<a/><b/>", 1, 5, "<a/><b/>", "Extra content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadResult r = LoadBoth(c.input, false);
        EXPECT_EQ(r.hr, S_FALSE);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.xml, "");  // a failed load leaves an empty document
        EXPECT_GE(r.error.errorCode, port::kXmlParseErrorBase);
        EXPECT_LT(r.error.errorCode, port::kXmlParseErrorBase + 0x1000);
        EXPECT_EQ(r.error.line, c.line);
        EXPECT_EQ(r.error.linePos, c.linePos);
        EXPECT_EQ(r.error.srcText, c.srcText);
        EXPECT_NE(r.error.reason.find(c.reasonPart), std::string::npos) << r.error.reason;
        EXPECT_NE(r.error.reason.back(), '\n');
    }
    // Different faults give different codes; a good load clears the error.
    EXPECT_NE(LoadBoth("<a>", false).error.errorCode, LoadBoth("", false).error.errorCode);
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    bool ok = false;
    EXPECT_EQ(doc->LoadXml("<a", ok), S_FALSE);
    EXPECT_NE(doc->ParseError().errorCode, 0);
    EXPECT_EQ(doc->LoadXml("<a/>", ok), S_OK);
    EXPECT_EQ(doc->ParseError().errorCode, 0);
    EXPECT_EQ(doc->ParseError().reason, "");
}

TEST(XmlParseError, SourceTextOfALongLineIsBoundedAndWholeCharacters) {
    std::string line(100000, 'x');
    for (std::size_t i = 0; i < line.size(); i += 7) line.replace(i, 2, "\xC3\xA9");
    const std::string input = "<a>" + line + "</b>";
    LoadResult r = LoadBoth(input, false);
    ASSERT_EQ(r.hr, S_FALSE);
    // As much of the line as the parser still holds, up to the fault.
    EXPECT_LE(r.error.srcText.size(), 4200u);
    ASSERT_GE(r.error.srcText.size(), 4u);
    EXPECT_EQ(r.error.srcText.substr(r.error.srcText.size() - 4), "</b>");
    EXPECT_NE(line.find(r.error.srcText.substr(0, r.error.srcText.size() - 4)), std::string::npos);
    // Every character in the excerpt is whole UTF-8 (a cut one would decode
    // to the replacement character).
    EXPECT_EQ(port::Utf8ToUtf16(r.error.srcText).find(u'\uFFFD'), std::u16string::npos);
}

TEST(XmlSafety, EntityExpansionIsRefused) {
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'>";
    const char* names = "abcdefghij";
    for (int i = 1; i < 10; ++i) {
        laughs += std::string("<!ENTITY ") + names[i] + " '";
        for (int k = 0; k < 10; ++k) laughs += std::string("&") + names[i - 1] + ";";
        laughs += "'>";
    }
    laughs += "]><l>&j;</l>";
    struct Case {
        const char* name;
        std::string input;
    };
    for (const Case& c : std::vector<Case>{
             {"entity loop", "<!DOCTYPE l [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><l>&a;</l>"},
             {"self reference", "<!DOCTYPE l [<!ENTITY a 'x&a;'>]><l>&a;</l>"},
             {"billion laughs", laughs},
             {"billion laughs in an attribute",
              laughs.substr(0, laughs.find("]>")) + "]><l v='&j;'/>"},
         }) {
        SCOPED_TRACE(c.name);
        for (bool asBytes : {false, true}) {
            LoadResult r = LoadBoth(c.input, asBytes);
            EXPECT_EQ(r.hr, S_FALSE);
            EXPECT_FALSE(r.ok);
            EXPECT_LT(r.text.size(), 1000u);
            EXPECT_NE(r.error.errorCode, 0);
        }
    }
    // Small internal entities are fine and read as their text.
    LoadResult small = LoadBoth("<!DOCTYPE l [<!ENTITY a 'AB'>]><l>&a;-&a;</l>", false);
    EXPECT_EQ(small.hr, S_OK);
    EXPECT_EQ(small.text, "AB-AB");
}

TEST(XmlSafety, ExternalEntitiesAndDtdsAreNeverRead) {
    kxtest::TempHome home;
    const std::string canary = "CANARY-7f3a9c-SECRET";
    const std::string secret = kxtest::WriteFile(home.Sub("secret.txt"), canary);
    const std::string dtd = kxtest::WriteFile(
        home.Sub("evil.dtd"), "<!ENTITY leak '" + canary + "'><!ATTLIST r d CDATA '" + canary + "'>");
    Listener listener;
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.Port());
    struct Case {
        const char* name;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"general entity, file path", "<!DOCTYPE r [<!ENTITY x SYSTEM '" + secret + "'>]><r>[&x;]</r>"},
        {"general entity, file URL", "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret + "'>]><r>[&x;]</r>"},
        {"external DTD with defaults", "<!DOCTYPE r SYSTEM '" + dtd + "'><r>&leak;</r>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><r>&leak;</r>"},
        {"entity over http", "<!DOCTYPE r [<!ENTITY x SYSTEM '" + http + "/x'>]><r>[&x;]</r>"},
        {"DTD over http", "<!DOCTYPE r SYSTEM '" + http + "/d.dtd'><r/>"},
        {"parameter entity over http", "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + http + "/p'> %p;]><r/>"},
        {"xinclude", "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + secret +
                         "' parse='text'/></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool asBytes : {false, true}) {
            LoadResult r = LoadBoth(c.input, asBytes);
            EXPECT_EQ(r.xml.find(canary), std::string::npos) << r.xml;
            EXPECT_EQ(r.text.find(canary), std::string::npos);
            EXPECT_EQ(r.error.srcText.find(canary), std::string::npos);
            EXPECT_EQ(r.error.reason.find(canary), std::string::npos);
            ComPtr<XmlDocument> doc = port::NewXmlDocument();
            bool ok = false;
            doc->LoadXml(c.input, ok);
            ComPtr<XmlElement> root;
            if (doc->GetDocumentElement(root) == S_OK) {
                std::string d;
                root->GetAttribute("d", d);
                EXPECT_EQ(d.find(canary), std::string::npos);
            }
        }
    }
    EXPECT_FALSE(listener.SomeoneConnected());
}

TEST(XmlSafety, DeepNestingIsRefusedWithoutCrashing) {
    const std::size_t levels = 10u * 1024u * 1024u / 3u;  // 10 MB of "<a>"
    std::string deep;
    deep.reserve(levels * 3 + 16);
    for (std::size_t i = 0; i < levels; ++i) deep += "<a>";
    for (bool asBytes : {false, true}) {
        SCOPED_TRACE(asBytes ? "bytes" : "text");
        LoadResult r = LoadBoth(deep, asBytes);
        EXPECT_EQ(r.hr, S_FALSE);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.reason.find("depth"), std::string::npos) << r.error.reason;
    }
    // Nesting a well-formed document within the limit still loads.
    std::string fine;
    for (int i = 0; i < 200; ++i) fine += "<a>";
    fine += "x";
    for (int i = 0; i < 200; ++i) fine += "</a>";
    EXPECT_EQ(LoadBoth(fine, false).hr, S_OK);
}

TEST(XmlSafety, DeepTreesBuiltByCodeAreWalkedWithoutRecursion) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    ComPtr<XmlElement> parent;
    ASSERT_EQ(doc->CreateElement("a", parent), S_OK);
    ASSERT_EQ(doc->AppendChild(parent.Get(), nullptr), S_OK);
    for (int i = 0; i < 200000; ++i) {
        ComPtr<XmlElement> child;
        ASSERT_EQ(doc->CreateElement("a", child), S_OK);
        ASSERT_EQ(parent->AppendChild(child.Get(), nullptr), S_OK);
        parent = child;
    }
    ASSERT_EQ(parent->PutText("leaf"), S_OK);
    std::string text;
    ASSERT_EQ(doc->GetText(text), S_OK);
    EXPECT_EQ(text, "leaf");
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    ComPtr<port::XmlNodeList> all;
    ASSERT_EQ(root->GetElementsByTagName("a", all), S_OK);
    EXPECT_EQ(all->Length(), 200000);
}

TEST(HtmlTitle, ReadsTheTitleOfRealWorldPages) {
    struct Case {
        const char* name;
        std::string html;
        std::string encoding;
        bool found;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"plain", "<html><head><title>Klipvaart - Login</title></head><body></body></html>", "", true,
         "Klipvaart - Login"},
        {"upper case, spaces and lines", "<HTML><HEAD><TITLE>\n  Upload   failed\n</TITLE>", "", true,
         "Upload failed"},
        {"entities", "<title>Fish &amp; Chips &lt;3</title>", "", true, "Fish & Chips <3"},
        {"broken markup", "<html><title>502 Bad Gateway<body><h1>oops", "", true, "502 Bad Gateway"},
        {"meta charset", "<html><head><meta charset='ISO-8859-1'><title>Caf\xE9</title>", "", true,
         "Caf\xC3\xA9"},
        {"header charset", "<title>Caf\xE9</title>", "windows-1252", true, "Caf\xC3\xA9"},
        {"no title", "<html><body><p>no title here</p></body></html>", "", false, ""},
        {"empty input", "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string title = "stale";
        EXPECT_EQ(port::ReadHtmlTitle(c.html, title, c.encoding), c.found);
        EXPECT_EQ(title, c.title);
    }
}

TEST(HtmlTitle, NeverLoadsExternalResources) {
    kxtest::TempHome home;
    const std::string canary = "CANARY-html-5521";
    const std::string secret = kxtest::WriteFile(home.Sub("s.txt"), canary);
    Listener listener;
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.Port());
    const std::string html = "<!DOCTYPE html SYSTEM '" + http + "/x.dtd' [<!ENTITY x SYSTEM '" + secret +
                             "'>]><html><head><link rel=stylesheet href='" + http +
                             "/s.css'><title>T &x;</title></head></html>";
    std::string title;
    port::ReadHtmlTitle(html, title);
    EXPECT_EQ(title.find(canary), std::string::npos);
    EXPECT_FALSE(listener.SomeoneConnected());
}
