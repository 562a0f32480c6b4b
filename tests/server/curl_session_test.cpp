// A whole session with the curl command alone, as a developer would try the
// service by hand: version, login, categories.list, asset.create with a
// posted document, upload with PUT and its two headers, logout.
#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

// Walks one asset through the whole service with curl processes, each a separate connection, so
// what links the steps is only what the URLs carry. The login result becomes the session in the
// later queries, and the result of asset.create names the asset that the upload fills. The order
// therefore matters: a failed login or create ends the test at once. The last part leaves curl and
// compares the server's own record and stored file with what was sent.
class CurlSessionTest : public ServiceFixture {
protected:
    // The -w option makes curl print a line break and the status code after the body. Output of
    // "<rsp/>\n200" is thus cut at index 6 into the body "<rsp/>" and the status 200. The last
    // line break is the one to look for, as the body may hold others.
    Rsp Curl(std::vector<std::string> args) {
        std::vector<std::string> argv = {"curl", "-sS", "-w", "\n%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        // Without -f, curl exits with 0 on an HTTP error too, so this checks only that the
        // exchange took place.
        EXPECT_EQ(0, RunCommand(argv, output)) << output;
        size_t last = output.rfind('\n');
        if (last == std::string::npos) return {};
        return ParseRsp(std::atoi(output.c_str() + last + 1), output.substr(0, last));
    }
    std::string Endpoint(const std::string& query) { return server->Url() + "/api/endpoint?" + query; }
};

TEST_F(CurlSessionTest, FullUploadSession) {
    Rsp version = Curl({Endpoint("method=version")});
    EXPECT_EQ(200, version.httpStatus);
    EXPECT_EQ("ok", version.stat);
    EXPECT_EQ("0.3", version.result);

    Rsp login = Curl({Endpoint("method=login&username=ann%20smith&password=s3cret%20pass")});
    ASSERT_EQ("ok", login.stat) << login.body;
    EXPECT_EQ("login", login.method);
    const std::string session = login.result;

    Rsp categories = Curl({Endpoint("method=categories.list&session=" + session)});
    EXPECT_EQ("categories.list", categories.method);
    EXPECT_EQ(12u, categories.categories.size());

    std::string metadata = WriteFile(home.Sub("metadata.xml"),
                                     "<?xml version='1.0' encoding='UTF-8'?>\n<asset>\n\t<title>My trip</title>\n"
                                     "\t<description>Fun</description>\n\t<categories>\n\t\t<category id=\"5\"/>\n"
                                     "\t</categories>\n\t<tags>beach,sea,</tags>\n</asset>\n");
    // --data-binary posts the file unchanged, where -d would drop its line breaks. The header
    // replaces the form type that curl sends by default.
    Rsp created = Curl({"-H", "Content-Type: text/xml", "--data-binary", "@" + metadata,
                        Endpoint("method=asset.create&session=" + session)});
    ASSERT_EQ("ok", created.stat) << created.body;
    EXPECT_EQ("asset.create", created.method);
    const std::string asset = created.result;

    std::string video = WriteFile(home.Sub("Holiday.mp4"), std::string(200000, 'v'));
    // -T makes curl send a PUT. The digest has to be that of the same 200000 bytes as in the file.
    Rsp uploaded = Curl({"-T", video, "-H", "Content-MD5: " + Md5Hex(std::string(200000, 'v')), "-H",
                         "Content-Original-Filename: Holiday",
                         Endpoint("method=upload&session=" + session + "&asset=" + asset)});
    EXPECT_EQ(200, uploaded.httpStatus);
    EXPECT_EQ("ok", uploaded.stat);
    EXPECT_EQ("upload", uploaded.method);
    EXPECT_EQ("thanks!", uploaded.result);

    Rsp logout = Curl({Endpoint("method=logout&session=" + session)});
    EXPECT_EQ("ok", logout.stat);
    EXPECT_EQ("logout", logout.method);
    // The same query succeeded before the logout, so the ended session is what makes it fail.
    EXPECT_EQ("fail", Curl({Endpoint("method=categories.list&session=" + session)}).stat);

    nlohmann::json info = client->Asset(asset);
    EXPECT_EQ("My trip", info["title"]);
    EXPECT_EQ((std::vector<long>{5}), info["categories"].get<std::vector<long>>());
    EXPECT_EQ("complete", info["state"]);
    EXPECT_EQ(200000, info["bytes"]);
    EXPECT_EQ("Holiday", info["originalFilename"]);
    EXPECT_EQ(ReadFile(video), ReadFile(DataDir() + "/" + info["file"].get<std::string>()));
}

}  // namespace
}  // namespace kxtest
