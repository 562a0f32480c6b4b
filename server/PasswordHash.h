// Salted password hashes for the emulator's accounts: PBKDF2 with
// HMAC-SHA-256 and a random 16-byte salt, kept as the text
// "pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX". Passwords are never stored.
// Thread-safe; errors of the crypto library throw ServerError.
#pragma once

#include <string>

namespace kvserver {

std::string HashPassword(const std::string& password);
// True when password produces the stored hash (compared in constant time);
// false for a stored text that is not a hash of this form.
bool CheckPassword(const std::string& password, const std::string& stored);
// Hex text of n random bytes from the crypto library's generator.
std::string RandomHex(size_t n);

}  // namespace kvserver
