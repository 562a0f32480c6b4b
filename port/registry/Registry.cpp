/*
 * Keeps a registry of keys and typed values in a SQLite database and answers calls from it without
 * caching rows. A typical call checks its arguments, takes the mutex, lets Ready provide a
 * connection, begins a transaction, turns the handle into a row with KeyRow and then runs its
 * queries. Handles are numbers made from row ids, so they hold no resource, and a deleted key is
 * noticed at the next use. Names are stored as written and in folded form, and look-ups use the
 * folded one. Registry::Default returns the current override, or else the registry of the user's
 * own database.
 */
#include "port/registry/Registry.h"

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <mutex>

#include "port/registry/SqliteDatabase.h"
#include "port/shell/SpecialFolders.h"
#include "port/text/Text.h"

namespace port {
namespace {

// Long enough for another process's write transaction (each is one small
// change) even on a slow disk; short enough that a hung peer is reported.
constexpr int kBusyTimeoutMs = 10000;
// Counted in UTF-16 units and not in UTF-8 bytes; SplitPath enforces it for each part of a path.
constexpr std::size_t kMaxKeyNameUnits = 255;
constexpr std::int64_t kSchemaVersion = 1;

// The predefined roots are rows 1 to 7 (HKEY_CLASSES_ROOT to HKEY_DYN_DATA).
constexpr std::int64_t kRootCount = 7;
// Opened keys carry their row number below this tag bit, well apart from the
// predefined values 0x80000000 to 0x80000006.
constexpr std::uintptr_t kOpenedTag = std::uintptr_t{1} << 62;

// Key names are compared in upper case, as the registry does; ASCII names
// (the usual case) never leave the fast path.
std::string FoldName(std::string_view name) {
    // The folded form is stored in the database and is part of its unique constraints. A change to
    // the folding would make names already stored under the old form impossible to find.
    bool ascii = true;
    std::string folded(name);
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // When a non-ASCII byte was met, the half-folded copy is dropped and the work starts again
    // from name.
    if (ascii) return folded;
    // Created once and kept for the life of the process. If the locale is not available, the loop
    // below folds ASCII letters and leaves the rest as they are.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u16string units = Utf8ToUtf16(name);
    for (char16_t& u : units) {
        // Half of a surrogate pair has no upper case of its own, so characters outside the basic
        // plane stay unfolded.
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        if (utf8) {
            const wint_t up = towupper_l(u, utf8);
            // An upper-case form that does not fit in one unit is ignored and the character is
            // kept.
            if (up <= 0xFFFF) u = static_cast<char16_t>(up);
        } else if (u >= u'a' && u <= u'z') {
            u = static_cast<char16_t>(u - u'a' + u'A');
        }
    }
    return Utf16ToUtf8(units);
}

// Splits at backslashes into views of path, which must outlive parts. An empty path is valid and
// gives no parts, meaning the base key itself. "A\B\" gives A and B, while "\A", "A\\B" and a lone
// backslash are ERROR_BAD_PATHNAME.
LSTATUS SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
    parts->clear();
    if (path.empty()) return ERROR_SUCCESS;
    // One trailing backslash is forgiven; a second one leaves an empty last part, which is refused
    // below.
    if (path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = path.find('\\', start);
        const std::string_view part =
            path.substr(start, pos == std::string_view::npos ? pos : pos - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.find('\0') != std::string_view::npos) return ERROR_INVALID_PARAMETER;
        // UTF-8 text never has fewer bytes than UTF-16 units, so the conversion is needed only
        // when the byte count is over the limit. 200 two-byte letters are 400 bytes but 200 units,
        // and pass.
        if (part.size() > kMaxKeyNameUnits && Utf8ToUtf16(part).size() > kMaxKeyNameUnits)
            return ERROR_INVALID_PARAMETER;
        parts->push_back(part);
        if (pos == std::string_view::npos) return ERROR_SUCCESS;
        start = pos + 1;
    }
}

// Creates the missing folders of the path's parent with mode 0700.
bool MakeParentFolders(const std::string& path) {
    std::size_t pos = 0;
    const std::size_t last = path.rfind('/');
    // A bare file name, or a file directly under the root folder, has no folder to create.
    if (last == std::string::npos || last == 0) return true;
    // Starting at pos + 1 skips the leading slash. For "/a/b/c.db" the loop makes "/a" and then
    // "/a/b"; the file name itself is never reached.
    while ((pos = path.find('/', pos + 1)) != std::string::npos && pos <= last) {
        const std::string folder = path.substr(0, pos);
        // Trying first and looking afterwards copes with another process making the same folder
        // meanwhile: a failed mkdir is accepted if a folder is there.
        if (mkdir(folder.c_str(), 0700) != 0) {
            struct stat st {};
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

// Creates the database file readable by its owner only, before SQLite opens
// it (SQLite gives its journal files the same mode), and narrows the mode of
// an existing file that others could read.
LSTATUS PrepareDatabaseFile(const std::string& path) {
    // An empty path is what DefaultDatabasePath gives when there is no application data folder.
    if (path.empty() || !MakeParentFolders(path)) return ERROR_CANTOPEN;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_CANTOPEN;
    struct stat st {};
    LSTATUS result = ERROR_SUCCESS;
    // The checks use the descriptor, so they concern the very file that was opened, even if the
    // path is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = ERROR_CANTOPEN;
    } else if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) {
        // Reached just for files of the effective user; the mode of another owner's file is left
        // alone.
        if (fchmod(fd, 0600) != 0) result = ERROR_ACCESS_DENIED;
    }
    close(fd);
    return result;
}

// One connection, opened at the first call that needs it and shared by all threads under mutex_.
// The public methods take the lock; the private ones take none and expect it to be held. Apart
// from Ready and CreateSchema, the private methods that query also need a successful Ready first,
// as they use db_ unchecked. The mutex is not recursive, so a public method must not call another
// one.
class SqliteRegistry final : public Registry {
public:
    // followUser: the path is DefaultDatabasePath() at each call, not `path`.
    SqliteRegistry(std::string path, bool followUser)
        : fixedPath_(std::move(path)), followUser_(followUser) {}

    LSTATUS CreateKey(HKEY base, std::string_view subKey, HKEY* result, bool* created) override;
    LSTATUS OpenKey(HKEY base, std::string_view subKey, HKEY* result) override;
    LSTATUS DeleteKey(HKEY base, std::string_view subKey, bool withTree) override;
    LSTATUS SetValue(HKEY key, std::string_view name, DWORD type,
                     std::span<const std::uint8_t> data) override;
    LSTATUS QueryValue(HKEY key, std::string_view name, RegValue* value) override;
    LSTATUS DeleteValue(HKEY key, std::string_view name) override;
    LSTATUS EnumValues(HKEY key, std::vector<RegValue>* values) override;
    LSTATUS EnumSubKeys(HKEY key, std::vector<std::string>* names) override;

private:
    LSTATUS Ready();
    // Static and given the connection, because it runs before that connection is stored in db_.
    static LSTATUS CreateSchema(SqliteDatabase& db);
    // The row of a handle, checked to exist.
    LSTATUS KeyRow(HKEY key, std::int64_t* row);
    LSTATUS RowExists(std::int64_t row, bool* exists);
    LSTATUS FindChild(std::int64_t parent, std::string_view name, std::int64_t* row, bool* found);
    // Follows the path from row; ERROR_FILE_NOT_FOUND when a part is missing.
    LSTATUS Walk(std::int64_t row, const std::vector<std::string_view>& parts,
                 std::int64_t* result);

    // Row 8 becomes 0x4000000000000008. KeyRow undoes this and refuses rows up to kRootCount, so
    // root rows must not be passed in.
    static HKEY HandleOf(std::int64_t row) {
        return static_cast<HKEY>(kOpenedTag | static_cast<std::uintptr_t>(row));
    }

    std::mutex mutex_;
    const std::string fixedPath_;
    const bool followUser_;
    // The path db_ was opened with; Ready opens anew when the wanted path differs.
    std::string openPath_;
    // The fork count when db_ was opened; a different count means that this process inherited the
    // connection.
    unsigned openGeneration_ = 0;
    std::unique_ptr<SqliteDatabase> db_;
};

// Counts forks in the child, so a connection opened before a fork is known
// without asking the kernel for the process id on every call.
std::atomic<unsigned> g_forks{0};

// Runs in the child of a fork. Relaxed order is enough, since the number is just compared and
// guards no other data.
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

unsigned ForkGeneration() {
    // The static makes the registration happen once. Ready calls this function before it opens a
    // connection, so the handler is in place before there is anything to inherit.
    static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    (void)registered;
    return g_forks.load(std::memory_order_relaxed);
}

// Makes db_ usable for the wanted path, or returns the reason why not. The fork check comes before
// the path check, because an inherited connection has the right path and would otherwise be used
// again.
LSTATUS SqliteRegistry::Ready() {
    const unsigned generation = ForkGeneration();
    if (db_ && openGeneration_ != generation) {
        db_->Abandon();  // inherited across fork: the parent still owns it
        db_.reset();
    }
    // Worked out at each call when following the user, so a changed application data folder leads
    // to another database at the next call.
    const std::string path = followUser_ ? DefaultDatabasePath() : fixedPath_;
    if (db_ && path == openPath_) return ERROR_SUCCESS;
    db_.reset();
    if (LSTATUS r = PrepareDatabaseFile(path); r != ERROR_SUCCESS) return r;
    std::unique_ptr<SqliteDatabase> db;
    if (LSTATUS r = SqliteDatabase::Open(path, kBusyTimeoutMs, &db); r != ERROR_SUCCESS) return r;
    if (LSTATUS r = CreateSchema(*db); r != ERROR_SUCCESS) return r;
    // The members are set after the schema is in order. A failure before this leaves db_ empty,
    // and the next call tries again from the start.
    db_ = std::move(db);
    openPath_ = path;
    openGeneration_ = generation;
    return ERROR_SUCCESS;
}

// Creates the tables and the root rows in a new database, whose user_version is 0, and accepts one
// that already has the current version.
LSTATUS SqliteRegistry::CreateSchema(SqliteDatabase& db) {
    auto version = [&db](std::int64_t* v) {
        SqliteDatabase::Query q(db, "PRAGMA user_version");
        bool row = false;
        const LSTATUS r = q.Step(&row);
        *v = row ? q.Int64(0) : 0;
        return r;
    };
    std::int64_t v = 0;
    if (LSTATUS r = version(&v); r != ERROR_SUCCESS) return r;
    // The usual case ends here, without asking for the write lock.
    if (v == kSchemaVersion) return ERROR_SUCCESS;
    // A database with some other version is refused and left unchanged.
    if (v != 0) return ERROR_BADDB;

    // The version is read again once the write transaction has begun, when no other process can
    // change it any more.
    SqliteWriteTransaction t(db);
    if (t.Began() != ERROR_SUCCESS) return t.Began();
    if (LSTATUS r = version(&v); r != ERROR_SUCCESS) return r;  // another process may have won
    if (v == kSchemaVersion) return ERROR_SUCCESS;
    // Keys: one row per key, the roots at rows 1 to 7 with parent 0. AUTOINCREMENT
    // keeps the row numbers of deleted keys (the handles) from coming back.
    // Values: the row id gives the enumeration order.
    LSTATUS r = db.Exec(
        "CREATE TABLE IF NOT EXISTS keys("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " UNIQUE(parent, fold));"
        "CREATE TABLE IF NOT EXISTS vals("
        " key INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL,"
        " UNIQUE(key, fold));");
    if (r != ERROR_SUCCESS) return r;
    // Root i gets row i + 1: 0x80000000 is row 1 and 0x80000006 is row 7. KeyRow computes the same
    // mapping without a query, so the two must agree.
    for (std::int64_t i = 0; i < kRootCount; ++i) {
        const std::string name = RootKeyName(static_cast<HKEY>(0x80000000u + i));
        SqliteDatabase::Query q(
            db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?3)");
        if ((r = q.Bind(1, i + 1).Bind(2, name).Bind(3, FoldName(name)).Run()) != ERROR_SUCCESS)
            return r;
    }
    // Set last and in the same transaction, so a database that shows this version has its tables
    // and all its roots.
    if ((r = db.Exec("PRAGMA user_version=1")) != ERROR_SUCCESS) return r;
    return t.Commit();
}

// Step reports whether there was a row, which is the whole answer; the selected 1 is not read.
LSTATUS SqliteRegistry::RowExists(std::int64_t row, bool* exists) {
    SqliteDatabase::Query q(*db_, "SELECT 1 FROM keys WHERE id = ?1");
    return q.Bind(1, row).Step(exists);
}

// Turns a handle into its row. A predefined root is computed, 0x80000001 giving row 2, and needs
// no query because DeleteKey refuses to remove roots. An opened handle is looked up on each use,
// so a key deleted by anyone in the meantime gives ERROR_KEY_DELETED.
LSTATUS SqliteRegistry::KeyRow(HKEY key, std::int64_t* row) {
    const auto v = static_cast<std::uintptr_t>(key);
    if (IsPredefinedKey(key)) {
        *row = static_cast<std::int64_t>(v - 0x80000000u) + 1;
        return ERROR_SUCCESS;
    }
    // A handle needs the tag bit and a row above the roots, since HandleOf is never given a root
    // row.
    if ((v & kOpenedTag) == 0 || (v & ~kOpenedTag) <= static_cast<std::uintptr_t>(kRootCount))
        return ERROR_INVALID_HANDLE;
    *row = static_cast<std::int64_t>(v & ~kOpenedTag);
    bool exists = false;
    if (LSTATUS r = RowExists(*row, &exists); r != ERROR_SUCCESS) return r;
    return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Sets *row just when a child is found. The parent is passed by value, so callers may give the
// same variable for both, as Walk and CreateKey do.
LSTATUS SqliteRegistry::FindChild(std::int64_t parent, std::string_view name, std::int64_t* row,
                                  bool* found) {
    SqliteDatabase::Query q(*db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    const LSTATUS r = q.Bind(1, parent).Bind(2, FoldName(name)).Step(found);
    if (*found) *row = q.Int64(0);
    return r;
}

// Goes down one level per part. With no parts the result is the starting row, which is how
// DeleteKey deletes the key behind a handle. The look-ups are separate queries, so callers hold a
// transaction to have them see one state of the tree.
LSTATUS SqliteRegistry::Walk(std::int64_t row, const std::vector<std::string_view>& parts,
                             std::int64_t* result) {
    for (const auto part : parts) {
        bool found = false;
        if (LSTATUS r = FindChild(row, part, &row, &found); r != ERROR_SUCCESS) return r;
        if (!found) return ERROR_FILE_NOT_FOUND;
    }
    *result = row;
    return ERROR_SUCCESS;
}

// Opens the key if the whole path exists, and otherwise creates what is missing in one write
// transaction, so a failure does not commit half a path.
LSTATUS SqliteRegistry::CreateKey(HKEY base, std::string_view subKey, HKEY* result, bool* created) {
    if (!result) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts;
    if (LSTATUS r = SplitPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    std::int64_t row = 0;
    if (created) *created = false;
    if (parts.empty()) {
        // An empty path creates nothing, but the base must still exist. The same handle is
        // returned, so a predefined root stays predefined.
        if (LSTATUS r = KeyRow(base, &row); r != ERROR_SUCCESS) return r;
        *result = base;
        return ERROR_SUCCESS;
    }
    // Most calls open keys that exist: look first, write only when needed.
    std::int64_t found = 0;
    LSTATUS r;
    {
        // The block ends the read transaction before the write transaction begins on the same
        // connection; SQLite does not nest them.
        SqliteReadTransaction read(*db_);
        r = KeyRow(base, &row);
        if (r == ERROR_SUCCESS) r = Walk(row, parts, &found);
    }
    if (r == ERROR_SUCCESS) {
        *result = HandleOf(found);
        return ERROR_SUCCESS;
    }
    // A missing part leads on to creation; an invalid or deleted base, or a database error, is
    // returned as it is.
    if (r != ERROR_FILE_NOT_FOUND) return r;

    SqliteWriteTransaction t(*db_);
    if (t.Began() != ERROR_SUCCESS) return t.Began();
    // The base and the path are looked up again, because another process may have changed the tree
    // between the two transactions.
    if ((r = KeyRow(base, &row)) != ERROR_SUCCESS) return r;
    bool madeLast = false;
    for (const auto part : parts) {
        bool exists = false;
        if ((r = FindChild(row, part, &row, &exists)) != ERROR_SUCCESS) return r;
        // Overwritten for each part, so it ends up telling about the last one. For A\B\C with only
        // A present it goes false, true, true, and the caller learns that C is new.
        madeLast = !exists;
        // FindChild has already moved row to the existing child.
        if (exists) continue;
        SqliteDatabase::Query q(*db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        // The name is stored as the caller spelled it, and the folded form beside it serves the
        // look-ups.
        if ((r = q.Bind(1, row).Bind(2, part).Bind(3, FoldName(part)).Run()) != ERROR_SUCCESS)
            return r;
        // The new key is the parent of the next part.
        row = db_->LastInsertId();
    }
    // The outputs are set after the commit, so no handle is given out for a row that was not kept.
    if ((r = t.Commit()) != ERROR_SUCCESS) return r;
    if (created) *created = madeLast;
    *result = HandleOf(row);
    return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::OpenKey(HKEY base, std::string_view subKey, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts;
    if (LSTATUS r = SplitPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteReadTransaction read(*db_);
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(base, &row); r != ERROR_SUCCESS) return r;
    // The base was checked by KeyRow above, so opening an empty path also tells whether a handle
    // is still good.
    if (parts.empty()) {
        *result = base;
        return ERROR_SUCCESS;
    }
    if (LSTATUS r = Walk(row, parts, &row); r != ERROR_SUCCESS) return r;
    *result = HandleOf(row);
    return ERROR_SUCCESS;
}

// The checks and both deletions share one write transaction, so no sub-key can be added between
// the test for children and the deletion.
LSTATUS SqliteRegistry::DeleteKey(HKEY base, std::string_view subKey, bool withTree) {
    std::vector<std::string_view> parts;
    if (LSTATUS r = SplitPath(subKey, &parts); r != ERROR_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteWriteTransaction t(*db_);
    if (t.Began() != ERROR_SUCCESS) return t.Began();
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(base, &row); r != ERROR_SUCCESS) return r;
    if (LSTATUS r = Walk(row, parts, &row); r != ERROR_SUCCESS) return r;
    // Tested on the row found, not on the handle. Roots have parent 0 and are not reached through
    // a path, so this catches a predefined handle with an empty path.
    if (row <= kRootCount) return ERROR_ACCESS_DENIED;
    // Without withTree, a key that has sub-keys is refused; its values do not stand in the way and
    // are deleted with it.
    if (!withTree) {
        bool hasChild = false;
        SqliteDatabase::Query q(*db_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        if (LSTATUS r = q.Bind(1, row).Step(&hasChild); r != ERROR_SUCCESS) return r;
        if (hasChild) return ERROR_ACCESS_DENIED;
    }
    {
        // The values go first, because the tree is found through the rows of keys. Once those were
        // deleted, the values of the sub-keys could no longer be reached. The query starts from
        // the key itself and adds the children level by level.
        SqliteDatabase::Query q(*db_,
                                "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                                " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                                " DELETE FROM vals WHERE key IN tree");
        if (LSTATUS r = q.Bind(1, row).Run(); r != ERROR_SUCCESS) return r;
    }
    {
        SqliteDatabase::Query q(*db_,
                                "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
                                " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                                " DELETE FROM keys WHERE id IN tree");
        // Removes the key and all keys below it. Handles to them stay with their holders and give
        // ERROR_KEY_DELETED from now on.
        if (LSTATUS r = q.Bind(1, row).Run(); r != ERROR_SUCCESS) return r;
    }
    return t.Commit();
}

LSTATUS SqliteRegistry::SetValue(HKEY key, std::string_view name, DWORD type,
                                 std::span<const std::uint8_t> data) {
    // An empty name is allowed; a name containing NUL is not.
    if (name.find('\0') != std::string_view::npos) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteWriteTransaction t(*db_);
    if (t.Began() != ERROR_SUCCESS) return t.Began();
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(key, &row); r != ERROR_SUCCESS) return r;
    // Rewriting the same bytes changes no page, so that commit costs nothing.
    SqliteDatabase::Query q(
        *db_,
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"
        " WHERE type IS NOT excluded.type OR data IS NOT excluded.data");
    // On a conflict the update changes type and data but not the name, so the spelling of the
    // first write stays. The row stays the same too, so a rewritten value keeps its place in
    // EnumValues.
    const LSTATUS r = q.Bind(1, row)
                          .Bind(2, name)
                          .Bind(3, FoldName(name))
                          .Bind(4, static_cast<std::int64_t>(type))
                          .BindBlob(5, data)
                          .Run();
    if (r != ERROR_SUCCESS) return r;
    return t.Commit();
}

// Fills *value after the look-up has succeeded; on an error it is left as it was.
LSTATUS SqliteRegistry::QueryValue(HKEY key, std::string_view name, RegValue* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteReadTransaction read(*db_);
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(key, &row); r != ERROR_SUCCESS) return r;
    SqliteDatabase::Query q(*db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
    bool found = false;
    if (LSTATUS r = q.Bind(1, row).Bind(2, FoldName(name)).Step(&found); r != ERROR_SUCCESS)
        return r;
    if (!found) return ERROR_FILE_NOT_FOUND;
    // This is the spelling stored at the first write, which may differ in case from the name asked
    // for.
    value->name = q.Text(0);
    value->type = static_cast<DWORD>(q.Int64(1));
    const auto bytes = q.Blob(2);
    // The bytes are copied while the query still stands on its row; SQLite's blob memory is not
    // valid beyond that.
    value->data.assign(bytes.begin(), bytes.end());
    return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::DeleteValue(HKEY key, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteWriteTransaction t(*db_);
    if (t.Began() != ERROR_SUCCESS) return t.Began();
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(key, &row); r != ERROR_SUCCESS) return r;
    SqliteDatabase::Query q(*db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (LSTATUS r = q.Bind(1, row).Bind(2, FoldName(name)).Run(); r != ERROR_SUCCESS) return r;
    // Read directly after the DELETE, as the count belongs to the latest change. Zero means there
    // was no such value, so there is nothing to commit.
    if (db_->Changes() == 0) return ERROR_FILE_NOT_FOUND;
    return t.Commit();
}

LSTATUS SqliteRegistry::EnumValues(HKEY key, std::vector<RegValue>* values) {
    if (!values) return ERROR_INVALID_PARAMETER;
    // Cleared before the first step that can fail, so no error leaves old values in the list.
    values->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteReadTransaction read(*db_);
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(key, &row); r != ERROR_SUCCESS) return r;
    // Row order is the order in which the values were first written.
    SqliteDatabase::Query q(*db_,
                            "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    q.Bind(1, row);
    for (;;) {
        bool more = false;
        if (LSTATUS r = q.Step(&more); r != ERROR_SUCCESS) {
            // An error midway must not pass for a short but complete list.
            values->clear();
            return r;
        }
        if (!more) return ERROR_SUCCESS;
        const auto bytes = q.Blob(2);
        values->push_back(RegValue{q.Text(0), static_cast<DWORD>(q.Int64(1)),
                                   std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
}

// Lists the direct children by their stored names, with the same clearing on errors as EnumValues.
LSTATUS SqliteRegistry::EnumSubKeys(HKEY key, std::vector<std::string>* names) {
    if (!names) return ERROR_INVALID_PARAMETER;
    names->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (LSTATUS r = Ready(); r != ERROR_SUCCESS) return r;
    SqliteReadTransaction read(*db_);
    std::int64_t row = 0;
    if (LSTATUS r = KeyRow(key, &row); r != ERROR_SUCCESS) return r;
    // Sorting by the folded form makes the order independent of case: "b" comes after "A" and
    // before "C".
    SqliteDatabase::Query q(*db_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
    q.Bind(1, row);
    for (;;) {
        bool more = false;
        if (LSTATUS r = q.Step(&more); r != ERROR_SUCCESS) {
            names->clear();
            return r;
        }
        if (!more) return ERROR_SUCCESS;
        names->push_back(q.Text(0));
    }
}

// Null means that no override is in force. The registry pointed to is not owned here.
std::atomic<Registry*> g_override{nullptr};

Registry& PerUserRegistry() {
    // Built at the first use, which C++ makes safe between threads. The path is empty because
    // followUser has Ready ask for it at each call.
    static SqliteRegistry registry{std::string(), true};
    return registry;
}

}  // namespace

Registry& Registry::Default() {
    // Acquire pairs with the release in the override's exchange, so a thread that sees the pointer
    // also sees the finished object.
    Registry* r = g_override.load(std::memory_order_acquire);
    return r ? *r : PerUserRegistry();
}

// Does not touch the disk; a path that cannot be opened is reported by the first call that reaches
// Ready.
std::unique_ptr<Registry> Registry::Open(const std::string& databasePath) {
    return std::make_unique<SqliteRegistry>(databasePath, false);
}

std::string Registry::DefaultDatabasePath() {
    // With no application data folder the result is empty, not a path starting at the root folder.
    const std::string appData = GetFolderPath(SpecialFolder::kAppData);
    return appData.empty() ? std::string() : appData + "/calyra/registry.db";
}

// Each member is initialised from the one before, and C++ follows the order of declaration, so the
// class must declare owned_, current_ and previous_ in this order.
ScopedRegistryOverride::ScopedRegistryOverride(const std::string& databasePath)
    : owned_(Registry::Open(databasePath)),
      current_(owned_.get()),
      previous_(g_override.exchange(current_, std::memory_order_acq_rel)) {}

// Does not take ownership: the registry must outlive this object.
ScopedRegistryOverride::ScopedRegistryOverride(Registry& registry)
    : current_(&registry), previous_(g_override.exchange(current_, std::memory_order_acq_rel)) {}

ScopedRegistryOverride::~ScopedRegistryOverride() {
    // Restores what was in force before, so nested overrides must end in the reverse order of
    // their creation. This runs before owned_ is destroyed, so Default stops returning that
    // registry first; references taken from Default earlier must no longer be used.
    g_override.store(previous_, std::memory_order_release);
}

}  // namespace port
