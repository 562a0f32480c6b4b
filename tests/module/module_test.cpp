/*
 * Tests port::Module, which loads shared objects under their DLL names, against the real dynamic
 * loader. A language library is opened, asked for its path and a symbol, and freed again, while
 * bad names and null handles must fail with a defined answer. Module::Current() gives the module
 * in use; a ScopedModule replaces it for the length of a block, and the last test checks that the
 * default comes back.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "port/module/Module.h"
#include "port/module/ResourceTable.h"
#include "support/ScopedLanguageLibrary.h"

namespace {

// Resolves links and relative parts so that two spellings of one file compare equal. A path that
// cannot be resolved gives an empty string.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

TEST(Module, DllNamesMapToSharedObjects) {
    // Only a final ".dll", in upper or lower case, is replaced. "xdll" and "dll" lack the dot, and
    // "name.dll.bak" has it in the middle, so they stay as they are.
    struct Row {
        const char* name;
        const char* expected;
    } rows[] = {
        {"KxZip_u.dll", "KxZip_u.so"},
        {"ICMP.DLL", "ICMP.so"},
        {"/opt/x/calyranuf-de.Dll", "/opt/x/calyranuf-de.so"},
        {"*-de.dll", "*-de.so"},
        {".dll", ".so"},
        {"libcurl.so.4", "libcurl.so.4"},
        {"name.dll.bak", "name.dll.bak"},
        {"xdll", "xdll"},
        {"dll", "dll"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(port::MapLibraryName(row.name), row.expected);
    }
}

TEST(Module, LoadsALibraryByItsDllNameAndKnowsItsPath) {
    port::Module& module = port::Module::Current();
    const std::string soPath = kxtest::LanguageLibraryPath("en");
    // Cuts the three characters of ".so" and adds ".DLL", so loading can succeed only if the name
    // is mapped back.
    const std::string dllPath = soPath.substr(0, soPath.size() - 3) + ".DLL";
    std::string error;
    port::ModuleHandle handle = module.LoadLibrary(dllPath, &error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(Canonical(module.ModulePath(handle)), Canonical(soPath));
    EXPECT_NE(module.GetProcAddress(handle, KX_RESOURCE_TABLE_SYMBOL), nullptr);
    EXPECT_EQ(module.GetProcAddress(handle, "NoSuchSymbol"), nullptr);
    EXPECT_TRUE(module.FreeLibrary(handle));
}

TEST(Module, FailuresGiveNullAndAReason) {
    port::Module& module = port::Module::Current();
    std::string error;
    EXPECT_EQ(module.LoadLibrary(kxtest::BinDir() + "/no-such-library.dll", &error), nullptr);
    // The reason names the ".so" file, which shows that the name was mapped before the load was
    // tried.
    EXPECT_NE(error.find("no-such-library.so"), std::string::npos) << error;
    // An empty name must not answer the program itself, as dlopen("") would.
    error.clear();
    EXPECT_EQ(module.LoadLibrary("", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // A null handle must not search the whole process, as dlsym(NULL) would.
    EXPECT_EQ(module.GetProcAddress(nullptr, "malloc"), nullptr);
    EXPECT_FALSE(module.FreeLibrary(nullptr));
    EXPECT_EQ(module.ModulePath(nullptr), "");
}

TEST(Module, PathsOfTheProgramAndOfThisCode) {
    port::Module& module = port::Module::Current();
    const std::string exe = module.ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // /proc/self/exe is the kernel's own link to the running program, so it checks the path
    // independently.
    EXPECT_EQ(Canonical(exe), Canonical("/proc/self/exe"));
    // The module's code is linked into this test program, so "this library"
    // is the executable; the loader lists it without a name.
    EXPECT_EQ(module.OwnPath(), exe);
    ASSERT_NE(module.OwnHandle(), nullptr);
    EXPECT_EQ(module.ModulePath(module.OwnHandle()), exe);
}

TEST(Module, ScopedOverrideReplacesAndRestores) {
    struct FixedExe : port::ModuleWrapper {
        std::string ExecutablePath() override { return "/opt/host/editor"; }
    } fake;
    const std::string real = port::Module::Default().ExecutablePath();
    {
        port::ScopedModule scope(fake);
        EXPECT_EQ(port::Module::Current().ExecutablePath(), "/opt/host/editor");
        // Everything else still reaches the real loader.
        EXPECT_EQ(port::Module::Current().OwnPath(), port::Module::Default().OwnPath());
    }
    EXPECT_EQ(port::Module::Current().ExecutablePath(), real);
    // Compares addresses: the default object itself must be back, not just one that answers the
    // same path.
    EXPECT_EQ(&port::Module::Current(), &port::Module::Default());
}

}  // namespace
