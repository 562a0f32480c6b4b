/*
 * Encrypts or decrypts one file as a stream of chunks of at most 64 KiB. Both directions derive
 * the keys first, then pass each chunk through the cipher and the authentication code, which keep
 * their position from call to call, so chunks must go through in file order. The code covers the
 * encrypted bytes: encryption runs the cipher before the code, decryption the code before the
 * cipher, because the cipher overwrites the buffer. Output goes to a pending file that replaces
 * the target only in the last step; an earlier return leaves the destructors to delete it, close
 * descriptors and wipe keys.
 */
#include "basic_log/LogCrypt.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "port/text/Text.h"

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 2;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kMacSize = 10;
constexpr std::size_t kHeaderSize = kSaltSize + kVerifierSize;
constexpr int kIterations = 1000;
constexpr std::size_t kChunk = 64 * 1024;  // a multiple of the AES block size

// Wipes itself on scope exit; OPENSSL_cleanse is used because a plain memset just before an
// object's life ends may be optimised away.
struct KeyMaterial {
    unsigned char aesKey[kKeySize];
    unsigned char macKey[kKeySize];
    unsigned char verifier[kVerifierSize];
    ~KeyMaterial() { OPENSSL_cleanse(this, sizeof *this); }
};

// Cuts one PBKDF2 output into three parts: bytes 0 to 31, 32 to 63 and 64 to 65. salt must point
// to at least 16 bytes. On false, keys is left unset and must not be used.
bool DeriveKeys(const std::string& password, const unsigned char* salt, KeyMaterial& keys) {
    const std::string eightBit = port::Utf8ToAnsi(password);
    unsigned char out[2 * kKeySize + kVerifierSize];
    if (PKCS5_PBKDF2_HMAC_SHA1(eightBit.data(), static_cast<int>(eightBit.size()), salt,
                               static_cast<int>(kSaltSize), kIterations, static_cast<int>(sizeof out),
                               out) != 1)
        return false;
    std::memcpy(keys.aesKey, out, kKeySize);
    std::memcpy(keys.macKey, out + kKeySize, kKeySize);
    std::memcpy(keys.verifier, out + 2 * kKeySize, kVerifierSize);
    OPENSSL_cleanse(out, sizeof out);
    return true;
}

// AES-256 counter mode with the scheme's little-endian block counter: the key
// stream of a chunk is its counter blocks encrypted in one ECB call.
class CounterCipher {
public:
    // ECB without padding turns whole blocks into the same number of bytes, which Refill relies
    // on. A failure here shows only in Ok(), so callers check that before Apply.
    explicit CounterCipher(const unsigned char* key) : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        ok_ = ctx_ && EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
    }
    bool Ok() const { return ok_; }

    // XORs the key stream onto data; data continues where the last call ended.
    bool Apply(unsigned char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            // True on the first call too, when both are 0. Key stream left from the last call is
            // used up before more is made.
            if (streamUsed_ == stream_.size()) {
                if (!Refill(size - done)) return false;
            }
            std::size_t n = std::min(size - done, stream_.size() - streamUsed_);
            for (std::size_t i = 0; i < n; ++i) data[done + i] ^= stream_[streamUsed_ + i];
            streamUsed_ += n;
            done += n;
        }
        return true;
    }

