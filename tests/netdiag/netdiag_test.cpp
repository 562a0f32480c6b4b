/*
 * Exercises DNS look-ups, HTTP pings, identification headers, the connection check and ICMP echo
 * without leaving the local machine. The fixture starts a server on loopback and reads its request
 * log back over a raw socket, so a test can compare what the client code reports with what
 * arrived. The connection check is driven through the ping URL in the settings profile, which the
 * tests point at a healthy page, a failing one or a refusing port. Its list of checked hosts lives
 * as long as some client object does, so the derived fixture holds one. Captured log entries show
 * which probes ran.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "basic_log/BasicLog.h"
#include "inet/InetTestSupport.h"
#include "nuf/KxApp.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxNetDiagnostics.h"
#include "nuf/KxOffline.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/KxVersion.h"
#include "port/net/Dns.h"
#include "port/net/Icmp.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/LoopbackRawServer.h"
#include "support/ProxyEnvironment.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/ScopedLog.h"
#include "support/ServerProcess.h"
#include "support/TempHome.h"

namespace {

using nlohmann::json;

// A resolver for names the tests must not send to a real name server: every
// query fails with "name does not exist".
class NoSuchNameDns : public port::Dns {
public:
    // Notes the name before failing, so a test can check afterwards what was asked. The answer
    // string is left untouched, and the status surfaces as error 9003 in the log texts that the
    // failure rows expect.
    bool QueryA(const std::string& name, std::string&, int& status) override {
        asked.push_back(name);
        status = port::kDnsErrorNameError;
        return false;
    }
    bool QueryPtr(const std::string& name, std::string&, int& status) override {
        asked.push_back(name);
        status = port::kDnsErrorNameError;
        return false;
    }
    // Holds host and reverse queries together in call order. It is not cleared between uses, so an
    // expectation on the whole list counts each query since construction.
    std::vector<std::string> asked;
};

// Stops at the first error-level entry; an empty log yields false.
bool HasErrorEntry(const kxtest::ScopedLog& log) {
    for (int level : log.Levels())
        if (level == LOG_ERR) return true;
    return false;
}

// A temporary HOME (settings profile), no proxy, and one klipvaart-server on
// loopback whose request log shows what reached it.
class NetDiagTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    kxtest::ProxyEnvironment noProxy;
    // Declared after home because its folder lies inside it. Members are destroyed in reverse
    // order, so the server goes before the folder it uses.
    kxtest::ServerProcess server{home.Sub("kv")};

    // Takes effect for the next check, so a test may change the URL between two calls.
    void SetPingUrl(const std::string& url) {
        KxSettings().WriteProfileString(kHttpPingUrlSection, kHttpPingUrlKey, url);
    }
    // Fetches the log by a raw exchange instead of the client code under test. The admin request
    // does not show up in the result: tests read the log twice and expect an unchanged size.
    json Requests() {
        const std::string reply = kxtest::RawExchange(
            server.Port(), "GET /admin/requests HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        const auto body = reply.find("\r\n\r\n");
        // A reply without the blank line that ends its headers becomes an empty array, so the
        // caller's size check fails instead of the parser throwing.
        if (body == std::string::npos) return json::array();
        // The 4 skips the separator "\r\n\r\n" itself.
        return json::parse(reply.substr(body + 4));
    }
    // ASSERT_NE leaves only this helper on failure. The calling test is marked as failed but
    // carries on without the fault set.
    void SetFault(const std::string& query) {
        const std::string reply = kxtest::RawExchange(
            server.Port(), "POST /admin/faults?" + query +
                               " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        ASSERT_NE(reply.find(" 200 "), std::string::npos) << reply;
    }
};

// QueryDns uses the name field for input and output. A host query keeps the name and puts the
// address in result, while a reverse query replaces the name with the host found and leaves result
// empty.
TEST(QueryDns, LoopbackNamesResolveAndFailuresAreLogged) {
    struct Row {
        const char* name;
        std::uint16_t type;
        const char* query;
        bool ok;
        const char* expectedName;
        const char* expectedResult;
        const char* logText;  // the entry's first line
    };
    const Row rows[] = {
        {"address literal", kDnsTypeA, "127.0.0.1", true, "127.0.0.1", "127.0.0.1",
         "The IP address of the host 127.0.0.1 is 127.0.0.1 "},
        {"hosts-file name", kDnsTypeA, "localhost", true, "localhost", "127.0.0.1",
         "The IP address of the host localhost is 127.0.0.1 "},
        {"reverse look-up of loopback", kDnsTypePtr, "1.0.0.127.in-addr.arpa", true, "localhost",
         "", "The host name is localhost  "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kxtest::ScopedLog log;
        KxDnsQuery query;
        query.recordType = row.type;
        query.name = row.query;
        EXPECT_EQ(QueryDns(query), row.ok);
        EXPECT_EQ(query.name, row.expectedName);
        EXPECT_EQ(query.result, row.expectedResult);
        EXPECT_EQ(log.Count(row.logText), 1);
        EXPECT_FALSE(HasErrorEntry(log));
    }

    // Installed after the first loop, because the loopback names above must still reach the
    // regular resolver. The resolver is declared before its scope object so that it outlives the
    // installation.
    NoSuchNameDns dns;
    port::ScopedDns scoped(dns);
    // On failure the name stays as asked, also for the reverse query. The PTR entry does not
    // mention the name, unlike the one for host records.
    const Row failures[] = {
        {"unknown host", kDnsTypeA, "nohost.test", false, "nohost.test", "",
         "Failed to query the host record for nohost.test and the error is 9003 "},
        {"unknown reverse name", kDnsTypePtr, "9.9.0.10.in-addr.arpa", false,
         "9.9.0.10.in-addr.arpa", "", "Failed to query the PTR record and the error is 9003 "},
    };
    for (const Row& row : failures) {
        SCOPED_TRACE(row.name);
        kxtest::ScopedLog log;
        KxDnsQuery query;
        query.recordType = row.type;
        query.name = row.query;
        EXPECT_FALSE(QueryDns(query));
        EXPECT_EQ(query.name, row.expectedName);
        EXPECT_EQ(query.result, "");
        EXPECT_EQ(log.Count(row.logText), 1);
        EXPECT_TRUE(HasErrorEntry(log));
    }
}

// Compares whole maps, so a surplus header fails a row just as a missing one does.
TEST(IdentificationHeaders, FilledInOrderWithoutEmptyValues) {
    const std::string version = "17.0.1.5";  // this program's version information (CMakeLists.txt)
    // The version is part of each expected map below, so a mismatch ends the test here instead of
    // failing all the rows.
    ASSERT_EQ(GetProductVersion(""), version);
    struct Row {
        const char* name;
        KxIdentificationHeaders info;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> expected;
    };
    KxIdentificationHeaders full;
    full.service = "svc";
    full.userAgent = "Agent/1";
    full.mandant = "M";
    // The low ten bits hold the language and the rest the region: 0x0C07 splits into 7 (German)
    // and 3 (Austria), which gives de_AT.
    full.languageId = 0x0C07;  // German-Austria
    // A fresh object already carries a mandant and a language, so these two must be emptied by
    // hand. Service and user agent start out empty.
    KxIdentificationHeaders bare;
    bare.mandant.clear();
    bare.languageId = 0;
    KxIdentificationHeaders noRegion = bare;
    // Lacking a region, the expected header repeats the language code in capitals: fa_FA.
    noRegion.languageId = 0x0429;  // Farsi: its code has no region part
    // The two agent headers have different sources. X-CLY-User-Agent takes GetUserAgent() even
    // when the caller gives no agent, while User-Agent takes the caller's value and disappears
    // when that is empty.
    const Row rows[] = {
        {"everything",
         full,
         {},
         {{"X-CLY-Service", "svc"},
          {"X-CLY-User-Agent", GetUserAgent()},
          {"User-Agent", "Agent/1"},
          {"X-CLY-Language", "de_AT"},
          {"X-CLY-Version", version},
          {"X-CLY-Mandant", "M"}}},
        {"empty values and language 0 are left out",
         bare,
         {},
         {{"X-CLY-User-Agent", GetUserAgent()}, {"X-CLY-Version", version}}},
        {"language without region",
         noRegion,
         {},
         {{"X-CLY-User-Agent", GetUserAgent()},
          {"X-CLY-Version", version},
          {"X-CLY-Language", "fa_FA"}}},
        {"entries already there are replaced, others kept",
         full,
         {{"X-CLY-Mandant", "old"}, {"Other", "1"}},
         {{"Other", "1"},
          {"X-CLY-Service", "svc"},
          {"X-CLY-User-Agent", GetUserAgent()},
          {"User-Agent", "Agent/1"},
          {"X-CLY-Language", "de_AT"},
          {"X-CLY-Version", version},
          {"X-CLY-Mandant", "M"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const, and the function changes the map in place, so each run works on a
        // copy.
        std::map<std::string, std::string> map = row.before;
        BuildIdentificationHeaders(map, row.info);
        EXPECT_EQ(map, row.expected);
    }
}

TEST(IdentificationHeaders, StartWithTheMandantAndTheResourceLibrarysLanguage) {
    {
        // The library must be in place before the headers object is constructed, since the
        // constructor picks up the language. The inner block removes it again before the second
        // half of the test.
        kxtest::ScopedLanguageLibrary german("de");
        const KxIdentificationHeaders info;
        EXPECT_EQ(info.mandant, "calyra");
        EXPECT_EQ(info.languageId, 0x0407);
        EXPECT_TRUE(info.userAgent.empty());
        EXPECT_TRUE(info.service.empty());
        EXPECT_FALSE(info.conditionalRequest);
    }
    // Without a resource library the resources are the module's own: here
    // this program, whose version information names English (CMakeLists.txt).
    const KxIdentificationHeaders own;
    // 0x0409 is English (United States); with the German library still loaded this would be
    // 0x0407.
    EXPECT_EQ(own.languageId, 0x0409);
}

// A ping succeeds when some server answers with a status below 500. So 404 gives S_OK, while 503
// gives E_FAIL but still delivers its status, and a missing answer leaves the status at 0.
TEST_F(NetDiagTest, HttpPingCountsEveryAnswerBelow500) {
    // Affects the version method alone; the home page row still expects 200 from the same server.
    SetFault("action=version&status=503");
    inettest::RefusingPort refused;
    // Sends an empty reply and holds the connection, so the ping has to end by its own time-out.
    // That row uses 300 ms to keep the wait short.
    kxtest::LoopbackRawServer silent("", kxtest::LoopbackRawServer::After::kHang);
    struct Row {
        const char* name;
        std::string url;
        std::uint32_t timeoutMs;
        HRESULT result;
        std::uint32_t status;
    };
    const Row rows[] = {
        {"home page", server.Url() + "/", 15000, S_OK, 200},
        {"missing page still answers", server.Url() + "/no/such/page", 15000, S_OK, 404},
        {"server error", server.Url() + "/api/endpoint?method=version", 15000, E_FAIL, 503},
        {"connection refused", "http://127.0.0.1:" + std::to_string(refused.Port()) + "/", 15000,
         E_FAIL, 0},
        {"no answer within the time-out", silent.Url("/"), 300, E_FAIL, 0},
        {"not a URL", "no url", 15000, E_FAIL, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kxtest::ScopedLog log;
        KxHttpPingRequest request;
        request.url = row.url;
        request.openFlags = kHttpPingFlags;
        request.timeoutMs = row.timeoutMs;
        // A value no row expects. The rows without an answer want 0, which proves that HttpPing
        // resets the field instead of leaving the caller's value.
        request.statusCode = 12345;
        EXPECT_EQ(HttpPing(request), row.result);
        EXPECT_EQ(request.statusCode, row.status);
        // The timing entry is written on every path.
        EXPECT_EQ(log.Count("HTTP-Ping to " + row.url), 1);
        // elapsedMs is filled in by the call, so the entry has to show the very number handed
        // back, on failing paths too.
        EXPECT_EQ(log.Count("time=" + std::to_string(request.elapsedMs) + "ms"), 1);
    }
}

TEST_F(NetDiagTest, HttpPingSendsTheIdentificationHeadersOnlyToTheMakersHosts) {
    // Direct to the server: no identification headers.
    KxHttpPingRequest direct{server.Url() + "/", kHttpPingFlags, kHttpPingTimeoutMs};
    // This ping has to come first: it becomes entry 0 of the server's log, and the proxied one
    // becomes entry 1.
    ASSERT_EQ(HttpPing(direct), S_OK);
    // The maker's host reached through the server acting as the HTTP proxy,
    // so no name is looked up and the request lands in its log as it was sent.
    kxtest::ProxyEnvironment viaServer(server.Url());
    kxtest::ScopedLog log;
    KxHttpPingRequest maker{kDefaultHttpPingUrl, kHttpPingFlags, kHttpPingTimeoutMs};
    EXPECT_EQ(HttpPing(maker), S_OK);
    // The local server has no page for the maker's URL and answers 404. That is below 500, so the
    // ping above still counts as successful.
    EXPECT_EQ(maker.statusCode, 404u);
    // Each header line is logged with the outcome of adding it.
    const std::vector<std::string> texts = log.Texts();
    bool added = false;
    // Looks for two neighbouring entries, the header line and its outcome. Writing i + 1 < size()
    // keeps the second index in range and also copes with an empty log, where size() - 1 would
    // wrap around.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i)
        added = added || (texts[i] == "X-CLY-Mandant: CALYRA " && texts[i + 1] == " = true");
    EXPECT_TRUE(added);

    const json requests = Requests();
    ASSERT_EQ(requests.size(), 2u) << requests.dump(2);
    const json& plain = requests[0]["headers"];
    // rfind with position 0 tests for a prefix: it returns 0 for a name that starts with X-CLY-
    // and npos for any other.
    for (const auto& [name, value] : plain.items())
        EXPECT_EQ(name.rfind("X-CLY-", 0), std::string::npos) << name;

    const json& identified = requests[1];
    // A client talking to an HTTP proxy puts the absolute URL in the request line, so the logged
    // path is the complete URL.
    EXPECT_EQ(identified["path"], kDefaultHttpPingUrl);
    EXPECT_EQ(identified["method"], "GET");
    const json& headers = identified["headers"];
    EXPECT_EQ(headers.value("X-CLY-Mandant", ""), kHttpPingMandant);
    EXPECT_EQ(headers.value("X-CLY-Service", ""), kHttpPingService);
    EXPECT_EQ(headers.value("X-CLY-User-Agent", ""), GetUserAgent());
    EXPECT_EQ(headers.value("User-Agent", ""), GetUserAgent());
    // The fallback differs from an empty string, so a failure shows whether the header was missing
    // or merely blank.
    EXPECT_EQ(headers.value("X-CLY-Version", "absent"), "17.0.1.5");
    EXPECT_FALSE(headers.contains("If-Modified-Since"));
}

class ConnectionCheckTest : public NetDiagTest {
protected:
    // A live client object keeps the list of checked hosts.
    void SetUp() override { client = new CKxHttpFile(); }
    // The pointer can be null when a test has released the object itself and ended before making a
    // new one.
    void TearDown() override {
        if (client) client->Release();
    }
    CKxHttpFile* client = nullptr;
};

// The first check of a host looks up its name and pings the configured URL, then remembers the
// host. Later checks for that host need neither step until the last client object is gone.
TEST_F(ConnectionCheckTest, ProbesRunOncePerHostWhileClientObjectsLive) {
    SetPingUrl(server.Url() + "/");
    const std::string url = server.Url() + "/api/endpoint?method=version";
    {
        kxtest::ScopedLog log;
        EXPECT_TRUE(CheckConnection(url));
        EXPECT_EQ(log.Count("The IP address of the host 127.0.0.1 is 127.0.0.1"), 1);
        EXPECT_EQ(log.Count("HTTP-Ping to " + server.Url() + "/"), 1);
        EXPECT_TRUE(CKxHttpFile::IsCheckedHost("127.0.0.1"));
    }
    // One request means that the ping alone reached the server. The URL being checked is not
    // fetched.
    ASSERT_EQ(Requests().size(), 1u);
    {
        // Same host, other path: answered from the list, nothing probed or logged.
        kxtest::ScopedLog log;
        EXPECT_TRUE(CheckConnection(server.Url() + "/other"));
        EXPECT_TRUE(log.Texts().empty());
    }
    EXPECT_EQ(Requests().size(), 1u);

    // The last client object takes the list with it.
    client->Release();
    // Cleared together with the release, so TearDown cannot release the same object twice.
    client = nullptr;
    EXPECT_FALSE(CKxHttpFile::IsCheckedHost("127.0.0.1"));
    client = new CKxHttpFile();
    kxtest::ScopedLog log;
    EXPECT_TRUE(CheckConnection(url));
    EXPECT_EQ(log.Count("HTTP-Ping to "), 1);
    // The second ping shows that the new client object started with an empty list.
    EXPECT_EQ(Requests().size(), 2u);
}

// The rows share one client object, and with it the list of checked hosts, so their order matters.
// The localhost rows that must fail come before the 404 row, which puts localhost on the list;
// after it they would be answered from there without a ping.
TEST_F(ConnectionCheckTest, FailedProbesMakeTheHostUnreachable) {
    SetFault("action=version&status=503");
    inettest::RefusingPort refused;
    NoSuchNameDns noNames;
    struct Row {
        const char* name;
        std::string url;
        std::string pingUrl;
        bool useFailingDns;
        bool reachable;
        // Tells a failure in the name look-up, where no ping follows, from a failure of the ping
        // itself.
        bool pinged;
    };
    const Row rows[] = {
        {"name not found: no ping", "http://nohost.test/api", server.Url() + "/", true, false,
         false},
        {"maker's site answers 503", "http://localhost:1/",
         server.Url() + "/api/endpoint?method=version", false, false, true},
        {"maker's site unreachable", "http://localhost:1/",
         "http://127.0.0.1:" + std::to_string(refused.Port()) + "/", false, false, true},
        {"maker's site answers 404", "http://localhost:1/", server.Url() + "/missing", false, true,
         true},
        {"not a URL", "nothing", server.Url() + "/", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetPingUrl(row.pingUrl);
        // Created for the row that needs it and destroyed at the end of the iteration, which
        // brings the regular resolver back for the localhost rows.
        std::unique_ptr<port::ScopedDns> scopedDns;
        if (row.useFailingDns) scopedDns = std::make_unique<port::ScopedDns>(noNames);
        kxtest::ScopedLog log;
        EXPECT_EQ(CheckConnection(row.url), row.reachable);
        EXPECT_EQ(log.Count("HTTP-Ping to "), row.pinged ? 1 : 0);
        if (row.useFailingDns) {
            EXPECT_EQ(
                log.Count("Failed to query the host record for nohost.test and the error is 9003"),
                1);
            EXPECT_TRUE(HasErrorEntry(log));
            EXPECT_EQ(noNames.asked, std::vector<std::string>{"nohost.test"});
        }
        port::InetUrlParts parts;
        // "nothing" does not parse and has no host to look up. For the other rows the list must
        // match the result: an unreachable host is not remembered, so the next check probes it
        // again.
        if (port::CrackUrl(row.url, parts)) {
            EXPECT_EQ(CKxHttpFile::IsCheckedHost(parts.host), row.reachable);
        }
    }
}

// Once installed, the check decides what IsOffline answers. The result flips from true to false
// when the ping URL becomes reachable, so the first, negative answer does not stick.
TEST_F(ConnectionCheckTest, TheOfflineCheckAsksTheProbesOnceInstalled) {
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes(boxes);
    inettest::RefusingPort refused;
    InstallConnectionCheck();
    // Clears what an earlier test may have left in the offline check, so the first call below has
    // to probe.
    ResetOfflineCheck();
    // The maker's site does not answer: the service counts as offline.
    SetPingUrl("http://127.0.0.1:" + std::to_string(refused.Port()) + "/");
    EXPECT_TRUE(IsOffline(server.Url() + "/api/endpoint", false, false, nullptr));
    SetPingUrl(server.Url() + "/");
    EXPECT_FALSE(IsOffline(server.Url() + "/api/endpoint", false, false, nullptr));
    EXPECT_TRUE(CKxHttpFile::IsCheckedHost("127.0.0.1"));
    EXPECT_TRUE(boxes.Boxes().empty());
    // The installed test outlives this function. Without removing it, later tests in the same
    // process would run the probes too.
    SetReachabilityTest(nullptr);
    ResetOfflineCheck();
}

TEST(CPingTest, EchoToLoopback) {
    std::string why;
    // Opening ICMP sockets depends on the system's settings, so a refusal skips the test instead
    // of failing it.
    if (!port::IcmpSocket::Create(&why))
        GTEST_SKIP() << "the kernel allows no ICMP socket: " << why;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        kxtest::ScopedLog log;
        CPing ping;
        ASSERT_TRUE(ping.LibraryLoaded());
        EXPECT_EQ(ping.Ping(host), CPing::kDone);
        EXPECT_EQ(ping.ReplyCount(), 1u);
        EXPECT_EQ(ping.ReplyAddress(), "127.0.0.1");
        EXPECT_GT(ping.TimeToLive(), 0u);
        EXPECT_TRUE(ping.Failure().empty());
        // Round-trip time and TTL vary between runs, so the expected text is built from the values
        // the object reports.
        EXPECT_EQ(log.Count("Response from 127.0.0.1: time=" + std::to_string(ping.RoundTripMs()) +
                            "ms TTL=" + std::to_string(ping.TimeToLive())),
                  1);
    }
}

// Needs no check for ICMP support: an empty host already fails at name resolution, before any echo
// is sent.
TEST(CPingTest, HostThatDoesNotResolve) {
    CPing ping;
    EXPECT_EQ(ping.Ping(""), CPing::kHostNotResolved);
    EXPECT_EQ(ping.ReplyCount(), 0u);
    EXPECT_FALSE(ping.Failure().empty());
}

}  // namespace
