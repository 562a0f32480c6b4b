// Windows, posted messages, timers and the message pump of a thread.
//
// Every thread that uses these functions gets its own message queue. A
// "window" is a registered handler (WindowProc) that belongs to the thread
// that created it; messages posted to it from any thread land in that
// thread's queue and are handed to the handler by DispatchMessage on that
// thread. Messages posted with a null window are thread messages of the
// posting thread. Timers belong to the thread that set them; the pump makes
// their WM_TIMER messages when they are due and no posted message is waiting.
//
// PeekMessage / GetMessage filter by window (null: all of the thread's
// messages; a window: that window's; kThreadMessagesOnly: those without a
// window) and by a range of message numbers (0, 0: all). WM_QUIT (from
// PostQuitMessage) is returned whatever the range, once the posted messages
// are gone.
//
// Handles are never reused, so a stale handle is simply not a window. All
// functions may be called from any thread except where noted.
#pragma once

#include <functional>

#include "port/ui/WindowTypes.h"

namespace port {

using WindowProc = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
using TimerProc = std::function<void(HWND window, UINT message, UINT_PTR id, DWORD tickCount)>;

// Filter value of PeekMessage/GetMessage for messages posted without a window.
inline HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Registers a window for the calling thread and sends it WM_CREATE; when the
// handler answers -1 the window is destroyed again and null is returned.
// parent may be null (a top-level window).
HWND CreateMessageWindow(WindowProc proc, HWND parent = nullptr);
// Calling thread only (the window's own). Sends WM_DESTROY, destroys the
// children, drops the window's pending messages and timers. False for a
// handle that is no window or belongs to another thread.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
HWND GetParent(HWND window);
// True when window is a child, grandchild, ... of parent.
bool IsChild(HWND parent, HWND window);

// Queues a message for the window's thread (null window: the calling
// thread's queue). False when the window does not exist (any more).
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's handler at once. Only on the window's own thread;
// from another thread, or for no window, nothing happens and 0 is returned.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// The calling thread's next message that passes the filter, removed with
// PM_REMOVE. False when there is none.
bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Waits for such a message and removes it; false when it is WM_QUIT.
bool GetMessage(MSG* msg, HWND window, UINT first, UINT last);
// Waits until the thread has a message or a due timer, at most timeoutMs
// (negative: no limit). True when something is there.
bool WaitMessage(int timeoutMs = -1);
// Key translation is not needed yet: returns false and changes nothing.
bool TranslateMessage(const MSG* msg);
// Hands msg to its window's handler, or a WM_TIMER to the timer's proc when
// it has one; returns the handler's answer (0 when there is none).
LRESULT DispatchMessage(const MSG* msg);

// Sets or resets a timer of the calling thread. With a window, id names the
// timer (the same window and id replace the earlier timer) and the result is
// id (1 for id 0); without a window a new id is chosen and returned. The
// interval is kept between USER_TIMER_MINIMUM and USER_TIMER_MAXIMUM. A timer
// with a proc is dispatched to it; otherwise WM_TIMER goes to the window.
// 0 when the window is no window of this thread.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TimerProc proc = {});
bool KillTimer(HWND window, UINT_PTR id);

// Milliseconds of a monotonic clock, wrapping around after 2^32.
DWORD GetTickCount();

}  // namespace port
