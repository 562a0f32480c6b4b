/*
 * Classifies handles and value types by fixed ranges and constants, and turns result codes into
 * names and texts through switches generated from RegResultList.h.
 */
#include "port/registry/RegistryTypes.h"

namespace port {

bool IsPredefinedKey(HKEY key) {
    const auto v = static_cast<std::uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000006u;
}

std::string RootKeyName(HKEY key) {
    static const char* const kNames[] = {
        "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
    };
    if (!IsPredefinedKey(key)) return {};
    // The check above keeps the index within 0 to 6, so the table must stay in the order of the
    // root numbers: 0x80000002 gives entry 2, HKEY_LOCAL_MACHINE.
    return kNames[static_cast<std::uintptr_t>(key) - 0x80000000u];
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK;
}

std::string RegResultName(LSTATUS result) {
    switch (result) {
// Each list entry becomes one case, so two entries with the same value would not compile.
#define KX_REG_RESULT(name, value, text) \
    case value:                          \
        return #name;
#include "port/registry/RegResultList.h"
#undef KX_REG_RESULT
    }
    return std::to_string(result);
}

std::string RegResultText(LSTATUS result) {
    switch (result) {
#define KX_REG_RESULT(name, value, text) \
    case value:                          \
        return text;
#include "port/registry/RegResultList.h"
#undef KX_REG_RESULT
    }
    return {};
}

}  // namespace port
