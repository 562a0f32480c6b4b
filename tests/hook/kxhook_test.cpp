// The diagnostic hot key: both Control keys, then a registered word typed on
// the scripted keyboard, each key within the time-out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "HookTestSupport.h"
#include "nuf/KxHook.h"
#include "port/ui/KeyboardHook.h"
#include "port/ui/ScriptedFileDialogBackend.h"
#include "port/ui/ScriptedKeyboard.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/TempHome.h"

namespace {

// Runs a hook object against the scripted keyboard. Tests register words, play keys and look at
// runs. Members are destroyed in reverse order, so the hook, which was given the settings and
// listens to the keyboard, must be declared after both.
class KxHookTest : public ::testing::Test {
protected:
    void SetUp() override { hook = std::make_unique<CKxHook>(settings); }
    void TearDown() override {
        // The hook has to go before the count is taken. A test that already reset it does no harm,
        // since resetting an empty pointer does nothing.
        hook.reset();
        EXPECT_EQ(port::KeyboardHookCount(), 0) << "the hook outlived its object";
    }

    // Registers word with a command that counts its runs.
    void RegisterCounting(const std::string& word) {
        // The command holds the fixture's address, so the word must be gone before the fixture is.
        // Tests either unregister it or rely on the hook's destruction.
        CKxHook::RegisterWord(word, [this] { ++runs; });
    }

    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scopedKeyboard{keyboard};
    hooktest::TableSettings settings;
    std::unique_ptr<CKxHook> hook;
    // Tests that play several rounds set this back to 0 before each one.
    int runs = 0;
};

TEST_F(KxHookTest, TypedWords) {
    using Script = std::function<void(port::ScriptedKeyboard&)>;
    // One line of the table: the word to register, the keys to play and how often the command must
    // have run afterwards.
    struct Row {
        const char* name;
        const char* word;
        Script script;
        int runs;
    };
    // The limit is two seconds for a key: 1999 ms before each one still matches, while 2000 ms
    // before the first does not. With both Control keys held, the one-letter word runs but the
    // three-letter word does not. One arming is good for one run, so LOGLOG counts once.
    const Row rows[] = {
        {"both Control keys, then L O G", "log", [](auto& k) { k.PressBothControls(); k.Type("LOG"); }, 1},
        {"a word registered as Log matches L O G", "Log", [](auto& k) { k.PressBothControls(); k.Type("log"); }, 1},
        {"each key just within two seconds", "log", [](auto& k) { k.PressBothControls(); k.TypeSlowly("LOG", 1999); }, 1},
        {"three seconds between two keys", "log",
         [](auto& k) { k.PressBothControls(); k.Type("LO"); k.Advance(3000); k.Type("G"); }, 0},
        {"first key two seconds after the Control keys", "log",
         [](auto& k) { k.PressBothControls(); k.Advance(2000); k.Type("LOG"); }, 0},
        {"a wrong word", "log", [](auto& k) { k.PressBothControls(); k.Type("LOXG"); }, 0},
        {"only the left Control key", "log",
         [](auto& k) { k.Tap(VK_LCONTROL); k.Tap(VK_LCONTROL); k.Type("LOG"); }, 0},
        {"only the right Control key", "log", [](auto& k) { k.Tap(VK_RCONTROL); k.Type("LOG"); }, 0},
        {"no Control key", "log", [](auto& k) { k.Type("LOG"); }, 0},
        {"Control keys held while typing", "log",
         [](auto& k) { k.Press(VK_LCONTROL); k.Press(VK_RCONTROL); k.Type("LOG"); k.Release(VK_RCONTROL); k.Release(VK_LCONTROL); }, 0},
        {"a one-letter word with the Control keys held", "l",
         [](auto& k) { k.Press(VK_LCONTROL); k.Press(VK_RCONTROL); k.Type("L"); k.Release(VK_RCONTROL); k.Release(VK_LCONTROL); }, 1},
        {"armed again after a wrong word", "log",
         [](auto& k) { k.PressBothControls(); k.Type("LX"); k.PressBothControls(); k.Type("LOG"); }, 1},
        {"the word twice after arming once", "log", [](auto& k) { k.PressBothControls(); k.Type("LOGLOG"); }, 1},
        {"the word twice, armed each time", "log",
         [](auto& k) { k.PressBothControls(); k.Type("LOG"); k.PressBothControls(); k.Type("LOG"); }, 2},
        {"an auto-repeated key counts once", "log",
         [](auto& k) { k.PressBothControls(); k.Press('L'); k.Press('L'); k.Release('L'); k.Type("OG"); }, 1},
        {"a key only looked at does not count", "log",
         [](auto& k) { k.PressBothControls(); k.Press('L', HC_NOREMOVE); k.Release('L', HC_NOREMOVE); k.Type("LOG"); }, 1},
    };
    // The rows share one hook object, so each must leave it without a registered word and without
    // a half typed one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runs = 0;
        RegisterCounting(row.word);
        row.script(keyboard);
        EXPECT_EQ(runs, row.runs);
        // Also keeps a row's spelling, such as Log, from being found by the row after it.
        CKxHook::UnregisterWord(row.word);
        // Whatever the row left half typed ends with a long pause.
        keyboard.Advance(10000);
        keyboard.Type("X");
    }
}

