// Faults that klipvaart-server shows on request, set by an admin request or
// on its command line.
#include <gtest/gtest.h>

#include <chrono>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

// Sets faults through the admin requests and checks what a client then sees: replaced answers,
// redirects, delays, odd sizes and cut connections. A typical test sets a fault for an action,
// calls that action, and then looks at the answer or at the asset record. Faults stay in the
// server until they are used up, replaced or cleared, so the order of calls inside a test matters.
// Where an HTTP client would report only an error, the tests read the raw bytes from the
// connection instead.
class FaultTest : public ServiceFixture {
protected:
    // The map is taken by value, so adding the action leaves the caller's table row as it was. A
    // failing ASSERT returns only from this helper, and the test that called it goes on.
    void SetFault(const std::string& action, std::map<std::string, std::string> keys) {
        keys["action"] = action;
        ASSERT_EQ(200, client->AdminPost("/admin/faults", keys));
    }
    httplib::Result GetVersion() { return client->Http().Get("/api/endpoint?method=version"); }
    // Gives what follows the first blank line, or an empty string when the headers never ended.
    // For "HTTP/1.1 200 OK\r\n\r\nabc" the blank line is found at 15, and the body starts at 15 +
    // 4 = 19.
    static std::string BodyOf(const std::string& raw) {
        size_t end = raw.find("\r\n\r\n");
        return end == std::string::npos ? "" : raw.substr(end + 4);
    }
};

// The rows pair the keys of a fault with the answer they must give. A key left out has a default
// that the rows pin down: body=html alone answers 500, while reject alone keeps status 200 and
// puts its text in the result.
TEST_F(FaultTest, FaultsThatReplaceTheAnswer) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> keys;
        int status;
        const char* contentType;
        const char* bodyPart;  // a part of the body
        bool wellFormedRsp;
        const char* result;  // rsp/result when wellFormedRsp
    } rows[] = {
        {"status only", {{"status", "503"}}, 503, "text/xml", "<rsp stat=\"fail\">", true,
         "the service answered 503 Service Unavailable"},
        {"HTML error page", {{"body", "html"}}, 500, "text/html", "<h1>500 Internal Server Error</h1>", false, ""},
        {"HTML page with status and text", {{"body", "html"}, {"status", "404"}, {"reject", "Gone <now>"}}, 404,
         "text/html", "<p>Gone &lt;now&gt;</p>", false, ""},
        {"HTML page with status 200", {{"body", "html"}, {"status", "200"}}, 200, "text/html", "<html>", false, ""},
        {"plain text", {{"body", "text"}, {"status", "502"}}, 502, "text/plain", "502 Bad Gateway", false, ""},
        {"not XML", {{"body", "notxml"}}, 200, "text/xml", "this is not XML", false, ""},
        {"rejected answer", {{"reject", "Onderhoud, kom later terug"}}, 200, "text/xml", "stat=\"fail\"", true,
         "Onderhoud, kom later terug"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Nothing is cleared between rows, so a new fault for the same action has to replace the
        // one before it.
        SetFault("version", row.keys);
        auto res = GetVersion();
        ASSERT_TRUE(res);
        EXPECT_EQ(row.status, res->status);
        // A result of 0 from rfind with position 0 means "starts with", which leaves room for a
        // charset after the type.
        EXPECT_EQ(0u, res->get_header_value("Content-Type").rfind(row.contentType, 0))
            << res->get_header_value("Content-Type");
        EXPECT_NE(std::string::npos, res->body.find(row.bodyPart)) << res->body;
        Rsp r = ParseRsp(res->status, res->body);
        if (row.wellFormedRsp) {
            EXPECT_EQ("fail", r.stat);
            EXPECT_EQ("version", r.method);
            EXPECT_EQ(row.result, r.result);
        } else {
            // An empty stat is how a caller recognises a reply that is no service answer. The
            // status is not enough for that, since one HTML row answers 200.
            EXPECT_TRUE(r.stat.empty()) << res->body;
        }
    }
    // The empty body is checked apart from the table, because searching for an empty part would
    // succeed in whatever body came back.
    SetFault("version", {{"status", "500"}, {"body", "empty"}});
    auto res = GetVersion();
    ASSERT_TRUE(res);
    EXPECT_EQ(500, res->status);
    EXPECT_EQ("", res->body);
}

TEST_F(FaultTest, FaultsAreKeptPerActionAndCleared) {
    SetFault("login", {{"reject", "blocked"}});
    SetFault("version", {{"status", "500"}});
    EXPECT_EQ("blocked", client->Call("login", {{"username", kUser}, {"password", kPassword}}).result);
    EXPECT_EQ(500, client->Call("version").httpStatus);
    EXPECT_EQ(2u, client->Admin("/admin/faults").size());

    // The check on a DELETE shows only that an answer arrived, not its status. The calls after it
    // prove the effect: version works again while login is still blocked.
    ASSERT_TRUE(client->Http().Delete("/admin/faults?action=version"));
    EXPECT_EQ("0.3", client->Call("version").result);
    EXPECT_EQ("blocked", client->Call("login", {{"username", kUser}, {"password", kPassword}}).result);

    ASSERT_EQ(200, client->AdminPost("/admin/faults/clear", {}));
    EXPECT_EQ("ok", client->Call("login", {{"username", kUser}, {"password", kPassword}}).stat);
    EXPECT_TRUE(client->Admin("/admin/faults").empty());
}

