/*
 * Reads the version resource of a file afresh on each call and turns it into texts, a language id
 * or four numbers. The named texts all pass through GetVersionString, which builds its query path
 * from the first translation, while the numeric version comes from the fixed block and needs no
 * translation. A failed read travels up as an empty optional, and each public function maps it to
 * its own neutral result. The functions for this module resolve its path first and then use the
 * same readers.
 */
#include "nuf/KxVersion.h"

#include <optional>

#include "port/module/Module.h"
#include "port/text/Text.h"
#include "port/version/VersionInfo.h"

namespace {

std::optional<port::VersionInfo> ReadFor(const std::string& file) {
    return port::ReadVersionInfo(file.empty() ? port::Module::Current().ExecutablePath() : file);
}

}  // namespace

std::string GetVersionString(const std::string& file, const std::string& key) {
    std::optional<port::VersionInfo> info = ReadFor(file);
    if (!info) return {};
    std::vector<port::Translation> translations =
        port::QueryTranslations(*info, "\\VarFileInfo\\Translation");
    if (translations.empty()) return {};
    const port::Translation& first = translations.front();
    // Language and code page form one block name of eight hex digits, zero-padded: 0x0409 and
    // 0x04b0 with key ProductName give \StringFileInfo\040904b0\ProductName.
    std::string path =
        port::Format("\\StringFileInfo\\%04x%04x\\%s", static_cast<unsigned>(first.language),
                     static_cast<unsigned>(first.codePage), key.c_str());
    return port::QueryVersionString(*info, path).value_or(std::string());
}

std::string GetProductVersion(const std::string& file) {
    std::string text = GetVersionString(file, "ProductVersion");
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == ' ') continue;
        result.push_back(c == ',' ? '.' : c);
    }
    return result;
}

std::string GetProductName(const std::string& file) {
    return GetVersionString(file, "ProductName");
}

std::uint16_t GetFileLanguage(const std::string& file) {
    std::optional<port::VersionInfo> info = ReadFor(file);
    if (!info) return 0;
    std::vector<port::Translation> translations =
        port::QueryTranslations(*info, "\\VarFileInfo\\Translation");
    return translations.empty() ? 0 : translations.front().language;
}

bool GetFileVersion(const std::string& file, std::array<std::uint16_t, 4>& version) {
    std::optional<port::VersionInfo> info = ReadFor(file);
    if (!info) return false;
    // Written only on success, so the caller's array keeps its old contents when false is
    // returned.
    version = info->fileVersion;
    return true;
}

std::string GetFileVersionText(const std::string& file) {
    std::array<std::uint16_t, 4> v{};
    if (!GetFileVersion(file, v)) return "n/a";
    return port::Format("%ld.%ld.%ld.%ld", static_cast<long>(v[0]), static_cast<long>(v[1]),
                        static_cast<long>(v[2]), static_cast<long>(v[3]));
}

bool GetModuleFileVersion(std::array<std::uint16_t, 4>& version) {
    const std::string own = port::Module::Current().OwnPath();
    // An empty path must stop here: passed on, it would select the executable and report the
    // host's version as this module's.
    return !own.empty() && GetFileVersion(own, version);
}

std::string GetModuleFileVersionText() {
    const std::string own = port::Module::Current().OwnPath();
    return own.empty() ? std::string("n/a") : GetFileVersionText(own);
}
