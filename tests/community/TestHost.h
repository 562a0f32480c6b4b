// A host object for tests, written against the host contract only: it
// answers the information, resource, progress and log sink services when
// told to, and records what the plug-in asked of it.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "calyranuf/CalyraNuf.h"

namespace kxtest {

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only; U8 narrows in the same
// way.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// A null pointer gives an empty string.
inline std::string U8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s);
    return out;
}

class TestHost : public IKxHostInfo, public IKxHostResources, public IKxHostProgress, public IKxHostLogSink {
public:
    // The object has several interface bases, so the path to IUnknown is named explicitly. It is
    // the same one QueryInterface uses, which keeps the object's identity pointer unique.
    IUnknown* Unknown() { return static_cast<IKxHostInfo*>(this); }

    // Each answer is cast to the interface asked for, since every base has its own address within
    // the object. A service that is switched off looks like one the host lacks: null,
    // E_NOINTERFACE and no reference added.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        if (iid == IID_IUnknown) *object = static_cast<IKxHostInfo*>(this);
        if (iid == IID_IKxHostInfo && answerInfo) *object = static_cast<IKxHostInfo*>(this);
        if (iid == IID_IKxHostResources && answerResources) *object = static_cast<IKxHostResources*>(this);
        if (iid == IID_IKxHostProgress && answerProgress) *object = static_cast<IKxHostProgress*>(this);
        if (iid == IID_IKxHostLogSink && answerLog) *object = static_cast<IKxHostLogSink*>(this);
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes; the test owns the host and can compare the count with its initial 1 to find
    // unbalanced references.
    ULONG Release() override { return --refs; }

    // The count goes in as the number of buffers offered and comes out as the number filled. An
    // unknown kind is refused with the count untouched.
    HRESULT GetValues(std::int32_t kind, HostValueBuffer** buffers, std::uint32_t* count) override {
        const std::vector<std::string>& values = kind == KX_HOSTINFO_CONFIG_FILES ? configFiles
                                                 : kind == KX_HOSTINFO_LANGUAGE   ? language
                                                                                  : none_;
        if (kind != KX_HOSTINFO_CONFIG_FILES && kind != KX_HOSTINFO_LANGUAGE) return E_INVALIDARG;
        std::uint32_t n = 0;
        // Values beyond the offered buffers are left out without an error.
        for (; n < *count && n < values.size(); ++n) {
            const std::u16string text = U16(values[n]);
            // The capacity is in bytes here: "de" with its terminator takes 6.
            std::memcpy(buffers[n]->data, text.c_str(),
                        std::min<std::size_t>((text.size() + 1) * 2, buffers[n]->capacity));
        }
        *count = n;
        return S_OK;
    }
    HRESULT NUF_GetResourceFileName(char16_t* buffer, std::uint32_t capacity) override {
        const std::u16string text = U16(resourceName);
        // Here the capacity counts UTF-16 units. The loop runs one step past the text to write the
        // terminator, so an empty name yields just that.
        for (std::uint32_t i = 0; i < capacity && i <= text.size(); ++i) buffer[i] = i < text.size() ? text[i] : 0;
        return S_OK;
    }
    HRESULT BeginProgress(std::int32_t) override { return S_OK; }
    HRESULT SetProgress(std::int32_t percent) override {
        percents.push_back(percent);
        // Lets a test play a host that refuses or cancels, after the percentage has been recorded.
        return progressResult;
    }
    HRESULT EndProgress() override { return S_OK; }
    HRESULT SetProgressText(const char16_t* text) override {
        texts.push_back(U8(text));
        return S_OK;
    }
    HRESULT GetLogLevel(std::int32_t* code) override {
        *code = logLevel;
        return S_OK;
    }
    HRESULT WriteLogLine(const char16_t* line) override {
        logLines.push_back(U8(line));
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    bool answerInfo = true, answerResources = false, answerProgress = false, answerLog = false;
    std::vector<std::string> configFiles, language;
    std::string resourceName;
    std::int32_t logLevel = 3;
    HRESULT progressResult = S_OK;
    std::vector<std::int32_t> percents;
    std::vector<std::string> texts, logLines;

private:
    // Gives the reference in GetValues something to bind to for unknown kinds.
    std::vector<std::string> none_;
};

}  // namespace kxtest