TEST_F(FaultTest, TimesLimitsAFaultAndStarMeansEveryAction) {
    // With times=2 the first two calls use the fault up, and the third gets the normal answer. The
    // used-up fault also leaves the list, which is why that is empty here.
    SetFault("version", {{"reject", "twice"}, {"times", "2"}});
    EXPECT_EQ("twice", client->Call("version").result);
    EXPECT_EQ("twice", client->Call("version").result);
    EXPECT_EQ("0.3", client->Call("version").result);
    EXPECT_TRUE(client->Admin("/admin/faults").empty());

    SetFault("*", {{"reject", "everything"}});
    SetFault("login", {{"reject", "login only"}});
    EXPECT_EQ("everything", client->Call("version").result);
    // This call has no session, yet it gets the text of the star fault and no complaint about the
    // session.
    EXPECT_EQ("everything", client->Call("categories.list").result);
    EXPECT_EQ("login only", client->Call("login").result) << "an action's own fault comes first";
}

TEST(FaultCommandLineTest, FaultsFromTheCommandLine) {
    TempHome home;
    // A fault text is ACTION:KEY=VALUE with & between the keys. An & inside a value must therefore
    // be written as %26, as in the first text, while the second uses a bare & to join two keys.
    ServerProcess server(home.Sub("data"),
                         {"--fault", "version:reject=Onderhoud%26meer", "--fault", "login:status=500&body=html"});
    ServiceClient client(server.Port());
    EXPECT_EQ("Onderhoud&meer", client.Call("version").result);
    auto res = client.Http().Get("/api/endpoint?method=login&username=a&password=b");
    ASSERT_TRUE(res);
    EXPECT_EQ(500, res->status);
    EXPECT_NE(std::string::npos, res->body.find("<html>"));
}

TEST_F(FaultTest, RedirectsWithAndWithoutTarget) {
    for (int code : {301, 302, 303, 307}) {
        for (const char* where : {"location", "content-location", "none"}) {
            SCOPED_TRACE(std::to_string(code) + " " + where);
            // The location key chooses the header that carries the target: Location,
            // Content-Location or neither. That makes twelve combinations with the four codes.
            SetFault("version", {{"redirect", std::to_string(code)}, {"location", where}});
            // The client must not follow redirects by itself here, or the code and headers checked
            // below would be those of the target.
            auto res = GetVersion();
            ASSERT_TRUE(res);
            EXPECT_EQ(code, res->status);
            const std::string target = server->Url() + "/api/redirected?method=version";
            // A header that is absent reads as an empty string, so for "none" both comparisons
            // expect "".
            EXPECT_EQ(std::string(where) == "location" ? target : "", res->get_header_value("Location"));
            EXPECT_EQ(std::string(where) == "content-location" ? target : "",
                      res->get_header_value("Content-Location"));
            // The fault for version is still set at this point. The redirected path answers
            // normally all the same, so a client that follows the redirect does not run in a
            // circle.
            auto followed = client->Http().Get("/api/redirected?method=version");
            ASSERT_TRUE(followed);
            EXPECT_EQ("0.3", ParseRsp(followed->status, followed->body).result) << "the target answers normally";
        }
    }
    // The "to" key replaces the default target. It is given as a path, and the server puts its own
    // address in front.
    SetFault("login", {{"redirect", "302"}, {"to", "/elsewhere?x=1"}});
    auto res = client->Http().Get("/api/endpoint?method=login");
    ASSERT_TRUE(res);
    EXPECT_EQ(server->Url() + "/elsewhere?x=1", res->get_header_value("Location"));
}

