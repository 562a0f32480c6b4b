/*
 * Reads settings from a registry profile and lets entries in configuration files override them.
 * GetString and GetInt read the profile value, then search the files through FindOverride, and may
 * write the value back only when no override is found. GetConfigString goes to the files alone.
 * AddFile fills two parallel lists, paths and presence marks, which the searches walk by one
 * index, so a file must be added before the reads it is to affect. The profile methods get their
 * key from SectionPath, whose empty result means that there is no profile.
 */
#include "nuf/KxIniParser.h"

#include <sys/stat.h>

#include <climits>

#include "basic_log/BasicLog.h"
#include "port/profile/PrivateProfile.h"
#include "port/registry/Registry.h"
#include "port/text/Text.h"

namespace {

constexpr const char* kOverridesSection = "calyranuf-overrides";

// The profile key, or the section's key below it, opened for reading or
// writing; created when missing, as the application profile does.
bool OpenProfileKey(const std::string& path, port::HKEY* key) {
    return port::Registry::Default().CreateKey(port::HKEY_CURRENT_USER, path, key, nullptr) ==
           port::ERROR_SUCCESS;
}

}  // namespace

KxIniParser::KxIniParser() : overridesSection_(kOverridesSection) {}

void KxIniParser::AddFile(const std::string& path, bool atFront) {
    for (const auto& f : files_) {
        if (port::EqualsNoCase(f, path)) return;
    }
    struct stat st {};
    // An empty path is recorded as absent without asking the file system. Path and mark must go in
    // at the same end: with files a, b and marks 1, 0, putting an existing c in front gives c, a,
    // b and 1, 1, 0.
    const std::uint8_t present = !path.empty() && stat(path.c_str(), &st) == 0 ? 1 : 0;
    if (atFront) {
        files_.insert(files_.begin(), path);
        present_.insert(present_.begin(), present);
    } else {
        files_.push_back(path);
        present_.push_back(present);
    }
}

bool KxIniParser::LookUpFile(const std::string& file, const std::string& section,
                             const std::string& key, std::string* value) {
    // The sentinel is passed as the default, so an entry that exists but is empty still counts as
    // found and can override a value with an empty text. value is left alone when the entry is
    // absent.
    std::string text =
        port::GetPrivateProfileString(section, key, kAbsentSentinel, kValueCapacity, file);
    if (text == kAbsentSentinel) return false;
    *value = std::move(text);
    return true;
}

bool KxIniParser::FindOverride(const std::string& section, const std::string& key,
                               std::string* value) const {
    // Section "Net" and key "Timeout" are looked up as entry "Net*Timeout" of the overrides
    // section; the first present file that has it wins.
    const std::string entry = section + "*" + key;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (present_[i] == 1 && LookUpFile(files_[i], overridesSection_, entry, value)) return true;
    }
    return false;
}

bool KxIniParser::WriteBackWanted(bool alwaysWriteBack) {
    // The registry is asked only when the caller does not force the write. Without a profile, or
    // with an unnamed value that is not a string, the read gives the empty default and nothing is
    // written back.
    return alwaysWriteBack || !GetProfileString("", "", "").empty();
}

std::string KxIniParser::GetString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue, bool alwaysWriteBack) {
    // The profile is read even when an override wins, and that read creates a missing section key.
    // Returning the override before the write keeps file values out of the registry.
    const std::string value = GetProfileString(section, key, defaultValue);
    std::string overridden;
    if (FindOverride(section, key, &overridden)) return overridden;
    if (WriteBackWanted(alwaysWriteBack)) WriteProfileString(section, key, value);
    return value;
}

std::int32_t KxIniParser::GetInt(const std::string& section, const std::string& key,
                                 std::int32_t defaultValue, bool alwaysWriteBack) {
    const std::int32_t value = GetProfileInt(section, key, defaultValue);
    std::string overridden;
    // An override without digits gives 0 and not defaultValue, since the entry was found.
    if (FindOverride(section, key, &overridden)) return ParseDecimal(overridden);
    if (WriteBackWanted(alwaysWriteBack)) WriteProfileInt(section, key, value);
    return value;
}

