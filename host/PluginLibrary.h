// The plug-in library as the host loads it: dlopen with the path the user
// gave or the default next to the host, and the CreateCommunity entry. The
// library stays loaded while the object lives; every object obtained from
// it must be released before.
#pragma once

#include <memory>
#include <string>

#include "calyranuf/Community.h"

namespace host {

// The file name of the plug-in library.
inline constexpr char kPluginFileName[] = "calyranuf_u.so";

// Where the plug-in is looked for when --plugin is not given: next to the
// host's own binary (a build tree), then ../lib/calyranuf/ (an installation).
// The first that exists; the first candidate when none does.
std::string DefaultPluginPath(const std::string& hostBinary);
// The running program's own path (/proc/self/exe).
std::string OwnBinaryPath();

class PluginLibrary {
public:
    // Null with error set when the file is missing, cannot be loaded, or
    // does not export CreateCommunity.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    CreateCommunityFunction* Entry() const { return entry_; }
    const std::string& Path() const { return path_; }

private:
    PluginLibrary(void* handle, CreateCommunityFunction* entry, std::string path)
        : handle_(handle), entry_(entry), path_(std::move(path)) {}

    void* handle_;
    CreateCommunityFunction* entry_;
    std::string path_;
};

}  // namespace host
