// klipvaart-server's service: the API endpoint, the web pages and the
// inspection and fault requests on one HTTP (or HTTPS) server, over the
// records in the data folder. Construct, Bind(), then Run() on one thread;
// Stop() may be called from any thread (the signal watcher) and makes Run()
// return once the running requests have ended. Start-up errors throw
// ServerError.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/Categories.h"
#include "server/Faults.h"
#include "server/Records.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace kvserver {

struct ApiAnswer;

struct ServerOptions {
    std::string dataDir;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string apiVersion = "0.3";
    std::vector<std::string> users;  // NAME:PASSWORD
    std::string tlsCert;
    std::string tlsKey;
    double sessionLifetimeSeconds = 3600;
    std::string categoriesFile;
    std::vector<std::string> faults;  // ACTION:KEY=VALUE&...
    int64_t maxMetadataBytes = 1 << 20;
    int threads = 32;
};

// Splits "NAME:PASSWORD" at the first colon; throws ServerError when the
// name is empty or there is no colon.
void SplitAccount(const std::string& text, std::string& name, std::string& password);

// The data folder's layout.
std::string DatabasePath(const std::string& dataDir);
std::string FilesFolder(const std::string& dataDir);

class KlipvaartServer {
public:
    explicit KlipvaartServer(const ServerOptions& options);
    ~KlipvaartServer();

    // Binds the listening socket; returns the port.
    int Bind();
    // "http://127.0.0.1:PORT" (https with TLS); valid after Bind().
    std::string BaseUrl() const;
    void Run();
    void Stop();

private:
    void Register();
    void HandleApi(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    ApiAnswer Act(const std::string& action, const httplib::Request& req, const httplib::ContentReader* reader);
    ApiAnswer FaultAnswer(const Fault& fault, const std::string& action, const httplib::Request& req);
    ApiAnswer CreateAsset(const httplib::Request& req, const httplib::ContentReader* reader, const std::string& user);
    ApiAnswer Upload(const httplib::Request& req, const httplib::ContentReader* reader, const std::string& user);
    void Deliver(ApiAnswer answer, const std::optional<Fault>& fault, httplib::Response& res);
    // Waits up to ms, less when the server stops.
    void Pause(int ms);

    ServerOptions options_;
    CategoryList categories_;
    std::unique_ptr<Records> records_;
    FaultTable faults_;
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

}  // namespace kvserver
