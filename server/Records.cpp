/*
 * Keeps accounts, sessions, assets and the request log in SQLite through one shared connection.
 * Public methods take mutex_, prepare a Statement, bind its values and step it; rows are copied
 * into plain structs before the lock is released. An asset starts as "created", BeginUpload moves
 * it to "receiving", and FinishUpload stores the outcome its caller chose. A logged request gets
 * its status later, through the id that LogRequest returns.
 */
#include "server/Records.h"

#include <chrono>

#include "server/PasswordHash.h"
#include "server/ServerError.h"

namespace kvserver {
namespace {

// Rows kept when LogRequest trims the table; between two trims it may grow to 10999.
constexpr int64_t kRequestLogLimit = 10000;

// The one place where SQLite's result codes become errors.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, const std::string& what) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ServerError("database error (" + what + "): " + text);
}

// Owns one prepared statement and finalizes it on scope exit, also when an exception passes. Bind
// returns the object, so a write can be one chained expression whose temporary is finalized at its
// end.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) ThrowSqlite(db, rc, sql);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound string need not outlive
        // the call.
        Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // True while a row is there.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        ThrowSqlite(db_, rc, sqlite3_sql(stmt_));
    }
    std::string Text(int column) const {
        // The text is fetched before its byte count, because the fetch may convert the value and
        // change its length. Using the count keeps embedded zero bytes; NULL becomes an empty
        // string.
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column)) : "";
    }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) ThrowSqlite(db_, rc, sqlite3_sql(stmt_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc, sql);
}

// IF NOT EXISTS leaves existing tables as they are, so a column added here does not reach a
// database created earlier. AUTOINCREMENT keeps ids rising even after rows are deleted.
const char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS users(
  name TEXT PRIMARY KEY, hash TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY, user TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS assets(
  id INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT NOT NULL, title TEXT NOT NULL,
  description TEXT NOT NULL, tags TEXT NOT NULL, categories TEXT NOT NULL, document TEXT NOT NULL,
  state TEXT NOT NULL, original_filename TEXT NOT NULL DEFAULT '', expected_bytes INTEGER NOT NULL DEFAULT -1,
  bytes INTEGER NOT NULL DEFAULT 0, md5 TEXT NOT NULL DEFAULT '', content_md5 TEXT NOT NULL DEFAULT '',
  digest_matched INTEGER NOT NULL DEFAULT 0, uploads INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL, uploaded INTEGER NOT NULL DEFAULT 0, file TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, remote TEXT NOT NULL, method TEXT NOT NULL,
  path TEXT NOT NULL, query TEXT NOT NULL, headers TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0);
)";

// ReadAsset reads these columns by position, so a change to the order must be made in both places.
const char kAssetColumns[] =
    "SELECT id, owner, title, description, tags, categories, document, state, original_filename, "
    "expected_bytes, bytes, md5, content_md5, digest_matched, uploads, created, uploaded, file FROM assets";

// Tags and categories come back from the JSON arrays that CreateAsset wrote. The caller must have
// stepped the statement onto a row.
AssetRecord ReadAsset(const Statement& s) {
    AssetRecord a;
    a.id = s.Int(0);
    a.owner = s.Text(1);
    a.metadata.title = s.Text(2);
    a.metadata.description = s.Text(3);
    a.metadata.tags = nlohmann::json::parse(s.Text(4)).get<std::vector<std::string>>();
    a.metadata.categories = nlohmann::json::parse(s.Text(5)).get<std::vector<long>>();
    a.document = s.Text(6);
    a.state = s.Text(7);
    a.originalFilename = s.Text(8);
    a.expectedBytes = s.Int(9);
    a.bytes = s.Int(10);
    a.md5 = s.Text(11);
    a.contentMd5 = s.Text(12);
    a.digestMatched = s.Int(13) != 0;
    a.uploads = static_cast<int>(s.Int(14));
    a.created = s.Int(15);
    a.uploaded = s.Int(16);
    a.file = s.Text(17);
    return a;
}

}  // namespace

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Records::Records(const std::string& databasePath) {
    int rc = sqlite3_open_v2(databasePath.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to it and
        // must be copied before the close.
        std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw ServerError("cannot open " + databasePath + ": " + text);
    }
    sqlite3_busy_timeout(db_, 5000);
    try {
        Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        Exec(db_, kSchema);
        // An upload that was running when the process ended never completed.
        Exec(db_, "UPDATE assets SET state='incomplete' WHERE state='receiving'");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection has to be
        // closed here.
        sqlite3_close(db_);
        throw;
    }
}

Records::~Records() { sqlite3_close(db_); }

void Records::AddUser(const std::string& name, const std::string& passwordHash) {
    std::lock_guard lock(mutex_);
    // On an existing name only the hash changes; the account keeps its first creation time.
    Statement(db_, "INSERT INTO users(name, hash, created) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(name) DO UPDATE SET hash=excluded.hash")
        .Bind(1, name)
        .Bind(2, passwordHash)
        .Bind(3, NowMs())
        .Step();
}

std::optional<std::string> Records::PasswordHashOf(const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT hash FROM users WHERE name=?1");
    s.Bind(1, name);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
}

std::vector<std::string> Records::Users() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT name FROM users ORDER BY name");
    std::vector<std::string> names;
    while (s.Step()) names.push_back(s.Text(0));
    return names;
}

std::string Records::CreateSession(const std::string& user, int64_t lifetimeMs) {
    std::string id = RandomHex(16);
    std::lock_guard lock(mutex_);
    int64_t now = NowMs();
    // Expired sessions are cleared out here, when a new one is made, so the table needs no timer.
    Statement(db_, "DELETE FROM sessions WHERE expires <= ?1").Bind(1, now).Step();
    Statement(db_, "INSERT INTO sessions(id, user, expires) VALUES(?1, ?2, ?3)")
        .Bind(1, id)
        .Bind(2, user)
        .Bind(3, now + lifetimeMs)
        .Step();
    return id;
}

