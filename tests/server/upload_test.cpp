// "asset.create" and "upload" against a running klipvaart-server: what is
// stored, what is refused, and what a broken transfer leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "ServiceFixture.h"

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// The standard fixes the output of mt19937, so a given seed yields the same bytes on each run and
// platform and a failure can be repeated. Taking the low eight bits of each number lets zero bytes
// and line ends occur, which text-like test data would not cover.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

class UploadTest : public ServiceFixture {
protected:
    // The "file" field is relative to the data directory. It is an empty string while an asset has
    // no stored file, so call this for assets whose upload succeeded.
    std::string StoredFile(const nlohmann::json& asset) { return DataDir() + "/" + asset["file"].get<std::string>(); }
    // Files in the upload folder besides the final ones (temporary names).
    std::vector<std::string> TemporaryFiles() {
        std::vector<std::string> names;
        // A leading dot is what tells a temporary file from a final one here. directory_iterator
        // skips "." and "..", so a hit is a real leftover.
        for (const auto& e : fs::directory_iterator(DataDir() + "/files"))
            if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
        return names;
    }
};

// Builds a small document whose entities grow tenfold per level: a0 is 2 characters, a1 is 20, and
// a10 would be 2 * 10^10, about 20 GB. The text itself stays under a few kilobytes, so a size
// limit cannot catch it; the server has to refuse the document type declaration before expanding
// anything.
std::string BillionLaughs() {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE asset [\n<!ENTITY a0 \"ha\">\n";
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) doc += "&a" + std::to_string(i - 1) + ";";
        doc += "\">\n";
    }
    return doc + "]>\n<asset><title>&a10;</title></asset>\n";
}

