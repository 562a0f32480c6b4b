/*
 * Gives a thread its own message queue and timers, and windows whose handlers run on the thread
 * that created them. PostMessage appends to the owner's queue and wakes it; the owner takes
 * messages with GetMessage or PeekMessage and passes them to DispatchMessage, which runs a timer
 * procedure or the window's handler. Timer messages are not queued but made up when a peek finds a
 * timer due. The window and queue tables have separate mutexes, taken windows first when nested,
 * and handlers are called with neither held.
 */
#include "port/ui/MessageQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace port {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT interval;
    Clock::time_point due;
    TimerProc proc;
};

// One thread's queue. Posted messages and the quit flag are shared with
// posting threads (under mutex); timers are the owner's alone.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;

    std::vector<Timer> timers;
    // Source of ids for timers without a window; SetTimer hands out the value and steps it.
    UINT_PTR nextThreadTimerId = 0x7FFE0001;
};

struct Window {
    // Weak, so that a window entry does not keep a finished thread's queue alive; PostMessage
    // fails once it cannot be locked.
    std::weak_ptr<ThreadQueue> queue;
    std::thread::id owner;
    // Shared, so that a running handler survives the removal of its window: callers copy the
    // pointer under the lock and call through it after the lock is released.
    std::shared_ptr<WindowProc> proc;
    HWND parent = nullptr;
    // Set by the first DestroyWindow, so that a second call made from the WM_DESTROY handler
    // returns at once instead of recursing.
    bool destroying = false;
};

std::mutex g_windowsMutex;
std::unordered_map<HWND, Window> g_windows;
std::uintptr_t g_nextHandle = 0x10000;

// Every thread's queue, by thread. No thread_local object with a destructor
// is used: the C library would then keep the plug-in loaded after dlclose for
// as long as the thread lives. A thread-exit key removes a finished thread's
// queue and windows instead, and is deleted when the module goes.
std::mutex g_queuesMutex;
std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> g_queues;
pthread_key_t g_exitKey;
std::once_flag g_exitKeyOnce;
bool g_exitKeyCreated = false;

// Runs as the key's destructor on the exiting thread itself, so get_id names the thread whose
// entries must go. The two mutexes are taken one after the other, never together.
void OnThreadExit(void*) {
    const auto me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        for (auto it = g_windows.begin(); it != g_windows.end();) {
            if (it->second.owner == me)
                it = g_windows.erase(it);
            else
                ++it;
        }
    }
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    g_queues.erase(me);
}

struct ExitKeyOwner {
    ~ExitKeyOwner() {
        if (g_exitKeyCreated) pthread_key_delete(g_exitKey);
    }
} g_exitKeyOwner;

std::shared_ptr<ThreadQueue> MyQueuePtr() {
    std::call_once(g_exitKeyOnce, [] { g_exitKeyCreated = pthread_key_create(&g_exitKey, OnThreadExit) == 0; });
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    std::shared_ptr<ThreadQueue>& queue = g_queues[std::this_thread::get_id()];
    if (!queue) {
        queue = std::make_shared<ThreadQueue>();
        // The value is only a marker that OnThreadExit ignores, but it must not be null: pthreads
        // skips the destructor for a null value.
        if (g_exitKeyCreated) pthread_setspecific(g_exitKey, queue.get());
    }
    return queue;
}

// The reference outlives the temporary pointer because g_queues holds the queue until the thread
// exits.
ThreadQueue& MyQueue() { return *MyQueuePtr(); }

