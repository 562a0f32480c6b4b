/*
 * Answers the plug-in's calls by converting between its fixed UTF-16 buffers and the host's UTF-8
 * strings and passing the work on to the console, the progress display or the credential source.
 * The plug-in reaches the interfaces through QueryInterface, which counts a reference for each
 * pointer it gives out. Text that does not fit a buffer is refused, not cut. Both login methods
 * follow one path: build a LoginRequest, call Acquire, copy the answer back and wipe the local
 * password. settings_ is only read after construction.
 */
#include "HostObject.h"

#include <cstring>

#include "HostText.h"

namespace host {

HostObject::HostObject(HostSettings settings, Console& console, TerminalProgress& progress,
                       CredentialSource& credentials)
    : settings_(std::move(settings)), console_(console), progress_(progress), credentials_(credentials) {}

HRESULT HostObject::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Each interface is a separate base with its own address, so the cast must name the right one
    // before the pointer becomes void. IUnknown gives the same base as Identity(), because COM
    // compares objects by that pointer.
    if (iid == IID_IUnknown || iid == IID_IKxHostInfo)
        *object = static_cast<IKxHostInfo*>(this);
    else if (iid == IID_IKxHostResources)
        *object = static_cast<IKxHostResources*>(this);
    else if (iid == IID_IKxHostLogSink)
        *object = static_cast<IKxHostLogSink*>(this);
    else if (iid == IID_IKxHostProgress)
        *object = static_cast<IKxHostProgress*>(this);
    else if (iid == IID_IKxHostLoginDialog)
        *object = static_cast<IKxHostLoginDialog*>(this);
    else if (iid == IID_IKxHostLoginPrompt)
        *object = static_cast<IKxHostLoginPrompt*>(this);
    else
        return E_NOINTERFACE;
    // The caller receives a counted reference and has to release it.
    AddRef();
    return S_OK;
}

ULONG HostObject::AddRef() { return ++references_; }

// The program owns the object; the count never deletes it.
ULONG HostObject::Release() { return --references_; }

// capacity counts bytes, and the text needs one unit more for the terminator. With 8 bytes there
// are 4 units: "en" needs 3 and fits, "de-AT" needs 6 and is refused. Clearing the whole buffer
// first supplies the terminator. A refused text leaves the buffer untouched.
bool HostObject::FillBuffer(HostValueBuffer* buffer, const std::string& text) {
    if (!buffer || !buffer->data || buffer->capacity < sizeof(char16_t)) return false;
    const std::size_t units = buffer->capacity / sizeof(char16_t);
    const std::u16string wide = ToUtf16(text);
    if (wide.size() + 1 > units) return false;
    std::memset(buffer->data, 0, buffer->capacity);
    std::memcpy(buffer->data, wide.data(), wide.size() * sizeof(char16_t));
    return true;
}

