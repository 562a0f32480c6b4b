/*
 * Turns a box request into an answer. AppMessageBox goes through the installed hook or straight to
 * DefaultAppMessageBox, which adds the application name and calls MessageBox; that fills a request
 * and hands it to the current backend. The lookup functions decode type bits and answers into
 * buttons, a default and names. The backend pointer, hook and name are plain globals without a
 * lock, so calls that touch them must not overlap across threads.
 */
#include "port/ui/MessageBox.h"

#include <errno.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "port/ui/ConsoleMessageBoxBackend.h"

namespace port {
namespace {

MessageBoxBackend* g_current = nullptr;
MessageBoxHook g_hook;
// Tells a name set to "" apart from no name: after SetApplicationName("") ApplicationName returns
// "", and MessageBox then uses "Error" as the caption.
bool g_haveName = false;
std::string g_applicationName;

}  // namespace

std::vector<int> MessageBoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        // MB_OK lands here along with unknown types, so the list is never empty and
        // MessageBoxDefaultAnswer can rely on front().
        default:
            return {IDOK};
    }
}

int MessageBoxDefaultAnswer(UINT type) {
    const auto buttons = MessageBoxButtons(type);
    // MB_DEFBUTTON2 is 0x100 and gives index 1, which is IDNO for MB_YESNO. MB_DEFBUTTON3 gives
    // index 2, past the end of that two-button list, so the answer is IDYES.
    const std::size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

const char* MessageBoxAnswerName(int answer) {
    switch (answer) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        case IDCLOSE:
            return "Close";
        default:
            return "";
    }
}

const char* MessageBoxIconName(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return "Error";
        case MB_ICONQUESTION:
            return "Question";
        case MB_ICONEXCLAMATION:
            return "Warning";
        case MB_ICONASTERISK:
            return "Information";
        default:
            return "";
    }
}

MessageBoxBackend& MessageBoxBackend::Default() {
    // Only the console backend exists so far; a desktop backend will be
    // chosen here when a display is available.
    static std::unique_ptr<MessageBoxBackend> backend = NewConsoleMessageBoxBackend();
    return *backend;
}

MessageBoxBackend& MessageBoxBackend::Current() {
    return g_current != nullptr ? *g_current : Default();
}

// The backend is borrowed and must outlive this object. Nested scopes must end in reverse order,
// because each destructor puts back the pointer its constructor found.
ScopedMessageBoxBackend::ScopedMessageBoxBackend(MessageBoxBackend& backend)
    : previous_(g_current) {
    g_current = &backend;
}

ScopedMessageBoxBackend::~ScopedMessageBoxBackend() { g_current = previous_; }

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption.empty() ? "Error" : caption;
    request.type = type;
    return MessageBoxBackend::Current().Show(request);
}

std::string ApplicationName() {
    if (!g_haveName) return program_invocation_short_name;
    return g_applicationName;
}

void SetApplicationName(const std::string& name) {
    g_applicationName = name;
    g_haveName = true;
}

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = std::move(hook); }

int AppMessageBox(const std::string& prompt, UINT type, UINT helpId) {
    if (g_hook) {
        // A copy, so that a hook that replaces itself keeps running safely.
        const MessageBoxHook hook = g_hook;
        // A hook can end in DefaultAppMessageBox, which does not consult the hook; calling
        // AppMessageBox from it would enter the installed hook again.
        return hook(prompt, type, helpId);
    }
    return DefaultAppMessageBox(prompt, type, helpId);
}

int DefaultAppMessageBox(const std::string& prompt, UINT type, UINT /*helpId*/) {
    return MessageBox(nullptr, prompt, ApplicationName(), type);
}

}  // namespace port
