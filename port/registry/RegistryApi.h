// The registry's C-style functions, in the shape code written against the
// system's registry expects, thin over Registry::Default() (Registry.h has
// the rules for names, paths and handles).
//
// Names and string data are UTF-8. Name buffers are counted in chars with
// room for the terminator: on entry the capacity, on success the length
// without the terminator. A buffer that is too small gives ERROR_MORE_DATA
// (for data with the size needed in *size). Access masks and options are
// accepted for the callers' sake and not enforced: every key of the user's
// database belongs to the user. Handles need RegCloseKey only for symmetry.
#pragma once

#include <cstdint>

#include "port/registry/RegistryTypes.h"

namespace port {

using BYTE = std::uint8_t;
using REGSAM = DWORD;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens key\subKey, creating what is missing; *disposition (optional) is
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result,
                       DWORD* disposition);
LSTATUS RegCreateKey(HKEY key, const char* subKey, HKEY* result);
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegOpenKey(HKEY key, const char* subKey, HKEY* result);
LSTATUS RegCloseKey(HKEY key);

// A null or empty value name is the key's unnamed default value.
LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD size);
// data null with size given: only the size (and type) is returned.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* size);
LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// Deletes key\subKey; fails with ERROR_ACCESS_DENIED when it has sub-keys.
LSTATUS RegDeleteKey(HKEY key, const char* subKey);
// Deletes key\subKey with all its sub-keys and values.
LSTATUS RegDeleteTree(HKEY key, const char* subKey);

// The index-th sub-key name (ordered without regard to case);
// ERROR_NO_MORE_ITEMS past the last.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameChars);
// The index-th value (in the order written); name, type and data optional.
LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                     DWORD* type, BYTE* data, DWORD* size);
// Counts and longest lengths (names in chars without terminator, data in
// bytes); every out parameter optional.
LSTATUS RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values,
                        DWORD* maxValueNameChars, DWORD* maxValueBytes);

}  // namespace port