TEST_F(KxHookTest, WordWithoutCommandGivesTheNextKeyFullTime) {
    // A word with an empty command that is also the start of the longer word. Reaching it must
    // neither end the input nor disturb the wait for the next key.
    CKxHook::RegisterWord("lo", {});
    RegisterCounting("log");
    keyboard.PressBothControls();
    // G comes 4500 ms after the Control keys, far beyond two seconds in all, yet each pause of
    // 1500 ms is within the limit. The time therefore runs anew with each key.
    keyboard.TypeSlowly("LOG", 1500);
    EXPECT_EQ(runs, 1);
}

TEST_F(KxHookTest, TimeoutComesFromTheSettings) {
    // The fixture's hook was built with the default time-out. It is removed first, so that two
    // hook objects do not exist at once, and the new one is built after the setting is in place.
    hook.reset();
    settings.values["keyhook/timeout"] = "500";
    hook = std::make_unique<CKxHook>(settings);
    RegisterCounting("log");
    // With a limit of 500 ms, pauses of 600 fail and pauses of 400 pass, although three of them
    // add up to 1200. The failing round comes first, so the second also shows that the hook can be
    // armed again after a time-out.
    for (const auto& [pause, expected] : {std::pair<DWORD, int>{600, 0}, {400, 1}}) {
        SCOPED_TRACE(pause);
        runs = 0;
        keyboard.PressBothControls();
        keyboard.TypeSlowly("LOG", pause);
        EXPECT_EQ(runs, expected);
    }
}

TEST_F(KxHookTest, DisabledHookKeepsTheWordsButInstallsNothing) {
    hook.reset();
    settings.values["keyhook/enable"] = "0";
    hook = std::make_unique<CKxHook>(settings);
    RegisterCounting("log");
    // The word was registered in small letters: the lookup ignores case, and it works even though
    // no keyboard hook is installed.
    EXPECT_TRUE(CKxHook::IsWordRegistered("LOG"));
    EXPECT_FALSE(CKxHook::IsHookInstalled());
    EXPECT_EQ(port::KeyboardHookCount(), 0);
    keyboard.PressBothControls();
    keyboard.Type("LOG");
    EXPECT_EQ(runs, 0);
}

TEST_F(KxHookTest, RegisterReplaceAndUnregister) {
    // The hook object exists but has no words yet. The keyboard hook is installed with the first
    // real word, not by the constructor.
    EXPECT_FALSE(CKxHook::IsHookInstalled());
    CKxHook::RegisterWord("", [this] { ++runs; });
    EXPECT_FALSE(CKxHook::IsHookInstalled()) << "an empty word is ignored";

    int first = 0;
    CKxHook::RegisterWord("log", [&first] { ++first; });
    EXPECT_TRUE(CKxHook::IsHookInstalled());
    EXPECT_EQ(port::KeyboardHookCount(), 1);
    // Case does not count, so this is the same word as above. Its old command is dropped, which is
    // why first stays 0 below.
    RegisterCounting("LOG");  // replaces the command
    EXPECT_EQ(port::KeyboardHookCount(), 1) << "one hook for all words";
    keyboard.PressBothControls();
    keyboard.Type("LOG");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(runs, 1);

    // A third spelling removes the word as well.
    CKxHook::UnregisterWord("Log");
    EXPECT_FALSE(CKxHook::IsWordRegistered("log"));
    keyboard.PressBothControls();
    keyboard.Type("LOG");
    // Still the one run from before the word was removed.
    EXPECT_EQ(runs, 1);
}

