// The usual set-up of a klipvaart-server test: a temporary folder, a server
// on it with the account "ann smith" (password "s3cret pass") plus any extra
// options, and a client. Tests that need other start options build their own
// ServerProcess.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/ServerProcess.h"
#include "ServiceClient.h"
#include "support/TempHome.h"

namespace kxtest {

inline const char kUser[] = "ann smith";
inline const char kPassword[] = "s3cret pass";

class ServiceFixture : public ::testing::Test {
protected:
    void StartServer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--add-user", std::string(kUser) + ":" + kPassword};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ServerProcess>(DataDir(), args);
        client = std::make_unique<ServiceClient>(server->Port());
    }
    void SetUp() override { StartServer(); }
    std::string DataDir() const { return home.Sub("data"); }
    std::string LoginSession() { return client->Login(kUser, kPassword); }
    // Logs in and creates an asset; returns {session, asset id}.
    std::pair<std::string, std::string> NewAsset(const std::string& title = "Clip") {
        std::string session = LoginSession();
        Rsp r = client->CreateAsset(session, MetadataDocument(title));
        EXPECT_TRUE(r.Ok()) << r.body;
        return {session, r.result};
    }

    TempHome home;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ServiceClient> client;
};

}  // namespace kxtest
