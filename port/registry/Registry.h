// The registry service: the predefined roots (HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, ...), each a tree of keys, each key
// holding named, typed values (RegistryTypes.h, RegValue.h).
//
// Names of keys and values are compared without regard to case and kept with
// the case they were created with. A key path is a backslash-separated list
// of names below a base key; one trailing backslash is allowed, an empty name
// elsewhere is ERROR_BAD_PATHNAME. The empty value name is the key's unnamed
// default value. Values keep their bytes exactly as written.
//
// Storage: one SQLite database per user (DefaultDatabasePath), holding every
// root of that user, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT included; every
// write is one transaction, so two processes may write at once and a killed
// process never leaves half a write behind.
//
// Handles: a key opened or created here is a plain number of its database
// row. Closing one is free, a handle stays usable until its key is deleted
// (then ERROR_KEY_DELETED), and it means nothing to another Registry object.
//
// Threads: every operation may be called from any thread; each takes the
// object's lock. Errors are result codes, nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "port/registry/RegValue.h"
#include "port/registry/RegistryTypes.h"

namespace port {

class Registry {
public:
    virtual ~Registry() = default;

    // The current user's registry, or the one a ScopedRegistryOverride put in
    // its place. The database path is taken from the environment at each call,
    // so a changed XDG_CONFIG_HOME (as in tests) takes effect at once.
    static Registry& Default();
    // A registry kept in the given database file, created when missing.
    static std::unique_ptr<Registry> Open(const std::string& databasePath);
    // $XDG_CONFIG_HOME/calyra/registry.db; ~/.config stands in for an unset or
    // relative XDG_CONFIG_HOME. The folder is created with mode 0700 and the
    // file with mode 0600 when first used.
    static std::string DefaultDatabasePath();

    // Opens base\subKey, creating every missing key on the way. *created
    // (optional) tells whether the last key was new. An empty subKey gives base.
    virtual LSTATUS CreateKey(HKEY base, std::string_view subKey, HKEY* result, bool* created) = 0;
    // Opens an existing key; ERROR_FILE_NOT_FOUND when any part is missing.
    virtual LSTATUS OpenKey(HKEY base, std::string_view subKey, HKEY* result) = 0;
    // Deletes base\subKey with its values. withTree also deletes all its
    // sub-keys; without it a key that has sub-keys gives ERROR_ACCESS_DENIED.
    // A predefined root is never deleted (ERROR_ACCESS_DENIED).
    virtual LSTATUS DeleteKey(HKEY base, std::string_view subKey, bool withTree) = 0;

    // Creates or replaces a value; a replaced value keeps its name's case and
    // its place in the enumeration.
    virtual LSTATUS SetValue(HKEY key, std::string_view name, DWORD type,
                             std::span<const std::uint8_t> data) = 0;
    virtual LSTATUS QueryValue(HKEY key, std::string_view name, RegValue* value) = 0;
    virtual LSTATUS DeleteValue(HKEY key, std::string_view name) = 0;

    // All values in the order they were first written.
    virtual LSTATUS EnumValues(HKEY key, std::vector<RegValue>* values) = 0;
    // The names of the direct sub-keys, ordered without regard to case.
    virtual LSTATUS EnumSubKeys(HKEY key, std::vector<std::string>* names) = 0;

    // Convenience forms over the operations above.
    LSTATUS SetValue(HKEY key, const RegValue& value) {
        return SetValue(key, value.name, value.type, value.data);
    }
};

// Puts another registry in place of Default() for the scope's lifetime (for
// tests); the previous one comes back on destruction. Scopes nest. Install
// and remove them on one thread while no other thread uses Default().
class ScopedRegistryOverride {
public:
    // A registry in the given database file, owned by the scope.
    explicit ScopedRegistryOverride(const std::string& databasePath);
    // Any registry (a test double); not owned, must outlive the scope.
    explicit ScopedRegistryOverride(Registry& registry);
    ~ScopedRegistryOverride();
    ScopedRegistryOverride(const ScopedRegistryOverride&) = delete;
    ScopedRegistryOverride& operator=(const ScopedRegistryOverride&) = delete;

    Registry& Get() { return *current_; }

private:
    std::unique_ptr<Registry> owned_;
    Registry* current_;
    Registry* previous_;
};

}  // namespace port
