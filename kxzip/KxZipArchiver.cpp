// The archiver of KxZip_u.so on libzip.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kxzip/KxZip.h"

namespace {

// Bytes read from an entry at a time; progress is reported and a cancel noticed once per block.
constexpr std::size_t kBlock = 64 * 1024;

// The one translation of libzip's error numbers.
HRESULT FromZipError(int zipError) {
    // Duplicate entry names reach this as ZIP_ER_EXISTS from zip_file_add, which is how Compress
    // comes to answer E_INVALIDARG for them. A number not listed becomes E_FAIL.
    switch (zipError) {
        case ZIP_ER_OK: return S_OK;
        case ZIP_ER_MEMORY: return E_OUTOFMEMORY;
        case ZIP_ER_INVAL:
        case ZIP_ER_EXISTS: return E_INVALIDARG;
        case ZIP_ER_CANCELLED: return E_ABORT;
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN: return KXZIP_E_OPEN_ARCHIVE;
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_CRC:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_ZLIB:
        case ZIP_ER_EOF:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return KXZIP_E_BAD_ARCHIVE;
        case ZIP_ER_READ: return KXZIP_E_READ_FILE;
        case ZIP_ER_WRITE:
        case ZIP_ER_TMPOPEN:
        case ZIP_ER_RENAME:
        case ZIP_ER_CLOSE:
        case ZIP_ER_REMOVE: return KXZIP_E_WRITE_FILE;
        default: return E_FAIL;
    }
}

// The error is stored in the archive object, so this has to be called before zip_discard frees it.
HRESULT FromZip(zip_t* archive) { return FromZipError(zip_error_code_zip(zip_get_error(archive))); }

// SetMode on entry, ResetMode on every way out.
class ModeScope {
public:
    // The operations create this after their first argument checks, so a call refused there
    // produces neither SetMode nor ResetMode.
    ModeScope(IKxZipCallback* callback, int mode) : callback_(callback) {
        if (callback_) callback_->SetMode(mode);
    }
    ~ModeScope() {
        if (callback_) callback_->ResetMode();
    }
    // A copy would call ResetMode a second time.
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;

private:
    IKxZipCallback* callback_;
};

// Shared by both directions: extraction calls Report itself, while compression reaches it through
// libzip's callbacks. Once cancelled is set it stays set, and the caller's callback gets no
// further progress.
struct Progress {
    IKxZipCallback* callback;
    double total;
    bool cancelled = false;
    // False when the callback asked to stop.
    bool Report(double done) {
        if (!callback || cancelled) return !cancelled;
        // 50 of 200 bytes gives 25. The cap matters when an entry's size was unknown and counted
        // as 0, since done can then pass total. A total of 0 reports 100 and avoids the division.
        const int percent = total > 0 ? static_cast<int>(std::min(100.0, done * 100.0 / total)) : 100;
        if (FAILED(callback->OnProgress(percent, done, total))) cancelled = true;
        return !cancelled;
    }
};

// Owns one file descriptor, with -1 for none. It can be moved but not copied, so two objects do
// not close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Reset() {
        if (fd_ < 0) return true;
        // The member becomes -1 before the close, so the destructor does not close the number
        // again. The result is passed on because a write error may only show up at close.
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0;
    }

private:
    int fd_;
};

// ---- extraction ---------------------------------------------------------

// The parts of an entry name that stays inside the destination, or false.
// Both "/" and "\" separate parts (archives made on Windows use either);
// empty and "." parts are dropped.
bool SafeParts(std::string_view name, std::vector<std::string>& parts) {
    // "a/./b//c" gives a, b, c. Any ".." is refused, even in "a/../b", which would stay inside.
    parts.clear();
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    std::size_t start = 0;
    // The loop also runs with start equal to the size: "a/" gives "a" and then an empty part,
    // which is dropped.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return false;
        // Tested while no part has been kept yet, so "./C:/x" is refused like "C:/x".
        if (parts.empty() && part.size() == 2 && part[1] == ':') return false;  // "C:"
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return true;
}

bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // Unix archivers keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift gives
    // 0xA1FF and the type mask leaves 0xA000, which is S_IFLNK.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct Entry {
    zip_uint64_t index;
    std::string name;
    std::vector<std::string> parts;
    bool directory;
    zip_uint64_t size;
};