TEST_F(KxHookTest, KeysTypedWhileTheCommandRunsAreIgnored) {
    int inner = 0;
    // This command plays keys while it is itself being called from the keyboard hook. Without a
    // guard against re-entry, the inner word would start the command again and again.
    CKxHook::RegisterWord("log", [&] {
        ++runs;
        // A dialog of the command pumps the keyboard: the word again.
        keyboard.PressBothControls();
        keyboard.Type("LOG");
    });
    // The last letter as a word of its own: its count must stay 0, so neither the outer nor the
    // inner G may start it.
    CKxHook::RegisterWord("g", [&] { ++inner; });
    keyboard.PressBothControls();
    keyboard.Type("LOG");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(inner, 0);
    // Afterwards the hook works again.
    keyboard.PressBothControls();
    keyboard.Type("LOG");
    // The second run plays its inner keys too, and these are ignored again: one arming from
    // outside adds exactly one run.
    EXPECT_EQ(runs, 2);
}

TEST_F(KxHookTest, ACommandThatThrowsLeavesTheHookWorking) {
    CKxHook::RegisterWord("log", [this] {
        ++runs;
        // Thrown while keyboard.Type is still running. The test catches nothing, so an exception
        // that got through the hook would end it here.
        throw std::runtime_error("broken command");
    });
    // The second round shows that the first exception did not leave the hook marked as busy or
    // half way through a word.
    for (int i = 0; i < 2; ++i) {
        keyboard.PressBothControls();
        keyboard.Type("LOG");
    }
    EXPECT_EQ(runs, 2);
}

TEST_F(KxHookTest, DestructionRemovesTheHookAndForgetsTheWords) {
    RegisterCounting("log");
    ASSERT_EQ(port::KeyboardHookCount(), 1);
    // Destroyed in the middle of the test; TearDown then finds an empty pointer.
    hook.reset();
    EXPECT_EQ(port::KeyboardHookCount(), 0);
    EXPECT_FALSE(CKxHook::IsHookInstalled());
    EXPECT_FALSE(CKxHook::IsWordRegistered("log"));
    CKxHook::UnregisterWord("log");  // as the logger does after the hook is gone
    // Without a hook object no hook is installed.
    RegisterCounting("log");
    EXPECT_EQ(port::KeyboardHookCount(), 0);
    // The command refers to this fixture, so the word is taken out before the test ends.
    CKxHook::UnregisterWord("log");
}

// The logger with its hot key words, laid out as in the application: the
// adapter comes first and so outlives the logger.
struct LoggerWithWords {
    hooktest::TableSettings settings;
    // Takes a reference to a logger that is not built yet, because it is declared below. The
    // adapter may keep that reference, but must not use the logger in its constructor.
    CKxHookLoggerWords words{logger};
    CKxLogger logger{settings, &words};
};

TEST_F(KxHookTest, TheLoggersWordOpensTheSaveDialog) {
    kxtest::TempHome home;
    port::ScriptedFileDialogBackend dialogs;
    port::ScopedFileDialogBackend scopedDialogs(dialogs);
    {
        // On the heap, so that the test can destroy the logger at a chosen moment while the
        // scripted dialogs are still there.
        auto app = std::make_unique<LoggerWithWords>();
        // Must be set before Init, after which the word is registered.
        app->settings.values["logging/hook_magic"] = "dump";
        app->logger.Init("", 3, 1, 10485760, 20971520);
        EXPECT_TRUE(CKxHook::IsWordRegistered("DUMP"));
        keyboard.PressBothControls();
        keyboard.Type("dump");
        // An assertion that ends the test, because the lines below index the first dialog.
        ASSERT_EQ(dialogs.Dialogs().size(), 1u);
        EXPECT_FALSE(dialogs.Dialogs()[0].request.open);
        EXPECT_EQ(dialogs.Dialogs()[0].request.defaultExtension, "crp");
        // Destroyed inside the block, so the check after it sees what the logger's end leaves
        // behind.
        app.reset();
    }
    EXPECT_FALSE(CKxHook::IsWordRegistered("DUMP")) << "the logger removes its word";
}

TEST_F(KxHookTest, TheInternetSettingsWordSaysTheDialogIsNotThereYet) {
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes(boxes);
    // No setting is present, so the word is the default one, CONF.
    hook->RegisterInternetSettingsWord();
    EXPECT_TRUE(CKxHook::IsWordRegistered("CONF"));
    keyboard.PressBothControls();
    keyboard.Type("conf");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("not available"), std::string::npos);

    // The word is a setting.
    CKxHook::UnregisterWord("conf");
    // Changed after the hook object was built. The word must therefore be read when it is
    // registered, not in the constructor.
    settings.values["Internet_Settings/HookMagic"] = "net";
    hook->RegisterInternetSettingsWord();
    EXPECT_TRUE(CKxHook::IsWordRegistered("NET"));
    // The default is not registered beside the word from the settings.
    EXPECT_FALSE(CKxHook::IsWordRegistered("CONF"));
}

}  // namespace
