// The settings reader of the module application object: every configurable
// value is a section, a key and a default, read from the registry profile
// HKEY_CURRENT_USER\Software\<registry key>\<profile name> (one sub-key per
// section; strings REG_SZ, integers REG_DWORD) and overridable by the entry
// section*key of section "calyranuf-overrides" in a list of configuration
// files, searched first to last. Reading may write the value back into the
// profile so the effective settings show there (see GetString).
//
// Nothing is cached: each read goes to the registry and the files again.
// A file that did not exist when it was added is never read. Missing
// profile values, files, sections and entries give the default; a profile
// value of another type than asked for counts as missing. Registry write
// failures are not reported. Calls come from one thread at a time (the
// host's UI thread); the registry service serialises its own access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KxIniParser {
public:
    // The default every file look-up passes; a result equal to it means the
    // entry is absent.
    static constexpr const char* kAbsentSentinel =
        "lasdjhflkjruiotezouridskvjniuazuzghdiuzvuidozaoutz";
    // Characters of the buffer a file value is read into (values are cut to
    // one less).
    static constexpr std::size_t kValueCapacity = 4096;

    KxIniParser();

    // The registry profile's place, HKEY_CURRENT_USER\Software\<key>\<profile>;
    // "Calyra" and "CalyraNUF" unless set otherwise. With either empty there is
    // no profile: reads give the defaults and writes are dropped.
    void SetRegistryKey(const std::string& registryKey) { registryKey_ = registryKey; }
    void SetProfileName(const std::string& profileName) { profileName_ = profileName; }
    const std::string& RegistryKey() const { return registryKey_; }
    const std::string& ProfileName() const { return profileName_; }

    // Adds a configuration file at the front or the back of the search order;
    // a path already in the list (compared without regard to case) is left
    // where it is. Whether the file exists is recorded now, once.
    void AddFile(const std::string& path, bool atFront);

    // The override of the files if any (returned as it is, nothing written);
    // else the profile value or the default, written back into the profile
    // when alwaysWriteBack is set or the profile's own unnamed value is
    // non-empty.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, bool alwaysWriteBack = false);
    // The same for integers; an override's text is read as a decimal number
    // (leading blanks, optional sign, digits up to the first other character,
    // 0 when there are none), held to the 32-bit range.
    std::int32_t GetInt(const std::string& section, const std::string& key,
                        std::int32_t defaultValue, bool alwaysWriteBack = false);
    // Entry key of section itself in the first present file that has it; no
    // registry, no write-back.
    std::string GetConfigString(const std::string& section, const std::string& key,
                                const std::string& defaultValue);

    // Writes the list of configuration files to the module's log: a block at
    // LOG_INFO titled "Setting modifying ini files" with one line per file in
    // search order, "YES -> path" or "no  -> path" (absent when added).
    void LogSettingsFiles();

    // The application profile itself. A section opened for reading is created
    // when missing; the empty section is the profile key, the empty entry its
    // unnamed value.
    std::string GetProfileString(const std::string& section, const std::string& entry,
                                 const std::string& defaultValue);
    std::int32_t GetProfileInt(const std::string& section, const std::string& entry,
                               std::int32_t defaultValue);
    bool WriteProfileString(const std::string& section, const std::string& entry,
                            const std::string& value);
    bool WriteProfileInt(const std::string& section, const std::string& entry, std::int32_t value);

    const std::string& OverridesSection() const { return overridesSection_; }
    const std::vector<std::string>& Files() const { return files_; }
    // Parallel to Files(): 1 when the file existed when it was added.
    const std::vector<std::uint8_t>& Present() const { return present_; }

    // The decimal text-to-number conversion used for integer overrides.
    static std::int32_t ParseDecimal(const std::string& text);

private:
    // Entry section/key of one file, or false when absent.
    static bool LookUpFile(const std::string& file, const std::string& section,
                           const std::string& key, std::string* value);
    // The first override of section/key in the present files.
    bool FindOverride(const std::string& section, const std::string& key, std::string* value) const;
    bool WriteBackWanted(bool alwaysWriteBack);
    std::string SectionPath(const std::string& section) const;

    std::string overridesSection_;
    std::vector<std::string> files_;
    std::vector<std::uint8_t> present_;
    std::string registryKey_ = "Calyra";
    std::string profileName_ = "CalyraNUF";
};
