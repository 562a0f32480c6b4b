// The MD5 digest of bytes as 32 lower-case hexadecimal digits, as uploads
// carry it in "Content-MD5".
#pragma once

#include <string>

namespace kxtest {

std::string Md5Hex(const std::string& bytes);

}  // namespace kxtest
