// Loaded libraries and the paths of the running program: the executable, this
// library itself and any library loaded with LoadLibrary.
//
// Module is a platform service: Module::Current() is what the system uses; it
// is the Linux implementation (Module::Default(), on dlopen/dladdr and
// /proc/self/exe) unless a test has installed another one with ScopedModule.
// ModuleWrapper forwards every call, so a test double overrides only what it
// needs. All functions may be called from any thread.
//
// Library names: a name ending in ".dll" (any case) names the ".so" of the same
// base name; MapLibraryName is the one place where that happens.
#pragma once

#include <string>
#include <string_view>

namespace port {

// An opaque handle to a loaded library (what dlopen returned). Null means "no
// library".
using ModuleHandle = struct ModuleOpaque*;

// "KxZip_u.dll" -> "KxZip_u.so", "x/ICMP.DLL" -> "x/ICMP.so"; every other name
// (also a pattern such as "*-de.dll") keeps its form except for that ending.
std::string MapLibraryName(std::string_view name);

class Module {
public:
    virtual ~Module() = default;

    // The full path of the process's executable; empty when it cannot be read.
    virtual std::string ExecutablePath() = 0;
    // The full path of the binary that holds this code: the plug-in library,
    // or the executable when the code is linked into a program.
    virtual std::string OwnPath() = 0;
    // A handle to the binary that holds this code (not counted: never free it).
    virtual ModuleHandle OwnHandle() = 0;
    // The full path of a loaded library (a handle from LoadLibrary or
    // OwnHandle; the program's own handle gives ExecutablePath); empty for null.
    virtual std::string ModulePath(ModuleHandle module) = 0;

    // Loads a library (name mapped with MapLibraryName; a name with a "/" is a
    // path, others are searched as the system loader does). Returns null on
    // failure and, when error is given, the loader's reason in it. Every
    // successful call must be paired with one FreeLibrary.
    virtual ModuleHandle LoadLibrary(const std::string& name, std::string* error = nullptr) = 0;
    // Drops one reference; false for a null handle or a loader failure.
    virtual bool FreeLibrary(ModuleHandle module) = 0;
    // The address of an exported symbol, or null.
    virtual void* GetProcAddress(ModuleHandle module, const char* symbol) = 0;

    // The Linux implementation, valid for the life of the process.
    static Module& Default();
    // The implementation in use: the one a ScopedModule installed, else Default().
    static Module& Current();
};

// Forwards every call to a target (Default() unless told otherwise); tests
// derive from it and override single functions.
class ModuleWrapper : public Module {
public:
    explicit ModuleWrapper(Module& target = Module::Default()) : target_(target) {}

    std::string ExecutablePath() override { return target_.ExecutablePath(); }
    std::string OwnPath() override { return target_.OwnPath(); }
    ModuleHandle OwnHandle() override { return target_.OwnHandle(); }
    std::string ModulePath(ModuleHandle module) override { return target_.ModulePath(module); }
    ModuleHandle LoadLibrary(const std::string& name, std::string* error = nullptr) override {
        return target_.LoadLibrary(name, error);
    }
    bool FreeLibrary(ModuleHandle module) override { return target_.FreeLibrary(module); }
    void* GetProcAddress(ModuleHandle module, const char* symbol) override {
        return target_.GetProcAddress(module, symbol);
    }

private:
    Module& target_;
};

// Installs an implementation as Module::Current() for its lifetime and puts
// back the previous one when it goes out of scope. Meant for tests; scopes
// nest but must end in reverse order.
class ScopedModule {
public:
    explicit ScopedModule(Module& replacement);
    ~ScopedModule();
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;

private:
    Module* previous_;
};

}  // namespace port
