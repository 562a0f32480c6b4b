/*
 * Maps each special folder to a path built from environment variables and the home folder.
 * GetFolderPath picks a source for the requested folder, and most of them go through FromVariable,
 * which falls back on HomeDirectory. An empty string means no path could be found, and it passes
 * up unchanged to the caller. Nothing is cached, so each call reads the environment afresh.
 */
#include "port/shell/SpecialFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace port {
namespace {

bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

// Stops at one character so that the root folder survives: "/data//" becomes "/data", while "/"
// stays "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// $NAME when it holds an absolute path, else home + fallback.
std::string FromVariable(const char* name, const char* fallbackBelowHome) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value falls through to the home folder.
    if (IsAbsolute(value)) return StripTrailingSlashes(value);
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    return home + "/" + fallbackBelowHome;
}

std::string FirstConfigDir() {
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    if (value != nullptr) {
        std::string_view list(value);
        while (!list.empty()) {
            const auto colon = list.find(':');
            // Without a colon, find gives npos and substr takes the whole rest, so the last entry
            // needs no special case. For "rel::/opt/xdg/:/etc" the relative and the empty entry
            // are passed over and "/opt/xdg" is returned.
            const std::string_view entry = list.substr(0, colon);
            if (!entry.empty() && entry.front() == '/')
                return StripTrailingSlashes(std::string(entry));
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return "/etc/xdg";
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs (written by
// xdg-user-dirs); only the "$HOME/..." and absolute forms are valid there.
std::string DocumentsDir() {
    const std::string home = HomeDirectory();
    const std::string config = FromVariable("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
            if (line.compare(0, kKey.size(), kKey) != 0) continue;
            const auto end = line.rfind('"');
            // The key includes the opening quote, its 19th character. If the last quote on the
            // line is that one (index 18), the value is unterminated and the line is skipped.
            if (end == std::string::npos || end < kKey.size()) continue;
            std::string value = line.substr(kKey.size(), end - kKey.size());
            // substr(5) drops "$HOME" but keeps the slash, so "$HOME/Documents" becomes home +
            // "/Documents". A bare "$HOME/" ends up as the home folder itself once the slash is
            // stripped.
            if (value.compare(0, 6, "$HOME/") == 0 && !home.empty())
                return StripTrailingSlashes(home + value.substr(5));
            if (!value.empty() && value.front() == '/') return StripTrailingSlashes(value);
        }
    }
    return home;
}

// Creates every missing folder of an absolute path, parents first. Parts
// that exist already fail with EEXIST, which is what we want to ignore.
void CreateWithParents(const std::string& path) {
    // The search starts at index 1, past the leading slash. For "/a/b" the first round makes "/a";
    // the second finds no slash, so substr(0, npos) makes the full "/a/b" and the loop ends.
    std::size_t pos = 0;
    do {
        pos = path.find('/', pos + 1);
        (void)mkdir(path.substr(0, pos).c_str(), 0700);
    } while (pos != std::string::npos);
}

}  // namespace

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return StripTrailingSlashes(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings in entry point into buffer, so the result is copied out before buffer goes away.
    // A failed lookup, including a buffer that is too small, ends in the empty result.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && IsAbsolute(found->pw_dir))
        return StripTrailingSlashes(found->pw_dir);
    return {};
}

std::string GetFolderPath(SpecialFolder folder, bool create) {
    std::string path;
    switch (folder) {
        case SpecialFolder::kAppData:
            path = FromVariable("XDG_CONFIG_HOME", ".config");
            break;
        case SpecialFolder::kLocalAppData:
            path = FromVariable("XDG_DATA_HOME", ".local/share");
            break;
        case SpecialFolder::kCommonAppData:
            path = FirstConfigDir();
            break;
        case SpecialFolder::kInternetCache:
            path = FromVariable("XDG_CACHE_HOME", ".cache");
            if (!path.empty()) path += "/calyra";
            break;
        case SpecialFolder::kDocuments:
            path = DocumentsDir();
            break;
        case SpecialFolder::kTemp: {
            const char* tmp = std::getenv("TMPDIR");
            path = IsAbsolute(tmp) ? StripTrailingSlashes(tmp) : "/tmp";
            break;
        }
    }
    if (create && !path.empty()) CreateWithParents(path);
    return path;
}

}  // namespace port