// The cast keeps only the low bits that fit a DWORD, so tick values wrap; compare them by unsigned
// difference.
DWORD TickOf(Clock::time_point t) {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

bool PassesWindow(HWND filter, HWND window) {
    if (filter == nullptr) return true;
    if (filter == kThreadMessagesOnly) return window == nullptr;
    return window == filter;
}

// 0 and 0 together mean no limit. Timers are checked against the same range with WM_TIMER, so a
// range that leaves it out hides them too.
bool PassesRange(UINT first, UINT last, UINT message) {
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

// The window's handler when it belongs to the calling thread.
std::shared_ptr<WindowProc> OwnProc(HWND window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    // An unknown window and one of another thread both give null, which is what limits SendMessage
    // and SetTimer to the owner.
    if (it == g_windows.end() || it->second.owner != std::this_thread::get_id()) return nullptr;
    return it->second.proc;
}

// The earliest due timer passing the filter, if any.
Timer* DueTimer(ThreadQueue& q, HWND filter, UINT first, UINT last, Clock::time_point now) {
    if (!PassesRange(first, last, WM_TIMER)) return nullptr;
    Timer* best = nullptr;
    for (auto& t : q.timers)
        if (t.due <= now && PassesWindow(filter, t.window) &&
            (best == nullptr || t.due < best->due))
            best = &t;
    // Points into q.timers, so it is good only until a timer is added or removed.
    return best;
}

// Unlike DueTimer this also counts timers still in the future, which tells WaitFor how long it may
// sleep. Empty when no timer passes the filter.
std::optional<Clock::time_point> NextTimerDue(ThreadQueue& q, HWND filter, UINT first, UINT last) {
    std::optional<Clock::time_point> next;
    if (!PassesRange(first, last, WM_TIMER)) return next;
    for (const auto& t : q.timers)
        if (PassesWindow(filter, t.window) && (!next || t.due < *next)) next = t.due;
    return next;
}

// The caller holds q.mutex. A pending quit counts whatever the filter is, as in PeekMessage; if
// the two disagreed, GetMessage could spin or sleep through a quit.
bool HasPostedLocked(ThreadQueue& q, HWND filter, UINT first, UINT last) {
    if (q.quit) return true;
    return std::any_of(q.posted.begin(), q.posted.end(), [&](const MSG& m) {
        return PassesWindow(filter, m.hwnd) && PassesRange(first, last, m.message);
    });
}

// Waits for a message passing the filter; false when timeoutMs ran out.
bool WaitFor(HWND filter, UINT first, UINT last, int timeoutMs) {
    ThreadQueue& q = MyQueue();
    const auto start = Clock::now();
    std::optional<Clock::time_point> deadline;
    // A negative timeout sets no deadline; 0 makes the loop check once and return without
    // sleeping.
    if (timeoutMs >= 0) deadline = start + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (HasPostedLocked(q, filter, first, last)) return true;
        const auto now = Clock::now();
        auto until = NextTimerDue(q, filter, first, last);
        if (until && *until <= now) return true;
        // Sleep until the earlier of timer and deadline. With a timeout of 50 ms, a timer due in
        // 20 ms ends the wait with true; one due in 80 ms leaves the deadline to end it with
        // false.
        if (deadline && (!until || *deadline < *until)) until = deadline;
        if (deadline && now >= *deadline) return false;
        // Waiting releases the mutex so that posters can get in. A spurious wake-up, or a message
        // the filter rejects, just goes round the loop again.
        if (until)
            q.wake.wait_until(lock, *until);
        else
            q.wake.wait(lock);
    }
}

}  // namespace

HWND CreateMessageWindow(WindowProc proc, HWND parent) {
    HWND handle;
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        handle = reinterpret_cast<HWND>(g_nextHandle++);
        Window w;
        w.queue = MyQueuePtr();
        w.owner = std::this_thread::get_id();
        w.proc = std::make_shared<WindowProc>(std::move(proc));
        w.parent = parent;
        g_windows.emplace(handle, std::move(w));
    }
    // Sent after the lock is released, since OwnProc takes the same non-recursive mutex. A handler
    // that answers -1 refuses creation; it still gets WM_DESTROY, and the caller gets null.
    if (SendMessage(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

bool DestroyWindow(HWND window) {
    std::shared_ptr<WindowProc> proc;
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto it = g_windows.find(window);
        if (it == g_windows.end() || it->second.owner != std::this_thread::get_id()) return false;
        if (it->second.destroying) return true;
        it->second.destroying = true;
        proc = it->second.proc;
    }
    // The window is still in the table here, so its handler can send it messages and look up its
    // parent. Children are destroyed after their parent's WM_DESTROY.
    if (*proc) (*proc)(window, WM_DESTROY, 0, 0);
    // Handles are collected first because the recursive calls take the lock and erase from the map
    // being walked.
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        for (const auto& [h, w] : g_windows)
            if (w.parent == window) children.push_back(h);
    }
    for (HWND child : children) DestroyWindow(child);
    {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        g_windows.erase(window);
    }
    ThreadQueue& q = MyQueue();
    // Timers belong to this thread alone and need no lock; the posted messages below are shared
    // with posting threads and do.
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                  [&](const Timer& t) { return t.window == window; }),
                   q.timers.end());
    std::lock_guard<std::mutex> lock(q.mutex);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [&](const MSG& m) { return m.hwnd == window; }),
                   q.posted.end());
    return true;
}

bool IsWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    return it != g_windows.end() && !it->second.queue.expired();
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    const auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : it->second.parent;
}

