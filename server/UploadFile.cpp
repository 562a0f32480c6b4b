/*
 * Streams bytes into a hidden temporary file and hashes them on the way. The constructor opens
 * that file beside the destination; Write() updates the digest and fills a 1 MiB buffer, which
 * Flush() passes to WriteAll() when it is full. Commit() writes the remainder, syncs, closes and
 * renames. fd_ and tempPath_ record how far this got, so Discard() knows what is left to close or
 * remove.
 */
#include "server/UploadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "server/PasswordHash.h"
#include "server/ServerError.h"

namespace kvserver {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

std::string DigestHex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) throw ServerError("MD5 digest failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

EVP_MD_CTX* NewMd5() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw ServerError("MD5 digest not available");
    }
    return ctx;
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A signal may interrupt write() before any byte is taken; the same range is then
            // tried again. A short write is handled below by moving past the n bytes that were
            // taken.
            if (errno == EINTR) continue;
            ThrowErrno("cannot write " + path, errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// "a/b.mp4" gives "a", "/b.mp4" gives "/", and a bare "b.mp4" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

UploadFile::UploadFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    std::string folder = FolderOf(finalPath_);
    std::string name = finalPath_.substr(finalPath_.rfind('/') + 1);
    tempPath_ = folder + "/." + name + ".part-" + RandomHex(8);
    md5_ = NewMd5();
    // O_EXCL makes a clash of temporary names an error instead of overwriting another upload.
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd_ < 0) {
        // Saved first, because freeing the context may change errno. The destructor does not run
        // when a constructor throws, so the context is freed by hand.
        int err = errno;
        EVP_MD_CTX_free(md5_);
        md5_ = nullptr;
        ThrowErrno("cannot create " + tempPath_, err);
    }
    buffer_.resize(kBufferBytes);
}

UploadFile::~UploadFile() {
    Discard();
    EVP_MD_CTX_free(md5_);
}

void UploadFile::Write(const char* data, size_t size) {
    if (fd_ < 0) throw ServerError("upload file is closed");
    if (EVP_DigestUpdate(md5_, data, size) != 1) throw ServerError("MD5 digest failed");
    bytes_ += size;
    while (size > 0) {
        size_t part = std::min(size, buffer_.size() - buffered_);
        std::copy(data, data + part, buffer_.data() + buffered_);
        buffered_ += part;
        data += part;
        size -= part;
        if (buffered_ == buffer_.size()) Flush();
    }
}

void UploadFile::Flush() {
    WriteAll(fd_, buffer_.data(), buffered_, tempPath_);
    buffered_ = 0;
}

void UploadFile::Commit() {
    Flush();
    md5Hex_ = DigestHex(md5_);
    if (::fsync(fd_) != 0) ThrowErrno("cannot flush " + tempPath_, errno);
    if (::close(fd_) != 0) {
        fd_ = -1;
        ThrowErrno("cannot close " + tempPath_, errno);
    }
    fd_ = -1;
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) ThrowErrno("cannot rename to " + finalPath_, errno);
    // The temporary name no longer exists after the rename; an empty path keeps Discard() from
    // unlinking it.
    tempPath_.clear();
    int dir = ::open(FolderOf(finalPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) ThrowErrno("cannot open folder of " + finalPath_, errno);
    int rc = ::fsync(dir);
    int err = errno;
    ::close(dir);
    if (rc != 0) ThrowErrno("cannot flush folder of " + finalPath_, err);
}

void UploadFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace kvserver
