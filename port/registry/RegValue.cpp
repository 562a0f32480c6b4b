/*
 * Converts between typed registry values and the raw bytes stored for them. The factories pair a
 * type with the bytes from the encoders, and the As readers check the type before they decode.
 * Numbers are built by shifting, so the stored order does not depend on the machine. A reader that
 * returns false leaves its output untouched.
 */
#include "port/registry/RegValue.h"

#include <cstring>

namespace port {

// The terminating NUL is part of the stored data, so "ab" takes three bytes and an empty text one.
std::vector<std::uint8_t> EncodeRegString(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> EncodeRegMultiString(const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& t : texts) {
        if (t.empty()) continue;
        // A NUL inside one entry would split it in two; the entry ends there.
        const std::string_view s(t.c_str());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    // The extra NUL is the empty string that closes the list: "ab" and "c" become a b 0 c 0 0, and
    // an empty list is a single 0.
    bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> EncodeRegDword(DWORD number, bool bigEndian) {
    std::vector<std::uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the bytes are 04 03 02 01 in little-endian order and 01 02 03 04 in
        // big-endian order.
        const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        bytes[i] = static_cast<std::uint8_t>(number >> shift);
    }
    return bytes;
}

RegValue RegValue::String(std::string_view name, std::string_view text, DWORD type) {
    return RegValue{std::string(name), type, EncodeRegString(text)};
}

RegValue RegValue::MultiString(std::string_view name, const std::vector<std::string>& texts) {
    return RegValue{std::string(name), REG_MULTI_SZ, EncodeRegMultiString(texts)};
}

// The type also decides the byte order, so that AsDword reads the same number back.
RegValue RegValue::Dword(std::string_view name, DWORD number, DWORD type) {
    return RegValue{std::string(name), type, EncodeRegDword(number, type == REG_DWORD_BIG_ENDIAN)};
}

RegValue RegValue::Qword(std::string_view name, std::uint64_t number) {
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return RegValue{std::string(name), REG_QWORD, std::move(bytes)};
}

// Copies the bytes; the caller's buffer is not needed afterwards.
RegValue RegValue::Binary(std::string_view name, const void* bytes, std::size_t size, DWORD type) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return RegValue{std::string(name), type, std::vector<std::uint8_t>(p, p + size)};
}

bool RegValue::AsString(std::string* text) const {
    if (!IsStringType(type)) return false;
    // Handled apart because an empty vector may have a null data pointer, which must not reach
    // memchr.
    if (data.empty()) {
        text->clear();
        return true;
    }
    const auto* p = reinterpret_cast<const char*>(data.data());
    const auto* end = static_cast<const char*>(std::memchr(p, 0, data.size()));
    text->assign(p, end ? static_cast<std::size_t>(end - p) : data.size());
    return true;
}

bool RegValue::AsDword(DWORD* number) const {
    if ((type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() != 4) return false;
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = type == REG_DWORD_BIG_ENDIAN ? 8 * (3 - i) : 8 * i;
        // Widened before the shift, since a byte is promoted to signed int and a shift by 24 could
        // reach its sign bit.
        v |= static_cast<DWORD>(data[i]) << shift;
    }
    *number = v;
    return true;
}

bool RegValue::AsQword(std::uint64_t* number) const {
    if (type != REG_QWORD || data.size() != 8) return false;
    std::uint64_t v = 0;
    // The cast is needed for shifts of 32 and more, which an int cannot take.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    *number = v;
    return true;
}

bool RegValue::AsMultiString(std::vector<std::string>* texts) const {
    if (type != REG_MULTI_SZ) return false;
    texts->clear();
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t j = i;
        while (j < data.size() && data[j] != 0) ++j;
        if (j == i) break;  // the empty string closes the list
        // A last string without its NUL is accepted and runs to the end of the data.
        texts->emplace_back(reinterpret_cast<const char*>(data.data()) + i, j - i);
        i = j + 1;
    }
    return true;
}

}  // namespace port