private:
    // Makes key stream for wanted bytes, rounded up to whole blocks and capped at 4096 blocks (64
    // KiB); Apply loops for the rest. For 20 bytes it makes (20 + 15) / 16 = 2 blocks, and the 12
    // bytes left over serve the next call.
    bool Refill(std::size_t wanted) {
        const std::size_t blocks = std::min<std::size_t>((wanted + 15) / 16, kChunk / 16);
        counters_.assign(blocks * 16, 0);
        for (std::size_t b = 0; b < blocks; ++b) {
            // Incremented before use, so the first block gets 1; the count runs on across calls,
            // since a repeated value would repeat key stream. Value 258 is stored as 02 01
            // followed by zeros; bytes 8 to 15 stay 0 from assign.
            ++counter_;
            for (int i = 0; i < 8; ++i)
                counters_[b * 16 + static_cast<std::size_t>(i)] =
                    static_cast<unsigned char>(counter_ >> (8 * i));
        }
        stream_.resize(blocks * 16);
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx_.get(), stream_.data(), &outLen, counters_.data(),
                              static_cast<int>(counters_.size())) != 1 ||
            static_cast<std::size_t>(outLen) != stream_.size())
            return false;
        streamUsed_ = 0;
        return true;
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
    bool ok_ = false;
    std::uint64_t counter_ = 0;
    std::vector<unsigned char> counters_;
    std::vector<unsigned char> stream_;
    std::size_t streamUsed_ = 0;
};

class Mac {
public:
    explicit Mac(const unsigned char* key) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac) return;
        ctx_ = EVP_MAC_CTX_new(mac);
        // The context holds its own reference to the algorithm, so this one can go at once.
        EVP_MAC_free(mac);
        if (!ctx_) return;
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        ok_ = EVP_MAC_init(ctx_, key, kKeySize, params) == 1;
    }
    ~Mac() { EVP_MAC_CTX_free(ctx_); }
    Mac(const Mac&) = delete;
    Mac& operator=(const Mac&) = delete;
    bool Ok() const { return ok_; }
    bool Update(const unsigned char* data, std::size_t size) {
        return EVP_MAC_update(ctx_, data, size) == 1;
    }
    // SHA-1 gives 20 bytes, of which the first 10 are kept. This ends the computation, so no
    // Update may follow.
    bool Final(unsigned char (&code)[kMacSize]) {
        unsigned char full[EVP_MAX_MD_SIZE];
        std::size_t len = 0;
        if (EVP_MAC_final(ctx_, full, &len, sizeof full) != 1 || len < kMacSize) return false;
        std::memcpy(code, full, kMacSize);
        return true;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
    bool ok_ = false;
};

// A file descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        // Forgotten even when close fails, so that the destructor cannot close the number again
        // after it has been reused for another file.
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// Reads exactly size bytes unless the file ends first; false on an error.
bool ReadFull(int fd, unsigned char* data, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as a failure, since retrying it could loop without end.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The output under a temporary name beside the target; removed unless
// committed by renaming it over the target.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& target) : target_(target) {
        // The name is in the target's folder, so the rename stays within one file system. mkostemp
        // fills in the X's in place and creates the file with mode 0600, which the target then has
        // after Commit.
        std::string templ = target + ".tmp-XXXXXX";
        int fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd >= 0) {
            path_ = templ;
            fd_ = std::make_unique<Fd>(fd);
        }
    }
    ~PendingOutput() {
        if (fd_) fd_->Close();
        if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    bool Ok() const { return fd_ != nullptr; }
    int Get() const { return fd_->Get(); }
    // Flushes and closes before renaming, so a late write error is seen while the target is still
    // untouched. Call it once, and only when Ok() is true.
    bool Commit() {
        if (::fsync(fd_->Get()) != 0 || !fd_->Close()) return false;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
        committed_ = true;
        return true;
    }

private:
    std::string target_;
    std::string path_;
    std::unique_ptr<Fd> fd_;
    bool committed_ = false;
};

// Constant-time comparison, so a forger learns nothing from the timing.
bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace

