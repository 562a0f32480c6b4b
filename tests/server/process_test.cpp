// klipvaart-server as a process: start-up options, clean stops, a kill in
// the middle of work, the command-line inspection, TLS and oversized
// requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// Starts klipvaart-server as a real process and checks what can be seen from outside: its output,
// exit code, answers and the files in its data folder. Several tests run a second process on the
// same folder, either after the first one was killed or beside it while it still runs. What they
// share is then only what is on disk, so these tests show what the server stores and when. The TLS
// part first makes its own certificates with the openssl command.
TEST(ServerProcessTest, StopsCleanlyOnSignals) {
    struct Row {
        const char* name;
        int sig;
    } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new home for each signal keeps the second server away from the data of the first.
        TempHome home;
        ServerProcess server(home.Sub("data"));
        EXPECT_EQ(0u, server.Url().rfind("http://127.0.0.1:", 0)) << server.Url();
        ServiceClient client(server.Port());
        EXPECT_EQ("0.3", client.Call("version").result);
        EXPECT_EQ(0, server.Stop(row.sig));
        EXPECT_NE(std::string::npos, server.Output().find("stopped")) << server.Output();
    }
}

// Each row must end with an exit code other than 0 and a message that names the problem. The
// output may not contain "listening on", so the refusal has to come before the server starts to
// serve.
TEST(ServerProcessTest, BadCommandLinesAreRefused) {
    TempHome home;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {"no data folder", {}, "--data"},
        {"account without colon", {"--data", home.Sub("d"), "--add-user", "ann"}, "NAME:PASSWORD"},
        {"fault of unknown action", {"--data", home.Sub("d"), "--fault", "upload2:status=500"}, "unknown action"},
        {"fault with unknown key", {"--data", home.Sub("d"), "--fault", "upload:colour=red"}, "unknown fault key"},
        {"fault status out of range", {"--data", home.Sub("d"), "--fault", "login:status=99"}, "status"},
        {"key without certificate", {"--data", home.Sub("d"), "--tls-key", home.Sub("k.pem")}, "TLS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {ServerBinary()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string output;
        EXPECT_NE(0, RunCommand(argv, output));
        EXPECT_NE(std::string::npos, output.find(row.message)) << output;
        EXPECT_EQ(std::string::npos, output.find("listening on")) << output;
    }
}

TEST(ServerProcessTest, LongQueryGetsAClearAnswer) {
    TempHome home;
    ServerProcess server(home.Sub("data"));
    ServiceClient client(server.Port());
    // The query is far longer than the server accepts. The answer is still a well-formed rsp with
    // a reason, not just a closed connection, and the next request works.
    auto res = client.Http().Get("/api/endpoint?method=version&x=" + std::string(100000, 'a'));
    ASSERT_TRUE(res);
    EXPECT_EQ(414, res->status);
    Rsp r = ParseRsp(res->status, res->body);
    EXPECT_EQ("fail", r.stat);
    EXPECT_EQ("the request line is too long", r.result);
    EXPECT_EQ("0.3", client.Call("version").result) << "the server lives on";
}

