// Shared by the zip tests: the built KxZip_u.so, a recording callback, files
// and commands.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kxzip/KxZip.h"
#include "support/TempHome.h"

namespace ziptest {

namespace fs = std::filesystem;

inline std::string LibraryPath() { return std::string(KX_BIN_DIR) + "/KxZip_u.so"; }

// The library loaded for one test.
class Library {
public:
    Library() {
        handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (handle_) create_ = reinterpret_cast<CreateZipInstanceFunction>(dlsym(handle_, kCreateZipInstanceName));
        EXPECT_NE(create_, nullptr);
    }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    port::ComPtr<IKxZip> Create() { return port::ComPtr<IKxZip>::Attach(create_ ? create_() : nullptr); }
    void* Handle() const { return handle_; }

private:
    void* handle_ = nullptr;
    CreateZipInstanceFunction create_ = nullptr;
};

// Records what the archiver reports; cancels after `cancelAfter` progress
// reports when that is not negative.
class Recorder final : public IKxZipCallback {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IKxZipCallback) {
            *object = static_cast<IKxZipCallback*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT SetMode(int mode) override {
        modes.push_back(mode);
        return S_OK;
    }
    HRESULT OnProgress(int value, double done, double total) override {
        percents.push_back(value);
        lastDone = done;
        lastTotal = total;
        if (cancelAfter >= 0 && static_cast<int>(percents.size()) > cancelAfter) return E_ABORT;
        return S_OK;
    }
    HRESULT ResetMode() override {
        modes.push_back(0);
        return S_OK;
    }
    HRESULT OnFileName(const char* name, const char* alternative) override {
        names.emplace_back(name, alternative);
        return S_OK;
    }

    ULONG refs = 1;
    int cancelAfter = -1;
    std::vector<int> modes;
    std::vector<int> percents;
    double lastDone = 0;
    double lastTotal = 0;
    std::vector<std::pair<std::string, std::string>> names;
};

// Runs a command line of the test's own making through the shell (paths in
// it quoted with Quote); returns the exit status, and the output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace ziptest
