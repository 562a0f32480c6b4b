/*
 * Turns C-style calls with raw pointers and in/out sizes into calls on the registry that
 * Registry::Default() gives at that moment, then copies the answers into the caller's buffers.
 * Incoming names pass through View(), while names and value bytes go out through CopyName() and
 * CopyData(), which hold the rules for sizes. No state is kept between calls, so enumeration by
 * index reads the whole list again each time.
 */
#include "port/registry/RegistryApi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "port/registry/Registry.h"

namespace port {
namespace {

// A string_view must not be built from a null pointer, so null becomes an empty view and the
// registry sees no difference between a null and an empty name.
std::string_view View(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Copies a name with its terminator into a caller's buffer of *chars chars.
LSTATUS CopyName(const std::string& from, char* to, DWORD* chars) {
    if (!to || !chars) return ERROR_INVALID_PARAMETER;
    // The terminator needs room too: "Path" takes 5 chars, so a capacity of 4 gives
    // ERROR_MORE_DATA with *chars unchanged, and a capacity of 5 succeeds with *chars set to 4.
    if (from.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(to, from.c_str(), from.size() + 1);
    *chars = static_cast<DWORD>(from.size());
    return ERROR_SUCCESS;
}

// Copies data into a caller's buffer; with no buffer only the size is told.
LSTATUS CopyData(const std::vector<std::uint8_t>& from, BYTE* to, DWORD* size) {
    if (to && !size) return ERROR_INVALID_PARAMETER;
    // With neither buffer nor size the caller does not want the data, which is no error.
    if (!size) return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(from.size());
    if (!to) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // For 10 bytes and a capacity of 4 nothing is copied, but *size becomes 10, so the caller can
    // retry with a buffer that fits.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (needed) std::memcpy(to, from.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM /*access*/,
                       HKEY* result, DWORD* disposition) {
    bool created = false;
    const LSTATUS r = Registry::Default().CreateKey(key, View(subKey), result, &created);
    // On failure *disposition is left as it was.
    if (r == ERROR_SUCCESS && disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return r;
}

LSTATUS RegCreateKey(HKEY key, const char* subKey, HKEY* result) {
    return RegCreateKeyEx(key, subKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, result, nullptr);
}

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM /*access*/,
                     HKEY* result) {
    return Registry::Default().OpenKey(key, View(subKey), result);
}

LSTATUS RegOpenKey(HKEY key, const char* subKey, HKEY* result) {
    return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

// Refuses only the zero handle. The registry is not asked, so closing a handle whose key was
// deleted succeeds as well.
LSTATUS RegCloseKey(HKEY key) { return key == HKEY{} ? ERROR_INVALID_HANDLE : ERROR_SUCCESS; }

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type,
                      const BYTE* data, DWORD size) {
    // Null data with size 0 passes and stores an empty value.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    return Registry::Default().SetValue(key, View(valueName), type,
                                        std::span<const std::uint8_t>(data, data ? size : 0));
}

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type,
                        BYTE* data, DWORD* size) {
    // Tested before the query, so that a bad call leaves *type untouched; CopyData() would notice
    // only after it was written.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    RegValue value;
    if (LSTATUS r = Registry::Default().QueryValue(key, View(valueName), &value);
        r != ERROR_SUCCESS)
        return r;
    // Written before the copy, so the type is known even when the buffer turns out too small.
    if (type) *type = value.type;
    return CopyData(value.data, data, size);
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
    return Registry::Default().DeleteValue(key, View(valueName));
}

LSTATUS RegDeleteKey(HKEY key, const char* subKey) {
    return Registry::Default().DeleteKey(key, View(subKey), false);
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey) {
    return Registry::Default().DeleteKey(key, View(subKey), true);
}

// An index counts positions in the list as it is now. After deleting sub-key 0, the former sub-key
// 1 answers to index 0, so a loop that deletes as it goes must not advance its index.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameChars) {
    std::vector<std::string> names;
    if (LSTATUS r = Registry::Default().EnumSubKeys(key, &names); r != ERROR_SUCCESS) return r;
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    return CopyName(names[index], name, nameChars);
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameChars, DWORD* /*reserved*/,
                     DWORD* type, BYTE* data, DWORD* size) {
    std::vector<RegValue> values;
    if (LSTATUS r = Registry::Default().EnumValues(key, &values); r != ERROR_SUCCESS) return r;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = values[index];
    // Leaving out both skips the name; giving just one of the two reaches CopyName() and is
    // refused.
    if (name || nameChars) {
        // A name that does not fit ends the call here, before type, data or size are written.
        if (LSTATUS r = CopyName(v.name, name, nameChars); r != ERROR_SUCCESS) return r;
    }
    if (type) *type = v.type;
    return CopyData(v.data, data, size);
}

LSTATUS RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values,
                        DWORD* maxValueNameChars, DWORD* maxValueBytes) {
    std::vector<std::string> names;
    std::vector<RegValue> vals;
    if (LSTATUS r = Registry::Default().EnumSubKeys(key, &names); r != ERROR_SUCCESS) return r;
    // Both lists are read before the first out parameter is set, so a failed call changes none of
    // them.
    if (LSTATUS r = Registry::Default().EnumValues(key, &vals); r != ERROR_SUCCESS) return r;
    DWORD longestKey = 0, longestName = 0, largest = 0;
    // Lengths leave out the terminator: for a longest name of 4 chars, RegEnumKeyEx needs a buffer
    // of 5.
    for (const auto& n : names)
        longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(n.size()));
    for (const auto& v : vals) {
        longestName = std::max<DWORD>(longestName, static_cast<DWORD>(v.name.size()));
        largest = std::max<DWORD>(largest, static_cast<DWORD>(v.data.size()));
    }
    if (subKeys) *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyChars) *maxSubKeyChars = longestKey;
    if (values) *values = static_cast<DWORD>(vals.size());
    if (maxValueNameChars) *maxValueNameChars = longestName;
    if (maxValueBytes) *maxValueBytes = largest;
    return ERROR_SUCCESS;
}

}  // namespace port
