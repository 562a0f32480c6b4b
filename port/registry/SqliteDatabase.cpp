/*
 * Wraps one SQLite connection and reports its failures as registry result codes. A Query borrows a
 * prepared statement from the connection's cache, takes its bindings, is stepped through the rows
 * and hands the statement back reset when destroyed. The transaction classes run their BEGIN,
 * COMMIT and ROLLBACK through the same queries and end an open transaction in their destructors.
 * The connection is opened without SQLite's own mutex, so callers must let only one thread use it
 * at a time.
 */
#include "port/registry/SqliteDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace port {
namespace {
constexpr int kJournalRetryMs = 2;
}  // namespace

LSTATUS TranslateSqliteError(int sqliteResult) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ, 266, becomes 10,
    // SQLITE_IOERR.
    switch (sqliteResult & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_IOERR:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS:
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
        case SQLITE_CONSTRAINT:
            return ERROR_INVALID_PARAMETER;
        case SQLITE_NOTFOUND:
            return ERROR_FILE_NOT_FOUND;
        default:  // SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_SCHEMA, SQLITE_ERROR, ...
            return ERROR_BADDB;
    }
}

LSTATUS SqliteDatabase::Open(const std::string& path, int busyTimeoutMs,
                             std::unique_ptr<SqliteDatabase>* result) {
    std::unique_ptr<SqliteDatabase> db(new SqliteDatabase);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, flags, nullptr);
    // SQLite may hand out a connection even when opening fails; db already holds it, so its
    // destructor closes it on this return.
    if (rc != SQLITE_OK) return TranslateSqliteError(rc);
    sqlite3_busy_timeout(db->db_, busyTimeoutMs);
    // WAL: readers never block the writer and a killed writer leaves only an
    // uncommitted tail that the next opener discards. synchronous=NORMAL keeps
    // the database consistent after any crash; only the last commits before a
    // power loss may be missing, never half of one.
    // Switching a new file to WAL needs a lock that SQLite does not wait for
    // with the busy handler, so two processes creating the database at once
    // retry here for the same time.
    LSTATUS r = ERROR_BUSY;
    // The count covers only the sleeps. A timeout of 5 gives tries at 0, 2 and 4 ms, and a timeout
    // of 0 still gives one.
    for (int waited = 0; waited <= busyTimeoutMs; waited += kJournalRetryMs) {
        r = db->Exec("PRAGMA journal_mode=WAL");
        if (r != ERROR_BUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kJournalRetryMs));
    }
    if (r != ERROR_SUCCESS) return r;
    if ((r = db->Exec("PRAGMA synchronous=NORMAL")) != ERROR_SUCCESS) return r;
    *result = std::move(db);
    return ERROR_SUCCESS;
}

