// The whole road as a user meets it: the command-line host loads the built
// plug-in, which signs in to a local Klipvaart service, registers the
// metadata, sends the file with its digest and signs out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "support/ServerProcess.h"
#include "support/TempHome.h"

namespace {

// The program under test comes from the build's output folder, which the build passes in as a
// macro.
const std::string kHost = std::string(KX_BIN_DIR) + "/calyra-upload";

class UploadEndToEnd : public ::testing::Test {
protected:
    // The order matters: the service keeps its data below the temporary home, and the
    // configuration needs the service's address, which is known only once the server object
    // exists.
    void SetUp() override {
        home_ = std::make_unique<kxtest::TempHome>();
        server_ = std::make_unique<kxtest::ServerProcess>(home_->Sub("service"),
                                                          std::vector<std::string>{"--add-user", "anna:Kv-canary-e2e-41"});
        // Both the upload host and the ping address point to the local service, so the run does
        // not depend on a network.
        config_ = kxtest::WriteFile(home_->Sub("host.cfg"), "[calyranuf-overrides]\ncommunity*klipvaart_webhost=" +
                                                                server_->Url() + "\nmain*http_ping_url=" +
                                                                server_->Url() + "/\n");
        // The log is configured in the user's own file of the host product,
        // which the plug-in reads when it is loaded.
        kxtest::WriteFile(home_->Sub("home/.config/CALYRA/Calyra Upload/calyranuf.cfg"),
                          "[calyranuf-overrides]\nlogging*logfile=" + home_->Sub("upload.log") +
                              "\nlogging*loglevel=255\n");
        // The file ends with a line feed that the account's password does not have, so signing in
        // relies on the host dropping the line end.
        password_ = kxtest::WriteFile(home_->Sub("password"), "Kv-canary-e2e-41\n");
        chmod(password_.c_str(), 0600);
    }
    void TearDown() override {
        // The reverse of SetUp: the service must be gone before the folder with its data is
        // removed.
        server_.reset();
        home_.reset();
    }
    // Runs the host with the service's configuration and the sign-in.
    int Host(std::vector<std::string> args, std::string& output) {
        // The shared options stand before the command. args is appended as it is, so a test can
        // put further options such as --verbose in front of its command.
        std::vector<std::string> argv = {kHost, "--config", config_, "--language", "en",
                                         "--user", "anna", "--password-file", password_};
        argv.insert(argv.end(), args.begin(), args.end());
        return kxtest::RunCommand(argv, output);
    }
    // Reads the records from the service's data folder with the server's own inspect command, so
    // the checks do not rely on what the plug-in or the host reports.
    nlohmann::json Assets() {
        std::string out;
        EXPECT_EQ(kxtest::RunCommand({kxtest::ServerBinary(), "inspect", "assets", "--data", home_->Sub("service")}, out), 0)
            << out;
        // With exceptions turned off, unreadable output gives a discarded value instead of a
        // throw. is_array() is false for it, which is why the tests check that first.
        return nlohmann::json::parse(out, nullptr, false);
    }
    std::string Video(std::size_t bytes) {
        std::string data(bytes, '\0');
        // The fixed seed makes the same bytes on each run, so a failure can be repeated.
        std::mt19937 random(7);
        for (char& c : data) c = static_cast<char>(random());
        return kxtest::WriteFile(home_->Sub("Holiday.mp4"), data);
    }

    std::unique_ptr<kxtest::TempHome> home_;
    std::unique_ptr<kxtest::ServerProcess> server_;
    std::string config_;
    std::string password_;
};

}  // namespace

TEST_F(UploadEndToEnd, VideoArrivesWithItsMetadataAndDigest) {
    // 2097169 bytes: the odd 17 keep the size from being a multiple of any larger power of two, so
    // sending in such blocks ends with a short one.
    const std::string video = Video(2 * 1024 * 1024 + 17);
    std::string output;
    ASSERT_EQ(Host({"upload", video, "--title", "Holiday at the lake", "--description", "Sun & wind",
                    "--tags", "lake;summer sailing", "--category", "5"},
                   output),
              0)
        << output;
    const nlohmann::json assets = Assets();
    ASSERT_TRUE(assets.is_array());
    ASSERT_EQ(assets.size(), 1u);
    const nlohmann::json& asset = assets[0];
    EXPECT_EQ(asset["state"], "complete");
    EXPECT_EQ(asset["digestMatched"], true);
    EXPECT_EQ(asset["bytes"], 2 * 1024 * 1024 + 17);
    EXPECT_EQ(asset["originalFilename"], "Holiday");
    EXPECT_EQ(asset["title"], "Holiday at the lake");
    EXPECT_EQ(asset["owner"], "anna");
    EXPECT_EQ(asset["categories"], nlohmann::json::array({5}));
    const std::string description = asset["description"];
    // rfind with position 0 tests for a prefix. The ampersand arrives as a numeric entity, and the
    // product's own line follows after CR LF; what comes after "Created with " is left open.
    EXPECT_EQ(description.rfind("Sun &#38; wind\r\nCreated with ", 0), 0u) << description;
    std::vector<std::string> tags = asset["tags"];
    // Guards the begin() + 3 below. "lake;summer sailing" is split at the semicolon and at the
    // space into three tags, and further tags may follow them.
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 3),
              (std::vector<std::string>{"lake", "summer", "sailing"}));
    // The stored file is the local one, byte for byte.
    EXPECT_EQ(kxtest::ReadFile(home_->Sub("service/") + asset["file"].get<std::string>()),
              kxtest::ReadFile(video));
}

TEST_F(UploadEndToEnd, WrongPasswordFailsWithoutStoringAnything) {
    // Replaces the file that Host passes on, while the service keeps the account made in SetUp, so
    // the two no longer agree.
    kxtest::WriteFile(password_, "not-the-password\n");
    const std::string video = Video(1000);
    std::string output;
    EXPECT_NE(Host({"upload", video, "--title", "Nope"}, output), 0) << output;
    const nlohmann::json assets = Assets();
    // Even an unfinished record would show up in the list, so this also rules out metadata
    // registered before the refusal.
    EXPECT_TRUE(assets.is_array() && assets.empty()) << assets.dump();
}

TEST_F(UploadEndToEnd, CategoriesListedAndNoSecretInTheLogOrOutput) {
    std::string output;
    ASSERT_EQ(Host({"categories"}, output), 0) << output;
    EXPECT_NE(output.find("5"), std::string::npos);
    const std::string video = Video(4096);
    // The most talkative setting is used so that the search for the password covers as much output
    // as possible.
    ASSERT_EQ(Host({"--verbose", "all", "upload", video, "--title", "Secret check"}, output), 0) << output;
    EXPECT_EQ(output.find("Kv-canary-e2e-41"), std::string::npos) << "password on the host's output";
    // The plug-in's own log file (UTF-16) holds no password either.
    const std::string log = kxtest::ReadFile(home_->Sub("upload.log"));
    // An empty log would let the search for the password succeed without proving anything.
    ASSERT_FALSE(log.empty());
    std::string narrow;
    // Keeps the low byte of each UTF-16 LE unit, which is enough to search for ASCII text. The
    // condition i + 1 < size leaves out a last odd byte.
    for (std::size_t i = 0; i + 1 < log.size(); i += 2) narrow += log[i];
    // Finding a known request name shows that the narrowing works and that the traffic was logged;
    // without it the next check would mean little.
    EXPECT_NE(narrow.find("asset.create"), std::string::npos);
    EXPECT_EQ(narrow.find("Kv-canary-e2e-41"), std::string::npos) << "password in the log file";
}
