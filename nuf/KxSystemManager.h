// CKxSystemManager turns a registry key with all its sub-keys into a sorted
// text listing (ExportRegistryKey), and LogIERegistry writes the browser's
// registry settings into the log that way.
//
// Listing: one section line "[ROOT\key path]" per key that has values, the
// sections in ordinal order of their UTF-16 units, each followed by its
// entries "\t\"name\"=\"value text\"" in the same order, every line ended by
// "\n". Value texts: string types as they are, 32-bit numbers (either byte
// order) as "dword:%08lx", multi-strings as every string followed by one
// space, every other type (binary included) empty. Keys without values do
// not appear. The default value has an empty name.
//
// Below the registry service (port/registry) the browser's settings are the
// keys the embedded browser layer keeps under the same paths as the system
// it stands in for; on a machine where nothing wrote them the listings are
// empty. One object per export, on the calling thread; nothing throws.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "nuf/KxRegistryHelper.h"

class CKxSystemManager : public CRegistry {
public:
    explicit CKxSystemManager(port::HKEY root);
    ~CKxSystemManager() override;

    // Adds "\"name\"=\"value text\"" to the section of keyPath; always 1.
    int OnValue(const std::string& keyPath, const port::RegValue& value, int depth) override;
    // Always 1: every sub-key is entered.
    int OnKey(const std::string& subKeyName, int depth) override;

    // The listing of what OnValue collected (sections and entries sorted).
    std::string BuildListing();

    // Section texts in the order of their first entry.
    std::vector<std::string> sections;
    // Entry lines of each section, in the order the values were met.
    std::unordered_map<std::string, std::vector<std::string>> entries;
};

// The value text of one value as the listing shows it.
std::string RegistryValueText(const port::RegValue& value);

// The listing of root\keyPath and all its sub-keys into text. False when the
// key cannot be opened or read; text is then left unchanged.
bool ExportRegistryKey(std::string& text, const char* keyPath, port::HKEY root);

// Logs (LOG_WRITE) the listing of "Software\Microsoft\Internet Explorer"
// under HKEY_CURRENT_USER, then under HKEY_LOCAL_MACHINE, each even when
// empty. Returns the second export's result.
bool LogIERegistry();