// Three uploads are confirmed with "thanks!" and a fourth is still arriving when the process is
// killed. A new server on the same folder must then have the three complete, and the fourth marked
// as incomplete and open to a new upload.
TEST(ServerProcessTest, KilledServerKeepsConfirmedUploadsAndRestarts) {
    TempHome home;
    const std::string data = home.Sub("data");
    std::vector<std::pair<std::string, std::string>> confirmed;  // asset id, bytes
    std::string unfinished;
    {
        ServerProcess server(data, {"--add-user", "u:p"});
        ServiceClient client(server.Port());
        std::string session = client.Login("u", "p");
        for (int i = 0; i < 3; ++i) {
            // The sizes run from 50000 to 50002 and the filling from 'a' to 'c', so files swapped
            // between assets would be noticed.
            std::string bytes = std::string(50000 + i, static_cast<char>('a' + i));
            std::string asset = client.CreateAsset(session, MetadataDocument("clip " + std::to_string(i))).result;
            ASSERT_EQ("thanks!", client.Upload(session, asset, bytes, Md5Hex(bytes)).result);
            confirmed.emplace_back(asset, bytes);
        }
        // An upload that is still arriving when the process dies.
        unfinished = client.CreateAsset(session, MetadataDocument("unfinished")).result;
        // The header announces 1000000 bytes but only 20000 are sent. The server is left waiting
        // for the other 980000, which holds the asset in the state the test needs.
        std::string request = "PUT /api/endpoint?method=upload&session=" + session + "&asset=" + unfinished +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\nContent-MD5: " +
                              Md5Hex("x") + "\r\n\r\n" + std::string(20000, 'x');
        // The sender keeps its connection open until the kill closes it; its
        // time-out only bounds a server that never dies.
        std::thread sender([&] { RawExchange(server.Port(), request, false, 60000); });
        // The asset turns "receiving" just before the server opens the
        // temporary file: wait for both.
        auto temporaryFileExists = [&] {
            // With an error_code the loop simply finds nothing if the folder is not there yet or
            // changes while it is read, instead of throwing. A leading dot marks a temporary file.
            std::error_code error;
            for (fs::directory_iterator e(data + "/files", error), end; !error && e != end; e.increment(error))
                if (e->path().filename().string()[0] == '.') return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 20 ms for at most 30 seconds. If the time runs out, the check below reports
        // the state that was reached.
        while (std::chrono::steady_clock::now() < deadline &&
               (client.Asset(unfinished)["state"] != "receiving" || !temporaryFileExists()))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ("receiving", client.Asset(unfinished)["state"]);
        // Killing comes before the join, as the sender would otherwise wait for its own time-out
        // of 60 seconds.
        server.Kill();
        sender.join();
    }
    bool leftTemporary = false;
    // This look at the folder must come before the next server starts, because that start removes
    // the temporary files.
    for (const auto& e : fs::directory_iterator(data + "/files"))
        leftTemporary |= e.path().filename().string()[0] == '.';
    EXPECT_TRUE(leftTemporary) << "the killed upload left its temporary file";

    ServerProcess again(data);  // no --add-user: the account is in the records
    ServiceClient client(again.Port());
    for (const auto& e : fs::directory_iterator(data + "/files"))
        EXPECT_NE('.', e.path().filename().string()[0]) << "removed at start: " << e.path();
    std::string session = client.Login("u", "p");
    ASSERT_FALSE(session.empty());
    for (const auto& [asset, bytes] : confirmed) {
        SCOPED_TRACE("asset " + asset);
        nlohmann::json info = client.Asset(asset);
        EXPECT_EQ("complete", info["state"]);
        EXPECT_EQ(Md5Hex(bytes), info["md5"]);
        // The file itself is read back, so a record that says "complete" is not taken as proof
        // that the bytes are on disk.
        EXPECT_EQ(bytes, ReadFile(data + "/" + info["file"].get<std::string>()));
    }
    EXPECT_EQ("incomplete", client.Asset(unfinished)["state"]);
    EXPECT_FALSE(fs::exists(data + "/files/asset-" + unfinished + ".bin"));
    std::string next = client.CreateAsset(session, MetadataDocument("after restart")).result;
    // The ids are compared as numbers, since as text "10" would come before "9".
    EXPECT_GT(std::stoll(next), std::stoll(unfinished)) << "asset ids are never reused";
    // The interrupted asset accepts a new upload with other bytes and another digest, so the
    // client need not create it again.
    EXPECT_EQ("thanks!", client.Upload(session, unfinished, "now", Md5Hex("now")).result);
}

TEST(ServerProcessTest, CommandLineInspectionAndAccounts) {
    TempHome home;
    const std::string data = home.Sub("data");
    ServerProcess server(data, {"--add-user", "u:p"});
    ServiceClient client(server.Port());
    std::string output;
    // Only the first colon separates name and password: this account is "second" with the password
    // "pass:word".
    ASSERT_EQ(0, RunCommand({ServerBinary(), "add-user", "--data", data, "second:pass:word"}, output)) << output;
    std::string session = client.Login("second", "pass:word");
    ASSERT_FALSE(session.empty()) << "an account added beside the running server works at once";
    std::string asset = client.CreateAsset(session, MetadataDocument("Inspected")).result;
    ASSERT_EQ("thanks!", client.Upload(session, asset, "abc", Md5Hex("abc"), "Holiday").result);

    ASSERT_EQ(0, RunCommand({ServerBinary(), "inspect", "assets", "--data", data}, output)) << output;
    nlohmann::json assets = nlohmann::json::parse(output);
    ASSERT_EQ(1u, assets.size());
    EXPECT_EQ("Inspected", assets[0]["title"]);
    EXPECT_EQ("Holiday", assets[0]["originalFilename"]);
    EXPECT_EQ(3, assets[0]["bytes"]);
    EXPECT_EQ(true, assets[0]["digestMatched"]);

    ASSERT_EQ(0, RunCommand({ServerBinary(), "inspect", "requests", "--data", data}, output)) << output;
    EXPECT_EQ(std::string::npos, output.find("pass:word")) << output;
    // In a query the colon may be written as %3A, so both spellings of the password are searched
    // for.
    EXPECT_EQ(std::string::npos, output.find("pass%3Aword")) << output;
    EXPECT_NE(std::string::npos, output.find("password=***")) << output;

    ASSERT_EQ(0, RunCommand({ServerBinary(), "inspect", "users", "--data", data}, output)) << output;
    // The names come back in alphabetical order, although "u" was added first.
    EXPECT_EQ((std::vector<std::string>{"second", "u"}), nlohmann::json::parse(output).get<std::vector<std::string>>());
    // In write-ahead mode SQLite keeps recent changes in the -wal file until they are moved to the
    // database, so both files have to be searched.
    std::string db = ReadFile(data + "/klipvaart.db") + ReadFile(data + "/klipvaart.db-wal");
    EXPECT_EQ(std::string::npos, db.find("pass:word")) << "passwords are stored only as salted hashes";
}

// Gives a test its own certificate authority and server certificate, made anew in a temporary
// home, so no key has to be kept with the tests.
class TlsTest : public ::testing::Test {
protected:
    // A throw-away CA and a server certificate for 127.0.0.1 signed by it.
    void SetUp() override {
        dir = home.Sub("tls");
        fs::create_directories(dir);
        // Clients connect to an IP address and compare it with the subjectAltName entry, so the
        // address must be listed there as an IP.
        WriteFile(dir + "/ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        // The order is fixed: the last step signs the server's request with the authority's key,
        // and so needs the files from the two steps before it.
        std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
             dir + "/ca.pem", "-days", "2", "-subj", "/CN=Test CA"},
            {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
             dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
             "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/ext.cnf"},
        };
        for (const auto& step : steps) {
            std::string output;
            // A fatal failure in SetUp makes GoogleTest skip the test body, so the server is not
            // started with missing files.
            ASSERT_EQ(0, RunCommand(step, output)) << output;
        }
    }
    // As a member of the fixture, the home outlives the server that the test body creates, and the
    // certificate files stay in place while it runs.
    TempHome home;
    std::string dir;
};

