#include "basic_log/LogOutFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "basic_log/InfoZip.h"
#include "basic_log/LogCrypt.h"
#include "port/shell/SpecialFolders.h"
#include "port/text/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 65536;
constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

void Remove(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// name with its extension replaced by ext. An extension that already is ext
// in another case is kept as spelt: the names stay those of one file, as they
// are on a file system that ignores case.
std::string WithExtension(const std::string& name, const char* ext) {
    fs::path p(name);
    if (port::EqualsNoCase(p.extension().string(), ext)) return name;
    p.replace_extension(ext);
    return p.string();
}

// A free name beside path for a file that is set aside: "x.CRP" becomes
// "x.damaged.CRP", then "x.damaged-2.CRP" and so on.
std::string SetAsideName(const std::string& path) {
    fs::path p(path);
    const std::string ext = p.extension().string();
    const fs::path stem = p.parent_path() / p.stem();
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = stem.string() + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n)) + ext;
        if (!Exists(candidate)) return candidate;
    }
    return stem.string() + ".damaged-" + std::to_string(std::time(nullptr)) + ext;
}

// Keeps a file that could not be read back under a new name, so that the
// closing steps, which replace it, do not destroy it.
void SetAside(const std::string& path) {
    std::error_code ec;
    fs::rename(path, SetAsideName(path), ec);
}

ssize_t WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t ReadSome(int fd, char* data, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

char16_t UnitAt(const char* bytes) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[0]) |
                                 (static_cast<unsigned char>(bytes[1]) << 8));
}

// Cuts the file at path back: keeps the text that starts at the first full
// line of its last minSize bytes, moved to just after the byte-order mark.
// Any failure ends the cut-back; the file stays as far as it got.
void CutBack(const std::string& path, std::uint32_t minSize) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    const off_t size = st.st_size;
    // Characters sit at even offsets after the two-byte mark; an odd minSize
    // must not make every character read as garbage.
    off_t pos = size - static_cast<off_t>(minSize);
    if (pos % 2 != 0) ++pos;
    if (pos < 2) pos = 2;

    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
    if (!block) {
        close(fd);
        return;
    }
    // Find the end of the line that holds pos, then the first character
    // after the run of line ends.
    bool sawLineEnd = false;
    // A minimum of 0 keeps nothing: there is no line to look for.
    off_t keep = minSize == 0 ? size : -1;
    while (keep < 0) {
        const ssize_t n = ReadSome(fd, block.get(), kCopyBlock, pos);
        if (n < 0) {
            close(fd);
            return;
        }
        if (n < 2) {
            if (!sawLineEnd) {  // no line end before the end of the file
                close(fd);
                return;
            }
            keep = pos;  // nothing but line ends after the cut
            break;
        }
        const std::size_t units = static_cast<std::size_t>(n) / 2;
        for (std::size_t i = 0; i < units; ++i) {
            const char16_t c = UnitAt(block.get() + 2 * i);
            const bool lineEnd = c == kCR || c == kLF;
            if (!sawLineEnd) {
                sawLineEnd = lineEnd;
            } else if (!lineEnd) {
                keep = pos + static_cast<off_t>(2 * i);
                break;
            }
        }
        if (keep < 0) pos += static_cast<off_t>(units * 2);
    }

    static const char kMark[2] = {'\xFF', '\xFE'};
    if (WriteAll(fd, kMark, 2, 0) != 2) {
        close(fd);
        return;
    }
    off_t from = keep;
    off_t to = 2;
    while (from < size) {
        const ssize_t n = ReadSome(fd, block.get(), kCopyBlock, from);
        if (n <= 0) break;
        if (WriteAll(fd, block.get(), static_cast<std::size_t>(n), to) != n) break;
        from += n;
        to += n;
    }
    if (from >= size) {
        while (ftruncate(fd, to) != 0 && errno == EINTR) {
        }
    }
    close(fd);
}

int OpenAppend(const std::string& path, bool privateFile) {
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                            privateFile ? 0600 : 0666);
        if (fd < 0 && errno == EINTR) continue;
        return fd;
    }
}

