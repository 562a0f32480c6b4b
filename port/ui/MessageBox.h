// Message boxes: the types, buttons, icons and answers the system uses, and
// the way a box is shown. A box goes to the backend in use, which is chosen
// at run time: the console backend by default; a test installs a
// ScriptedMessageBoxBackend with ScopedMessageBoxBackend. A desktop backend
// will be one more MessageBoxBackend that Default() picks when a display is
// there; nothing else changes for the callers.
//
// Two entries:
//  - MessageBox(owner, text, caption, type): one box, shown as asked.
//  - AppMessageBox(prompt, type, helpId): the application's box. It passes
//    the installed message-box hook (the application object adjusts the
//    caption there) and ends in DefaultAppMessageBox, which shows the prompt
//    with ApplicationName() as caption.
// Boxes are modal and shown from the UI thread; nested boxes (a box raised
// while another one is being prepared) work.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "port/ui/WindowTypes.h"

// Buttons (type & MB_TYPEMASK).
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons (type & MB_ICONMASK).
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
// Default button (type & MB_DEFMASK).
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
// Modality and placement; accepted and passed on, no backend needs them yet.
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;

namespace port {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string caption;
    std::string text;
    UINT type = MB_OK;
};

// The answers of the box's buttons, left to right ({IDOK, IDCANCEL} for
// MB_OKCANCEL); an unknown button type counts as MB_OK.
std::vector<int> MessageBoxButtons(UINT type);
// The answer of the default button (MB_DEFBUTTONn; the first button when the
// type has fewer buttons).
int MessageBoxDefaultAnswer(UINT type);
// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No", "Close"; "" otherwise.
const char* MessageBoxAnswerName(int answer);
// "Error", "Question", "Warning", "Information"; "" without an icon.
const char* MessageBoxIconName(UINT type);

class MessageBoxBackend {
public:
    virtual ~MessageBoxBackend() = default;
    // Shows the box and returns the answer (one of the box's buttons).
    virtual int Show(const MessageBoxRequest& request) = 0;

    // The backend chosen for this process (the console backend for now).
    static MessageBoxBackend& Default();
    // The installed replacement, else Default().
    static MessageBoxBackend& Current();
};

// Installs a backend for its lifetime; nests.
class ScopedMessageBoxBackend {
public:
    explicit ScopedMessageBoxBackend(MessageBoxBackend& backend);
    ~ScopedMessageBoxBackend();
    ScopedMessageBoxBackend(const ScopedMessageBoxBackend&) = delete;
    ScopedMessageBoxBackend& operator=(const ScopedMessageBoxBackend&) = delete;

private:
    MessageBoxBackend* previous_;
};

// A single box through the current backend. An empty caption reads "Error".
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

// The application's name, the caption of its boxes; the executable's name
// until set.
std::string ApplicationName();
void SetApplicationName(const std::string& name);

// Replaces the hook of AppMessageBox (an empty function removes it). The hook
// decides what happens and normally ends by calling DefaultAppMessageBox.
using MessageBoxHook = std::function<int(const std::string& prompt, UINT type, UINT helpId)>;
void SetMessageBoxHook(MessageBoxHook hook);

int AppMessageBox(const std::string& prompt, UINT type = MB_OK, UINT helpId = 0);
int DefaultAppMessageBox(const std::string& prompt, UINT type, UINT helpId);

}  // namespace port
