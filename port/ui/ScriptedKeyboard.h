// Keyboard backend for tests: the test presses, releases and types keys, and
// each action is delivered at once to the calling thread's keyboard hooks
// (port/ui/KeyboardHook.h), after the key state has changed, as a real
// keyboard would. Events carry the time of the backend's own clock, which
// starts at GetTickCount() and moves only with Advance, so a test can wait
// three seconds without sleeping.
//
// Install it with ScopedKeyboardBackend; used on one thread (the thread whose
// hooks the test drives). Every delivered event is recorded.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "port/ui/KeyboardHook.h"

namespace port {

class ScriptedKeyboard : public KeyboardBackend {
public:
    ScriptedKeyboard();

    bool KeyDown(UINT virtualKey) override;

    // Key down; pressing a key that is down again is an auto-repeat.
    // Side-specific modifier codes (VK_LCONTROL, VK_RCONTROL, ...) are
    // delivered with the shared code and their side. code is the hook code
    // the event is delivered with.
    void Press(UINT virtualKey, int code = HC_ACTION);
    // Key up (delivered also when the key was not down).
    void Release(UINT virtualKey, int code = HC_ACTION);
    // Press and release.
    void Tap(UINT virtualKey);
    // Both Control keys down, then up again.
    void PressBothControls();
    // Taps the key of each character: letters (either case) give their
    // upper-case code and type the character as given, digits and the space
    // their own code; other characters are skipped.
    void Type(std::string_view text);
    // Like Type, with `pause` milliseconds of the clock before each key.
    void TypeSlowly(std::string_view text, DWORD pause);

    // Moves the clock on.
    void Advance(DWORD milliseconds) { now_ += milliseconds; }
    DWORD Now() const { return now_; }

    // The events delivered, oldest first.
    const std::vector<KeyEvent>& Events() const { return events_; }

    // The key code a character is typed with (0: none).
    static UINT KeyOf(char c);

private:
    void Deliver(UINT virtualKey, bool down, int code, char32_t character);

    DWORD now_;
    std::set<UINT> down_;  // side-specific codes for the modifiers
    std::vector<KeyEvent> events_;
};

}  // namespace port
