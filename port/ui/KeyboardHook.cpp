#include "port/ui/KeyboardHook.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace port {
namespace {

struct Hook {
    HHOOK handle;
    std::thread::id thread;
    std::shared_ptr<KeyboardProc> proc;
};

std::mutex g_hooksMutex;
std::vector<Hook> g_hooks;  // newest first
std::uintptr_t g_nextHook = 0x20000;

std::atomic<KeyboardBackend*> g_current{nullptr};

// A terminal shows typed characters only after the line discipline has them,
// and never the Control keys on their own; reading them would need raw mode,
// which would take the host's own input away. So: nothing is down, nothing
// is delivered.
class ConsoleKeyboardBackend : public KeyboardBackend {
public:
    bool KeyDown(UINT) override { return false; }
};

// The procedure of the calling thread's first hook after `after` in the
// chain (the newest hook when after is null); null when there is none.
std::shared_ptr<KeyboardProc> NextHookOfThread(HHOOK after) {
    const auto me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    bool seen = after == nullptr;
    for (const Hook& hook : g_hooks) {
        if (!seen) {
            seen = hook.handle == after;
            continue;
        }
        if (hook.thread == me) return hook.proc;
    }
    return nullptr;
}

std::int16_t StateOf(int virtualKey) {
    return KeyboardBackend::Current().KeyDown(static_cast<UINT>(virtualKey))
               ? static_cast<std::int16_t>(0x8000)
               : std::int16_t{0};
}

}  // namespace

HHOOK SetKeyboardHook(KeyboardProc proc) {
    if (!proc) return nullptr;
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    Hook hook{reinterpret_cast<HHOOK>(g_nextHook++), std::this_thread::get_id(),
              std::make_shared<KeyboardProc>(std::move(proc))};
    g_hooks.insert(g_hooks.begin(), std::move(hook));
    return g_hooks.front().handle;
}

bool UnhookKeyboardHook(HHOOK hook) {
    std::shared_ptr<KeyboardProc> keep;  // released after the lock
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    for (auto it = g_hooks.begin(); it != g_hooks.end(); ++it) {
        if (it->handle == hook) {
            keep = std::move(it->proc);
            g_hooks.erase(it);
            return true;
        }
    }
    return false;
}

LRESULT CallNextKeyboardHook(HHOOK hook, int code, const KeyEvent& event) {
    if (hook == nullptr) return 0;
    const std::shared_ptr<KeyboardProc> next = NextHookOfThread(hook);
    return next ? (*next)(code, event) : 0;
}

int KeyboardHookCount() {
    const auto me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    int count = 0;
    for (const Hook& hook : g_hooks) count += hook.thread == me;
    return count;
}

LRESULT DeliverKeyEvent(const KeyEvent& event, int code) {
    const std::shared_ptr<KeyboardProc> first = NextHookOfThread(nullptr);
    return first ? (*first)(code, event) : 0;
}

std::int16_t GetKeyState(int virtualKey) { return StateOf(virtualKey); }

std::int16_t GetAsyncKeyState(int virtualKey) { return StateOf(virtualKey); }

KeyboardBackend& KeyboardBackend::Default() {
    // The desktop backend will be chosen here when a display is available.
    static ConsoleKeyboardBackend backend;
    return backend;
}

KeyboardBackend& KeyboardBackend::Current() {
    KeyboardBackend* current = g_current.load();
    return current != nullptr ? *current : Default();
}

ScopedKeyboardBackend::ScopedKeyboardBackend(KeyboardBackend& backend)
    : previous_(g_current.exchange(&backend)) {}

ScopedKeyboardBackend::~ScopedKeyboardBackend() { g_current.store(previous_); }

}  // namespace port
