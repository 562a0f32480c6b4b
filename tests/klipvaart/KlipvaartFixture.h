// The community against klipvaart-server on loopback: a temporary HOME (so
// the user data store and the settings land in a throw-away registry), the
// service's web host and the connection check's ping target pointed at the
// server through a configuration file the host hands over, scripted message
// boxes, the English message texts, and the server's request log read back
// through its inspection requests.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "klipvaart/KxKlipvaart.h"
#include "nuf/KxGlobalUrl.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/HttpClientFixture.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/ServerProcess.h"
#include "tests/klipvaart/KlipvaartHost.h"

namespace kxtest {

inline const char kUser[] = "ann smith";
inline const char kPassword[] = "Canary-p4ss&word+(x)";

// The community with its protected parts in reach of the tests.
class TestKlipvaart : public CKxKlipvaart {
public:
    using CKxKlipvaart::CKxKlipvaart;
    void Remember(const std::string& userName, const std::string& password) {
        userName_ = userName;
        password_ = password;
    }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    CommunityData& MutableData() { return data_; }
};

class KlipvaartFixture : public HttpClientFixture {
protected:
    ~KlipvaartFixture() override {
        if (community != nullptr) community->Release();
    }

    // Starts the server with the test account and the given extra options.
    void Start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"--add-user", std::string(kUser) + ":" + kPassword};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<ServerProcess>(home.Sub("data"), all);
        http = std::make_unique<httplib::Client>("127.0.0.1", server->Port());
    }
    // The community, created by the host with a configuration file that
    // points it at the server, plus any further override lines.
    TestKlipvaart& Community(std::uint32_t flags = 0, const std::string& extraLines = "") {
        const std::string url = !webHost.empty() ? webHost : server ? server->Url() : std::string("http://127.0.0.1:9");
        host.configFiles = {WriteFile(home.Sub("host/" + std::to_string(++files_) + ".cfg"),
                                      "[calyranuf-overrides]\ncommunity*klipvaart_webhost=" + url +
                                          "\nmain*http_ping_url=" + url + "/\n" + extraLines)};
        if (community != nullptr) community->Release();
        community = new TestKlipvaart(host.Unknown(), flags);
        community->AddRef();
        return *community;
    }

    // The method parameter of every API request the server saw, in order.
    std::vector<std::string> Actions() {
        std::vector<std::string> actions;
        for (const auto& entry : RequestLog())
            if (entry["path"] == "/api/endpoint") actions.push_back(GetUrlParameterValue("?" + entry["query"].get<std::string>(), "method="));
        return actions;
    }
    nlohmann::json RequestLog() {
        auto answer = http->Get("/admin/requests");
        if (!answer || answer->status != 200) return nlohmann::json::array();
        return nlohmann::json::parse(answer->body);
    }
    void ClearRequestLog() { http->Delete("/admin/requests"); }
    // Sets a fault at run time (e.g. "login", "reject=go away").
    void Fault(const std::string& action, const std::string& query) {
        http->Post("/admin/faults?action=" + action + "&" + query, "", "text/plain");
    }
    void ClearFaults() { http->Delete("/admin/faults"); }

    // Texts of the message boxes shown so far.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes.Boxes()) texts.push_back(box.text);
        return texts;
    }

    ScopedLanguageLibrary english{"en"};
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes{boxes};
    KlipvaartHost host;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<httplib::Client> http;
    TestKlipvaart* community = nullptr;
    // When set, the web host the community is pointed at instead of the server.
    std::string webHost;

private:
    int files_ = 0;
};

}  // namespace kxtest