// Appends the lines of the file at from to the file at to; the byte-order
// mark of from is left out when to already holds text.
bool AppendFileText(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st {};
    bool ok = out >= 0 && fstat(out, &st) == 0;
    std::unique_ptr<char[]> block(ok ? new (std::nothrow) char[kCopyBlock] : nullptr);
    ok = ok && block;
    off_t offset = 0;
    if (ok && st.st_size > 0) {
        char mark[2] = {};
        if (ReadSome(in, mark, 2, 0) == 2 && mark[0] == '\xFF' && mark[1] == '\xFE') offset = 2;
    }
    while (ok) {
        const ssize_t n = ReadSome(in, block.get(), kCopyBlock, offset);
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, block.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        offset += n;
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

// A packed file that appeared while this output lived was written by another
// output of the same name (another process logging to it at the same time).
// Its text is put in front of the working file's lines, so that packing the
// working file keeps both; false when that cannot be done.
bool MergePacked(const std::string& password, const std::string& packed, const std::string& working) {
    const std::string merged = working + ".merge-" + std::to_string(getpid());
    bool ok = DecryptFile(password, packed, merged) == kLogCryptOk && AppendFileText(working, merged);
    if (ok) {
        std::error_code ec;
        fs::rename(merged, working, ec);
        ok = !ec;
    }
    if (!ok) Remove(merged);
    return ok;
}

bool UnzipArchive(const std::string& archive, const std::string& folder) {
    CInfoZip zip;
    return zip.Unzip(archive, folder);
}

bool ZipArchive(const std::string& archive, const std::string& file) {
    CInfoZip zip;
    return zip.Zip(archive, {file});
}

}  // namespace

C_BasicLog_LogOut_File::C_BasicLog_LogOut_File(const std::string& name, int level,
                                               std::uint32_t minSize, std::uint32_t maxSize,
                                               const std::string& password)
    : fileName_(name),
      mode_(ModeForName(name)),
      level_(level),
      minSize_(minSize),
      maxSize_(maxSize),
      password_(password),
      ownerPid_(getpid()) {
    if (mode_ != kModePlain) PrepareEncrypted(name);
    WriteBanner();
}

C_BasicLog_LogOut_File::~C_BasicLog_LogOut_File() { Close(); }

std::uint32_t C_BasicLog_LogOut_File::ModeForName(const std::string& name) {
    const std::string ext = fs::path(name).extension().string();
    if (port::EqualsNoCase(ext, ".LOG")) return kModePlain;
    if (port::EqualsNoCase(ext, ".CRP")) return kModeEncrypted;
    return kModeEncryptedZipped;
}

std::string C_BasicLog_LogOut_File::WorkingFolder() {
    return port::GetFolderPath(port::SpecialFolder::kInternetCache, true);
}

void C_BasicLog_LogOut_File::PrepareEncrypted(const std::string& configured) {
    const fs::path configuredPath(configured);
    if (mode_ == kModeEncryptedZipped) {
        // The archive the previous output of this name left behind; it is
        // unpacked so that its encrypted file is continued.
        archiveName_ = WithExtension(configured, ".ZIP");
        fileName_ = WithExtension(configured, ".CRP");
        if (Exists(archiveName_)) {
            std::string folder = configuredPath.parent_path().string();
            if (folder.empty()) folder = ".";
            if (UnzipArchive(archiveName_, folder))
                Remove(archiveName_);
            else
                keepArchive_ = true;
        }
    }
    packedName_ = WithExtension(fileName_, ".CRP");
    const bool packedExisted = Exists(packedName_);

    // Without a cache folder (no home folder) there is nowhere to keep the
    // unencrypted text: the lines are lost.
    const std::string folder = WorkingFolder();
    fileName_ = folder.empty() ? std::string() : folder + "/" + configuredPath.stem().string() + ".LOG";

    if (packedExisted && !Exists(fileName_)) {
        if (DecryptFile(password_, packedName_, fileName_) == kLogCryptOk)
            Remove(packedName_);
        else
            keepPacked_ = true;  // a fresh log starts; the old file is kept
    }
}

void C_BasicLog_LogOut_File::WriteBanner() {
    static const char kRule[] = "---------------------------------------------------------";
    Write(LOG_EVERYTHING, "");
    Write(LOG_EVERYTHING, "");
    Write(LOG_EVERYTHING, kRule);
    Write(LOG_EVERYTHING, "   START OF NEW LOGGING INSTANCE");
    Write(LOG_EVERYTHING, kRule);
    Write(LOG_EVERYTHING, "");
}

bool C_BasicLog_LogOut_File::InOwnerProcess() const { return getpid() == ownerPid_; }

void C_BasicLog_LogOut_File::Close() {
    if (closed_) return;
    closed_ = true;
    if (mode_ == kModePlain || !InOwnerProcess()) return;

    // An archive that appeared while this output lived holds the packed
    // file of another output of the name; it is unpacked, so that its text
    // is kept below.
    if (mode_ == kModeEncryptedZipped && !keepArchive_ && !Exists(packedName_) &&
        Exists(archiveName_) && Exists(fileName_)) {
        std::string folder = fs::path(archiveName_).parent_path().string();
        if (folder.empty()) folder = ".";
        if (UnzipArchive(archiveName_, folder))
            Remove(archiveName_);
        else
            keepArchive_ = true;
    }
    // A packed file (or archive) this output could not read is kept under
    // another name rather than replaced.
    if (Exists(packedName_) && Exists(fileName_)) {
        if (keepPacked_ || !MergePacked(password_, packedName_, fileName_))
            SetAside(packedName_);
        else
            Remove(packedName_);
    }
    if (!Exists(packedName_) && Exists(fileName_)) {
        if (EncryptFile(password_, fileName_, packedName_) == kLogCryptOk) {
            Remove(fileName_);
            if (mode_ == kModeEncryptedZipped) fileName_ = packedName_;
        }
    }
    if (mode_ == kModeEncryptedZipped && fileName_ == packedName_) {
        // A stale archive would otherwise receive the file as a second entry.
        if (keepArchive_)
            SetAside(archiveName_);
        else
            Remove(archiveName_);
        if (ZipArchive(archiveName_, packedName_)) Remove(packedName_);
    }
}

void C_BasicLog_LogOut_File::WriteLine(int, std::string_view line) {
    port::Utf8ToUtf16(line, scratch_);
    scratch_ += u"\r\n";
    AppendText(scratch_.data(), scratch_.size());
}

void C_BasicLog_LogOut_File::WriteRaw(const char16_t* text, std::size_t count) {
    if (text == nullptr || count == 0) return;
    AppendText(text, count);
}

bool C_BasicLog_LogOut_File::AppendText(const char16_t* text, std::size_t count) {
    const int fd = OpenForAppend(fileName_, minSize_, maxSize_, PrivateFile());
    if (fd < 0) return false;
    const bool whole = AppendUnits(fd, text, count, 1) == 1;
    close(fd);
    return whole;
}

int C_BasicLog_LogOut_File::OpenForAppend(const std::string& path, std::uint32_t minSize,
                                          std::uint32_t maxSize, bool privateFile) {
    int fd = OpenAppend(path, privateFile);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (st.st_size == 0) {
        static const char kMark[2] = {'\xFF', '\xFE'};
        // A file that cannot take the mark takes no lines either.
        if (write(fd, kMark, 2) != 2) {
            while (ftruncate(fd, 0) != 0 && errno == EINTR) {
            }
            close(fd);
            return -1;
        }
        return fd;
    }
    const bool limited = (minSize != 0 || maxSize != 0) &&
                         static_cast<std::int32_t>(minSize) < static_cast<std::int32_t>(maxSize);
    if (limited && st.st_size > static_cast<off_t>(maxSize)) {
        close(fd);
        CutBack(path, minSize);
        fd = OpenAppend(path, privateFile);
    }
    return fd;
}

int C_BasicLog_LogOut_File::AppendUnits(int fd, const char16_t* text, std::size_t count,
                                        int maxAttempts) {
    struct stat st {};
    const off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;

    const char* bytes = reinterpret_cast<const char*>(text);
    std::vector<char> swapped;
    if constexpr (std::endian::native == std::endian::big) {
        swapped.resize(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            swapped[2 * i] = static_cast<char>(text[i] & 0xFF);
            swapped[2 * i + 1] = static_cast<char>(text[i] >> 8);
        }
        bytes = swapped.data();
    }
    std::size_t left = count * 2;
    int attempts = 0;
    while (left > 0 && attempts < maxAttempts) {
        ++attempts;
        const ssize_t n = write(fd, bytes, left);
        if (n > 0) {
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (left == 0) return attempts;
    if (before >= 0) {
        while (ftruncate(fd, before) != 0 && errno == EINTR) {
        }
    }
    return maxAttempts + 1;
}
