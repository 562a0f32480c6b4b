// CRegistry: the framework's registry helper on one predefined root. It reads
// and writes single values by key path and walks a key with all its sub-keys,
// calling OnValue for every value and OnKey for every sub-key; subclasses
// (CKxSystemManager) override those two to collect what they need.
//
// Key paths are backslash-separated and relative to the root; a null or empty
// path is the root itself. Names and string data are UTF-8 (port/registry).
// The helper binds to the registry in use when it is constructed
// (port::Registry::Default(), a test's scoped database included) and keeps it.
// One object serves one task on one thread. Errors are results (false), never
// exceptions; nothing is logged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/registry/RegValue.h"
#include "port/registry/Registry.h"
#include "port/registry/RegistryTypes.h"

class CRegistry {
public:
    // Flag bits of Enumerate.
    static constexpr port::DWORD kEnumValues = 0x1;
    static constexpr port::DWORD kEnumKeys = 0x2;

    explicit CRegistry(port::HKEY root);
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Called for every value of an enumerated key, in the order the values
    // were first written. keyPath is the path of the key below the root
    // (empty for the root). Return 0 to stop the whole enumeration.
    virtual int OnValue(const std::string& keyPath, const port::RegValue& value, int depth);
    // Called for every sub-key before it is entered (with kEnumKeys); depth
    // is that of the key holding it. Return 0 to stop the whole enumeration.
    virtual int OnKey(const std::string& subKeyName, int depth);

    port::HKEY Root() const { return root_; }

    // The text of a string-typed value (REG_SZ, REG_EXPAND_SZ, REG_LINK);
    // false for a missing key or value or any other type.
    bool ReadString(const char* keyPath, const char* valueName, std::string& text);
    // A value of any type with its bytes; false when key or value is missing.
    bool ReadValue(const char* keyPath, const char* valueName, port::RegValue& value);
    // Writes a REG_BINARY value, creating the key and its parents as needed.
    bool WriteBinary(const char* keyPath, const char* valueName, const void* data, std::size_t size);
    // Deletes one value; false when it was not there.
    bool DeleteValue(const char* keyPath, const char* valueName);
    // Deletes a key with all its sub-keys and values; false when it was not
    // there or is a predefined root.
    bool DeleteKey(const char* keyPath);

    // Walks keyPath (the root when null or empty): with kEnumValues, OnValue
    // for every value of the key; then for every sub-key (ordered without
    // regard to case): with kEnumKeys, OnKey; then the sub-key itself, with
    // path keyPath + "\" + name (the name alone below the root) and depth + 1.
    // The depth starts at 0. False when the starting key cannot be opened or
    // a key's values or sub-keys cannot be read; a stop asked for by OnValue
    // or OnKey is no failure. A sub-key that vanished meanwhile is skipped.
    bool Enumerate(const char* keyPath, port::DWORD flags);

private:
    enum class Walk { kGoOn, kStopped, kFailed };
    Walk EnumerateKey(port::HKEY key, const std::string& keyPath, port::DWORD flags, int depth);

    port::HKEY root_;
    port::Registry& registry_;
};