std::string KxIniParser::GetConfigString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue) {
    std::string value;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (present_[i] == 1 && LookUpFile(files_[i], section, key, &value)) return value;
    }
    return defaultValue;
}

void KxIniParser::LogSettingsFiles() {
    LogBlock block(LOG_INFO, g_pBasicLog, "Setting modifying ini files");
    for (std::size_t i = 0; i < files_.size(); ++i)
        Printf(g_pBasicLog, LOG_INFO, "%s -> %s", present_[i] == 1 ? "YES" : "no ",
               files_[i].c_str());
}

// Skips blanks, takes one sign, then reads digits: " -12x" runs through -1 and -12, stops at x and
// gives -12. A second sign is no digit, so "+-5" gives 0.
std::int32_t KxIniParser::ParseDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so INT32_MIN fits; beyond the range
    // the result stays at the limit, as a 32-bit long conversion does.
    std::int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 - (text[i] - '0');
        // One below the minimum marks the number as out of range and keeps the next multiplication
        // by 10 far inside 64 bits. "3000000000" becomes -2147483649 here and is returned as
        // INT32_MAX.
        if (n < INT32_MIN) n = INT32_MIN - std::int64_t{1};
    }
    if (negative) return n < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(n);
    return -n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(-n);
}

// With the initial names, section "Net" gives Software\Calyra\CalyraNUF\Net and an empty section
// the profile key itself.
std::string KxIniParser::SectionPath(const std::string& section) const {
    if (registryKey_.empty() || profileName_.empty()) return {};
    std::string path = "Software\\" + registryKey_ + "\\" + profileName_;
    if (!section.empty()) path += "\\" + section;
    return path;
}

std::string KxIniParser::GetProfileString(const std::string& section, const std::string& entry,
                                          const std::string& defaultValue) {
    const std::string path = SectionPath(section);
    port::HKEY key{};
    if (path.empty() || !OpenProfileKey(path, &key)) return defaultValue;
    port::RegValue value;
    std::string text;
    if (port::Registry::Default().QueryValue(key, entry, &value) != port::ERROR_SUCCESS)
        return defaultValue;
    // Only plain and expandable strings are profile strings; a number or
    // bytes in their place are not read as text.
    if ((value.type != port::REG_SZ && value.type != port::REG_EXPAND_SZ) || !value.AsString(&text))
        return defaultValue;
    return text;
}

std::int32_t KxIniParser::GetProfileInt(const std::string& section, const std::string& entry,
                                        std::int32_t defaultValue) {
    const std::string path = SectionPath(section);
    port::HKEY key{};
    if (path.empty() || !OpenProfileKey(path, &key)) return defaultValue;
    port::RegValue value;
    port::DWORD number = 0;
    if (port::Registry::Default().QueryValue(key, entry, &value) != port::ERROR_SUCCESS ||
        !value.AsDword(&number))
        return defaultValue;
    // The cast restores the sign: -1 is stored by WriteProfileInt as the unsigned 4294967295 and
    // comes back as -1.
    return static_cast<std::int32_t>(number);
}

bool KxIniParser::WriteProfileString(const std::string& section, const std::string& entry,
                                     const std::string& value) {
    const std::string path = SectionPath(section);
    port::HKEY key{};
    if (path.empty() || !OpenProfileKey(path, &key)) return false;
    return port::Registry::Default().SetValue(key, port::RegValue::String(entry, value)) ==
           port::ERROR_SUCCESS;
}

bool KxIniParser::WriteProfileInt(const std::string& section, const std::string& entry,
                                  std::int32_t value) {
    const std::string path = SectionPath(section);
    port::HKEY key{};
    if (path.empty() || !OpenProfileKey(path, &key)) return false;
    return port::Registry::Default().SetValue(
               key, port::RegValue::Dword(entry, static_cast<port::DWORD>(value))) ==
           port::ERROR_SUCCESS;
}
