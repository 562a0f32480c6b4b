// calyra-upload check: the built host, with and without the built plug-in,
// against klipvaart-server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inet/InetTestSupport.h"
#include "support/ProxyEnvironment.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/ServerProcess.h"
#include "support/TempHome.h"

namespace {

// Splits at newlines and keeps a last line that has none. "a\nb" and "a\nb\n" both give two lines,
// and empty text gives no line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The line that starts with prefix, or "<none>".
std::string LineStarting(const std::string& output, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start of the line, so a prefix
    // that occurs further inside does not count. The first matching line wins.
    for (const std::string& line : Lines(output))
        if (line.rfind(prefix, 0) == 0) return line;
    return "<none>";
}

// The members are built in the order written, and the server needs a directory inside home, so
// home must stay first; it is then also destroyed last. Each test gets its own server, so a fault
// set in one test does not reach the next.
class CheckCommandTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    kxtest::ProxyEnvironment noProxy;
    kxtest::ServerProcess server{home.Sub("kv")};

    // A configuration file as a user would give it with --config.
    std::string Config(const std::string& pingUrl) {
        // The file name is the same each time, so a test should run the command before it asks for
        // another configuration. The ping address varies by row, while the start address always
        // leads to this fixture's server.
        return kxtest::WriteFile(
            home.Sub("check.ini"),
            "[calyranuf-overrides]\n"
            "main*http_ping_url=" +
                pingUrl +
                "\n"
                "community*klipvaart_starturl=" +
                server.Url() +
                "/api/endpoint?method=(#ACTION_ID#)&username=(#USERNAME#)"
                "&password=(#PASSWORD#)&session=(#SESSIONID#)&asset=(#ASSET#)\n");
    }
    // The arguments are taken by value so that the program's path can be put in front of them
    // without changing the caller's list. The result is the command's exit code.
    int Run(std::vector<std::string> args, std::string& output) {
        args.insert(args.begin(), kxtest::BinDir() + "/calyra-upload");
        return kxtest::RunCommand(args, output);
    }
    void SetFault(const std::string& query) {
        const std::string reply = kxtest::RawExchange(
            server.Port(), "POST /admin/faults?" + query +
                               " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        // The spaces around 200 match the status in the reply's first line. A failure here ends
        // only this helper, and the test that called it goes on.
        ASSERT_NE(reply.find(" 200 "), std::string::npos) << reply;
    }
};

TEST_F(CheckCommandTest, ReportsEveryFindingAndThePluginsVerdict) {
    // The server now answers the version action with 503. The row that pings that address needs
    // this; the other rows use addresses without that action.
    SetFault("action=version&status=503");
    // This object must live as long as the rows are run, since one of them needs its port to
    // refuse connections.
    inettest::RefusingPort refused;
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refused.Port()) + "/";
    // The url finding is compared in full. The ping and result findings are compared only by their
    // start, because the ping line can end in a time that differs from run to run.
    struct Row {
        const char* name;
        std::string pingUrl;
        std::vector<std::string> args;
        int exitCode;
        std::string url;   // the "url:" finding
        std::string ping;  // start of the "http ping:" finding
        std::string result;
    };
    // The exit code follows the ping and not the checked URL: the rows with port 1 still end with
    // 0. An answer of 404 counts as reachable, because a server did reply, while 503 or no answer
    // gives 1. The first row passes no URL, so the expected one comes from the plug-in's start
    // address, without its query.
    const Row rows[] = {
        {"API URL of the plug-in, ping answered",
         server.Url() + "/",
         {"check"},
         0,
         "url: " + server.Url() + "/api/endpoint",
         "http ping: " + server.Url() + "/ answered 200 in ",
         "result: reachable"},
        {"given URL, ping site answers 404",
         server.Url() + "/missing",
         {"check", "http://localhost:1/x"},
         0,
         "url: http://localhost:1/x",
         "http ping: " + server.Url() + "/missing answered 404 in ",
         "result: reachable"},
        {"ping site fails with 503",
         server.Url() + "/api/endpoint?method=version",
         {"check", server.Url() + "/"},
         1,
         "url: " + server.Url() + "/",
         "http ping: " + server.Url() +
             "/api/endpoint?method=version answered 503 (a server error)",
         "result: not reachable: the maker's web site"},
        {"ping site refuses",
         refusedUrl,
         {"check", server.Url() + "/"},
         1,
         "url: " + server.Url() + "/",
         "http ping: " + refusedUrl + " did not answer",
         "result: not reachable: the maker's web site"},
        {"no plug-in: the given URL is still checked",
         server.Url() + "/",
         {"--plugin", home.Sub("missing/calyranuf_u.so"), "check", "http://127.0.0.1:1/"},
         0,
         "url: http://127.0.0.1:1/",
         "http ping: " + server.Url() + "/ answered 200",
         "result: reachable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The configuration option goes in front of the row's own arguments, so that it comes
        // before the word "check".
        std::vector<std::string> args = {"--config", Config(row.pingUrl)};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string output;
        EXPECT_EQ(Run(args, output), row.exitCode) << output;
        EXPECT_EQ(LineStarting(output, "url: "), row.url) << output;
        EXPECT_EQ(LineStarting(output, "network: "), "network: connected (LAN)");
        EXPECT_EQ(LineStarting(output, "offline mode: "), "offline mode: off");
        const std::string host = LineStarting(output, "host: ");
        // The expected dns line is derived from the host line. Only the row that checks localhost
        // has a name to look up; in the others the host is already an address and is reported as
        // its own result.
        EXPECT_EQ(LineStarting(output, "dns: "), host == "host: localhost port 1 (http)"
                                                     ? "dns: localhost has the address 127.0.0.1"
                                                     : "dns: 127.0.0.1 has the address 127.0.0.1");
        EXPECT_EQ(LineStarting(output, "http ping: ").rfind(row.ping, 0), 0u) << output;
        // Only the presence of this line is checked, since its content depends on whether the
        // system allows ICMP.
        EXPECT_NE(LineStarting(output, "icmp echo: "), "<none>");
        EXPECT_EQ(LineStarting(output, "result: ").rfind(row.result, 0), 0u) << output;
    }
}

TEST_F(CheckCommandTest, RefusesWhatIsNotAWebUrl) {
    for (const char* url : {"ftp://127.0.0.1/", "not a url"}) {
        SCOPED_TRACE(url);
        std::string output;
        // Exit code 2 marks an argument that was refused, as distinct from 1 for a site that
        // cannot be reached. No result line may appear, because no verdict was reached.
        EXPECT_EQ(Run({"--config", Config(server.Url() + "/"), "check", url}, output), 2) << output;
        EXPECT_EQ(LineStarting(output, "result: "), "<none>");
    }
}

}  // namespace
