// The request log and the asset records as the inspection requests show them.
#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

// Checks what the server tells about its own work through the admin requests: the log of the
// requests it got and the records of its assets. The tests first cause some traffic, then read it
// back as JSON and compare the fields. Log tests read through a helper that also requires a status
// in each entry. Reading the log does not add to it, so the expected counts cover only the test's
// own traffic.
class InspectionTest : public ServiceFixture {
protected:
    // The log as a client sees it right after its answers arrived: every
    // entry already carries the status that went out.
    nlohmann::json AnsweredLog() {
        nlohmann::json log = client->Admin("/admin/requests");
        for (const auto& entry : log) EXPECT_NE(0, entry["status"]) << entry.dump();
        return log;
    }
};

TEST_F(InspectionTest, RequestLogMasksSecrets) {
    client->Http().Get("/api/endpoint?method=login&username=ann%20smith&password=s3cret%20pass&Password=again",
                       {{"Authorization", "Basic YW5uOnNlY3JldA=="}, {"Cookie", "klipvaart_session=abc"},
                        {"X-Trace", "visible"}});
    nlohmann::json log = AnsweredLog();
    ASSERT_EQ(1u, log.size()) << log.dump(2);
    const auto& entry = log[0];
    EXPECT_EQ("GET", entry["method"]);
    EXPECT_EQ("/api/endpoint", entry["path"]);
    // Both spellings of the password name lose their value, while the names and the rest of the
    // query stay as they were sent, %20 included.
    EXPECT_EQ("method=login&username=ann%20smith&password=***&Password=***", entry["query"]);
    EXPECT_EQ("***", entry["headers"]["Authorization"]);
    EXPECT_EQ("***", entry["headers"]["Cookie"]);
    EXPECT_EQ("visible", entry["headers"]["X-Trace"]);
    EXPECT_EQ(200, entry["status"]);
    // The whole log is searched as text, so a secret that shows up in some other field fails the
    // test too.
    EXPECT_EQ(std::string::npos, log.dump().find("s3cret"));
    EXPECT_EQ(std::string::npos, log.dump().find("YW5uOnNlY3JldA"));
}

TEST_F(InspectionTest, RequestLogFollowsTheTraffic) {
    client->Call("version");
    client->Call("nonsense");
    client->Http().Get("/no/such/page");
    nlohmann::json log = AnsweredLog();
    ASSERT_EQ(3u, log.size()) << "inspection requests are not logged: " << log.dump(2);
    EXPECT_EQ("method=version", log[0]["query"]);
    EXPECT_EQ(404, log[2]["status"]);

    int64_t last = log[1]["id"];
    // "after" leaves out the given id itself: with the id of the second of three entries, only the
    // third comes back.
    nlohmann::json newer = client->Admin("/admin/requests?after=" + std::to_string(last));
    ASSERT_EQ(1u, newer.size());
    EXPECT_EQ("/no/such/page", newer[0]["path"]);

    ASSERT_TRUE(client->Http().Delete("/admin/requests"));
    EXPECT_TRUE(client->Admin("/admin/requests").empty());
}

TEST_F(InspectionTest, AssetRecordsShowTheUploadState) {
    auto [session, asset] = NewAsset("Shown");
    nlohmann::json before = client->Asset(asset);
    EXPECT_EQ("created", before["state"]);
    EXPECT_EQ(0, before["bytes"]);
    EXPECT_EQ("", before["md5"]);
    // The bytes are "abc" but the digest sent is that of "abd", so the upload fails. The record
    // keeps both digests, the computed one in md5 and the announced one in contentMd5, along with
    // the 3 bytes received.
    ASSERT_EQ("fail", client->Upload(session, asset, "abc", Md5Hex("abd"), "Wrong").stat);
    nlohmann::json after = client->Asset(asset);
    EXPECT_EQ("mismatch", after["state"]);
    EXPECT_EQ(3, after["bytes"]);
    EXPECT_EQ(Md5Hex("abc"), after["md5"]);
    EXPECT_EQ(Md5Hex("abd"), after["contentMd5"]);
    EXPECT_EQ(false, after["digestMatched"]);
    EXPECT_EQ(1, after["uploads"]);
    EXPECT_EQ("Wrong", after["originalFilename"]);
    // An id that does not exist reads as JSON null.
    EXPECT_TRUE(client->Admin("/admin/assets/999").is_null());
    nlohmann::json all = client->Admin("/admin/assets");
    ASSERT_EQ(1u, all.size());
    // The list must show an asset with exactly the same fields as the request for that single
    // asset.
    EXPECT_EQ(after, all[0]);
}

}  // namespace
}  // namespace kxtest
