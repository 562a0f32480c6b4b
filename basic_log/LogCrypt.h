// Encrypted log files (".CRP"): a whole plain file encrypted with AES-256 in
// the counter mode of the WinZip AES scheme (key strength 3), laid out as
//
//   offset 0       16 bytes  salt (random)
//   offset 16       2 bytes  password verification value
//   offset 18       n bytes  the plain bytes, encrypted (n = file size - 28)
//   offset 18 + n  10 bytes  authentication code (HMAC-SHA1 over the
//                            encrypted bytes, first 10 bytes)
//
// Key material is PBKDF2-HMAC-SHA1 over the password and the salt, 1000
// iterations, 66 bytes: AES key, HMAC key (32 bytes each), verification value.
// The counter block is a 64-bit little-endian block number (1 for the first
// block) followed by 8 zero bytes.
//
// The password is text (UTF-8); its eight-bit form in the ANSI code page is
// what the key derivation uses, as every part of the module that reads or
// writes these files does.
//
// Both operations stream (memory use does not grow with the file), write the
// result next to the target under a temporary name and rename it into place
// only when everything succeeded: on any failure the target is neither
// created nor changed. Source and target may be the same file. Thread-safe.
#pragma once

#include <string>

// Results of EncryptFile and DecryptFile.
enum LogCryptResult : int {
    kLogCryptOk = 0,
    // EncryptFile: a file cannot be opened, read or written (or no random
    // salt could be had).
    kLogCryptEncryptFailed = 1,
    // DecryptFile: a file cannot be opened, read or written.
    kLogCryptCannotOpen = 2,
    // DecryptFile: the password verification value differs (wrong password).
    kLogCryptWrongPassword = 3,
    // DecryptFile: the authentication code differs, or the file is too short
    // to hold salt, verification value and code (damaged file).
    kLogCryptDamaged = 4,
};

int EncryptFile(const std::string& password, const std::string& source, const std::string& target);
int DecryptFile(const std::string& password, const std::string& source, const std::string& target);
