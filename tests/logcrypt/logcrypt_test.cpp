/*
 * Checks the encryption of log files under a password, both by round trip and against a second
 * reader written here from the format. EncryptFile produces a file, IndependentDecrypt derives the
 * keys again from its salt and unpacks it, and DecryptFile has to restore the same bytes. The
 * hand-written key derivation is first checked against a published vector, so that a disagreement
 * points at the file and not at the reference. The remaining tests change bytes, passwords and
 * paths, and look at both the result code and what is left on disk.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "basic_log/LogCrypt.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// HMAC reports the length it wrote in len, which is 20 bytes for SHA-1.
Bytes HmacSha1(const Bytes& key, const Bytes& data) {
    unsigned char out[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
    return Bytes(out, out + len);
}

// PBKDF2 written out from its definition, to check the file independently
// of the library call the encryption uses.
Bytes Pbkdf2Sha1(const std::string& password, const Bytes& salt, int iterations, std::size_t length) {
    const Bytes key(password.begin(), password.end());
    Bytes out;
    // Blocks are numbered from 1 and give 20 bytes each. The 66 bytes that IndependentDecrypt asks
    // for take four blocks, 80 bytes, of which the last 14 are cut off below.
    for (std::uint32_t block = 1; out.size() < length; ++block) {
        Bytes first = salt;
        // The block number is appended with its highest byte first: block 1 becomes 00 00 00 01.
        for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<unsigned char>(block >> shift));
        Bytes u = HmacSha1(key, first);
        Bytes t = u;
        // The loop starts at 1 because the first round is already in u and t; 1000 iterations mean
        // 999 passes here.
        for (int i = 1; i < iterations; ++i) {
            u = HmacSha1(key, u);
            for (std::size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
        }
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(length);
    return out;
}

// Encrypts a single 16-byte block in ECB mode. The reader applies it to counter values to get the
// key stream, which is why decrypting needs only the encrypting direction of AES.
Bytes AesBlock(const Bytes& key, const unsigned char* block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // With padding off, one full block in gives exactly one full block out, and no final call is
    // needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(16);
    int len = 0;
    EVP_EncryptUpdate(ctx, out.data(), &len, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// A minimal reader of the encrypted log format, from its description: salt,
// verifier, data, 10-byte code; counter blocks little-endian from 1.
struct Independent {
    bool verifierOk = false;
    bool macOk = false;
    Bytes plain;
};
// The verifier and the code are reported separately and neither stops the decryption, so a test
// can see which part disagrees.
Independent IndependentDecrypt(const std::string& password, const Bytes& file) {
    Independent r;
    // 28 is the smallest valid file: 16 bytes of salt, 2 of verifier, no data and 10 of code.
    if (file.size() < 28) return r;
    const Bytes salt(file.begin(), file.begin() + 16);
    // The 66 derived bytes are split into 32 for the AES key, 32 for the HMAC key and 2 for the
    // verifier.
    const Bytes material = Pbkdf2Sha1(password, salt, 1000, 66);
    const Bytes aesKey(material.begin(), material.begin() + 32);
    const Bytes macKey(material.begin() + 32, material.begin() + 64);
    r.verifierOk = material[64] == file[16] && material[65] == file[17];
    const Bytes data(file.begin() + 18, file.end() - 10);
    // The code is computed over the encrypted data, not the plain text, and only the first 10 of
    // its 20 bytes are stored and compared.
    const Bytes code = HmacSha1(macKey, data);
    r.macOk = std::equal(code.begin(), code.begin() + 10, file.end() - 10);
    unsigned char counter[16] = {0};
    for (std::size_t at = 0; at < data.size(); at += 16) {
        // The counter is raised before it is used, so the first block is encrypted with 1. Byte 0
        // is the lowest; when it goes from 255 to 0 the loop moves on to byte 1, so block 256 has
        // the bytes 00 01. The loop stops at the first byte that does not become 0.
        for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {
        }  // increment, carrying upwards
        const Bytes stream = AesBlock(aesKey, counter);
        // The last block may be short: with 17 bytes of data, the second round uses one byte of
        // the stream.
        for (std::size_t k = 0; k < 16 && at + k < data.size(); ++k)
            r.plain.push_back(data[at + k] ^ stream[k]);
    }
    return r;
}

Bytes ReadBytes(const std::string& path) {
    std::string s = kxtest::ReadFile(path);
    return Bytes(s.begin(), s.end());
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
    kxtest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The seed fixes the content, so a failing case can be repeated with the same bytes.
Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(size);
    for (auto& c : b) c = static_cast<unsigned char>(gen());
    return b;
}

class LogCryptTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string Path(const std::string& name) { return home.Sub(name); }
};

}  // namespace

TEST(LogCryptReference, HandWrittenPbkdf2MatchesThePublishedVector) {
    // RFC 6070, first vector: the test's own reference must be right.
    const Bytes salt{'s', 'a', 'l', 't'};
    // Two iterations are the fewest that enter the XOR loop, and 20 bytes are exactly one block.
    const Bytes dk = Pbkdf2Sha1("password", salt, 2, 20);
    const unsigned char expected[] = {0xea, 0x6c, 0x01, 0x4d, 0xc7, 0x2d, 0x6f, 0x8c, 0xcd, 0x1e,
                                      0xd9, 0x2a, 0xce, 0x1d, 0x41, 0xf0, 0xd8, 0xde, 0x89, 0x57};
    EXPECT_EQ(dk, Bytes(expected, expected + 20));
}

TEST_F(LogCryptTest, RoundTripAndAnIndependentReaderAgree) {
    // Builds log text as UTF-16 LE: the mark FF FE, then each ASCII character followed by a zero
    // byte.
    Bytes logText = {0xFF, 0xFE};
    for (char c : std::string("12:00:00 START OF NEW LOGGING INSTANCE\r\n")) {
        logText.push_back(static_cast<unsigned char>(c));
        logText.push_back(0);
    }
    struct Case {
        const char* name;
        Bytes plain;
    };
    // The sizes lie around the places where the code could go wrong: the 16-byte cipher block,
    // 65536 bytes, and an uneven remainder. The largest case needs 327681 counter blocks, so the
    // counter carries into its third byte.
    const std::vector<Case> cases = {
        {"empty file", {}},
        {"one byte", {0x41}},
        {"15 bytes", RandomBytes(15, 1)},
        {"one block", RandomBytes(16, 2)},
        {"17 bytes", RandomBytes(17, 3)},
        {"UTF-16 log text", logText},
        {"just under a chunk", RandomBytes(65535, 4)},
        {"a chunk and a bit", RandomBytes(65536 + 5, 5)},
        {"5 MB", RandomBytes(5u * 1024u * 1024u + 3u, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("plain.LOG"), c.plain);
        ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("log.CRP")), kLogCryptOk);
        const Bytes file = ReadBytes(Path("log.CRP"));
        // The data is not padded, so the file is exactly 28 bytes longer than its source, even for
        // an empty one.
        ASSERT_EQ(file.size(), c.plain.size() + 28);
        Independent r = IndependentDecrypt("QUILT", file);
        EXPECT_TRUE(r.verifierOk);
        EXPECT_TRUE(r.macOk);
        EXPECT_TRUE(r.plain == c.plain);
        // Shorter inputs are left out, because a byte or two could equal the plain text by chance.
        if (c.plain.size() >= 16) {
            EXPECT_FALSE(std::equal(c.plain.begin(), c.plain.begin() + 16, file.begin() + 18));
        }
        ASSERT_EQ(DecryptFile("QUILT", Path("log.CRP"), Path("back.LOG")), kLogCryptOk);
        EXPECT_TRUE(ReadBytes(Path("back.LOG")) == c.plain);
    }
    // Nothing temporary is left beside the files.
    for (const auto& entry : fs::directory_iterator(home.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(LogCryptTest, EachEncryptionHasAFreshSalt) {
    WriteBytes(Path("plain.LOG"), RandomBytes(100, 7));
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("a.CRP")), kLogCryptOk);
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("b.CRP")), kLogCryptOk);
    const Bytes a = ReadBytes(Path("a.CRP")), b = ReadBytes(Path("b.CRP"));
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    // The comparison skips the verifier at 16 and 17, since two bytes could agree by chance. A
    // different salt gives different keys, so the data and the code must differ.
    EXPECT_FALSE(std::equal(a.begin() + 18, a.end(), b.begin() + 18));
}

// The 100-byte source gives 128 bytes of file, and each of them is changed once.
TEST_F(LogCryptTest, AnyChangedByteIsRefusedAndNothingIsWritten) {
    const Bytes plain = RandomBytes(100, 8);
    WriteBytes(Path("plain.LOG"), plain);
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("log.CRP")), kLogCryptOk);
    const Bytes good = ReadBytes(Path("log.CRP"));
    for (std::size_t at = 0; at < good.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes bad = good;
        bad[at] ^= 0x01;
        WriteBytes(Path("bad.CRP"), bad);
        const int result = DecryptFile("QUILT", Path("bad.CRP"), Path("out.LOG"));
        // A changed salt gives entirely different keys. The two verifier bytes then nearly always
        // disagree, which reads as a wrong password, but about once in 65536 they match and the
        // code reports the damage instead. A change in the verifier itself reads as a wrong
        // password; beyond it, the code catches the change.
        if (at < 16)
            EXPECT_TRUE(result == kLogCryptWrongPassword || result == kLogCryptDamaged) << result;
        else if (at < 18)
            EXPECT_EQ(result, kLogCryptWrongPassword);
        else
            EXPECT_EQ(result, kLogCryptDamaged);
        EXPECT_FALSE(fs::exists(Path("out.LOG")));
    }
    struct Case {
        const char* name;
        Bytes file;
    };
    // One byte more shifts the end of the file: the last 10 bytes no longer line up with the code,
    // while salt and verifier remain right. The result is therefore damage and not a wrong
    // password.
    Bytes longer = good;
    longer.push_back(0);
    for (const Case& c : std::vector<Case>{{"one byte more", longer},
                                           {"last byte cut", Bytes(good.begin(), good.end() - 1)},
                                           {"shorter than the frame", Bytes(good.begin(), good.begin() + 27)},
                                           {"empty", {}}}) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("bad.CRP"), c.file);
        EXPECT_EQ(DecryptFile("QUILT", Path("bad.CRP"), Path("out.LOG")), kLogCryptDamaged);
        EXPECT_FALSE(fs::exists(Path("out.LOG")));
    }
}

TEST_F(LogCryptTest, WrongPasswordIsRefusedAndAnExistingTargetStays) {
    WriteBytes(Path("plain.LOG"), RandomBytes(1000, 9));
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("log.CRP")), kLogCryptOk);
    kxtest::WriteFile(Path("out.LOG"), "keep me");
    // The variants differ from "QUILT" in case, by an extra letter, by being empty and by a
    // missing letter.
    for (const char* wrong : {"quilt", "QUILTS", "", "QUIL"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(DecryptFile(wrong, Path("log.CRP"), Path("out.LOG")), kLogCryptWrongPassword);
        // A refused decryption must leave an existing target with its old content, so the target
        // cannot be emptied before the password is checked.
        EXPECT_EQ(kxtest::ReadFile(Path("out.LOG")), "keep me");
    }
    // Another password works when it was used to encrypt.
    ASSERT_EQ(EncryptFile("Geheim", Path("plain.LOG"), Path("other.CRP")), kLogCryptOk);
    EXPECT_TRUE(IndependentDecrypt("Geheim", ReadBytes(Path("other.CRP"))).verifierOk);
    EXPECT_EQ(DecryptFile("QUILT", Path("other.CRP"), Path("x.LOG")), kLogCryptWrongPassword);
}

// EncryptFile has one code for an unreadable source and an unwritable target; DecryptFile answers
// kLogCryptCannotOpen for both.
TEST_F(LogCryptTest, FilesThatCannotBeOpenedAndInPlaceUse) {
    EXPECT_EQ(EncryptFile("QUILT", Path("missing.LOG"), Path("log.CRP")), kLogCryptEncryptFailed);
    EXPECT_FALSE(fs::exists(Path("log.CRP")));
    EXPECT_EQ(DecryptFile("QUILT", Path("missing.CRP"), Path("out.LOG")), kLogCryptCannotOpen);
    WriteBytes(Path("plain.LOG"), RandomBytes(300, 10));
    EXPECT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("no/such/folder/log.CRP")), kLogCryptEncryptFailed);
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("log.CRP")), kLogCryptOk);
    EXPECT_EQ(DecryptFile("QUILT", Path("log.CRP"), Path("no/such/folder/out.LOG")), kLogCryptCannotOpen);

    // Encrypting and decrypting a file onto itself.
    const Bytes plain = ReadBytes(Path("plain.LOG"));
    // Source and target are the same path, so the result may not replace the file before its
    // content has been read. The 300 bytes grow to 328 and must come back unchanged.
    ASSERT_EQ(EncryptFile("QUILT", Path("plain.LOG"), Path("plain.LOG")), kLogCryptOk);
    EXPECT_EQ(ReadBytes(Path("plain.LOG")).size(), plain.size() + 28);
    ASSERT_EQ(DecryptFile("QUILT", Path("plain.LOG"), Path("plain.LOG")), kLogCryptOk);
    EXPECT_TRUE(ReadBytes(Path("plain.LOG")) == plain);
}
