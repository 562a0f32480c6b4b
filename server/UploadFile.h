// One uploaded file on its way to disk. Bytes are written to a temporary
// name in the destination's folder while their MD5 digest is computed, so the
// body is never held in memory. Commit() flushes the file to the disk, renames
// it over the final name and flushes the folder, so a file under its final
// name is always complete; without Commit() the destructor removes the
// temporary file. One thread at a time; I/O errors throw ServerError.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvserver {

class UploadFile {
public:
    explicit UploadFile(std::string finalPath);
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    void Write(const char* data, size_t size);
    // Ends the digest, makes the file durable and gives it its final name.
    void Commit();
    // Drops the temporary file (also done by the destructor).
    void Discard();

    uint64_t Bytes() const { return bytes_; }
    // 32 lower-case hexadecimal digits; valid after Commit().
    const std::string& Md5Hex() const { return md5Hex_; }

private:
    void Flush();

    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    EVP_MD_CTX* md5_ = nullptr;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    uint64_t bytes_ = 0;
    std::string md5Hex_;
};

}  // namespace kvserver
