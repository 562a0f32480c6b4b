// Keyboard events of a thread and the state of the keys.
//
// A keyboard hook belongs to the thread that installs it and sees every key
// event that the keyboard backend delivers on that thread: key down (first
// press or auto-repeat) and key up, with the key's virtual-key code and the
// character it types. Hooks of a thread form a chain, the newest first; a
// hook passes the event on with CallNextKeyboardHook (or swallows it by not
// doing so and answering non-zero).
//
// Where events come from is the keyboard backend, chosen at run time:
//  - the console backend (the default): a terminal cannot report the
//    Control keys on their own without switching it into raw mode and taking
//    the host's input away, so it reports every key as up and delivers no
//    events. Installing hooks is harmless and simply nothing arrives.
//  - ScriptedKeyboard (ScriptedKeyboard.h): tests press, release and type
//    keys, with a clock of their own.
//  - a desktop backend (GTK) will be one more KeyboardBackend that delivers
//    the key events of the UI thread's windows through DeliverKeyEvent.
//
// Threads: hooks may be installed and removed on any thread (a handle can be
// removed from another thread); a hook procedure runs on the thread that
// delivers the event, which is the thread that installed it. A hook may
// install or remove hooks, and events delivered from inside a hook procedure
// reach the chain again (the procedure guards against re-entry itself when
// it has to).
#pragma once

#include <cstdint>
#include <functional>

#include "port/ui/WindowTypes.h"

// Virtual-key codes the system looks at. Letters and digits are their
// upper-case ASCII codes ('A' to 'Z', '0' to '9').
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;

// Hook codes: an ordinary key action, or an event that was only looked at
// (the message stays queued and will come again).
inline constexpr int HC_ACTION = 0;
inline constexpr int HC_NOREMOVE = 3;

struct HHOOK__;
using HHOOK = HHOOK__*;

namespace port {

// One key event as a hook sees it. virtualKey is the key's code; the
// modifier keys arrive with their shared code (VK_CONTROL, VK_SHIFT,
// VK_MENU) and rightSide tells which of the pair it was.
struct KeyEvent {
    UINT virtualKey = 0;
    char32_t character = 0;  // what the key types, 0 when nothing
    bool down = true;        // false: the key goes up
    bool wasDown = false;    // the key was down before (auto-repeat, or a release)
    bool rightSide = false;
    DWORD time = 0;          // tick count (GetTickCount's clock) of the event
};

// Answers non-zero to swallow the event; normally returns
// CallNextKeyboardHook(own handle, code, event).
using KeyboardProc = std::function<LRESULT(int code, const KeyEvent& event)>;

// Installs a hook for the calling thread at the front of its chain; null for
// an empty procedure.
HHOOK SetKeyboardHook(KeyboardProc proc);
// Removes a hook (from any thread). False when the handle is no hook (any
// more). A procedure that is running finishes normally.
bool UnhookKeyboardHook(HHOOK hook);
// Passes the event to the hooks after `hook` in its thread's chain; 0 when
// there are none.
LRESULT CallNextKeyboardHook(HHOOK hook, int code, const KeyEvent& event);
// The number of hooks installed for the calling thread.
int KeyboardHookCount();

// Runs the calling thread's hook chain for one event (what a backend does
// for each key). Returns the chain's answer: non-zero when it swallowed it.
LRESULT DeliverKeyEvent(const KeyEvent& event, int code = HC_ACTION);

// The key state: the high bit (0x8000) is set while the key is down. A
// shared modifier code (VK_CONTROL) is down while either side is. GetKeyState
// is the state as the thread's events have brought it, GetAsyncKeyState the
// state at this moment; backends that deliver events at once give both the
// same answer. No toggle state is kept.
std::int16_t GetKeyState(int virtualKey);
std::int16_t GetAsyncKeyState(int virtualKey);
inline bool IsKeyDown(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

class KeyboardBackend {
public:
    virtual ~KeyboardBackend() = default;
    // Whether the key is down at this moment; side-specific codes
    // (VK_LCONTROL, VK_RCONTROL, ...) and shared codes both work.
    virtual bool KeyDown(UINT virtualKey) = 0;

    // The backend for this process: the console backend (see above).
    static KeyboardBackend& Default();
    // The installed replacement, else Default().
    static KeyboardBackend& Current();
};

// Installs a backend for its lifetime; nests.
class ScopedKeyboardBackend {
public:
    explicit ScopedKeyboardBackend(KeyboardBackend& backend);
    ~ScopedKeyboardBackend();
    ScopedKeyboardBackend(const ScopedKeyboardBackend&) = delete;
    ScopedKeyboardBackend& operator=(const ScopedKeyboardBackend&) = delete;

private:
    KeyboardBackend* previous_;
};

}  // namespace port