TEST_F(TlsTest, ServesHttpsWithTheGivenCertificate) {
    ServerProcess server(home.Sub("data"),
                         {"--add-user", "u:p", "--tls-cert", dir + "/server.pem", "--tls-key", dir + "/server.key"});
    EXPECT_EQ(0u, server.Url().rfind("https://127.0.0.1:", 0)) << server.Url();

    httplib::SSLClient trusted("127.0.0.1", server.Port());
    trusted.set_ca_cert_path((dir + "/ca.pem").c_str());
    trusted.enable_server_certificate_verification(true);
    auto res = trusted.Get("/api/endpoint?method=version");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ("0.3", ParseRsp(res->status, res->body).result);

    httplib::SSLClient untrusting("127.0.0.1", server.Port());
    // The file exists but holds a signing request, not a certificate, so this client has nothing
    // to trust the server by and the request must fail.
    untrusting.set_ca_cert_path((dir + "/server.csr").c_str());  // no CA at all
    untrusting.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusting.Get("/api/endpoint?method=version")) << "the certificate is really checked";

    std::string output;
    // curl does its own certificate check against the same authority, so the result does not rest
    // on one client library.
    EXPECT_EQ(0, RunCommand({"curl", "-sS", "--cacert", dir + "/ca.pem", server.Url() + "/api/endpoint?method=version"},
                            output))
        << output;
    EXPECT_NE(std::string::npos, output.find("<result>0.3</result>")) << output;
}

}  // namespace
}  // namespace kxtest
