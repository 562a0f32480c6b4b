// A thin owner of one SQLite connection for the registry: opening with the
// registry's pragmas, cached prepared statements, write transactions, and
// the one translation of SQLite's result codes into registry result codes.
// Not thread-safe: the registry service serialises all calls with its lock.
// Statements are parameterised; no caller text ever becomes SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "port/registry/RegistryTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace port {

// Every SQLite result code becomes a registry result code here and nowhere else.
LSTATUS TranslateSqliteError(int sqliteResult);

class SqliteDatabase {
public:
    // Opens (creating when missing) the database file with WAL journaling,
    // synchronous=NORMAL and a busy timeout of busyTimeoutMs.
    static LSTATUS Open(const std::string& path, int busyTimeoutMs,
                        std::unique_ptr<SqliteDatabase>* result);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Forgets the connection without closing it: a forked child must neither
    // use nor close what its parent opened.
    void Abandon();

    // A cached prepared statement, reset and unbound when the Query ends.
    // `sql` must be a string literal (its address keys the cache).
    class Query {
    public:
        Query(SqliteDatabase& db, const char* sql);
        ~Query();
        Query(const Query&) = delete;
        Query& operator=(const Query&) = delete;

        Query& Bind(int index, std::int64_t number);
        Query& Bind(int index, std::string_view text);
        Query& BindBlob(int index, std::span<const std::uint8_t> bytes);

        // One step: ERROR_SUCCESS with *row telling whether a row came, or
        // the translated failure.
        LSTATUS Step(bool* row);
        // Runs to completion, ignoring rows.
        LSTATUS Run();

        std::int64_t Int64(int column) const;
        std::string Text(int column) const;
        std::span<const std::uint8_t> Blob(int column) const;

    private:
        sqlite3_stmt* stmt_ = nullptr;
        LSTATUS error_ = ERROR_SUCCESS;
    };

    // Runs SQL without parameters (pragmas, schema).
    LSTATUS Exec(const char* sql);
    // Runs one statement without parameters through the statement cache
    // (`sql` a string literal, as for Query).
    LSTATUS Run(const char* sql);
    // Number of rows the last statement changed.
    int Changes() const;
    // Row id of the last row inserted on this connection.
    std::int64_t LastInsertId() const;

private:
    SqliteDatabase() = default;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// A write transaction (BEGIN IMMEDIATE, so a writer waits for another one
// with the busy timeout instead of failing half-way). Rolled back unless
// Commit succeeded.
class SqliteWriteTransaction {
public:
    explicit SqliteWriteTransaction(SqliteDatabase& db);
    ~SqliteWriteTransaction();
    SqliteWriteTransaction(const SqliteWriteTransaction&) = delete;
    SqliteWriteTransaction& operator=(const SqliteWriteTransaction&) = delete;

    LSTATUS Began() const { return began_; }
    LSTATUS Commit();

private:
    SqliteDatabase& db_;
    LSTATUS began_;
    bool open_ = false;
};

// A read transaction: the statements inside see one state of the database
// and take the shared lock once instead of once each.
class SqliteReadTransaction {
public:
    explicit SqliteReadTransaction(SqliteDatabase& db);
    ~SqliteReadTransaction();
    SqliteReadTransaction(const SqliteReadTransaction&) = delete;
    SqliteReadTransaction& operator=(const SqliteReadTransaction&) = delete;

private:
    SqliteDatabase& db_;
    bool open_;
};

}  // namespace port
