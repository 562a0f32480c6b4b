/*
 * Reads, writes, deletes and walks registry data below one root. Each operation starts from root_
 * and resolves its key path again, so calls share no open key, and a failed registry call comes
 * back as false. Text reads build on ReadValue. A walk goes depth first through EnumerateKey,
 * which passes what it finds to the virtual callbacks; the base versions return 0, so a subclass
 * has to override the ones it asks for or the walk ends at the first item.
 */
#include "nuf/KxRegistryHelper.h"

#include <span>
#include <string_view>
#include <vector>

namespace {

// A string_view must not be built from a null pointer, so null becomes the empty view, which
// stands for the root as a path.
std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace

CRegistry::CRegistry(port::HKEY root) : root_(root), registry_(port::Registry::Default()) {}

CRegistry::~CRegistry() = default;

int CRegistry::OnValue(const std::string& /*keyPath*/, const port::RegValue& /*value*/, int /*depth*/) {
    return 0;
}

int CRegistry::OnKey(const std::string& /*subKeyName*/, int /*depth*/) { return 0; }

bool CRegistry::ReadValue(const char* keyPath, const char* valueName, port::RegValue& value) {
    port::HKEY key{};
    if (registry_.OpenKey(root_, View(keyPath), &key) != port::ERROR_SUCCESS) return false;
    return registry_.QueryValue(key, View(valueName), &value) == port::ERROR_SUCCESS;
}

bool CRegistry::ReadString(const char* keyPath, const char* valueName, std::string& text) {
    port::RegValue value;
    if (!ReadValue(keyPath, valueName, value)) return false;
    return value.AsString(&text);
}

bool CRegistry::WriteBinary(const char* keyPath, const char* valueName, const void* data,
                            std::size_t size) {
    port::HKEY key{};
    if (registry_.CreateKey(root_, View(keyPath), &key, nullptr) != port::ERROR_SUCCESS) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Null data is written as a zero-length value whatever size says, so a null pointer is never
    // paired with a length.
    return registry_.SetValue(key, View(valueName), port::REG_BINARY,
                              std::span<const std::uint8_t>(bytes, bytes ? size : 0)) ==
           port::ERROR_SUCCESS;
}

bool CRegistry::DeleteValue(const char* keyPath, const char* valueName) {
    port::HKEY key{};
    if (registry_.OpenKey(root_, View(keyPath), &key) != port::ERROR_SUCCESS) return false;
    return registry_.DeleteValue(key, View(valueName)) == port::ERROR_SUCCESS;
}

bool CRegistry::DeleteKey(const char* keyPath) {
    // The empty path means the root itself, so it is refused before it can reach the tree delete.
    if (View(keyPath).empty()) return false;
    return registry_.DeleteKey(root_, View(keyPath), true) == port::ERROR_SUCCESS;
}

bool CRegistry::Enumerate(const char* keyPath, port::DWORD flags) {
    port::HKEY key{};
    if (registry_.OpenKey(root_, View(keyPath), &key) != port::ERROR_SUCCESS) return false;
    // Only kFailed gives false; a walk stopped by a callback counts as done.
    return EnumerateKey(key, std::string(View(keyPath)), flags, 0) != Walk::kFailed;
}

CRegistry::Walk CRegistry::EnumerateKey(port::HKEY key, const std::string& keyPath, port::DWORD flags,
                                        int depth) {
    if (flags & kEnumValues) {
        std::vector<port::RegValue> values;
        if (registry_.EnumValues(key, &values) != port::ERROR_SUCCESS) return Walk::kFailed;
        for (const port::RegValue& value : values)
            if (OnValue(keyPath, value, depth) == 0) return Walk::kStopped;
    }
    std::vector<std::string> names;
    if (registry_.EnumSubKeys(key, &names) != port::ERROR_SUCCESS) return Walk::kFailed;
    for (const std::string& name : names) {
        // kEnumKeys governs only the OnKey call. Sub-keys are entered with or without it.
        if ((flags & kEnumKeys) && OnKey(name, depth) == 0) return Walk::kStopped;
        port::HKEY sub{};
        if (registry_.OpenKey(key, name, &sub) != port::ERROR_SUCCESS) continue;
        // "A" and "B" give "A\B"; directly below the root the name stands alone, with no leading
        // backslash.
        const std::string subPath = keyPath.empty() ? name : keyPath + "\\" + name;
        const Walk walk = EnumerateKey(sub, subPath, flags, depth + 1);
        // A stop or a failure deeper down unwinds through each level unchanged, so no sibling is
        // visited after it.
        if (walk != Walk::kGoOn) return walk;
    }
    return Walk::kGoOn;
}
