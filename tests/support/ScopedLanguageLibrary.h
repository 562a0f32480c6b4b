// For tests that need message texts: loads one of the built language resource
// libraries (calyranuf-<code>.so in the bin folder) and makes it the current
// resource library; the previous one comes back and the library is freed when
// the object goes out of scope. The bin folder is $KX_BIN_DIR, else the build's.
// Header only, so it links with whatever test uses it.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "port/module/Module.h"
#include "port/module/Resources.h"

namespace kxtest {

inline std::string BinDir() {
    const char* fromEnvironment = std::getenv("KX_BIN_DIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return KX_BIN_DIR;
}

// The path of a built language library, e.g. LanguageLibraryPath("de").
inline std::string LanguageLibraryPath(const std::string& code) {
    return BinDir() + "/calyranuf-" + code + ".so";
}

class ScopedLanguageLibrary {
public:
    explicit ScopedLanguageLibrary(const std::string& code) {
        std::string error;
        handle_ = port::Module::Current().LoadLibrary(LanguageLibraryPath(code), &error);
        if (handle_ == nullptr) throw std::runtime_error("cannot load language library: " + error);
        previous_ = port::SetResourceLibrary(handle_);
    }
    ~ScopedLanguageLibrary() {
        port::SetResourceLibrary(previous_);
        port::Module::Current().FreeLibrary(handle_);
    }
    ScopedLanguageLibrary(const ScopedLanguageLibrary&) = delete;
    ScopedLanguageLibrary& operator=(const ScopedLanguageLibrary&) = delete;

    port::ModuleHandle Handle() const { return handle_; }

private:
    port::ModuleHandle handle_ = nullptr;
    port::ModuleHandle previous_ = nullptr;
};

}  // namespace kxtest
