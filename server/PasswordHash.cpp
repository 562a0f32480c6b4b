/*
 * Derives, formats and checks salted password hashes, and supplies random hex text. HashPassword
 * writes scheme, iteration count, salt and hash into one string joined by "$"; CheckPassword
 * splits it again, repeats the derivation with the stored salt and count, and compares the
 * results. There is no shared state, so the stored string carries all that a later check needs
 * besides the password.
 */
#include "server/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "server/ServerError.h"

namespace kvserver {
namespace {

// Applies to new hashes; CheckPassword reads the count from the stored text, so older hashes still
// verify after a change here.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
// CheckPassword insists on this length, so changing it makes existing hashes fail.
constexpr size_t kHashBytes = 32;
const char kScheme[] = "pbkdf2-sha256";

std::string ToHex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Accepts lower-case digits only, as ToHex writes them: "a7" gives 10 * 16 + 7 = 167. On false,
// out may hold the bytes decoded so far.
bool FromHex(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

std::vector<unsigned char> Derive(const std::string& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw ServerError("password hashing failed");
    return out;
}

}  // namespace

// The text has two characters per byte, so n = 16 gives 32. A failing generator throws, so no
// predictable value is handed out.
std::string RandomHex(size_t n) {
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw ServerError("no random bytes");
    return ToHex(bytes.data(), n);
}

std::string HashPassword(const std::string& password) {
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw ServerError("no random bytes");
    auto hash = Derive(password, salt, kIterations);
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + ToHex(salt.data(), salt.size()) +
           "$" + ToHex(hash.data(), hash.size());
}

bool CheckPassword(const std::string& password, const std::string& stored) {
    // A hash from HashPassword has its separators at 13, 20 and 53. Once one is missing, npos is
    // passed along, and the single test on c catches every such case.
    size_t a = stored.find('$');
    size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.compare(0, a, kScheme) != 0) return false;
    int iterations = 0;
    try {
        iterations = std::stoi(stored.substr(a + 1, b - a - 1));
    } catch (...) {
        return false;
    }
    std::vector<unsigned char> salt, expected;
    // The length test must come before the comparison, which reads kHashBytes bytes from both
    // buffers.
    if (iterations <= 0 || !FromHex(stored.substr(b + 1, c - b - 1), salt) ||
        !FromHex(stored.substr(c + 1), expected) || expected.size() != kHashBytes)
        return false;
    auto actual = Derive(password, salt, iterations);
    return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace kvserver