TEST_F(FaultTest, RedirectOfAnUploadStoresNothing) {
    auto [session, asset] = NewAsset();
    // A 307 asks the client to repeat the same method and body at the new place. The first PUT
    // must therefore leave the asset in state "created", ready for the second one sent below.
    SetFault("upload", {{"redirect", "307"}, {"times", "1"}});
    Rsp moved = client->Upload(session, asset, "abc", Md5Hex("abc"));
    EXPECT_EQ(307, moved.httpStatus);
    EXPECT_EQ("created", client->Asset(asset)["state"]);
    auto res = client->Http().Put(
        "/api/redirected?" + ServiceClient::Query({{"method", "upload"}, {"session", session}, {"asset", asset}}),
        {{"Content-MD5", Md5Hex("abc")}}, "abc", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ("thanks!", ParseRsp(res->status, res->body).result) << "the upload sent again to the target completes";
}

TEST_F(FaultTest, DelayHoldsTheAnswer) {
    SetFault("version", {{"delay", "300"}});
    // The clock starts after the fault is set, so the admin request does not count towards the 300
    // ms. There is no upper limit, as that would depend on how busy the machine is.
    auto start = std::chrono::steady_clock::now();
    Rsp r = client->Call("version");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("0.3", r.result) << "a delay alone keeps the normal answer";
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

// A size of 100000 must give a longer reply that still parses and keeps its result. Sizes 20 and 0
// are too small for a whole answer, so the reply has exactly that many bytes but is not well
// formed.
TEST_F(FaultTest, ReplyOfAGivenSize) {
    struct Row {
        const char* size;
        bool wellFormed;
    } rows[] = {{"100000", true}, {"20", false}, {"0", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        SetFault("version", {{"size", row.size}});
        auto res = GetVersion();
        ASSERT_TRUE(res);
        EXPECT_EQ(std::stoul(row.size), res->body.size());
        Rsp r = ParseRsp(res->status, res->body);
        EXPECT_EQ(row.wellFormed, r.wellFormed);
        if (row.wellFormed) {
            EXPECT_EQ("0.3", r.result);
        }
    }
}

TEST_F(FaultTest, ConnectionClosedPartWayThroughTheReply) {
    SetFault("version", {{"close-reply", "30"}});
    // The exchange is done on a bare connection, because the HTTP client gives no reply at all
    // when the body breaks off, as the last check shows.
    std::string raw = RawExchange(server->Port(), "GET /api/endpoint?method=version HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(0u, raw.rfind("HTTP/1.1 200", 0)) << raw;
    EXPECT_EQ(30u, BodyOf(raw).size()) << raw;
    size_t length = raw.find("Content-Length: ");
    ASSERT_NE(std::string::npos, length);
    // "Content-Length: " is 16 characters long, so the number starts there, and stoul stops at the
    // line end after it.
    EXPECT_GT(std::stoul(raw.substr(length + 16)), 30u) << "the announced length is the whole answer";
    EXPECT_FALSE(GetVersion()) << "an HTTP client sees a broken reply";
}

TEST_F(FaultTest, ConnectionClosedPartWayThroughTheRequest) {
    auto [session, asset] = NewAsset();
    SetFault("upload", {{"close-request", "1000"}});
    // The announced length and digest both fit the 50000 bytes. Only the connection closing after
    // 1000 of them can keep this upload from completing.
    std::string request = "PUT /api/endpoint?method=upload&session=" + session + "&asset=" + asset +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 50000\r\nContent-MD5: " +
                          Md5Hex(std::string(50000, 'z')) + "\r\n\r\n" + std::string(50000, 'z');
    EXPECT_EQ("", RawExchange(server->Port(), request)) << "no answer at all";
    EXPECT_NE("complete", client->Asset(asset)["state"]);

    // With 0 the connection closes without an answer even for a GET, which has no body to count.
    SetFault("version", {{"close-request", "0"}});
    EXPECT_EQ("", RawExchange(server->Port(), "GET /api/endpoint?method=version HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A DELETE without an action also removes the fault of version, so the next call is normal
    // again.
    ASSERT_TRUE(client->Http().Delete("/admin/faults"));
    EXPECT_EQ("0.3", client->Call("version").result);
}

TEST_F(FaultTest, FailedUploadAnswerStoresNothing) {
    auto [session, asset] = NewAsset();
    // The fault answers in place of the upload, so the asset keeps its state "created". As times=1
    // uses the fault up, the same upload sent again goes through.
    SetFault("upload", {{"status", "500"}, {"body", "html"}, {"times", "1"}});
    Rsp r = client->Upload(session, asset, "abc", Md5Hex("abc"));
    EXPECT_EQ(500, r.httpStatus);
    EXPECT_EQ("created", client->Asset(asset)["state"]);
    EXPECT_EQ("thanks!", client->Upload(session, asset, "abc", Md5Hex("abc")).result);
}

// Each row breaks one rule for a fault, among them an action with nothing to do. The list must
// still be empty at the end, so a refused request may not leave part of a fault behind.
TEST_F(FaultTest, BadFaultRequestsAreRefused) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> keys;
    } rows[] = {
        {"unknown action", {{"action", "delete"}, {"status", "500"}}},
        {"unknown key", {{"action", "login"}, {"colour", "red"}}},
        {"redirect code", {{"action", "login"}, {"redirect", "304"}}},
        {"body kind", {{"action", "login"}, {"body", "json"}}},
        {"no keys", {{"action", "login"}}},
        {"negative delay", {{"action", "login"}, {"delay", "-5"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(400, client->AdminPost("/admin/faults", row.keys));
    }
    EXPECT_TRUE(client->Admin("/admin/faults").empty());
}

}  // namespace
}  // namespace kxtest
