// One registry value: its name (as it was first written), its type and its
// bytes, with the encodings of the typed values (RegistryTypes.h).
// The readers are strict about the type: a value of another type, or a
// number of the wrong size, is reported as unusable (false), never guessed.
// Plain data; no threads involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "port/registry/RegistryTypes.h"

namespace port {

struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;

    // Typed values ready to be written.
    static RegValue String(std::string_view name, std::string_view text, DWORD type = REG_SZ);
    static RegValue MultiString(std::string_view name, const std::vector<std::string>& texts);
    static RegValue Dword(std::string_view name, DWORD number, DWORD type = REG_DWORD);
    static RegValue Qword(std::string_view name, std::uint64_t number);
    static RegValue Binary(std::string_view name, const void* bytes, std::size_t size,
                           DWORD type = REG_BINARY);

    // A string type: the text up to the first NUL (a missing terminator is
    // tolerated).
    bool AsString(std::string* text) const;
    // REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly four bytes, in its order.
    bool AsDword(DWORD* number) const;
    // REG_QWORD of exactly eight bytes.
    bool AsQword(std::uint64_t* number) const;
    // REG_MULTI_SZ: the strings up to the first empty one.
    bool AsMultiString(std::vector<std::string>* texts) const;
};

// The bytes of the typed encodings, for callers that write raw data.
std::vector<std::uint8_t> EncodeRegString(std::string_view text);
// Empty strings cannot be part of the list (one would end it) and are left out.
std::vector<std::uint8_t> EncodeRegMultiString(const std::vector<std::string>& texts);
std::vector<std::uint8_t> EncodeRegDword(DWORD number, bool bigEndian);

}  // namespace port