int EncryptFile(const std::string& password, const std::string& source, const std::string& target) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return kLogCryptEncryptFailed;
    PendingOutput out(target);
    if (!out.Ok()) return kLogCryptEncryptFailed;

    unsigned char salt[kSaltSize];
    if (RAND_bytes(salt, sizeof salt) != 1) return kLogCryptEncryptFailed;
    KeyMaterial keys;
    if (!DeriveKeys(password, salt, keys)) return kLogCryptEncryptFailed;
    CounterCipher cipher(keys.aesKey);
    Mac mac(keys.macKey);
    if (!cipher.Ok() || !mac.Ok()) return kLogCryptEncryptFailed;

    if (!WriteFull(out.Get(), salt, sizeof salt) ||
        !WriteFull(out.Get(), keys.verifier, sizeof keys.verifier))
        return kLogCryptEncryptFailed;
    std::vector<unsigned char> buffer(kChunk);
    for (;;) {
        std::size_t got = 0;
        if (!ReadFull(in.Get(), buffer.data(), buffer.size(), got)) return kLogCryptEncryptFailed;
        // An input of exactly 64 KiB fills the first read, so its end shows only here, in a second
        // read of 0 bytes.
        if (got == 0) break;
        if (!cipher.Apply(buffer.data(), got) || !mac.Update(buffer.data(), got) ||
            !WriteFull(out.Get(), buffer.data(), got))
            return kLogCryptEncryptFailed;
        if (got < buffer.size()) break;
    }
    unsigned char code[kMacSize];
    if (!mac.Final(code) || !WriteFull(out.Get(), code, sizeof code)) return kLogCryptEncryptFailed;
    in.Close();
    return out.Commit() ? kLogCryptOk : kLogCryptEncryptFailed;
}

int DecryptFile(const std::string& password, const std::string& source, const std::string& target) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return kLogCryptCannotOpen;
    struct stat st{};
    if (::fstat(in.Get(), &st) != 0) return kLogCryptCannotOpen;
    if (st.st_size < static_cast<off_t>(kHeaderSize + kMacSize)) return kLogCryptDamaged;
    // Cannot wrap below 0 after the check above: a file of 28 bytes gives 0 and decrypts to an
    // empty one, a file of 100 bytes gives 72.
    std::uint64_t remaining = static_cast<std::uint64_t>(st.st_size) - kHeaderSize - kMacSize;

    unsigned char header[kHeaderSize];
    std::size_t got = 0;
    if (!ReadFull(in.Get(), header, sizeof header, got)) return kLogCryptCannotOpen;
    if (got != sizeof header) return kLogCryptDamaged;
    KeyMaterial keys;
    if (!DeriveKeys(password, header, keys)) return kLogCryptCannotOpen;
    // Two bytes catch nearly all wrong passwords before any output is created; about 1 in 65536
    // passes and is then reported as damaged, because its HMAC key differs too.
    if (!SameBytes(keys.verifier, header + kSaltSize, kVerifierSize)) return kLogCryptWrongPassword;

    CounterCipher cipher(keys.aesKey);
    Mac mac(keys.macKey);
    if (!cipher.Ok() || !mac.Ok()) return kLogCryptCannotOpen;
    PendingOutput out(target);
    if (!out.Ok()) return kLogCryptCannotOpen;

    std::vector<unsigned char> buffer(kChunk);
    while (remaining > 0) {
        // Stops short of the last 10 bytes, so the stored code is neither decrypted nor counted
        // into the computed one.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        if (!ReadFull(in.Get(), buffer.data(), want, got)) return kLogCryptCannotOpen;
        if (got != want) return kLogCryptDamaged;  // the file shrank while being read
        if (!mac.Update(buffer.data(), got) || !cipher.Apply(buffer.data(), got) ||
            !WriteFull(out.Get(), buffer.data(), got))
            return kLogCryptCannotOpen;
        remaining -= got;
    }
    unsigned char stored[kMacSize], computed[kMacSize];
    if (!ReadFull(in.Get(), stored, sizeof stored, got)) return kLogCryptCannotOpen;
    if (got != sizeof stored) return kLogCryptDamaged;
    if (!mac.Final(computed)) return kLogCryptCannotOpen;
    // Only a file whose code matches is handed out.
    if (!SameBytes(stored, computed, kMacSize)) return kLogCryptDamaged;
    in.Close();
    return out.Commit() ? kLogCryptOk : kLogCryptCannotOpen;
}