// count works both ways: it brings the number of buffers offered and returns the number filled. It
// is set to 0 before anything else can fail, so an error never reports filled buffers. No
// configured language is a success with 0 values.
HRESULT HostObject::GetValues(std::int32_t kind, HostValueBuffer** buffers, std::uint32_t* count) {
    if (!count) return E_POINTER;
    const std::uint32_t offered = *count;
    *count = 0;
    if (offered > 0 && !buffers) return E_POINTER;
    switch (kind) {
    case KX_HOSTINFO_LANGUAGE:
        if (settings_.languageCode.empty() || offered == 0) return S_OK;
        if (!FillBuffer(buffers[0], settings_.languageCode)) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    case KX_HOSTINFO_CONFIG_FILES:
        // *count is also the index of the next free buffer. It advances only after a path was
        // written, so a path left out leaves no gap, and the order of the others is kept.
        for (const std::string& path : settings_.configFiles) {
            if (*count == offered) {
                console_.WriteLine("calyra-upload: the plug-in takes at most " + std::to_string(offered) +
                                   " configuration files; " + path + " and later ones are left out");
                break;
            }
            // A cut path would name another file: leave it out instead.
            if (FillBuffer(buffers[*count], path))
                ++*count;
            else
                console_.WriteLine("calyra-upload: the configuration file path " + path +
                                   " is too long for the plug-in and is left out");
        }
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

// capacity counts UTF-16 units here, not bytes as in FillBuffer. The buffer starts out as an empty
// string, and stays so when no library is set or its name is too long.
HRESULT HostObject::NUF_GetResourceFileName(char16_t* buffer, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return E_POINTER;
    buffer[0] = 0;
    if (settings_.resourceLibrary.empty()) return S_OK;
    const std::u16string wide = ToUtf16(settings_.resourceLibrary);
    if (wide.size() + 1 > capacity) {
        console_.WriteLine("calyra-upload: the language library name " + settings_.resourceLibrary +
                           " is too long for the plug-in");
        return E_INVALIDARG;
    }
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    buffer[wide.size()] = 0;
    return S_OK;
}

HRESULT HostObject::GetLogLevel(std::int32_t* code) {
    if (!code) return E_POINTER;
    *code = settings_.logMode;
    return S_OK;
}

// Only the silent mode is filtered here, since a line arrives without a level of its own; the
// plug-in can ask for the mode through GetLogLevel. The method may run on any thread, and Console
// does the locking.
HRESULT HostObject::WriteLogLine(const char16_t* line) {
    if (!line) return E_POINTER;
    if (settings_.logMode == KX_HOSTLOG_NONE) return S_OK;
    console_.WriteLine(FromWide(line));
    return S_OK;
}

HRESULT HostObject::BeginProgress(std::int32_t range) { return progress_.Begin(range); }
HRESULT HostObject::SetProgress(std::int32_t percent) { return progress_.Set(percent); }
HRESULT HostObject::EndProgress() { return progress_.End(); }

HRESULT HostObject::SetProgressText(const char16_t* text) {
    return progress_.SetText(FromWide(text));
}

// credentials is read and written: its user name becomes the suggestion, and the answer goes back
// into the same fields. A cancelled login returns E_ABORT and leaves them unchanged.
HRESULT HostObject::ShowLoginDialog(LoginDialogCredentials* credentials, std::int32_t,
                                    const LoginTexts* texts) {
    if (!credentials) return E_POINTER;
    LoginRequest request;
    if (texts) {
        request.service = FromField(texts->displayName);
        request.signupUrl = FromField(texts->signupUrl);
        request.forgotPasswordUrl = FromField(texts->forgotPasswordUrl);
        request.note = FromField(texts->loginNote);
    }
    request.userName = FromField(credentials->userName);
    std::string userName;
    std::string password;
    if (!credentials_.Acquire(request, userName, password)) return E_ABORT;
    // A cut password would be another password: refuse it instead.
    const bool fits = CopyToField(userName, credentials->userName) && CopyToField(password, credentials->password);
    // Wiped before the result is looked at, so both outcomes clear the local copy.
    WipeString(password);
    if (!fits) {
        WipeField(credentials->password, kLoginTextUnits);
        console_.WriteLine("calyra-upload: the user name or password is too long for the login");
        return E_INVALIDARG;
    }
    return S_OK;
}

// Works like ShowLoginDialog, but result is only written: no user name is suggested and no note is
// shown, so those fields of the request stay empty.
HRESULT HostObject::ShowLoginPrompt(const LoginPromptTexts* texts, LoginPromptResult* result) {
    if (!result) return E_POINTER;
    LoginRequest request;
    if (texts) {
        request.service = FromField(texts->displayName);
        request.signupUrl = FromField(texts->signupUrl);
        request.forgotPasswordUrl = FromField(texts->forgotPasswordUrl);
    }
    std::string userName;
    std::string password;
    if (!credentials_.Acquire(request, userName, password)) return E_ABORT;
    // The password is copied only if the user name fitted. When either fails, the password field
    // is wiped below, so no part of a password stays with an error result.
    const bool fits = CopyToField(userName, result->userName) && CopyToField(password, result->password);
    WipeString(password);
    if (!fits) {
        WipeField(result->password, kPromptCredentialUnits);
        console_.WriteLine("calyra-upload: the user name or password is too long for the login");
        return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace host