// Writes user only for a valid session. An expired one is reported as kExpired until the next
// CreateSession deletes its row; from then on it is kUnknown.
SessionState Records::FindSession(const std::string& id, std::string& user) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT user, expires FROM sessions WHERE id=?1");
    s.Bind(1, id);
    if (!s.Step()) return SessionState::kUnknown;
    if (s.Int(1) <= NowMs()) return SessionState::kExpired;
    user = s.Text(0);
    return SessionState::kValid;
}

void Records::EndSession(const std::string& id) {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM sessions WHERE id=?1").Bind(1, id).Step();
}

int64_t Records::CreateAsset(const std::string& owner, const AssetMetadata& metadata, const std::string& document) {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO assets(owner, title, description, tags, categories, document, state, created) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'created', ?7)")
        .Bind(1, owner)
        .Bind(2, metadata.title)
        .Bind(3, metadata.description)
        .Bind(4, nlohmann::json(metadata.tags).dump())
        .Bind(5, nlohmann::json(metadata.categories).dump())
        .Bind(6, document)
        .Bind(7, NowMs())
        .Step();
    // The id belongs to the connection's latest insert, so it must be read under the same lock;
    // otherwise another thread's insert could replace it.
    return sqlite3_last_insert_rowid(db_);
}

// Test and update happen under one lock, so of two simultaneous uploads for an asset one gets
// kStarted and the other kInProgress. Assets in state "created", "mismatch" or "incomplete" may
// start, which allows a retry after a failed upload.
UploadStart Records::BeginUpload(int64_t id, const std::string& owner) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT owner, state FROM assets WHERE id=?1");
    s.Bind(1, id);
    if (!s.Step()) return UploadStart::kNoAsset;
    if (s.Text(0) != owner) return UploadStart::kNotOwner;
    std::string state = s.Text(1);
    if (state == "complete") return UploadStart::kComplete;
    if (state == "receiving") return UploadStart::kInProgress;
    // Counts the attempt at its start, so uploads that break off are included.
    Statement(db_, "UPDATE assets SET state='receiving', uploads=uploads+1 WHERE id=?1").Bind(1, id).Step();
    return UploadStart::kStarted;
}

// Overwrites the upload columns with the values in r, whatever the present state, so r must be
// filled completely. The time is taken here, not from r.uploaded, and the attempt counter is left
// alone. Until this runs, BeginUpload keeps answering kInProgress.
void Records::FinishUpload(const AssetRecord& r) {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE assets SET state=?2, original_filename=?3, expected_bytes=?4, bytes=?5, md5=?6, "
                   "content_md5=?7, digest_matched=?8, uploaded=?9, file=?10 WHERE id=?1")
        .Bind(1, r.id)
        .Bind(2, r.state)
        .Bind(3, r.originalFilename)
        .Bind(4, r.expectedBytes)
        .Bind(5, r.bytes)
        .Bind(6, r.md5)
        .Bind(7, r.contentMd5)
        .Bind(8, int64_t{r.digestMatched ? 1 : 0})
        .Bind(9, NowMs())
        .Bind(10, r.file)
        .Step();
}

std::optional<AssetRecord> Records::Asset(int64_t id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kAssetColumns) + " WHERE id=?1").c_str());
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return ReadAsset(s);
}

std::vector<AssetRecord> Records::Assets() {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kAssetColumns) + " ORDER BY id").c_str());
    std::vector<AssetRecord> list;
    while (s.Step()) list.push_back(ReadAsset(s));
    return list;
}

int64_t Records::LogRequest(const RequestRecord& r) {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO requests(time, remote, method, path, query, headers) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, r.time)
        .Bind(2, r.remote)
        .Bind(3, r.method)
        .Bind(4, r.path)
        .Bind(5, r.query)
        .Bind(6, r.headers.dump())
        .Step();
    int64_t id = sqlite3_last_insert_rowid(db_);
    // Trims at each thousandth id to spare the other inserts a delete. At id 12000 rows up to 2000
    // go and 2001 to 12000 stay; at id 1000 the bound is negative and nothing is removed.
    if (id % 1000 == 0) Statement(db_, "DELETE FROM requests WHERE id <= ?1").Bind(1, id - kRequestLogLimit).Step();
    return id;
}

// If the row has been trimmed or cleared meanwhile, the update matches nothing and no error
// arises.
void Records::SetRequestStatus(int64_t id, int status) {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE requests SET status=?2 WHERE id=?1").Bind(1, id).Bind(2, int64_t{status}).Step();
}

// Returns rows in id order, so a caller can pass the last id it saw to get just the newer ones; 0
// gives the whole log.
std::vector<RequestRecord> Records::Requests(int64_t afterId) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, time, remote, method, path, query, headers, status FROM requests WHERE id > ?1 "
                     "ORDER BY id");
    s.Bind(1, afterId);
    std::vector<RequestRecord> list;
    while (s.Step()) {
        RequestRecord r;
        r.id = s.Int(0);
        r.time = s.Int(1);
        r.remote = s.Text(2);
        r.method = s.Text(3);
        r.path = s.Text(4);
        r.query = s.Text(5);
        r.headers = nlohmann::json::parse(s.Text(6));
        r.status = static_cast<int>(s.Int(7));
        list.push_back(std::move(r));
    }
    return list;
}

// Ids continue from the old count afterwards, so an afterId held by a caller stays usable.
void Records::ClearRequests() {
    std::lock_guard lock(mutex_);
    Exec(db_, "DELETE FROM requests");
}

}  // namespace kvserver
