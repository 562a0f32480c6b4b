#include "nuf/KxLanguageLibrary.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>

#include "port/module/Module.h"
#include "port/text/Text.h"

namespace {

// File names in dir matching a shell pattern, sorted so the choice does not
// depend on the order the file system lists them in.
std::vector<std::string> MatchingFiles(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string KxWithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::vector<std::string> LanguageCodeCandidates(const std::string& code) {
    if (code.size() == 5) return {code, code.substr(0, 2), code.substr(3, 2)};
    if (code.size() == 1 && (code[0] == 'd' || code[0] == 'D')) return {"DE"};
    return {code};
}

std::string FindLanguageLibrary(const std::string& dir, const std::string& patternFormat,
                                const std::string& base, const std::string& code) {
    for (const std::string& candidate : LanguageCodeCandidates(code)) {
        const std::string pattern = port::MapLibraryName(
            base.empty() ? port::Format(patternFormat.c_str(), candidate.c_str())
                         : port::Format(patternFormat.c_str(), base.c_str(), candidate.c_str()));
        // Language codes are matched without regard to case, as file names
        // are on the system the libraries come from.
        for (const std::string& name : MatchingFiles(dir, "*")) {
            if (fnmatch(port::AsciiLower(pattern).c_str(), port::AsciiLower(name).c_str(), 0) == 0)
                return name;
        }
    }
    return {};
}