// Opens (making it when missing) the folder of `parts` below `root`, one
// part at a time and never through a link.
Fd OpenFolder(int root, const std::vector<std::string>& parts, std::size_t count) {
    // A duplicate, because the result is closed by its owner while root must stay open for the
    // next entry. With a count of 0 the duplicate itself is returned.
    Fd current(::dup(root));
    for (std::size_t i = 0; i < count && current.Get() >= 0; ++i) {
        if (::mkdirat(current.Get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return Fd();
        // The next part is opened relative to the current folder before the assignment closes that
        // one. A link in the path makes openat fail, which ends the loop and returns an invalid
        // descriptor.
        current = Fd(::openat(current.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

std::string TempName(const std::string& base) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char suffix[32];
    // For "a.txt" the result looks like ".a.txt.kxzip-0012ab34-1". The longest suffix, with a
    // ten-digit counter, is 26 characters and fits the array.
    std::snprintf(suffix, sizeof suffix, ".kxzip-%08x-%u", static_cast<unsigned>(random()), ++counter);
    return "." + base + suffix;
}

// Writes the entry under a temporary name in its own folder and renames it when complete. A file
// of the same name is therefore replaced only by a whole one, and a link of that name is replaced,
// not followed. done runs on across entries, so progress covers the whole archive.
HRESULT ExtractFile(zip_t* archive, const Entry& entry, int folder, Progress& progress, double& done) {
    // parts must not be empty; ExtractAll sees to that before it calls.
    const std::string& base = entry.parts.back();
    std::string temp;
    Fd out;
    for (int attempt = 0; attempt < 8 && out.Get() < 0; ++attempt) {
        temp = TempName(base);
        out = Fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // Only a name already taken is worth another attempt; any other error would come back.
        if (out.Get() < 0 && errno != EEXIST) return KXZIP_E_WRITE_FILE;
    }
    if (out.Get() < 0) return KXZIP_E_WRITE_FILE;
    HRESULT hr = S_OK;
    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file) {
        hr = FromZip(archive);
    } else {
        std::vector<char> buffer(kBlock);
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                hr = FromZipError(zip_error_code_zip(zip_file_get_error(file)));
                break;
            }
            if (n == 0) break;
            std::size_t written = 0;
            // write may take less than it was given: if 40000 of 65536 bytes go out, the next
            // round sends the remaining 25536. An interrupted call is repeated, and a result of 0
            // counts as failure so that the loop cannot spin.
            while (written < static_cast<std::size_t>(n)) {
                const ssize_t w = ::write(out.Get(), buffer.data() + written, static_cast<std::size_t>(n) - written);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                written += static_cast<std::size_t>(w);
            }
            if (written != static_cast<std::size_t>(n)) {
                hr = KXZIP_E_WRITE_FILE;
                break;
            }
            done += static_cast<double>(n);
            if (!progress.Report(done)) {
                hr = E_ABORT;
                break;
            }
        }
        zip_fclose(file);
    }
    // Closed before the rename, so an error that appears only at close keeps the file from getting
    // its final name.
    if (SUCCEEDED(hr) && !out.Reset()) hr = KXZIP_E_WRITE_FILE;
    if (SUCCEEDED(hr) && ::renameat(folder, temp.c_str(), folder, base.c_str()) != 0) hr = KXZIP_E_WRITE_FILE;
    // Reached with a failure only while the temporary name still exists, since a successful rename
    // leaves hr a success.
    if (FAILED(hr)) ::unlinkat(folder, temp.c_str(), 0);
    return hr;
}

// ---- compression --------------------------------------------------------

struct Source {
    // The path is where the file is read from; the entry is the name it gets in the archive.
    std::string path;
    std::string entry;
    double size;
};

std::string BaseName(const std::string& path) {
    // Trailing slashes go first, so "a/logs/" gives "logs" and not an empty name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the order of the entries repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Files of a folder, recursively, under entry names starting with `prefix`.
// Links are not followed.
void AddFolder(const std::string& folder, const std::string& prefix, std::vector<Source>& out, int depth) {
    // The named folder is depth 0, so folders down to 64 levels below it are read and deeper ones
    // are left out.
    if (depth > 64) return;
    for (const std::string& name : SortedNames(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st{};
        // lstat describes a link itself, which is neither a regular file nor a folder, so links
        // fall through both tests. A name that vanished since the listing is skipped. Folders get
        // no entry of their own, so an empty one leaves no trace.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) out.push_back({path, prefix + name, static_cast<double>(st.st_size)});
        if (S_ISDIR(st.st_mode)) AddFolder(path, prefix + name + "/", out, depth + 1);
    }
}

HRESULT Expand(const std::string& text, std::vector<Source>& out) {
    if (text.empty()) return E_INVALIDARG;
    const auto slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.find_first_of("*?[") != std::string::npos) {
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
        const std::string pattern = last == "*.*" ? "*" : last;
        for (const std::string& name : SortedNames(folder)) {
            // FNM_PERIOD keeps a leading wildcard from matching a leading dot, so "*" passes over
            // ".profile", while AddFolder does take such names.
            if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
            const std::string path = folder + "/" + name;
            struct stat st{};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                out.push_back({path, name, static_cast<double>(st.st_size)});
        }
        return S_OK;  // a pattern that matches nothing adds nothing
    }
    struct stat st{};
    // stat follows links, unlike the lstat used for folders and patterns: a link named directly by
    // the caller is stored with its target's content.
    if (::stat(text.c_str(), &st) != 0) return KXZIP_E_READ_FILE;
    if (S_ISREG(st.st_mode)) {
        if (::access(text.c_str(), R_OK) != 0) return KXZIP_E_READ_FILE;
        out.push_back({text, BaseName(text), static_cast<double>(st.st_size)});
        return S_OK;
    }
    if (S_ISDIR(st.st_mode)) {
        AddFolder(text, BaseName(text) + "/", out, 0);
        return S_OK;
    }
    return KXZIP_E_READ_FILE;
}

void OnZipProgress(zip_t*, double fraction, void* data) {
    auto* progress = static_cast<Progress*>(data);
    // libzip gives a fraction from 0 to 1; 0.25 of 1000 bytes is reported as 250 done. This
    // callback cannot stop anything, so Report's refusal is kept in cancelled for OnZipCancel.
    progress->Report(fraction * progress->total);
}

// A result other than 0 makes zip_close give up.
int OnZipCancel(zip_t*, void* data) { return static_cast<Progress*>(data)->cancelled ? 1 : 0; }

// Holds nothing between calls but its reference count; each operation opens and closes its own
// archive.
class KxZipArchiver final : public IKxZip {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IKxZip) {
            *object = static_cast<IKxZip*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG c = --refs_;
        // The count is returned from the local copy, as the member is gone after the delete.
        if (c == 0) delete this;
        return c;
    }

    HRESULT Extract(const char* archivePath, const char* destination, IKxZipCallback* callback) override {
        if (!archivePath || !destination || !*archivePath || !*destination) return E_INVALIDARG;
        ModeScope mode(callback, kKxZipModeExtract);
        int error = 0;
        // ZIP_CHECKCONS adds libzip's consistency checks at opening, so a contradictory directory
        // already fails here as KXZIP_E_BAD_ARCHIVE.
        zip_t* archive = zip_open(archivePath, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive) return FromZipError(error);
        // ExtractAll returns from many places and leaves the archive open, so that it is closed
        // here once.
        HRESULT hr = ExtractAll(archive, destination, callback);
        zip_discard(archive);
        return hr;
    }

    HRESULT List(const char* archivePath, IKxZipCallback* callback) override {
        if (!archivePath || !*archivePath) return E_INVALIDARG;
        ModeScope mode(callback, kKxZipModeList);
        int error = 0;
        zip_t* archive = zip_open(archivePath, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive) return FromZipError(error);
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        HRESULT hr = S_OK;
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            if (!name) {
                hr = FromZip(archive);
                break;
            }
            // The name belongs to the archive and is valid only until it is discarded. The result
            // is ignored, so a listing cannot be cancelled.
            if (callback) callback->OnFileName(name, "");
        }
        zip_discard(archive);
        return hr;
    }

    HRESULT Compress(const char* archivePath, const char* const* files, int count,
                     IKxZipCallback* callback) override {
        if (!archivePath || !*archivePath || !files || count <= 0) return E_INVALIDARG;
        ModeScope mode(callback, kKxZipModeCompress);
        // All names are expanded before the archive is opened, so a missing file ends the call
        // with an existing archive untouched.
        std::vector<Source> sources;
        for (int i = 0; i < count; ++i) {
            if (!files[i]) return E_INVALIDARG;
            HRESULT hr = Expand(files[i], sources);
            if (FAILED(hr)) return hr;
        }
        // Reached when patterns matched nothing or folders held no regular files.
        if (sources.empty()) return KXZIP_E_READ_FILE;
        Progress progress{callback, 0};
        for (const Source& s : sources) progress.total += s.size;

        int error = 0;
        // Truncating only makes libzip ignore the old entries; the file on disk is replaced in
        // zip_close, so discarding before that leaves it as it was.
        zip_t* archive = zip_open(archivePath, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive) return FromZipError(error);
        for (const Source& s : sources) {
            zip_source_t* source = zip_source_file(archive, s.path.c_str(), 0, -1);
            if (!source) {
                const HRESULT hr = FromZip(archive);
                zip_discard(archive);
                // At this point the file that could not be opened is a source, not the archive.
                return hr == KXZIP_E_OPEN_ARCHIVE ? KXZIP_E_READ_FILE : hr;
            }
            const zip_int64_t index = zip_file_add(archive, s.entry.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // zip_file_add takes over the source only when it succeeds; after a failure it
                // still has to be freed here.
                zip_source_free(source);
                const HRESULT hr = FromZip(archive);
                zip_discard(archive);
                return hr;
            }
            // Level 0 selects the default compression level, not storing without compression.
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
        }
        // libzip reports in steps of about one hundredth. It keeps a pointer to the local progress
        // object, which must live until zip_close has returned.
        zip_register_progress_callback_with_state(archive, 0.01, OnZipProgress, nullptr, &progress);
        zip_register_cancel_callback_with_state(archive, OnZipCancel, nullptr, &progress);
        // The files are read, compressed and written inside this call. It frees the archive only
        // on success, so the failure path takes the error and then discards it.
        if (zip_close(archive) != 0) {
            HRESULT hr = progress.cancelled ? E_ABORT : FromZip(archive);
            zip_discard(archive);
            return hr;
        }
        // Named once they are in the archive that now exists.
        if (callback)
            for (const Source& s : sources) callback->OnFileName(s.path.c_str(), s.entry.c_str());
        return S_OK;
    }

private:
    ~KxZipArchiver() = default;

    // Works in two passes: the first checks names and adds up sizes, the second creates folders
    // and files. A refused name in the last entry therefore still leaves the destination
    // unchanged.
    static HRESULT ExtractAll(zip_t* archive, const char* destination, IKxZipCallback* callback) {
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        std::vector<Entry> entries;
        Progress progress{callback, 0};
        // Every name is checked before the first file is written.
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
                return FromZip(archive);
            Entry e{static_cast<zip_uint64_t>(i), st.name, {}, false, 0};
            // Folders are recognised by the trailing separator of their name.
            e.directory = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
            e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            if (!SafeParts(e.name, e.parts) || IsLinkEntry(archive, e.index)) return KXZIP_E_UNSAFE_ENTRY;
            if (e.parts.empty()) {
                // A name such as "." leaves no part to use as a file name.
                if (!e.directory) return KXZIP_E_UNSAFE_ENTRY;
                continue;  // "./": the destination itself
            }
            progress.total += static_cast<double>(e.size);
            entries.push_back(std::move(e));
        }
        // The destination must exist already; only folders below it are created.
        Fd root(::open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root.Get() < 0) return KXZIP_E_WRITE_FILE;
        double done = 0;
        std::string base = destination;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        for (const Entry& e : entries) {
            // For "a/b/c.txt" the first two parts are opened and the last is left as the file
            // name; a folder entry opens all its parts, which creates it.
            Fd folder = OpenFolder(root.Get(), e.parts, e.directory ? e.parts.size() : e.parts.size() - 1);
            if (folder.Get() < 0) return KXZIP_E_WRITE_FILE;
            if (e.directory) continue;
            HRESULT hr = ExtractFile(archive, e, folder.Get(), progress, done);
            // Files finished before the failure stay in the destination.
            if (FAILED(hr)) return hr;
            std::string written = base;
            for (const std::string& part : e.parts) written += "/" + part;
            if (callback) callback->OnFileName(e.name.c_str(), written.c_str());
        }
        return S_OK;
    }

    // Starts at 1, the reference CreateZipInstance hands to its caller.
    ULONG refs_ = 1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IKxZip* CreateZipInstance() {
    return new (std::nothrow) KxZipArchiver();
}
