/*
 * Serves the JSON routes under /admin/ through which a test reads stored assets, logged requests
 * and accounts, and sets or clears faults. RegisterInspection attaches the routes to the HTTP
 * server, each wrapped by Guard, which checks the client address and turns exceptions into JSON
 * errors. The handlers keep no state of their own: they work on the Records and FaultTable passed
 * in, which the API handlers share.
 */
#include "server/Inspection.h"

#include <httplib.h>

#include <map>

#include "server/Faults.h"
#include "server/PasswordHash.h"
#include "server/ServerError.h"

namespace kvserver {
namespace {

bool FromLoopback(const httplib::Request& req) {
    const std::string& a = req.remote_addr;
    return a.rfind("127.", 0) == 0 || a == "::1" || a.rfind("::ffff:127.", 0) == 0;
}

// dump throws on text that is not valid UTF-8. The status is set by then, but Guard catches the
// exception and overwrites it with 500.
void Json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(2) + "\n", "application/json");
}

void JsonError(httplib::Response& res, int status, const std::string& message) {
    Json(res, status, {{"error", message}});
}

// Wraps a handler with the loopback check and error answers.
httplib::Server::Handler Guard(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        if (!FromLoopback(req)) {
            JsonError(res, 403, "inspection is only answered on the loopback interface");
            return;
        }
        // ServerError stands for a request that cannot be met and gives 400. Other exceptions give
        // 500, for instance when std::stoll meets a number too large for it.
        try {
            handler(req, res);
        } catch (const ServerError& e) {
            JsonError(res, 400, e.what());
        } catch (const std::exception& e) {
            JsonError(res, 500, e.what());
        }
    };
}

}  // namespace

// A brace list whose elements are all pairs starting with a string becomes a JSON object, not an
// array.
nlohmann::json AssetJson(const AssetRecord& a) {
    return {{"id", a.id},
            {"owner", a.owner},
            {"title", a.metadata.title},
            {"description", a.metadata.description},
            {"tags", a.metadata.tags},
            {"categories", a.metadata.categories},
            {"document", a.document},
            {"state", a.state},
            {"originalFilename", a.originalFilename},
            {"expectedBytes", a.expectedBytes},
            {"bytes", a.bytes},
            {"md5", a.md5},
            {"contentMd5", a.contentMd5},
            {"digestMatched", a.digestMatched},
            {"uploads", a.uploads},
            {"created", a.created},
            {"uploaded", a.uploaded},
            {"file", a.file}};
}

nlohmann::json RequestJson(const RequestRecord& r) {
    return {{"id", r.id},         {"time", r.time},   {"remote", r.remote},   {"method", r.method},
            {"path", r.path},     {"query", r.query}, {"headers", r.headers}, {"status", r.status}};
}

// The handlers capture records and faults by reference, so both must live for as long as the
// server answers requests.
void RegisterInspection(httplib::Server& http, Records& records, FaultTable& faults) {
    http.Get("/admin/assets", Guard([&records](const httplib::Request&, httplib::Response& res) {
                 // Started as an array so that an empty store gives [] and not null.
                 nlohmann::json list = nlohmann::json::array();
                 for (const auto& a : records.Assets()) list.push_back(AssetJson(a));
                 Json(res, 200, list);
             }));
    http.Get(R"(/admin/assets/(\d+))", Guard([&records](const httplib::Request& req, httplib::Response& res) {
                 auto asset = records.Asset(std::stoll(req.matches[1]));
                 if (!asset)
                     JsonError(res, 404, "no asset " + std::string(req.matches[1]));
                 else
                     Json(res, 200, AssetJson(*asset));
             }));
    http.Get("/admin/requests", Guard([&records](const httplib::Request& req, httplib::Response& res) {
                 int64_t after = req.has_param("after") ? std::stoll(req.get_param_value("after")) : 0;
                 nlohmann::json list = nlohmann::json::array();
                 for (const auto& r : records.Requests(after)) list.push_back(RequestJson(r));
                 Json(res, 200, list);
             }));
    http.Delete("/admin/requests", Guard([&records](const httplib::Request&, httplib::Response& res) {
                    records.ClearRequests();
                    Json(res, 200, {{"cleared", true}});
                }));
    http.Get("/admin/faults", Guard([&faults](const httplib::Request&, httplib::Response& res) {
                 Json(res, 200, faults.ToJson());
             }));
    http.Post("/admin/faults", Guard([&faults](const httplib::Request& req, httplib::Response& res) {
                  std::map<std::string, std::string> keys;
                  // A repeated parameter keeps its last value in keys.
                  for (const auto& [key, value] : req.params) keys[key] = value;
                  Fault fault = MakeFault(req.get_param_value("action"), keys);
                  faults.Set(fault);
                  Json(res, 200, fault.ToJson());
              }));
    // One function serves both routes; a missing action reaches Clear as an empty string.
    auto clear = [&faults](const httplib::Request& req, httplib::Response& res) {
        faults.Clear(req.get_param_value("action"));
        Json(res, 200, faults.ToJson());
    };
    http.Delete("/admin/faults", Guard(clear));
    http.Post("/admin/faults/clear", Guard(clear));
    http.Get("/admin/users", Guard([&records](const httplib::Request&, httplib::Response& res) {
                 Json(res, 200, records.Users());
             }));
    http.Post("/admin/users", Guard([&records](const httplib::Request& req, httplib::Response& res) {
                  std::string name = req.get_param_value("name"), password = req.get_param_value("password");
                  // Colons are refused because SplitAccount ends a name at the first one. Guard
                  // turns the throw into a 400.
                  if (name.empty() || name.find(':') != std::string::npos)
                      throw ServerError("an account needs a name without a colon");
                  records.AddUser(name, HashPassword(password));
                  Json(res, 200, {{"name", name}});
              }));
}

}  // namespace kvserver
