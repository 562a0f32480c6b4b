// The API's session-level actions against a running klipvaart-server.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

// Names the suite; SetUp in the base starts a new server and client for each TEST_F, so sessions
// made in one test do not reach the next.
class ApiTest : public ServiceFixture {};

// A plain TEST, because each row needs its own start options and the fixture would already have
// started a server with the usual ones.
TEST(ApiVersionTest, AnswersTheConfiguredVersion) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* version;
    } rows[] = {
        {"default", {}, "0.3"},
        {"older", {"--api-version", "0.2"}, "0.2"},
        {"newer", {"--api-version", "1.0"}, "1.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome home;
        ServerProcess server(home.Sub("data"), row.args);
        ServiceClient client(server.Port());
        Rsp r = client.Call("version");
        EXPECT_EQ(200, r.httpStatus);
        EXPECT_EQ("ok", r.stat);
        EXPECT_EQ("version", r.method);
        EXPECT_EQ(row.version, r.result);
        auto res = client.Http().Get("/api/endpoint?method=version");
        ASSERT_TRUE(res);
        // rfind with position 0 can match only at the start, so this is a prefix test: "text/xml;
        // charset=utf-8" passes too.
        EXPECT_EQ(0u, res->get_header_value("Content-Type").rfind("text/xml", 0));
    }
}

TEST_F(ApiTest, LoginChecksTheAccount) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> params;
        const char* reason;  // nullptr: accepted
    } rows[] = {
        {"right password", {{"username", kUser}, {"password", kPassword}}, nullptr},
        {"wrong password", {{"username", kUser}, {"password", "s3cret"}}, "invalid username or password"},
        {"unknown user", {{"username", "bob"}, {"password", kPassword}}, "invalid username or password"},
        {"name in other case", {{"username", "Ann Smith"}, {"password", kPassword}}, "invalid username or password"},
        {"no password", {{"username", kUser}}, "username and password are required"},
        {"no user name", {{"password", kPassword}}, "username and password are required"},
    };
    // A wrong password and an unknown name must give the same text, so the answer does not tell
    // which accounts exist. "Ann Smith" failing shows that names are compared with case, and an
    // absent parameter has its own message.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rsp r = client->Call("login", row.params);
        EXPECT_EQ("login", r.method);
        if (row.reason) {
            EXPECT_EQ("fail", r.stat);
            EXPECT_EQ(row.reason, r.result);
        } else {
            EXPECT_EQ("ok", r.stat);
            // regex_match must cover the whole string, so exactly 32 lower-case hex digits are
            // accepted.
            EXPECT_TRUE(std::regex_match(r.result, std::regex("[0-9a-f]{32}"))) << r.result;
        }
    }
}

TEST_F(ApiTest, EveryLoginGetsAFreshSession) {
    std::set<std::string> sessions;
    for (int i = 0; i < 5; ++i) sessions.insert(LoginSession());
    EXPECT_EQ(5u, sessions.size());
    // Login returns "" on failure, and a single failure among the five would still leave five
    // distinct entries, so the size alone is not enough.
    EXPECT_EQ(0u, sessions.count(""));
}

// The session must be checked before anything else the action needs: these calls carry no asset,
// document or upload headers, and Call sends them as GET, yet the expected reason is still about
// the session. The made-up id has the right shape of 32 hex digits, so it has to fail on lookup
// rather than on format.
TEST_F(ApiTest, ActionsNeedAValidSession) {
    for (const char* action : {"categories.list", "logout", "asset.create", "upload"}) {
        struct Row {
            const char* name;
            std::map<std::string, std::string> params;
            const char* reason;
        } rows[] = {
            {"no session", {}, "no session given"},
            {"made-up session", {{"session", "0123456789abcdef0123456789abcdef"}}, "invalid session"},
            {"injection attempt", {{"session", "' OR '1'='1"}}, "invalid session"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(action) + ": " + row.name);
            Rsp r = client->Call(action, row.params);
            EXPECT_EQ("fail", r.stat);
            EXPECT_EQ(action, r.method);
            EXPECT_EQ(row.reason, r.result);
        }
    }
}

TEST_F(ApiTest, LogoutEndsTheSession) {
    std::string session = LoginSession();
    // Shows that the session worked before the logout, so the later failure can be put down to the
    // logout.
    EXPECT_TRUE(client->Call("categories.list", {{"session", session}}).Ok());
    Rsp out = client->Call("logout", {{"session", session}});
    EXPECT_EQ("ok", out.stat);
    EXPECT_EQ("logout", out.method);
    Rsp after = client->Call("categories.list", {{"session", session}});
    EXPECT_EQ("fail", after.stat);
    EXPECT_EQ("invalid session", after.result);
}