bool IsChild(HWND parent, HWND window) {
    if (parent == nullptr) return false;
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    // Climbs the parent links. With C inside B inside A, IsChild(A, C) looks at C, whose parent is
    // B, then at B, whose parent is A: true. A window is not its own child. The cap bounds the
    // climb.
    for (std::size_t depth = 0; depth < 1000; ++depth) {
        const auto it = g_windows.find(window);
        if (it == g_windows.end() || it->second.parent == nullptr) return false;
        if (it->second.parent == parent) return true;
        window = it->second.parent;
    }
    return false;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> q;
    if (window == nullptr) {
        // Without a window the message goes to the caller's own queue, where the
        // kThreadMessagesOnly filter can pick it out.
        q = MyQueuePtr();
    } else {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto it = g_windows.find(window);
        if (it == g_windows.end()) return false;
        q = it->second.queue.lock();
    }
    if (!q) return false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        // Pushed under the mutex that WaitFor holds while it checks, so a message cannot slip in
        // between its check and its sleep unnoticed.
        q->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount()});
    }
    q->wake.notify_all();
    return true;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = OwnProc(window);
    if (!proc || !*proc) return 0;
    return (*proc)(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& q = MyQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // A flag rather than a queued message: matching posted messages are still delivered first, and
    // two calls before it is picked up give one WM_QUIT with the later code.
    q.quit = true;
    q.quitCode = exitCode;
}

bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    ThreadQueue& q = MyQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!PassesWindow(window, it->hwnd) || !PassesRange(first, last, it->message)) continue;
            if (msg != nullptr) *msg = *it;
            if (remove & PM_REMOVE) q.posted.erase(it);
            return true;
        }
        // Reached only when no posted message passes the filter; the filter itself does not hold
        // WM_QUIT back. Timers come last, so a steady flow of posted messages delays them.
        if (q.quit) {
            if (msg != nullptr)
                *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount()};
            if (remove & PM_REMOVE) q.quit = false;
            return true;
        }
    }
    const auto now = Clock::now();
    if (Timer* t = DueTimer(q, window, first, last, now)) {
        if (msg != nullptr) *msg = MSG{t->window, WM_TIMER, t->id, 0, TickOf(now)};
        // Counts from now, not from the old due time, so missed ticks are not made up: with an
        // interval of 100 due at 1000 and taken at 1350, the next is due at 1450. Without
        // PM_REMOVE the timer stays due.
        if (remove & PM_REMOVE) t->due = now + std::chrono::milliseconds(t->interval);
        return true;
    }
    return false;
}

// WaitFor only reports that something is ready; PeekMessage takes it, hence the loop. False means
// WM_QUIT, which ends a usual message loop.
bool GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
    MSG m{};
    while (!PeekMessage(&m, window, first, last, PM_REMOVE)) WaitFor(window, first, last, -1);
    if (msg != nullptr) *msg = m;
    return m.message != WM_QUIT;
}

bool WaitMessage(int timeoutMs) { return WaitFor(nullptr, 0, 0, timeoutMs); }

bool TranslateMessage(const MSG* /*msg*/) { return false; }

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr) return 0;
    if (msg->message == WM_TIMER) {
        ThreadQueue& q = MyQueue();
        for (const auto& t : q.timers) {
            if (t.window == msg->hwnd && t.id == msg->wParam && t.proc) {
                const TimerProc proc = t.proc;  // the proc may kill its own timer
                proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
                // Leaves at once because the procedure may have changed q.timers, which would
                // invalidate the loop's iterator.
                return 0;
            }
        }
    }
    // A timer without a procedure gets this far and reaches its window's handler as a plain
    // WM_TIMER; without a window there is nothing to call.
    if (msg->hwnd == nullptr) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TimerProc proc) {
    if (window != nullptr && !OwnProc(window)) return 0;
    ThreadQueue& q = MyQueue();
    const UINT interval = std::clamp(intervalMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const auto due = Clock::now() + std::chrono::milliseconds(interval);
    for (auto& t : q.timers) {
        // A repeated window and id restarts the existing timer with the new interval and
        // procedure. No window with id 0 never matches, so it always makes a new timer.
        if (t.window == window && t.id == id && (window != nullptr || id != 0)) {
            t.interval = interval;
            t.due = due;
            t.proc = std::move(proc);
            return window != nullptr && id == 0 ? 1 : id;
        }
    }
    // The caller's id is dropped here, so a timer without a window must be killed with the
    // returned id.
    if (window == nullptr) id = q.nextThreadTimerId++;
    q.timers.push_back(Timer{window, id, interval, due, std::move(proc)});
    return window != nullptr && id == 0 ? 1 : id;
}

// Searches the calling thread's timers only, so a timer has to be killed on the thread that set
// it.
bool KillTimer(HWND window, UINT_PTR id) {
    ThreadQueue& q = MyQueue();
    const auto it = std::find_if(q.timers.begin(), q.timers.end(),
                                 [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == q.timers.end()) return false;
    q.timers.erase(it);
    return true;
}

DWORD GetTickCount() { return TickOf(Clock::now()); }

}  // namespace port