SqliteDatabase::~SqliteDatabase() {
    if (!db_) return;
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// Drops the pointers without finalizing or closing anything, so the destructor then does nothing.
// Afterwards the object is fit only for destruction.
void SqliteDatabase::Abandon() {
    statements_.clear();
    db_ = nullptr;
}

LSTATUS SqliteDatabase::Exec(const char* sql) {
    return TranslateSqliteError(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

// The temporary Query dies at the end of this statement, so the cached statement is already reset
// when the caller gets the result.
LSTATUS SqliteDatabase::Run(const char* sql) { return Query(*this, sql).Run(); }

int SqliteDatabase::Changes() const { return sqlite3_changes(db_); }

std::int64_t SqliteDatabase::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

// Queries with the same SQL share one cached statement with its position and bindings, so two of
// them must not be alive at once on a connection.
SqliteDatabase::Query::Query(SqliteDatabase& db, const char* sql) {
    auto it = db.statements_.find(sql);
    if (it != db.statements_.end()) {
        stmt_ = it->second;
        return;
    }
    const int rc = sqlite3_prepare_v3(db.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    // A failed statement is not cached, so the next Query prepares it again. The error waits in
    // error_ until Step() or Run() returns it.
    if (rc != SQLITE_OK) {
        error_ = TranslateSqliteError(rc);
        stmt_ = nullptr;
        return;
    }
    db.statements_.emplace(sql, stmt_);
}

SqliteDatabase::Query::~Query() {
    if (!stmt_) return;
    // Without the reset the statement could stay active and hold its read lock. Resetting keeps
    // the bindings, so they are cleared separately, lest the next user inherit them.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

SqliteDatabase::Query& SqliteDatabase::Query::Bind(int index, std::int64_t number) {
    // The first error sticks and later binds are skipped, so calls can be chained and checked once
    // at Step(). Parameter indexes start at 1, unlike columns, which start at 0.
    if (stmt_ && error_ == ERROR_SUCCESS)
        error_ = TranslateSqliteError(sqlite3_bind_int64(stmt_, index, number));
    return *this;
}

SqliteDatabase::Query& SqliteDatabase::Query::Bind(int index, std::string_view text) {
    // A default string_view has a null data(), which would bind NULL rather than empty text.
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
    if (stmt_ && error_ == ERROR_SUCCESS)
        error_ =
            TranslateSqliteError(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "",
                                                     text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteDatabase::Query& SqliteDatabase::Query::BindBlob(int index,
                                                       std::span<const std::uint8_t> bytes) {
    // A null pointer would bind NULL instead of an empty blob.
    static const std::uint8_t kNothing = 0;
    const void* p = bytes.empty() ? &kNothing : bytes.data();
    if (stmt_ && error_ == ERROR_SUCCESS)
        error_ = TranslateSqliteError(
            sqlite3_bind_blob64(stmt_, index, p, bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

LSTATUS SqliteDatabase::Query::Step(bool* row) {
    *row = false;
    // Also covers a failed prepare, where stmt_ is null and must not be stepped.
    if (error_ != ERROR_SUCCESS) return error_;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        *row = true;
        return ERROR_SUCCESS;
    }
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    // Kept, so that further calls return the same error instead of running the statement again.
    error_ = TranslateSqliteError(rc);
    return error_;
}

LSTATUS SqliteDatabase::Query::Run() {
    // Starts true so that the statement is stepped at least once; rows it yields are discarded.
    bool row = true;
    while (row) {
        if (LSTATUS r = Step(&row); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

std::int64_t SqliteDatabase::Query::Int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string SqliteDatabase::Query::Text(int column) const {
    // The text is fetched before its length, since fetching may convert the value and the byte
    // count must be that of the converted text. Using the count also keeps embedded NULs.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

// The bytes belong to SQLite and last only until the next Step() or the end of the Query; copy
// them to keep them longer.
std::span<const std::uint8_t> SqliteDatabase::Query::Blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    if (!p || n <= 0) return {};
    return {p, static_cast<std::size_t>(n)};
}

// IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
// halfway, after reads the changes depend on.
SqliteWriteTransaction::SqliteWriteTransaction(SqliteDatabase& db)
    : db_(db), began_(db.Run("BEGIN IMMEDIATE")) {
    open_ = began_ == ERROR_SUCCESS;
}

SqliteWriteTransaction::~SqliteWriteTransaction() {
    if (open_) db_.Run("ROLLBACK");
}

LSTATUS SqliteWriteTransaction::Commit() {
    // Without an open transaction this returns the result of BEGIN, so a caller that checks only
    // Commit() still learns that it never started.
    if (!open_) return began_;
    const LSTATUS r = db_.Run("COMMIT");
    // After a failed COMMIT the transaction still counts as open, so the destructor rolls it back.
    if (r == ERROR_SUCCESS) open_ = false;
    return r;
}

}  // namespace port

namespace port {

// A plain BEGIN takes no lock until the first read; from then on the reads see one state of the
// database. If BEGIN fails, open_ stays false and the destructor leaves alone a transaction it did
// not start.
SqliteReadTransaction::SqliteReadTransaction(SqliteDatabase& db)
    : db_(db), open_(db.Run("BEGIN") == ERROR_SUCCESS) {}

SqliteReadTransaction::~SqliteReadTransaction() {
    if (open_) db_.Run("COMMIT");
}

}  // namespace port
