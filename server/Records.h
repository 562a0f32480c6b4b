// The emulator's records in SQLite (DATA/klipvaart.db): accounts with salted
// password hashes, API sessions, assets with their metadata and upload state,
// and the log of received requests. One connection guarded by a mutex, so any
// thread may call; the database runs in WAL mode with full synchronisation,
// so a committed change survives a killed process, and the command-line
// inspection can read while the server runs. SQLite errors throw ServerError.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/Metadata.h"

namespace kvserver {

struct AssetRecord {
    int64_t id = 0;
    std::string owner;
    AssetMetadata metadata;
    std::string document;  // the posted metadata document as received
    // "created", "receiving", "complete", "mismatch" or "incomplete".
    std::string state;
    std::string originalFilename;
    int64_t expectedBytes = -1;  // Content-Length of the last upload, -1 when none was given
    int64_t bytes = 0;           // bytes received by the last upload
    std::string md5;             // digest of the received bytes
    std::string contentMd5;      // digest the client announced
    bool digestMatched = false;
    int uploads = 0;  // upload attempts
    int64_t created = 0;
    int64_t uploaded = 0;  // milliseconds since the epoch; 0 before the first upload ended
    std::string file;      // stored file, relative to the data folder; empty when none
};

struct RequestRecord {
    int64_t id = 0;
    int64_t time = 0;  // milliseconds since the epoch
    std::string remote;
    std::string method;
    std::string path;
    std::string query;  // with password values masked
    nlohmann::json headers = nlohmann::json::object();
    int status = 0;  // 0 while not answered (or when the connection was dropped)
};

enum class SessionState { kValid, kUnknown, kExpired };
enum class UploadStart { kStarted, kNoAsset, kNotOwner, kComplete, kInProgress };

class Records {
public:
    explicit Records(const std::string& databasePath);
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Creates the account or replaces its password hash.
    void AddUser(const std::string& name, const std::string& passwordHash);
    std::optional<std::string> PasswordHashOf(const std::string& name);
    std::vector<std::string> Users();

    std::string CreateSession(const std::string& user, int64_t lifetimeMs);
    SessionState FindSession(const std::string& id, std::string& user);
    void EndSession(const std::string& id);

    int64_t CreateAsset(const std::string& owner, const AssetMetadata& metadata, const std::string& document);
    // Marks the asset as receiving when it may take a file now.
    UploadStart BeginUpload(int64_t id, const std::string& owner);
    void FinishUpload(const AssetRecord& result);
    std::optional<AssetRecord> Asset(int64_t id);
    std::vector<AssetRecord> Assets();

    int64_t LogRequest(const RequestRecord& request);
    void SetRequestStatus(int64_t id, int status);
    std::vector<RequestRecord> Requests(int64_t afterId);
    void ClearRequests();

private:
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

int64_t NowMs();

}  // namespace kvserver
