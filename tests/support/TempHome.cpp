/*
 * Moves the process into a fresh folder tree by creating it under the system's temporary directory
 * and rewriting five environment variables; two helpers write and read whole files as raw bytes.
 * The constructor records the old values before setting new ones, and the destructor restores them
 * before deleting the tree. The environment belongs to the whole process, so objects that overlap
 * must be destroyed in reverse order.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kxtest {
namespace fs = std::filesystem;

TempHome::TempHome()
    : saved_{{"HOME", false, {}},
             {"XDG_CONFIG_HOME", false, {}},
             {"XDG_CONFIG_DIRS", false, {}},
             {"XDG_CACHE_HOME", false, {}},
             {"XDG_DATA_HOME", false, {}}} {
    std::string templ = (fs::temp_directory_path() / "kxtest-XXXXXX").string();
    // mkdtemp() fills in the six X characters in place, so templ holds the real folder name
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    for (auto& s : saved_) {
        const char* v = std::getenv(s.name);
        // Tells an unset variable from an empty one, so the destructor knows whether to unset it.
        s.had = v != nullptr;
        if (v) s.value = v;
    }
    fs::create_directories(root_ + "/home/.config");
    fs::create_directories(root_ + "/home/.cache");
    fs::create_directories(root_ + "/home/.local/share");
    fs::create_directories(root_ + "/etc/xdg");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ + "/etc/xdg").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/home/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
}

TempHome::~TempHome() {
    for (auto& s : saved_) {
        if (s.had)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

std::string WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kxtest
