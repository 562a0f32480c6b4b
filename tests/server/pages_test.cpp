// The web pages of klipvaart-server that the plug-in opens in a browser.
#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

// Fetches the server's web pages with a plain HTTP client and looks for fixed pieces of HTML in
// them. The fixture adds nothing to the shared one and only gives these tests their name. Logging
// in works by query or by form and hands out a cookie, and it is that cookie which makes a later
// page show the user. Refused logins must give neither the name nor a cookie.
class PagesTest : public ServiceFixture {};

TEST_F(PagesTest, PagesAnswerWithHtml) {
    struct Row {
        const char* path;
        const char* title;
    } rows[] = {
        {"/", "Welkom bij Klipvaart"},
        {"/users/login", "Inloggen"},
        {"/signup/user", "Aanmelden"},
        {"/frontend/forgot_password", "Wachtwoord vergeten"},
        {"/page_templates/show/8", "Help bij het uploaden"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto res = client->Http().Get(row.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(200, res->status);
        EXPECT_EQ(0u, res->get_header_value("Content-Type").rfind("text/html", 0));
        // The title has to stand in the h1 heading, so finding the word elsewhere on the page is
        // not enough.
        EXPECT_NE(std::string::npos, res->body.find(std::string("<h1>") + row.title + "</h1>")) << res->body;
    }
    // Page 8 exists and 9 does not, so the number in the path is really looked at.
    auto missing = client->Http().Get("/page_templates/show/9");
    ASSERT_TRUE(missing);
    EXPECT_EQ(404, missing->status);
}

TEST_F(PagesTest, LoginPageShowsWhoIsLoggedIn) {
    const std::string shown = "Ingelogd als <strong id=\"user\">ann smith</strong>";
    // As the plug-in opens it: the parameters in the query, in the order
    // login, commit, password.
    auto byQuery = client->Http().Get("/users/login?login=ann%20smith&commit=Inloggen&password=s3cret%20pass");
    ASSERT_TRUE(byQuery);
    EXPECT_EQ(200, byQuery->status);
    EXPECT_NE(std::string::npos, byQuery->body.find(shown)) << byQuery->body;

    // In a form body a space is written as +, in the query above as %20. Both must come out as
    // "ann smith".
    auto byForm = client->Http().Post("/users/login", "login=ann+smith&password=s3cret+pass&commit=Inloggen",
                                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(byForm);
    EXPECT_EQ(200, byForm->status);
    EXPECT_NE(std::string::npos, byForm->body.find(shown)) << byForm->body;

    // The session cookie makes the home page show the user too.
    std::string cookie = byForm->get_header_value("Set-Cookie");
    ASSERT_FALSE(cookie.empty());
    EXPECT_NE(std::string::npos, cookie.find("HttpOnly"));
    // Set-Cookie also carries attributes such as HttpOnly after the first semicolon. A client
    // sends back only the name and value, so the rest is cut off.
    auto home = client->Http().Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(home);
    EXPECT_NE(std::string::npos, home->body.find(shown)) << home->body;
    // The same client without the cookie sees no user, so the login belongs to the cookie and not
    // to the client's address or connection.
    auto anonymous = client->Http().Get("/");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(std::string::npos, anonymous->body.find("Ingelogd als"));
}

TEST_F(PagesTest, LoginPageRefusesWrongCredentials) {
    struct Row {
        const char* name;
        const char* query;
    } rows[] = {
        {"wrong password", "login=ann%20smith&commit=Inloggen&password=nope"},
        {"empty password", "login=ann%20smith&commit=Inloggen&password="},
        {"unknown user", "login=%3Cb%3Ebob&commit=Inloggen&password=x"},
    };
    // The last row's name decodes to "<b>bob". It would show up as markup if the page printed it
    // unescaped.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto res = client->Http().Get(std::string("/users/login?") + row.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(401, res->status);
        EXPECT_EQ(std::string::npos, res->body.find("Ingelogd als"));
        EXPECT_FALSE(res->has_header("Set-Cookie"));
        EXPECT_EQ(std::string::npos, res->body.find("<b>bob")) << "the name is shown escaped";
    }
}

}  // namespace
}  // namespace kxtest
