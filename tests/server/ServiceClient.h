// A small client of klipvaart-server for its tests: API calls with the
// answer's rsp/@stat, rsp/method, rsp/result and category list read through
// XPath, uploads, and the JSON inspection requests.
#pragma once

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/Digest.h"

namespace kxtest {

struct Rsp {
    int httpStatus = 0;  // 0 when no answer came (connection dropped)
    std::string body;
    bool wellFormed = false;
    std::string stat, method, result;
    std::vector<std::pair<std::string, std::string>> categories;  // id, title
    bool Ok() const { return stat == "ok"; }
};

// Reads an answer document; wellFormed is false when body is not XML.
Rsp ParseRsp(int httpStatus, const std::string& body);

// A minimal valid metadata document with this title.
std::string MetadataDocument(const std::string& title, const std::string& extra = "");

class ServiceClient {
public:
    explicit ServiceClient(int port);

    Rsp Call(const std::string& method, const std::map<std::string, std::string>& params = {});
    std::string Login(const std::string& user, const std::string& password);  // session id, empty on failure
    Rsp CreateAsset(const std::string& session, const std::string& document);
    Rsp Upload(const std::string& session, const std::string& asset, const std::string& bytes,
               const std::string& md5, const std::string& filename = "clip");

    nlohmann::json Admin(const std::string& path);
    int AdminPost(const std::string& path, const std::map<std::string, std::string>& params);
    nlohmann::json Asset(const std::string& id) { return Admin("/admin/assets/" + id); }

    httplib::Client& Http() { return http_; }
    static std::string Query(const std::map<std::string, std::string>& params);

private:
    httplib::Client http_;
};

}  // namespace kxtest
