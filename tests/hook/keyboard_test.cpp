// The keyboard hooks and key state of the UI layer, driven by the scripted
// keyboard; the console backend delivers nothing and reports no key down.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "port/ui/KeyboardHook.h"
#include "port/ui/ScriptedKeyboard.h"

namespace {

// A hook that records what it sees and passes it on.
struct RecordingHook {
    // The hooks of a test share one log, so the order of its entries shows the order in which the
    // chain called them.
    std::vector<std::string>* log;
    std::string name;
    // Set by Install and read again in every call, through this. The object must therefore stay at
    // its address for as long as the hook is installed.
    HHOOK handle = nullptr;
    LRESULT answer = -1;  // -1: pass on

    // An entry is the name, the key code, v for down or ^ for up, and r if the key was already
    // down. The release of A in the hook "new" gives "new:65^r". A trailing ? marks a code other
    // than HC_ACTION, so an unexpected code breaks the comparison.
    void Install() {
        handle = port::SetKeyboardHook([this](int code, const port::KeyEvent& e) {
            log->push_back(name + ":" + std::to_string(e.virtualKey) + (e.down ? "v" : "^") + (e.wasDown ? "r" : "") +
                           (code == HC_ACTION ? "" : "?"));
            // Returning here without the call below ends the chain: older hooks get nothing. Zero
            // counts as an answer too; just negative values pass the event on.
            if (answer >= 0) return answer;
            return port::CallNextKeyboardHook(handle, code, e);
        });
    }
};

TEST(KeyboardHookTest, ChainRunsNewestFirstAndASwallowingHookStopsIt) {
    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scoped(keyboard);
    std::vector<std::string> log;
    RecordingHook older{&log, "old"}, newer{&log, "new"};
    older.Install();
    newer.Install();
    EXPECT_EQ(port::KeyboardHookCount(), 2);

    // A tap is a press and a release, and the press goes through both hooks before the release
    // starts. The key was down before its release, which gives the r in the last two entries.
    keyboard.Tap('A');
    EXPECT_EQ(log, (std::vector<std::string>{"new:65v", "old:65v", "new:65^r", "old:65^r"}));

    log.clear();
    newer.answer = 1;
    // No release follows, so B stays down for the steps below.
    keyboard.Press('B');
    EXPECT_EQ(log, (std::vector<std::string>{"new:66v"}));

    log.clear();
    ASSERT_TRUE(port::UnhookKeyboardHook(newer.handle));
    // The same handle a second time: it is no longer in the chain, and the call says so.
    EXPECT_FALSE(port::UnhookKeyboardHook(newer.handle));
    keyboard.Press('B');  // still down: an auto-repeat
    EXPECT_EQ(log, (std::vector<std::string>{"old:66vr"}));

    log.clear();
    ASSERT_TRUE(port::UnhookKeyboardHook(older.handle));
    keyboard.Release('B');
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(port::KeyboardHookCount(), 0);
}

TEST(KeyboardHookTest, HooksBelongToTheirThread) {
    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scoped(keyboard);
    std::vector<std::string> log;
    RecordingHook mine{&log, "mine"};
    mine.Install();

    // Starts at a value no count can have, so the 0 expected below must come from the thread.
    int otherCount = -1;
    std::thread other([&] {
        otherCount = port::KeyboardHookCount();
        // Delivered on another thread: this thread's hooks do not see it.
        port::KeyEvent event;
        event.virtualKey = 'Z';
        port::DeliverKeyEvent(event);
    });
    // The join comes before otherCount and log are read, so no lock is needed for them.
    other.join();
    EXPECT_EQ(otherCount, 0);
    EXPECT_TRUE(log.empty());

    // A handle can be removed from another thread.
    bool removed = false;
    std::thread remover([&] { removed = port::UnhookKeyboardHook(mine.handle); });
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(port::KeyboardHookCount(), 0);
}

TEST(KeyboardHookTest, KeyStateOfBothControlKeysAsTheHookSeesIt) {
    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scoped(keyboard);
    std::vector<std::string> states;
    // The callback takes hook by reference, because the handle is assigned after the callback has
    // been built. By the time a key is pressed the variable holds the handle.
    HHOOK hook = port::SetKeyboardHook([&](int code, const port::KeyEvent& e) {
        // An entry has the direction, the side of the key, then the key states asked for inside
        // the hook. "down R lr c" is the right key going down with left, right and the common
        // Control key all reported down.
        states.push_back(std::string(e.down ? "down " : "up ") + (e.rightSide ? "R" : "L") +
                         (port::IsKeyDown(VK_LCONTROL) ? " l" : " -") + (port::IsKeyDown(VK_RCONTROL) ? "r" : "-") +
                         (port::IsKeyDown(VK_CONTROL) ? " c" : " -"));
        // The event carries the common code for either key; the side is found in rightSide alone.
        EXPECT_EQ(e.virtualKey, VK_CONTROL);
        return port::CallNextKeyboardHook(hook, code, e);
    });
    keyboard.PressBothControls();
    // The states already include the event being delivered: the first press shows l, and the last
    // release shows nothing down. The right key goes up first, so the third entry still has l and
    // c.
    EXPECT_EQ(states, (std::vector<std::string>{"down L l- c", "down R lr c", "up R l- c", "up L -- -"}));
    EXPECT_EQ(port::GetKeyState(VK_LCONTROL), 0);
    keyboard.Press(VK_RCONTROL);
    // The mask keeps the down bit and ignores the other bits. The right key alone also sets the
    // common Control key, but not the left one.
    EXPECT_EQ(port::GetAsyncKeyState(VK_RCONTROL) & 0x8000, 0x8000);
    EXPECT_EQ(port::GetAsyncKeyState(VK_CONTROL) & 0x8000, 0x8000);
    EXPECT_EQ(port::GetAsyncKeyState(VK_LCONTROL), 0);
    port::UnhookKeyboardHook(hook);
}

TEST(KeyboardHookTest, TypedTextGivesKeyCodesCharactersAndTheScriptedClock) {
    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scoped(keyboard);
    // Event times are on the scripted clock, so they are compared as distances from this start.
    const DWORD start = keyboard.Now();
    keyboard.TypeSlowly("lO9 -", 100);
    std::vector<std::pair<UINT, char32_t>> downs;
    std::vector<DWORD> times;
    for (const port::KeyEvent& e : keyboard.Events()) {
        // Releases are left out, which leaves one entry for a typed character.
        if (!e.down) continue;
        downs.emplace_back(e.virtualKey, e.character);
        times.push_back(e.time - start);
    }
    // The '-' has no key of its own here and is skipped.
    EXPECT_EQ(downs, (std::vector<std::pair<UINT, char32_t>>{{'L', U'l'}, {'O', U'O'}, {'9', U'9'}, {VK_SPACE, U' '}}));
    // The pause comes before each key, so the first press is at 100 and not at 0.
    EXPECT_EQ(times, (std::vector<DWORD>{100, 200, 300, 400}));
}

TEST(KeyboardHookTest, TheConsoleBackendReportsNoKeyAndDeliversNothing) {
    // No scripted backend: the process default.
    for (const int key : {int(VK_LCONTROL), int(VK_RCONTROL), int(VK_CONTROL), int(VK_ESCAPE), int('A')}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(port::GetAsyncKeyState(key), 0);
        EXPECT_EQ(port::GetKeyState(key), 0);
    }
    EXPECT_EQ(port::SetKeyboardHook({}), nullptr);
}

}  // namespace
