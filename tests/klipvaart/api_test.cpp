// API URLs built from the endpoint template, and the check of an answer.
#include <gtest/gtest.h>

#include "nuf/xmlhelper.h"
#include "tests/klipvaart/KlipvaartFixture.h"

namespace kxtest {
namespace {

// Compares built URLs as strings and judges parsed answers, without starting a server. The URL
// tests need a Community() object because the endpoint template can come from the settings passed
// to it. CheckReply is static, so the answer test only turns literal XML into a document with
// Parse and hands that over. What the user would see is read from the boxes recorded by the
// fixture.
class ApiTest : public KlipvaartFixture {
protected:
    port::ComPtr<port::XmlDocument> Parse(const std::string& text) {
        port::ComPtr<port::XmlDocument> document;
        EXPECT_EQ(CoCreateCOMObject(document, GetXmlParserList()), S_OK);
        bool ok = false;
        // LoadXml reports in two ways, the HRESULT for the call and ok for the text, so both are
        // checked. EXPECT is used because gtest's ASSERT macros work only in functions that return
        // void.
        EXPECT_EQ(document->LoadXml(text, ok), S_OK);
        EXPECT_TRUE(ok) << text;
        return document;
    }
};

TEST_F(ApiTest, UrlsFillTheActionsPlaceholdersAndDropTheRest) {
    TestKlipvaart& c = Community();
    const std::string endpoint = "http://127.0.0.1:9/api/endpoint?";
    const struct {
        const char* name;
        const char* action;
        // The four values are positional: user name, password, session, asset. An empty one
        // removes its whole parameter from the URL, name included, so "version" with no values
        // leaves just method=version.
        CKxKlipvaart::ApiValues values;
        std::string url;
    } rows[] = {
        {"version", "version", {}, endpoint + "method=version"},
        {"login escapes name and password", "login", {"ann smith", "p&ss+(1)/%", "", ""},
         endpoint + "method=login&username=ann%20smith&password=p%26ss%2B%281%29%2F%25"},
        {"logout escapes the session", "logout", {"", "", "ab c&d", ""}, endpoint + "method=logout&session=ab%20c%26d"},
        {"upload: the asset goes in as it is", "upload", {"", "", "s1", "17/b"},
         endpoint + "method=upload&session=s1&asset=17/b"},
        {"umlauts as UTF-8 bytes", "login", {"J\xC3\xBCrgen", "x", "", ""},
         endpoint + "method=login&username=J%C3%BCrgen&password=x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(c.BuildApiUrl(r.action, r.values), r.url);
    }
}

TEST_F(ApiTest, ATemplateFromTheSettingsHasEveryOccurrenceReplaced) {
    // The action stands in the path as well as in the query, and the user name under two
    // parameters, so replacing only the first occurrence would fail here.
    TestKlipvaart& c = Community(0, "community*klipvaart_starturl=http://127.0.0.1:9/x/(#ACTION_ID#)"
                                    "?a=(#ACTION_ID#)&u=(#USERNAME#)&s=(#SESSIONID#)&u2=(#USERNAME#)\n");
    // The empty session takes "&s=" with it. The password "pw" has no placeholder in this template
    // and so appears nowhere.
    EXPECT_EQ(c.BuildApiUrl("login", {"ann", "pw", "", ""}), "http://127.0.0.1:9/x/login?a=login&u=ann&u2=ann");
    EXPECT_EQ(c.BuildApiUrl("logout", {"", "", "S", ""}), "http://127.0.0.1:9/x/logout?a=logout&s=S");
}

TEST_F(ApiTest, CheckReplyAcceptsOnlyOkAnswersToTheExpectedAction) {
    const struct {
        const char* name;
        const char* document;
        const char* expected;
        // report decides only whether a box is shown; acceptance and the returned result do not
        // depend on it, as the last row shows.
        bool report;
        bool accepted;
        const char* result;
        bool boxShown;
    } rows[] = {
        {"ok", "<rsp stat='ok'><method>login</method><result>S1</result></rsp>", "login", true, true, "S1", false},
        {"letter case does not matter", "<rsp stat='OK'><method>Login</method><result>S2</result></rsp>", "login",
         true, true, "S2", false},
        {"no result element: accepted with an empty result", "<rsp stat='ok'><method>login</method></rsp>", "login",
         true, true, "", false},
        {"empty method is rejected; the result still comes back",
         "<rsp stat='ok'><method></method><result>why</result></rsp>", "login", true, false, "why", true},
        {"failure with the server's reason", "<rsp stat='fail'><method>login</method><result>wrong password</result></rsp>",
         "login", true, false, "wrong password", true},
        {"answer to another action", "<rsp stat='ok'><method>logout</method><result>bye</result></rsp>", "login", true,
         false, "bye", true},
        {"no status", "<rsp><method>login</method><result>x</result></rsp>", "login", true, false, "x", true},
        {"another root", "<other stat='ok'><method>login</method><result>x</result></other>", "login", true, false, "",
         true},
        {"rejected without report", "<rsp stat='fail'><method>version</method><result>no</result></rsp>", "version",
         false, false, "no", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        boxes.Clear();
        auto document = Parse(r.document);
        // Starts non-empty so that the rows expecting "" prove that CheckReply overwrites the old
        // text, even when the root element is a different one.
        std::string result = "previous";
        EXPECT_EQ(CKxKlipvaart::CheckReply(document.Get(), result, r.expected, CKxKlipvaart::kLoginError, r.report),
                  r.accepted);
        EXPECT_EQ(result, r.result);
        // An ASSERT, because the lines below index the first box.
        ASSERT_EQ(boxes.Boxes().size(), r.boxShown ? 1u : 0u);
        if (r.boxShown) {
            EXPECT_NE(boxes.Boxes()[0].text.find("The Klipvaart server turned the request down:\n" + std::string(r.result)),
                      std::string::npos)
                << boxes.Boxes()[0].text;
            EXPECT_NE(boxes.Boxes()[0].text.find("0x800f1b62"), std::string::npos) << boxes.Boxes()[0].text;
        }
    }
    // Without a document CheckReply returns before it touches the result, unlike the row with
    // another root, where the result is emptied and a box is shown.
    boxes.Clear();
    std::string result = "kept";
    EXPECT_FALSE(CKxKlipvaart::CheckReply(nullptr, result, "login", CKxKlipvaart::kLoginError, true));
    EXPECT_EQ(result, "kept");
    EXPECT_TRUE(boxes.Boxes().empty()) << "no document, nothing to report";
}

}  // namespace
}  // namespace kxtest
