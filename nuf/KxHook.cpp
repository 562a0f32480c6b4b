/*
 * Runs a stored command when its word is typed after both Control keys. RegisterWord fills the
 * word map and installs the keyboard hook; HookProcedure arms, gathers key codes in typedWord and
 * looks the growing word up after each key. All functions share the one HookState, whose mutex
 * guards the map and is released before a command runs. Words may be stored early, but the hook is
 * installed only while a CKxHook supplies its settings.
 */
#include "nuf/KxHook.h"

#include <exception>
#include <map>
#include <mutex>

#include "basic_log/BasicLog.h"
#include "nuf/KxSaveLog.h"
#include "port/ui/KeyboardHook.h"
#include "port/ui/MessageBox.h"

namespace {

// The module-wide hook state. The map is guarded because words may be
// registered from the logger's Init on another thread than the one typing;
// the typing state is the UI thread's alone.
struct HookState {
    std::mutex mutex;
    CKxLogger::Settings* settings = nullptr;  // of the live CKxHook
    HHOOK hookHandle = nullptr;
    DWORD timeout = CKxHook::kDefaultTimeout;
    bool armed = false;
    bool busy = false;
    DWORD startTick = 0;
    std::string typedWord;
    std::map<std::string, CKxHook::Command> commands;
};

HookState& State() {
    static HookState state;
    return state;
}

// Changes only a to z. Virtual key codes of letters and digits equal the upper-case ASCII
// characters, so "conf" must be stored as "CONF" for the typed keys to find it.
std::string Upper(const std::string& word) {
    std::string upper = word;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool IsControlKey(UINT key) { return key == VK_CONTROL || key == VK_LCONTROL || key == VK_RCONTROL; }

// Clears the re-entry guard however the procedure is left.
struct BusyScope {
    explicit BusyScope(HookState& s) : state(s) { state.busy = true; }
    ~BusyScope() { state.busy = false; }
    HookState& state;
};

// Exceptions end here, so none passes through the hook procedure into its caller.
void RunCommand(const CKxHook::Command& command, const std::string& word) {
    try {
        command();
    } catch (const std::exception& error) {
        Printf(g_pBasicLog, LOG_ERR, "CKxHook: the command of \"%s\" failed: %s", word.c_str(), error.what());
    } catch (...) {
        Printf(g_pBasicLog, LOG_ERR, "CKxHook: the command of \"%s\" failed", word.c_str());
    }
}

LRESULT HookProcedure(int code, const port::KeyEvent& event) {
    HookState& s = State();
    // Key events that arrive while a command runs only go down the hook chain; they neither change
    // the typing state nor start a second command.
    if (s.busy || code != HC_ACTION) return port::CallNextKeyboardHook(s.hookHandle, code, event);
    {
        BusyScope busy(s);
        if (port::IsKeyDown(VK_LCONTROL) && port::IsKeyDown(VK_RCONTROL)) {
            s.armed = true;
            s.startTick = event.time;
            s.typedWord.clear();
        }
        // Releases and auto-repeat are skipped, so a held key adds one character.
        if (event.down && !event.wasDown && s.armed && !IsControlKey(event.virtualKey)) {
            s.typedWord += static_cast<char>(event.virtualKey);
            // The difference stays right when the tick count wraps around.
            if (event.time - s.startTick < s.timeout) {
                CKxHook::Command command;
                {
                    // The command is copied and the lock released before it runs, so it may
                    // register or unregister words, even its own, without blocking on the mutex or
                    // destroying itself.
                    std::lock_guard<std::mutex> lock(s.mutex);
                    const auto it = s.commands.find(s.typedWord);
                    if (it != s.commands.end()) command = it->second;
                }
                if (command) {
                    s.armed = false;
                    const std::string word = s.typedWord;
                    RunCommand(command, word);
                } else {
                    // No command yet: the word is kept and the next key gets a full timeout. For
                    // "CONF", the keys C, O and N end here and F finds the command.
                    s.startTick = event.time;
                }
            } else {
                s.armed = false;
            }
        }
    }
    return port::CallNextKeyboardHook(s.hookHandle, code, event);
}

void RemoveHook(HookState& s) {
    if (s.hookHandle != nullptr) port::UnhookKeyboardHook(s.hookHandle);
    s.hookHandle = nullptr;
    s.armed = false;
}

}  // namespace

CKxHook::CKxHook(CKxLogger::Settings& settings) : settings_(settings) {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = &settings_;
}

CKxHook::~CKxHook() {
    HookState& s = State();
    // The keyboard hook goes first, so that no key event looks up words while they are dropped.
    RemoveHook(s);
    std::map<std::string, Command> forgotten;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.settings == &settings_) s.settings = nullptr;
    forgotten.swap(s.commands);
}

void CKxHook::RegisterWord(const std::string& word, Command command) {
    if (word.empty()) return;
    HookState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.commands[Upper(word)] = std::move(command);
    }
    InstallHook();
}

void CKxHook::UnregisterWord(const std::string& word) {
    HookState& s = State();
    Command removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.commands.find(Upper(word));
    if (it == s.commands.end()) return;
    removed = std::move(it->second);
    s.commands.erase(it);
}

void CKxHook::InstallHook() {
    HookState& s = State();
    // Without a live object the words wait in the map; the constructor installs nothing, so a
    // later RegisterWord or InstallHook call has to.
    if (s.hookHandle != nullptr || s.settings == nullptr) return;
    if (s.settings->GetInt(kSection, "enable", 1) == 0) return;
    // Read once per installation; a changed setting counts only after the hook is installed anew.
    s.timeout = static_cast<DWORD>(s.settings->GetInt(kSection, "timeout", kDefaultTimeout));
    s.armed = false;
    s.busy = false;
    s.hookHandle = port::SetKeyboardHook(HookProcedure);
}

void CKxHook::RegisterInternetSettingsWord() {
    RegisterWord(settings_.GetString(kSettingsSection, kSettingsKey, kSettingsDefaultWord), InternetSettingsCommand);
}

void CKxHook::InternetSettingsCommand() {
    Printf(g_pBasicLog, LOG_INFO, "%s", "CKxHook: the internet settings dialog is not available in this version");
    port::AppMessageBox("The internet settings dialog is not available in this version.",
                        MB_OK | MB_ICONINFORMATION);
}

bool CKxHook::IsHookInstalled() { return State().hookHandle != nullptr; }

bool CKxHook::IsWordRegistered(const std::string& word) {
    HookState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.commands.count(Upper(word)) != 0;
}

void CKxHookLoggerWords::RegisterSaveLogWord(const std::string& word) {
    // The lambda keeps the logger's address, not this object's, so the word must be unregistered
    // before the logger is destroyed.
    CKxLogger* logger = &logger_;
    CKxHook::RegisterWord(word, [logger] { SaveLogCommand(*logger); });
}

void CKxHookLoggerWords::UnregisterWord(const std::string& word) { CKxHook::UnregisterWord(word); }
