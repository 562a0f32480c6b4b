// The diagnostic hot key: the user presses both Control keys, then types a
// registered word (any case, each key within "keyhook"/"timeout"
// milliseconds of the one before, default 2000); the word's command then runs
// on the UI thread. Holding both Control keys while typing starts the word
// again with every key.
//
// The hook state (the keyboard hook, the registered words, the typing
// state) is module-wide, so the words can be registered and removed through
// the static operations whether or not a CKxHook object is alive (the logger
// removes its word after the hook object is gone). A CKxHook object is the
// mixin of the module application: it gives the hook the settings reader
// ("keyhook"/"enable", "keyhook"/"timeout") and, when it is destroyed,
// removes the keyboard hook and forgets the words. Without a live CKxHook no
// keyboard hook is installed. One CKxHook at a time; a test may construct one
// alone.
//
// Threads: everything, the hook procedure and the commands included, runs on
// the UI thread that registers the first word (the keyboard hook belongs to
// that thread). A command that shows a dialog may receive key events while
// it runs: the hook ignores them until the command returns. A command that
// throws is logged and does not disarm the hook for good.
#pragma once

#include <functional>
#include <string>

#include "nuf/KxLogger.h"

class CKxHook {
public:
    using Command = std::function<void()>;

    static constexpr const char* kSection = "keyhook";
    static constexpr int kDefaultTimeout = 2000;
    // The word that shows the internet settings dialog.
    static constexpr const char* kSettingsSection = "Internet_Settings";
    static constexpr const char* kSettingsKey = "HookMagic";
    static constexpr const char* kSettingsDefaultWord = "conf";

    // settings must outlive the object.
    explicit CKxHook(CKxLogger::Settings& settings);
    virtual ~CKxHook();
    CKxHook(const CKxHook&) = delete;
    CKxHook& operator=(const CKxHook&) = delete;

    // Stores the command under the word in upper case (a second registration
    // replaces the command; an empty word is ignored), then InstallHook. A
    // word registered without a command is known but does nothing.
    static void RegisterWord(const std::string& word, Command command);
    static void UnregisterWord(const std::string& word);
    // Installs the keyboard hook for the calling thread unless one is
    // installed, no CKxHook is alive or "keyhook"/"enable" is 0; reads the
    // timeout and clears the typing state.
    static void InstallHook();

    // Registers the internet settings word ("Internet_Settings"/"HookMagic",
    // default "conf") with InternetSettingsCommand.
    void RegisterInternetSettingsWord();
    // The internet settings dialog's command. The dialog is not part of the
    // module yet: the command says so in a message box and in the log.
    static void InternetSettingsCommand();

    static bool IsHookInstalled();
    static bool IsWordRegistered(const std::string& word);

private:
    CKxLogger::Settings& settings_;
};

// The logger's view of the hot key: its word saves the logger's ring buffer
// (SaveLogCommand). Holds only the logger; its operations go to the
// module-wide hook state, so it may be used before a CKxHook exists and after
// it is gone. It must outlive the logger it is given to.
class CKxHookLoggerWords : public CKxLogger::HotKeyWords {
public:
    // logger is remembered, not used, until a word is typed.
    explicit CKxHookLoggerWords(CKxLogger& logger) : logger_(logger) {}
    void RegisterSaveLogWord(const std::string& word) override;
    void UnregisterWord(const std::string& word) override;

private:
    CKxLogger& logger_;
};
