/*
 * Finds the plug-in's shared object, loads it and looks up its entry function. DefaultPluginPath
 * works from a binary path such as the one OwnBinaryPath returns. Open checks the file, loads it
 * and resolves the symbol in that order; a failure at any step sets error and returns null, so an
 * existing object holds an open handle for its destructor to close.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

std::string OwnBinaryPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string DefaultPluginPath(const std::string& hostBinary) {
    const fs::path folder = fs::path(hostBinary).parent_path();
    const fs::path candidates[] = {
        folder / kPluginFileName,
        (folder / ".." / "lib" / "calyranuf" / kPluginFileName).lexically_normal(),
    };
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    // Still a usable path for Open, whose error message then names it.
    return candidates[0].string();
}

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
    std::error_code fsError;
    // An absolute path, so that dlopen never searches the library path for a
    // bare name.
    const fs::path absolute = fs::absolute(path, fsError);
    if (fsError || !fs::exists(absolute, fsError)) {
        error = "the plug-in " + path + " does not exist (give its path with --plugin)";
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols out of the lookups of libraries loaded afterwards.
    void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once into a variable, because dlerror clears its message and a second call would
        // give null.
        const char* reason = ::dlerror();
        error = "cannot load the plug-in " + absolute.string() + ": " + (reason ? reason : "unknown error");
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, kCreateCommunitySymbol);
    if (!symbol) {
        error = "the plug-in " + absolute.string() + " does not export " + kCreateCommunitySymbol;
        ::dlclose(handle);
        return nullptr;
    }
    auto* entry = reinterpret_cast<CreateCommunityFunction*>(symbol);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, entry, absolute.string()));
}

PluginLibrary::~PluginLibrary() { ::dlclose(handle_); }

}  // namespace host