// Faults in the document are reported as HTTP 200 with stat "fail" and a reason, while the
// oversized body gets the HTTP status 413. The rows look for a part of the reason, so the rest of
// the wording may change without breaking them.
TEST_F(UploadTest, CreateAssetChecksTheMetadataDocument) {
    std::string session = LoginSession();
    struct Row {
        const char* name;
        std::string document;
        int httpStatus;
        const char* reason;  // nullptr: accepted; else a part of the reason
    } rows[] = {
        {"complete document",
         "<?xml version='1.0' encoding='UTF-8'?>\n<asset>\n\t<title>My trip</title>\n\t<description>Fun</description>"
         "\n\t<categories>\n\t\t<category id=\"5\"/>\n\t</categories>\n\t<tags>beach,sea,Editor,3,</tags>\n</asset>\n",
         200, nullptr},
        {"title only", "<asset><title>T</title></asset>", 200, nullptr},
        {"not well-formed", "<asset><title>T</title>", 200, "not well-formed"},
        {"not XML at all", "title=T", 200, "not well-formed"},
        {"empty body", "", 200, "not well-formed"},
        {"no title", "<asset><description>D</description></asset>", 200, "has no title"},
        {"blank title", "<asset><title> \n\t</title></asset>", 200, "title is empty"},
        {"other root", "<video><title>T</title></video>", 200, "root element must be asset"},
        {"category id not a number", "<asset><title>T</title><categories><category id=\"x\"/></categories></asset>",
         200, "is not a number"},
        {"XML bomb", BillionLaughs(), 200, "document type declaration"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE asset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<asset><title>&x;</title></asset>",
         200, "document type declaration"},
        {"10 MB document", MetadataDocument(std::string(10 * 1024 * 1024, 'x')), 413, "larger than"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rsp r = client->CreateAsset(session, row.document);
        EXPECT_EQ(row.httpStatus, r.httpStatus);
        EXPECT_EQ("asset.create", r.method);
        if (row.reason) {
            EXPECT_EQ("fail", r.stat);
            EXPECT_NE(std::string::npos, r.result.find(row.reason)) << r.result;
        } else {
            EXPECT_EQ("ok", r.stat) << r.result;
            // regex_match must cover the whole result, so an accepted document has to answer with
            // a bare positive number without leading zeros. Later calls use that text as the asset
            // id.
            EXPECT_TRUE(std::regex_match(r.result, std::regex("[1-9][0-9]*"))) << r.result;
        }
    }
    // Only the two accepted documents became assets, and the server lives on.
    EXPECT_EQ(2u, client->Admin("/admin/assets").size());
    // Asked last on purpose: an answer here shows that neither the entity bomb nor the 10 MB body
    // took the server down.
    EXPECT_EQ("ok", client->Call("version").stat);
}

// Compares the parsed fields with the raw document. The parser may undo one level of escaping and
// no more: "&amp;#38;" becomes the five characters "&#38;", not "&".
TEST_F(UploadTest, MetadataIsStoredAsSent) {
    std::string session = LoginSession();
    std::string document =
        "<?xml version='1.0' encoding='UTF-8'?>\n<asset>\n\t<title>A &amp;#38; B in Caf\xc3\xa9</title>\n"
        "\t<description>Fun\r\nCreated with Editor 3</description>\n\t<categories>\n\t\t<category id=\"5\"/>\n"
        "\t\t<category id=\"12\"/>\n\t</categories>\n\t<tags>beach,sea, Editor ,3,</tags>\n</asset>\n";
    Rsp r = client->CreateAsset(session, document);
    ASSERT_TRUE(r.Ok()) << r.body;
    nlohmann::json asset = client->Asset(r.result);
    ASSERT_TRUE(asset.is_object());
    EXPECT_EQ("A &#38; B in Caf\xc3\xa9", asset["title"]);
    EXPECT_EQ("Fun\nCreated with Editor 3", asset["description"]) << "XML turns CR LF into LF";
    // The sent list is "beach,sea, Editor ,3,". Blanks around a tag are dropped, the trailing
    // comma adds no empty tag, and "3" stays a string although it looks like a number.
    EXPECT_EQ((std::vector<std::string>{"beach", "sea", "Editor", "3"}), asset["tags"].get<std::vector<std::string>>());
    EXPECT_EQ((std::vector<long>{5, 12}), asset["categories"].get<std::vector<long>>());
    // The kept document is byte for byte what was sent, so it still holds the CR LF that the
    // parsed description has lost.
    EXPECT_EQ(document, asset["document"]);
    EXPECT_EQ(kUser, asset["owner"]);
    EXPECT_EQ("created", asset["state"]);
}

// A wrong HTTP method is refused with 405, yet the body is still a regular reply that the client
// can parse for its stat.
TEST_F(UploadTest, CreateAssetNeedsAPost) {
    Rsp r = client->Call("asset.create", {{"session", LoginSession()}});
    EXPECT_EQ(405, r.httpStatus);
    EXPECT_EQ("fail", r.stat);
}

// Covers the sizes where storing tends to differ: a few bytes, none at all, and 307200 bytes of
// binary data. An empty file is a valid upload and ends as "complete" like the others.
TEST_F(UploadTest, UploadWithMatchingDigestIsStored) {
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {{"three bytes", "abc"}, {"empty file", ""}, {"300 KiB of random bytes", RandomBytes(300 * 1024, 7)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [session, asset] = NewAsset(row.name);
        Rsp r = client->Upload(session, asset, row.bytes, Md5Hex(row.bytes), "Holiday");
        EXPECT_EQ(200, r.httpStatus);
        EXPECT_EQ("ok", r.stat);
        EXPECT_EQ("upload", r.method);
        EXPECT_EQ("thanks!", r.result);
        nlohmann::json info = client->Asset(asset);
        EXPECT_EQ("complete", info["state"]);
        EXPECT_EQ(true, info["digestMatched"]);
        EXPECT_EQ(static_cast<int64_t>(row.bytes.size()), info["bytes"]);
        EXPECT_EQ(Md5Hex(row.bytes), info["md5"]);
        EXPECT_EQ(Md5Hex(row.bytes), info["contentMd5"]);
        EXPECT_EQ("Holiday", info["originalFilename"]);
        // Reads the file from disk instead of trusting the reported size and digest, so a record
        // that is right about a damaged file would still fail.
        EXPECT_EQ(row.bytes, ReadFile(StoredFile(info)));
    }
    EXPECT_TRUE(TemporaryFiles().empty());
}

// Giving httplib a content provider without a length makes it send the body with chunked transfer
// encoding. The server must accept that although no Content-Length arrives.
TEST_F(UploadTest, ChunkedUploadWithoutLengthIsAccepted) {
    auto [session, asset] = NewAsset();
    const std::string bytes = RandomBytes(100000, 3);
    httplib::Headers headers = {{"Content-MD5", Md5Hex(bytes)}, {"Content-Original-Filename", "stream"}};
    auto res = client->Http().Put(
        "/api/endpoint?" + ServiceClient::Query({{"method", "upload"}, {"session", session}, {"asset", asset}}),
        headers,
        [&](size_t offset, httplib::DataSink& sink) {
            // httplib calls this again and again with the number of bytes written so far. For
            // 100000 bytes that makes 14 pieces of 7000 and one of 2000; the next call finds the
            // offset at the end and closes the body with done(). Returning false would abort the
            // transfer.
            if (offset < bytes.size())
                sink.write(bytes.data() + offset, std::min<size_t>(7000, bytes.size() - offset));
            else
                sink.done();
            return true;
        },
        "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ("thanks!", ParseRsp(res->status, res->body).result) << res->body;
    EXPECT_EQ(bytes, ReadFile(StoredFile(client->Asset(asset))));
}

// Separates two kinds of refusal. A well-formed digest that does not fit the bytes gives HTTP 200
// and the state "mismatch"; a digest in the wrong form gives 400 and leaves the asset "created".
// Neither may block a later correct upload.
TEST_F(UploadTest, DigestProblemsAreRejected) {
    const std::string bytes = "the video";
    std::string upper = Md5Hex(bytes);
    // The row built from this needs a digest with at least one letter. If the test bytes are
    // changed to some whose MD5 has digits alone, upper-casing changes nothing and the upload
    // would be accepted.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        std::string md5;
        int httpStatus;
        const char* reason;
        const char* state;  // asset state afterwards
    } rows[] = {
        {"digest of other bytes", Md5Hex("other bytes"), 200, "MD5 digest mismatch", "mismatch"},
        {"upper-case digest", upper, 400, "lower-case hexadecimal", "created"},
        {"Base64 digest", "1B2M2Y8AsgTpgAmY7PhCfg==", 400, "lower-case hexadecimal", "created"},
        {"31 digits", Md5Hex(bytes).substr(1), 400, "lower-case hexadecimal", "created"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [session, asset] = NewAsset(row.name);
        Rsp r = client->Upload(session, asset, bytes, row.md5);
        EXPECT_EQ(row.httpStatus, r.httpStatus);
        EXPECT_EQ("fail", r.stat);
        EXPECT_NE(std::string::npos, r.result.find(row.reason)) << r.result;
        nlohmann::json info = client->Asset(asset);
        EXPECT_EQ(row.state, info["state"]);
        EXPECT_EQ(false, info["digestMatched"]);
        // The client may try again with the right digest.
        EXPECT_EQ("thanks!", client->Upload(session, asset, bytes, Md5Hex(bytes)).result);
    }

    // Sent through the raw HTTP client without any extra headers, so that the digest header is
    // really absent and not just empty.
    auto [session, asset] = NewAsset("no digest");
    auto res = client->Http().Put(
        "/api/endpoint?" + ServiceClient::Query({{"method", "upload"}, {"session", session}, {"asset", asset}}), bytes,
        "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ("the Content-MD5 header is missing", ParseRsp(res->status, res->body).result);
}

// A finished asset is final: the second upload gets 409 although its own digest is correct, and
// both the file and the recorded MD5 remain those of the first.
TEST_F(UploadTest, SecondUploadToTheSameAssetIsRefused) {
    auto [session, asset] = NewAsset();
    ASSERT_EQ("thanks!", client->Upload(session, asset, "first", Md5Hex("first")).result);
    Rsp again = client->Upload(session, asset, "second", Md5Hex("second"));
    EXPECT_EQ(409, again.httpStatus);
    EXPECT_EQ("fail", again.stat);
    EXPECT_EQ("the asset already has its file", again.result);
    nlohmann::json info = client->Asset(asset);
    EXPECT_EQ("first", ReadFile(StoredFile(info)));
    EXPECT_EQ(Md5Hex("first"), info["md5"]);
}

// Uses a second account with a valid session, so the refusal of the first row comes from ownership
// and not from a failed login. Ids that are unknown, not numeric or empty share one message, which
// quotes the id as it was sent.
TEST_F(UploadTest, UploadNeedsAnAssetOfTheSessionsUser) {
    auto [session, asset] = NewAsset();
    ASSERT_EQ(200, client->AdminPost("/admin/users", {{"name", "bob"}, {"password", "pw"}}));
    std::string bob = client->Login("bob", "pw");
    struct Row {
        const char* name;
        std::string session, asset, reason;
    } rows[] = {
        {"other user's asset", bob, asset, "the asset belongs to another user"},
        {"unknown asset", session, "999", "unknown asset \"999\""},
        {"asset not a number", session, "1; DROP TABLE assets", "unknown asset \"1; DROP TABLE assets\""},
        {"no asset", session, "", "unknown asset \"\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rsp r = client->Upload(row.session, row.asset, "x", Md5Hex("x"));
        EXPECT_EQ("fail", r.stat);
        EXPECT_EQ(row.reason, r.result);
    }
    // None of the refused uploads may have touched the real asset, including the one that named it
    // from the other user's session.
    EXPECT_EQ("created", client->Asset(asset)["state"]);
}

// The request is written by hand because it must carry neither Content-Length nor chunked
// encoding, while the three body bytes still follow the headers. The server has to answer 411
// instead of storing an empty file.
TEST_F(UploadTest, PutWithoutContentLengthGetsAClearAnswer) {
    auto [session, asset] = NewAsset();
    std::string request = "PUT /api/endpoint?method=upload&session=" + session + "&asset=" + asset +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-MD5: " + Md5Hex("abc") +
                          "\r\nContent-Original-Filename: x\r\n\r\nabc";
    std::string answer = RawExchange(server->Port(), request);
    // rfind with start position 0 can match at the very beginning alone, so this is a prefix test
    // on the status line.
    ASSERT_EQ(0u, answer.rfind("HTTP/1.1 411", 0)) << answer;
    Rsp r = ParseRsp(411, answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ("fail", r.stat);
    EXPECT_EQ("the upload needs a Content-Length", r.result);
    EXPECT_EQ("created", client->Asset(asset)["state"]);
    EXPECT_EQ("thanks!", client->Upload(session, asset, "abc", Md5Hex("abc")).result);
}

// Announces 100000 bytes, sends 30000 and closes the connection. The asset must then record both
// numbers, name no file and accept a full retry.
TEST_F(UploadTest, BodyShorterThanItsLengthIsNotStored) {
    auto [session, asset] = NewAsset();
    const std::string bytes = RandomBytes(100000, 11);
    std::string request = "PUT /api/endpoint?method=upload&session=" + session + "&asset=" + asset +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\nContent-MD5: " + Md5Hex(bytes) +
                          "\r\nContent-Original-Filename: cut\r\n\r\n" + bytes.substr(0, 30000);
    RawExchange(server->Port(), request, /*closeAll=*/true);
    nlohmann::json info;
    // Polls at most 100 times with 50 ms between, about five seconds. If the state never moves on,
    // the loop just ends and the checks below fail on the last answer.
    for (int i = 0; i < 100; ++i) {  // the server notices the closed connection on its own time
        info = client->Asset(asset);
        if (info["state"] != "receiving" && info["state"] != "created") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ("incomplete", info["state"]);
    EXPECT_EQ(30000, info["bytes"]);
    EXPECT_EQ(100000, info["expectedBytes"]);
    EXPECT_EQ("", info["file"]);
    // Looks for the final name directly, since "file" being empty would not show a partial file
    // left under it.
    EXPECT_FALSE(fs::exists(DataDir() + "/files/asset-" + asset + ".bin"));
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ("thanks!", client->Upload(session, asset, bytes, Md5Hex(bytes)).result) << "a retry completes";
}

}  // namespace
}  // namespace kxtest
