/*
 * Exports a registry tree as sorted text and logs two such exports. The inherited walk calls
 * OnValue, which files each value under its section; only after the walk is complete does
 * BuildListing sort and join what was collected. The collected data lives in two members that must
 * agree: sections holds the order and entries the lines, with the section text as the link between
 * them.
 */
#include "nuf/KxSystemManager.h"

#include <algorithm>
#include <utility>

#include "basic_log/BasicLog.h"
#include "port/text/Text.h"

namespace {

constexpr const char* kBrowserKey = "Software\\Microsoft\\Internet Explorer";

// Sorts texts by their UTF-16 units (which differs from UTF-8 byte order for
// characters above U+FFFF against those from U+E000 to U+FFFF).
void SortByUtf16Units(std::vector<std::string>& texts) {
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(texts.size());
    // The UTF-16 key is made once per text, not at each comparison. std::move is only a cast here,
    // so the conversion still reads the full text before the pair takes it over.
    for (std::string& text : texts) keyed.emplace_back(port::Utf8ToUtf16(text), std::move(text));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    texts.clear();
    for (auto& entry : keyed) texts.push_back(std::move(entry.second));
}

}  // namespace

// The number 10 gives "dword:0000000a", and the strings "a" and "b" give "a b " with the trailing
// space. A number whose bytes cannot be read gives empty text.
std::string RegistryValueText(const port::RegValue& value) {
    std::string text;
    if (port::IsStringType(value.type)) {
        value.AsString(&text);
        return text;
    }
    if (value.type == port::REG_DWORD || value.type == port::REG_DWORD_BIG_ENDIAN) {
        port::DWORD number = 0;
        if (value.AsDword(&number)) text = port::Format("dword:%08lx", static_cast<unsigned long>(number));
        return text;
    }
    if (value.type == port::REG_MULTI_SZ) {
        std::vector<std::string> parts;
        value.AsMultiString(&parts);
        for (const std::string& part : parts) text += part + " ";
    }
    return text;
}

// 10 is the map's starting bucket count, not a number of entries; the map begins empty and can
// grow past it.
CKxSystemManager::CKxSystemManager(port::HKEY root) : CRegistry(root), entries(10) {}

CKxSystemManager::~CKxSystemManager() = default;

int CKxSystemManager::OnValue(const std::string& keyPath, const port::RegValue& value, int /*depth*/) {
    const std::string root = port::RootKeyName(Root());
    const std::string section =
        keyPath.empty() ? "[" + root + "]" : "[" + root + "\\" + keyPath + "]";
    const std::string entry =
        port::Format("\"%s\"=\"%s\"", value.name.c_str(), RegistryValueText(value).c_str());
    auto found = entries.find(section);
    // The first value of a key adds its section to both containers, later ones only to the map.
    // Each section is therefore listed once, and BuildListing finds its lines.
    if (found == entries.end()) {
        sections.push_back(section);
        found = entries.emplace(section, std::vector<std::string>()).first;
    }
    found->second.push_back(entry);
    // 0 would stop the whole walk.
    return 1;
}

int CKxSystemManager::OnKey(const std::string& /*subKeyName*/, int /*depth*/) { return 1; }

// Sorts the members in place, so the order in which values were met is lost after the first call;
// a second call gives the same listing.
std::string CKxSystemManager::BuildListing() {
    SortByUtf16Units(sections);
    std::string text;
    for (const std::string& section : sections) {
        auto found = entries.find(section);
        if (found == entries.end() || found->second.empty()) continue;
        text += section;
        text += "\n";
        SortByUtf16Units(found->second);
        for (const std::string& entry : found->second) {
            text += "\t";
            text += entry;
            text += "\n";
        }
    }
    return text;
}

bool ExportRegistryKey(std::string& text, const char* keyPath, port::HKEY root) {
    CKxSystemManager manager(root);
    if (!manager.Enumerate(keyPath, CRegistry::kEnumValues | CRegistry::kEnumKeys)) return false;
    text = manager.BuildListing();
    return true;
}

bool LogIERegistry() {
    std::string text;
    ExportRegistryKey(text, kBrowserKey, port::HKEY_CURRENT_USER);
    LOG_WRITE(text);
    // A failed export leaves text as it was, so without this the current user's listing would be
    // logged a second time as the machine's.
    text.clear();
    const bool result = ExportRegistryKey(text, kBrowserKey, port::HKEY_LOCAL_MACHINE);
    LOG_WRITE(text);
    return result;
}
