/*
 * Turns scripted key actions into key events for the calling thread's hooks. Presses, releases and
 * typed text all end in Deliver, which updates the set of held keys, records the event and then
 * passes it on. Modifiers are held under their left or right code but reported under the shared
 * one, so both KeyDown and Deliver translate through kModifiers.
 */
#include "port/ui/ScriptedKeyboard.h"

#include "port/ui/MessageQueue.h"

namespace port {
namespace {

struct Pair {
    UINT shared;
    UINT left;
    UINT right;
};
constexpr Pair kModifiers[] = {
    {VK_SHIFT, VK_LSHIFT, VK_RSHIFT},
    {VK_CONTROL, VK_LCONTROL, VK_RCONTROL},
    {VK_MENU, VK_LMENU, VK_RMENU},
};

// The left-side code for a shared modifier code; other codes as they are.
UINT Stored(UINT virtualKey) {
    for (const Pair& p : kModifiers)
        if (virtualKey == p.shared) return p.left;
    return virtualKey;
}

}  // namespace

ScriptedKeyboard::ScriptedKeyboard() : now_(GetTickCount()) {}

bool ScriptedKeyboard::KeyDown(UINT virtualKey) {
    // down_ never holds a shared code, so VK_SHIFT counts as down while either side is held.
    for (const Pair& p : kModifiers)
        if (virtualKey == p.shared) return down_.count(p.left) != 0 || down_.count(p.right) != 0;
    return down_.count(virtualKey) != 0;
}

void ScriptedKeyboard::Deliver(UINT virtualKey, bool down, int code, char32_t character) {
    const UINT stored = Stored(virtualKey);
    KeyEvent event;
    event.virtualKey = virtualKey;
    // VK_RCONTROL goes out as VK_CONTROL with rightSide set; a key outside the table keeps its own
    // code.
    for (const Pair& p : kModifiers) {
        if (stored == p.left || stored == p.right) {
            event.virtualKey = p.shared;
            event.rightSide = stored == p.right;
        }
    }
    event.character = character;
    event.down = down;
    // Has to be read before down_ changes below; a second press without a release then gives true.
    event.wasDown = down_.count(stored) != 0;
    event.time = now_;
    // The state changes first: a hook asking for the key state sees the key
    // as this event leaves it.
    if (down)
        down_.insert(stored);
    else
        down_.erase(stored);
    // Recorded before delivery, so an event raised from inside a hook comes after this one.
    events_.push_back(event);
    DeliverKeyEvent(event, code);
}

void ScriptedKeyboard::Press(UINT virtualKey, int code) { Deliver(virtualKey, true, code, 0); }

void ScriptedKeyboard::Release(UINT virtualKey, int code) { Deliver(virtualKey, false, code, 0); }

void ScriptedKeyboard::Tap(UINT virtualKey) {
    Press(virtualKey);
    Release(virtualKey);
}

void ScriptedKeyboard::PressBothControls() {
    Press(VK_LCONTROL);
    Press(VK_RCONTROL);
    Release(VK_RCONTROL);
    Release(VK_LCONTROL);
}

UINT ScriptedKeyboard::KeyOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<UINT>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<UINT>(c);
    if (c == ' ') return VK_SPACE;
    return 0;
}

void ScriptedKeyboard::Type(std::string_view text) { TypeSlowly(text, 0); }

void ScriptedKeyboard::TypeSlowly(std::string_view text, DWORD pause) {
    for (const char c : text) {
        const UINT key = KeyOf(c);
        // A skipped character does not move the clock either.
        if (key == 0) continue;
        Advance(pause);
        // For 'a' the key is 'A' and the character stays 'a'; the key-up carries no character.
        Deliver(key, true, HC_ACTION, static_cast<unsigned char>(c));
        Deliver(key, false, HC_ACTION, 0);
    }
}

}  // namespace port
