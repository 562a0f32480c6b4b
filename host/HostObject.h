// The host object calyra-upload hands to the plug-in: one object that answers
// every host interface. Configuration files and the language come from the
// command line, log lines go to standard error at the chosen verbosity,
// progress to the terminal's status line, logins to the credential source.
// It lives on the stack of the program for the whole run; its reference
// count only tells whether the plug-in released every reference it took.
// All calls come on the program's thread, except log lines (any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Console.h"
#include "CredentialSource.h"
#include "TerminalProgress.h"
#include "calyranuf/CalyraNuf.h"

namespace host {

struct HostSettings {
    // Absolute paths; the last one is searched first by the plug-in.
    std::vector<std::string> configFiles;
    // "de-AT", "en"; empty: the host names no language.
    std::string languageCode;
    // A language library file name in the plug-in's folder; empty: the
    // plug-in chooses by language.
    std::string resourceLibrary;
    // KX_HOSTLOG_NONE ... KX_HOSTLOG_EVERYTHING.
    std::int32_t logMode = KX_HOSTLOG_ERRORS;
};

class HostObject final : public IKxHostInfo,
                         public IKxHostResources,
                         public IKxHostLogSink,
                         public IKxHostProgress,
                         public IKxHostLoginDialog,
                         public IKxHostLoginPrompt,
                         public IKxUserDataCB {
public:
    HostObject(HostSettings settings, Console& console, TerminalProgress& progress,
               CredentialSource& credentials);
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    ~HostObject() = default;

    // The object's IUnknown identity, as passed to CreateCommunity.
    IUnknown* Identity() { return static_cast<IKxHostInfo*>(this); }
    // 1 when nobody but the program holds the object.
    ULONG References() const { return references_.load(); }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IKxHostInfo
    HRESULT GetValues(std::int32_t kind, HostValueBuffer** buffers, std::uint32_t* count) override;
    // IKxHostResources
    HRESULT NUF_GetResourceFileName(char16_t* buffer, std::uint32_t capacity) override;
    // IKxHostLogSink
    HRESULT GetLogLevel(std::int32_t* code) override;
    HRESULT WriteLogLine(const char16_t* line) override;
    // IKxHostProgress
    HRESULT BeginProgress(std::int32_t range) override;
    HRESULT SetProgress(std::int32_t percent) override;
    HRESULT EndProgress() override;
    HRESULT SetProgressText(const char16_t* text) override;
    // IKxHostLoginDialog
    HRESULT ShowLoginDialog(LoginDialogCredentials* credentials, std::int32_t reserved,
                            const LoginTexts* texts) override;
    // IKxHostLoginPrompt
    HRESULT ShowLoginPrompt(const LoginPromptTexts* texts, LoginPromptResult* result) override;

private:
    // Writes text into a value buffer as UTF-16; false when it does not fit.
    static bool FillBuffer(HostValueBuffer* buffer, const std::string& text);

    HostSettings settings_;
    Console& console_;
    TerminalProgress& progress_;
    CredentialSource& credentials_;
    std::atomic<ULONG> references_{1};
};

}  // namespace host
