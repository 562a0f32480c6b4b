// A client test with klipvaart-server started on demand with fault options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/HttpClientFixture.h"
#include "support/ServerProcess.h"

namespace httpxmltest {

inline const char kUser[] = "ann";
inline const char kPassword[] = "Canary-7q2x";

class ExchangeFixture : public kxtest::HttpClientFixture {
protected:
    // Each fault becomes its own --fault argument pair. A second call builds the new process
    // before the assignment destroys the old one, on the same data folder, so a test that restarts
    // calls server.reset() first.
    void Start(const std::vector<std::string>& faults = {}) {
        std::vector<std::string> args = {"--add-user", std::string(kUser) + ":" + kPassword};
        for (const std::string& fault : faults) {
            args.push_back("--fault");
            args.push_back(fault);
        }
        server = std::make_unique<kxtest::ServerProcess>(home.Sub("data"), args);
    }
    // Needs a started server, as the pointer is null until then.
    std::string Endpoint(const std::string& query) const { return server->Url() + "/api/endpoint?" + query; }
    std::string LoginUrl() const {
        return Endpoint(std::string("method=login&username=") + kUser + "&password=" + kPassword);
    }

    std::unique_ptr<kxtest::ServerProcess> server;
};

}  // namespace httpxmltest
