/*
 * Implements the Module service on the Linux dynamic loader. Paths come from the loader's
 * link_map, reached from an address in this binary or from a library handle; an empty name there
 * means the program itself and leads to /proc/self/exe. Current() reads an atomic pointer that
 * ScopedModule swaps, and falls back to the Linux implementation when it is null. Only the pointer
 * is kept, so a replacement must outlive its scope.
 */
#include "port/module/Module.h"

#include "port/text/Text.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <vector>

namespace port {
namespace {

constexpr std::string_view kWindowsSuffix = ".dll";
constexpr std::string_view kLinuxSuffix = ".so";

std::atomic<Module*> g_current{nullptr};

// Any address inside this binary, for dladdr.
void AnchorInThisBinary() {}

// readlink neither ends the text with a zero nor reports that it was cut. A result that fills the
// buffer is therefore treated as possibly cut and read again at twice the size: 256, 512 and so on
// up to 65536, where a full buffer gives an empty string.
std::string ReadLink(const char* link) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(link, buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// A path that is already absolute is returned as it stands, symbolic links included. A relative
// one is resolved against the current directory, links followed, and comes back unchanged when
// realpath fails.
std::string Absolute(const char* path) {
    if (path == nullptr || *path == '\0') return {};
    if (*path == '/') return path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return path;
    return resolved;
}

class LinuxModule final : public Module {
public:
    std::string ExecutablePath() override { return ReadLink("/proc/self/exe"); }

    std::string OwnPath() override {
        Dl_info info{};
        link_map* map = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&AnchorInThisBinary), &info,
                    reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
            map == nullptr) {
            return {};
        }
        // The program itself has an empty name in the loader's list.
        if (map->l_name == nullptr || map->l_name[0] == '\0') return ExecutablePath();
        return Absolute(map->l_name);
    }

    ModuleHandle OwnHandle() override {
        // The lookup runs once, on the first call, and its result is kept for the life of the
        // process, even when it is null. The language makes this initialization thread-safe.
        static ModuleHandle handle = FindOwnHandle();
        return handle;
    }

    std::string ModulePath(ModuleHandle module) override {
        if (module == nullptr) return {};
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
        if (map->l_name == nullptr || map->l_name[0] == '\0') return ExecutablePath();
        return Absolute(map->l_name);
    }

    ModuleHandle LoadLibrary(const std::string& name, std::string* error) override {
        // dlopen("") would answer the program itself.
        if (name.empty()) {
            if (error) *error = "empty library name";
            return nullptr;
        }
        std::string mapped = MapLibraryName(name);
        // RTLD_NOW resolves undefined functions during the load, so a missing one fails here with
        // a reason rather than at its first call. RTLD_LOCAL keeps the library's symbols from
        // being used to resolve libraries loaded later.
        void* handle = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr && error) {
            // dlerror clears its message when read, so it is called once and the pointer kept.
            const char* reason = dlerror();
            *error = reason ? reason : "cannot load " + mapped;
        }
        return static_cast<ModuleHandle>(handle);
    }

    bool FreeLibrary(ModuleHandle module) override {
        return module != nullptr && dlclose(module) == 0;
    }

    void* GetProcAddress(ModuleHandle module, const char* symbol) override {
        // A null handle would mean RTLD_DEFAULT, the whole process.
        if (module == nullptr || symbol == nullptr) return nullptr;
        return dlsym(module, symbol);
    }

private:
    ModuleHandle FindOwnHandle() {
        Dl_info info{};
        link_map* map = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&AnchorInThisBinary), &info,
                    reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
            map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
            // Reached for the program itself and also when the lookup fails. dlopen(nullptr) gives
            // the main program's handle, for which ModulePath finds an empty name and answers
            // ExecutablePath().
            return static_cast<ModuleHandle>(dlopen(nullptr, RTLD_LAZY));
        }
        // RTLD_NOLOAD only finds what is loaded; this binary stays loaded while
        // its code runs, so the extra reference can be dropped again at once.
        void* handle = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return static_cast<ModuleHandle>(handle);
    }
};

}  // namespace

std::string MapLibraryName(std::string_view name) {
    std::string result(name);
    // The length test comes first because the subtraction would wrap around for names shorter than
    // the suffix. For "a.DLL" the last four of five characters match, and replacing them from
    // position 1 gives "a.so".
    if (result.size() >= kWindowsSuffix.size() &&
        EqualsNoCase(std::string_view(result).substr(result.size() - kWindowsSuffix.size()),
                     kWindowsSuffix)) {
        result.replace(result.size() - kWindowsSuffix.size(), kWindowsSuffix.size(), kLinuxSuffix);
    }
    return result;
}

Module& Module::Default() {
    static Module* instance = new LinuxModule;  // never destroyed: used up to exit
    return *instance;
}

Module& Module::Current() {
    Module* current = g_current.load(std::memory_order_acquire);
    return current ? *current : Default();
}

// One exchange both installs the replacement and fetches the previous pointer, so no other change
// can slip in between. Release ordering here, paired with the acquire load in Current(), lets
// other threads see the replacement fully built.
ScopedModule::ScopedModule(Module& replacement)
    : previous_(g_current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedModule::~ScopedModule() { g_current.store(previous_, std::memory_order_release); }

}  // namespace port
