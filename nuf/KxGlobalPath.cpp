/*
 * Takes paths apart, tests and creates folders, and builds the product's data folder. The text
 * helpers look only at the characters, while the folder helpers ask the system. The data folder
 * builder starts from a special folder, adds its levels and creates each one that is missing.
 */
#include "nuf/KxGlobalPath.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "nuf/KxGlobalString.h"
#include "nuf/KxVersion.h"

std::string HostExecutablePath() { return port::Module::Current().ExecutablePath(); }

std::string ModulePath(port::ModuleHandle module) {
    return port::Module::Current().ModulePath(module);
}

std::string PathFileName(std::string_view path, bool withExtension) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!withExtension) {
        const auto dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    }
    return std::string(name);
}

std::string PathDirectory(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(path.substr(0, slash + 1));
}

bool IsDriveRoot(std::string_view path) { return path == "/"; }

bool DirectoryExists(std::string_view path) {
    if (IsDriveRoot(path)) return true;
    if (path.empty()) return false;
    std::string p(path);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryRecursive(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error code is not evaluated, because the test that follows decides the result and also
    // accepts a folder that was there before.
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    return DirectoryExists(path);
}

std::string SpecialFolderPath(port::SpecialFolder folder) {
    std::string path = port::GetFolderPath(folder);
    // Reading the last character of an empty string is undefined, so this return has to come
    // first.
    if (path.empty()) return path;
    if (path.back() != '/') path += '/';
    return path;
}

std::string GetUserDataDirectory(std::string name, bool allUsers) {
    if (name.empty()) {
        name = GetProductName("");
        // Has to run before the removal below, whose pattern ends in an underscore: a product name
        // with a space at that place matches only after this step.
        ReplaceAll(name, " ", "_");
    }
    ReplaceAll(name, "CALYRA_", "");
    const std::string base = SpecialFolderPath(allUsers ? port::SpecialFolder::kCommonAppData
                                                        : port::SpecialFolder::kAppData);
    if (base.empty()) return {};
    const std::string root = base + "CALYRA/";
    if (!DirectoryExists(root)) CreateDirectoryRecursive(root);
    std::string path = root + name;
    // A name left empty by the removal gives the root itself, which already ends with "/".
    if (path.back() != '/') path += '/';
    if (!DirectoryExists(path)) CreateDirectoryRecursive(path);
    return path;
}
