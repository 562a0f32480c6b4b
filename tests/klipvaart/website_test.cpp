// The service's login page opened in the user's browser (a recording opener
// stands in for the browser).
#include <gtest/gtest.h>

#include "port/shell/UrlOpener.h"
#include "tests/klipvaart/KlipvaartFixture.h"

namespace kxtest {
namespace {

class WebsiteTest : public KlipvaartFixture {
protected:
    port::RecordingUrlOpener opener;
    // Declared after opener on purpose: members are destroyed in reverse order, so the scope ends
    // while the opener it refers to still exists.
    port::ScopedUrlOpener scopedOpener{opener};
};

// The user name must arrive percent-encoded ("ann smith" as "ann%20smith"), and an empty name
// still gives a complete query.
TEST_F(WebsiteTest, TheLoginPageOpensWithTheUserNameButNeverThePassword) {
    Start();
    const struct {
        const char* name;
        std::string userName, password;
        std::string query;
    } rows[] = {
        {"remembered credentials", kUser, kPassword, "login=ann%20smith&commit=Inloggen"},
        {"nothing remembered", "", "", "login=&commit=Inloggen"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        opener.calls.clear();
        TestKlipvaart& c = Community();
        c.Remember(r.userName, r.password);
        EXPECT_EQ(c.OpenWebsite(), S_OK);
        ASSERT_EQ(opener.calls.size(), 1u);
        const std::string& url = opener.calls[0].url;
        // rfind with position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(url.rfind(server->Url() + "/users/login?", 0), 0u) << url;
        EXPECT_NE(url.find(r.query), std::string::npos) << url;
        EXPECT_EQ(url.find("password"), std::string::npos) << url;
        // The password is searched for in its escaped form, since that is how it would stand in a
        // URL; the log lines below are searched for it unescaped.
        EXPECT_EQ(url.find(EscapeUrlValue(kPassword)), std::string::npos) << url;
        for (const std::string& line : log.Texts()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
    // The page the browser gets offers the form with the name filled in.
    opener.calls.clear();
    community->Remember(kUser, kPassword);
    community->OpenWebsite();
    ASSERT_EQ(opener.calls.size(), 1u);
    // The client takes a path, so the server's base address is cut off the recorded URL.
    auto page = http->Get(opener.calls[0].url.substr(server->Url().size()));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("value=\"ann smith\""), std::string::npos) << page->body;
}

// A missing browser does not change the result: OpenWebsite still returns S_OK, and the log line
// is where the failure shows.
TEST_F(WebsiteTest, NoBrowserStillAnswersSuccess) {
    opener.respond = [](const port::RecordingUrlOpener::Call&) { return port::UrlOpenResult::kProgramMissing; };
    TestKlipvaart& c = Community();
    EXPECT_EQ(c.OpenWebsite(), S_OK);
    EXPECT_FALSE(opener.calls.empty());
    EXPECT_TRUE(Logged("OpenWebsite: no browser took")) << AllLog();
}

}  // namespace
}  // namespace kxtest
