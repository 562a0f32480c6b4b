// The registry's own terms: key handles with the predefined roots, value
// types and result codes, as the rest of the system speaks them.
// Result codes are small non-negative numbers: 0 is success, everything else
// a failure (RegResultList.h). Everything here is a constant or a pure
// function; all of it is safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace port {

using DWORD = std::uint32_t;
using LSTATUS = std::int32_t;

#define KX_REG_RESULT(name, value, text) inline constexpr LSTATUS name = value;
#include "port/registry/RegResultList.h"
#undef KX_REG_RESULT

// A key handle: one of the predefined roots below, or a key opened through
// the registry service. 0 is no key.
enum class HKEY : std::uintptr_t {};

inline constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
inline constexpr HKEY HKEY_USERS{0x80000003u};
inline constexpr HKEY HKEY_PERFORMANCE_DATA{0x80000004u};
inline constexpr HKEY HKEY_CURRENT_CONFIG{0x80000005u};
inline constexpr HKEY HKEY_DYN_DATA{0x80000006u};

// Value types. Strings (REG_SZ, REG_EXPAND_SZ, REG_LINK) hold UTF-8 with a
// terminating NUL; REG_MULTI_SZ a list of NUL-terminated strings closed by
// one more NUL; REG_DWORD four bytes little endian, REG_DWORD_BIG_ENDIAN four
// bytes big endian, REG_QWORD eight bytes little endian. REG_BINARY and
// REG_NONE are bytes as given; so is every other type number.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// True for the seven predefined roots (0x80000000 to 0x80000006).
bool IsPredefinedKey(HKEY key);
// "HKEY_CURRENT_USER" and the like for a predefined root, else "".
std::string RootKeyName(HKEY key);
// True for the string types REG_SZ, REG_EXPAND_SZ and REG_LINK.
bool IsStringType(DWORD type);

// The symbolic name of a result code ("ERROR_FILE_NOT_FOUND"), or its number
// in decimal for codes outside the list.
std::string RegResultName(LSTATUS result);
// A short English text for a known code, empty for others.
std::string RegResultText(LSTATUS result);

}  // namespace port