TEST(ApiSessionTest, SessionsExpire) {
    TempHome home;
    // Long enough that the call right after the login is inside the
    // lifetime even on a loaded machine; then the session's end is awaited.
    ServerProcess server(home.Sub("data"), {"--add-user", "u:p", "--session-lifetime", "2"});
    ServiceClient client(server.Port());
    std::string session = client.Login("u", "p");
    ASSERT_FALSE(session.empty());
    EXPECT_TRUE(client.Call("categories.list", {{"session", session}}).Ok());
    Rsp r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 100 ms until a call fails or 30 seconds have passed. The calls themselves must
    // not extend the session: if each one renewed the 2 seconds, it would stay alive until the
    // deadline and the checks below would fail. A dropped connection also ends the loop, but
    // leaves stat empty and so fails the "fail" check.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = client.Call("categories.list", {{"session", session}});
    } while (r.Ok() && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ("fail", r.stat);
    // An expired session has its own reason, unlike one ended by logout, which is reported as
    // "invalid session".
    EXPECT_EQ("session expired", r.result);
    EXPECT_FALSE(client.Login("u", "p").empty()) << "a new login still works";
}

TEST_F(ApiTest, UnknownOrMissingMethodIsRejected) {
    // Uses a valid session, so the refusal can only be about the method name.
    Rsp unknown = client->Call("asset.delete", {{"session", LoginSession()}});
    EXPECT_EQ("fail", unknown.stat);
    EXPECT_EQ("asset.delete", unknown.method);
    EXPECT_EQ("unknown method \"asset.delete\"", unknown.result);

    // Goes through Http() because Call always adds a method parameter, even for an empty name.
    auto res = client->Http().Get("/api/endpoint");
    ASSERT_TRUE(res);
    Rsp none = ParseRsp(res->status, res->body);
    EXPECT_EQ("fail", none.stat);
    EXPECT_EQ("no method given", none.result);

    Rsp odd = client->Call("<b>&\"", {});
    EXPECT_TRUE(odd.wellFormed) << "the echoed name is escaped: " << odd.body;
    // ParseRsp returns decoded text, so the name is compared in its raw form; the escaping itself
    // shows in wellFormed, since a bare & in the body would break the parse.
    EXPECT_EQ("<b>&\"", odd.method);
}

TEST_F(ApiTest, DefaultCategoryList) {
    Rsp r = client->Call("categories.list", {{"session", LoginSession()}});
    ASSERT_EQ("ok", r.stat) << r.body;
    EXPECT_EQ("categories.list", r.method);
    // Fatal on a mismatch, because the checks below index the first two entries.
    ASSERT_EQ(12u, r.categories.size());
    std::set<std::string> ids;
    for (const auto& [id, title] : r.categories) {
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]+"))) << id;
        EXPECT_FALSE(title.empty());
        ids.insert(id);
    }
    // Twelve different ids among twelve entries means that none is repeated.
    EXPECT_EQ(12u, ids.size());
    EXPECT_EQ("Animatie & film", r.categories[0].second);
    EXPECT_EQ("Auto's en voertuigen", r.categories[1].second);
}

// The file mixes the forms the reader must take: a # line and a blank line are skipped, leading
// spaces are dropped, and a space or a tab parts id from title. Titles keep their inner spaces,
// markup characters and UTF-8 bytes, and a negative id is allowed.
TEST(ApiCategoriesTest, ListComesFromTheCategoriesFile) {
    TempHome home;
    std::string file = WriteFile(home.Sub("categories.txt"),
                                 "# test list\n7 Reizen\n\n  42\tFilm <kort> & \"lang\"\n-3 Caf\xc3\xa9\n");
    ServerProcess server(home.Sub("data"), {"--add-user", "u:p", "--categories", file});
    ServiceClient client(server.Port());
    Rsp r = client.Call("categories.list", {{"session", client.Login("u", "p")}});
    ASSERT_EQ("ok", r.stat) << r.body;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"7", "Reizen"}, {"42", "Film <kort> & \"lang\""}, {"-3", "Caf\xc3\xa9"}};
    // Compares order as well as content: 7, 42, -3 is the order of the file, not a sorted one.
    EXPECT_EQ(expected, r.categories);
}

TEST(ApiCategoriesTest, BadCategoriesFileStopsTheStart) {
    TempHome home;
    struct Row {
        const char* name;
        const char* text;
    } rows[] = {{"no id", "Reizen\n"}, {"no title", "7\n"}, {"id with letters", "7x Reizen\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string file = WriteFile(home.Sub("categories.txt"), row.text);
        std::string output;
        int rc = RunCommand({ServerBinary(), "--data", home.Sub("data"), "--categories", file}, output);
        EXPECT_EQ(1, rc);
        EXPECT_NE(std::string::npos, output.find("categories.txt:1")) << output;
    }
}

}  // namespace
}  // namespace kxtest
