/*
 * Exercises the message queue in port: posting, filtering, sending, timers, quitting and the life
 * of windows. The tests run their bodies on a new thread, because windows, queue and timers belong
 * to the thread that made them. In most of them a Recorder creates windows whose handler logs what
 * arrives, the test posts messages or sets timers, and Pump or a GetMessage loop takes them out
 * and dispatches them back to the handler. Creating a window already delivers WM_CREATE, so
 * several tests clear the log before they compare it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "port/ui/MessageQueue.h"

namespace {

// Each test runs on a thread of its own, so it starts with an empty queue.
template <class F>
void OnFreshThread(F body) {
    // Some bodies capture the caller's locals by reference, so the join has to come before this
    // returns. It also means that the thread, and its queue with it, has ended by then, which
    // WindowsEndWithTheirThread depends on.
    std::thread t(body);
    t.join();
}

// The arguments of one handler call, copied so that a test can compare them after the pump has
// moved on.
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records what reaches its handler.
struct Recorder {
    // The handler made in Create captures this, so a recorder must not be copied, moved or
    // destroyed while its window can still receive messages.
    std::vector<Seen> seen;
    HWND Create(HWND parent = nullptr) {
        return port::CreateMessageWindow(
            [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                seen.push_back({w, m, wp, lp});
                // The result depends on the message, so a test can tell that SendMessage hands
                // back the handler's own value. It must not be -1 for WM_CREATE, since that
                // refuses the window.
                return static_cast<LRESULT>(m) + 1000;
            },
            parent);
    }
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const auto& s : seen) out.push_back(s.message);
        return out;
    }
};

// Removes and dispatches messages until none in the range is left, and returns how many there
// were. PeekMessage returns false on an empty queue, so this does not wait for more as GetMessage
// would. The default range 0, 0 means no filter.
int Pump(UINT first = 0, UINT last = 0) {
    MSG msg;
    int count = 0;
    while (port::PeekMessage(&msg, nullptr, first, last, PM_REMOVE)) {
        port::DispatchMessage(&msg);
        ++count;
    }
    return count;
}

}  // namespace

TEST(MessageQueue, PostedMessagesReachTheirWindowsInOrder) {
    OnFreshThread([] {
        Recorder a, b;
        HWND wa = a.Create(), wb = b.Create();
        ASSERT_TRUE(wa && wb);
        // WM_CREATE is handled inside CreateMessageWindow, before anything has been pumped.
        EXPECT_EQ(a.Messages(), std::vector<UINT>{WM_CREATE});
        a.seen.clear();
        b.seen.clear();
        EXPECT_TRUE(port::PostMessage(wa, WM_USER + 1, 11, -1));
        EXPECT_TRUE(port::PostMessage(wb, WM_USER + 2, 22, 2));
        EXPECT_TRUE(port::PostMessage(wa, WM_USER + 3, 33, 3));
        // One queue serves both windows, so a single pump handles all three messages: the first
        // and third go to wa, the second to wb.
        EXPECT_EQ(Pump(), 3);
        ASSERT_EQ(a.seen.size(), 2u);
        EXPECT_EQ(a.seen[0].message, WM_USER + 1);
        EXPECT_EQ(a.seen[0].wParam, 11u);
        EXPECT_EQ(a.seen[0].lParam, -1);
        EXPECT_EQ(a.seen[1].message, WM_USER + 3);
        ASSERT_EQ(b.seen.size(), 1u);
        EXPECT_EQ(b.seen[0].window, wb);
        // On the owning thread SendMessage calls the handler directly and returns its result, with
        // no pump in between.
        EXPECT_EQ(port::SendMessage(wb, WM_PAINT, 0, 0), LRESULT(WM_PAINT + 1000));
        port::DestroyWindow(wa);
        port::DestroyWindow(wb);
    });
}

TEST(MessageQueue, FiltersByRangeAndWindowAndCanPeekWithoutRemoving) {
    OnFreshThread([] {
        Recorder a, b;
        HWND wa = a.Create(), wb = b.Create();
        a.seen.clear();
        b.seen.clear();
        port::PostMessage(wa, WM_USER + 1, 0, 0);
        port::PostMessage(wa, WM_PAINT, 0, 0);
        port::PostMessage(wb, WM_PAINT, 0, 0);
        port::PostMessage(nullptr, WM_USER + 9, 0, 0);  // a thread message

        MSG msg;
        // PM_NOREMOVE copies the first message and leaves it queued, so the second peek has to
        // find the same one.
        ASSERT_TRUE(port::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, WM_USER + 1);
        ASSERT_TRUE(port::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, WM_USER + 1);  // still there

        // Only paint messages: the others stay queued in their order.
        EXPECT_EQ(Pump(WM_PAINT, WM_PAINT), 2);
        EXPECT_EQ(a.Messages(), std::vector<UINT>{WM_PAINT});
        EXPECT_EQ(b.Messages(), std::vector<UINT>{WM_PAINT});

        // This filter matches only messages posted without a window, so the older WM_USER + 1 for
        // wa is passed over and stays queued.
        ASSERT_TRUE(port::PeekMessage(&msg, port::kThreadMessagesOnly, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, nullptr);
        EXPECT_EQ(msg.message, WM_USER + 9);
        EXPECT_EQ(port::DispatchMessage(&msg), 0);  // no window, no handler
        // The only message for wb was the paint pumped above, while wa still has the WM_USER + 1
        // that has so far only been peeked at.
        EXPECT_FALSE(port::PeekMessage(&msg, wb, 0, 0, PM_REMOVE));
        ASSERT_TRUE(port::PeekMessage(&msg, wa, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 1);
        EXPECT_FALSE(port::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        port::DestroyWindow(wa);
        port::DestroyWindow(wb);
    });
}

TEST(MessageQueue, OtherThreadsPostToTheOwnersQueue) {
    OnFreshThread([] {
        const auto owner = std::this_thread::get_id();
        std::vector<std::thread::id> handledOn;
        std::vector<WPARAM> values;
        HWND w = port::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
            if (m == WM_USER) {
                handledOn.push_back(std::this_thread::get_id());
                values.push_back(wp);
            }
            return 0;
        });
        // Starts at a value the send should not return, so the 0 checked at the end must come from
        // SendMessage.
        std::atomic<LRESULT> sentFromOther{-5};
        std::thread poster([&] {
            for (WPARAM i = 1; i <= 50; ++i) port::PostMessage(w, WM_USER, i, 0);
            // Sending from another thread calls nothing.
            sentFromOther = port::SendMessage(w, WM_USER, 999, 0);
            // Posted last by the same thread, so it comes out after the 50 values and can end the
            // loop below.
            port::PostMessage(w, WM_USER + 1, 0, 0);
        });
        MSG msg;
        // GetMessage waits while the queue is empty, so the loop works whether the poster runs
        // ahead of it or behind. The end marker is dispatched too, but the handler records only
        // WM_USER.
        while (port::GetMessage(&msg, nullptr, 0, 0)) {
            port::DispatchMessage(&msg);
            if (msg.message == WM_USER + 1) break;
        }
        // The poster uses w and sentFromOther, so it must have finished before the result is read
        // and the window destroyed.
        poster.join();
        // Exactly 50 also shows that the 999 sent from the other thread did not reach the handler.
        ASSERT_EQ(values.size(), 50u);
        for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(values[i], i + 1);
        for (const auto& id : handledOn) EXPECT_EQ(id, owner);
        EXPECT_EQ(sentFromOther.load(), 0);
        port::DestroyWindow(w);
    });
}

TEST(MessageQueue, TimersFireThroughThePumpAndStopWhenKilled) {
    OnFreshThread([] {
        Recorder r;
        HWND w = r.Create();
        r.seen.clear();
        MSG msg;
        // Not due yet (an interval no pause of a loaded machine reaches).
        EXPECT_EQ(port::SetTimer(w, 8, 60000), 8u);
        EXPECT_FALSE(port::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_TRUE(port::KillTimer(w, 8));
        EXPECT_EQ(port::SetTimer(w, 7, 15), 7u);
        int fired = 0;
        // GetMessage sleeps until the timer is due, so this takes about three intervals of 15 ms
        // without spinning.
        while (fired < 3 && port::GetMessage(&msg, nullptr, 0, 0)) {
            port::DispatchMessage(&msg);
            if (msg.message == WM_TIMER) ++fired;
        }
        ASSERT_EQ(r.seen.size(), 3u);
        EXPECT_EQ(r.seen[0].message, WM_TIMER);
        EXPECT_EQ(r.seen[0].wParam, 7u);

        // A due timer makes one WM_TIMER however long nobody pumped.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // The pause spans four intervals of 15 ms, yet one message results: missed ticks are
        // merged, not queued up.
        EXPECT_EQ(Pump(), 1);

        EXPECT_TRUE(port::KillTimer(w, 7));
        EXPECT_FALSE(port::KillTimer(w, 7));
        // The wait of 50 ms is longer than the 15 ms interval, so a timer that survived KillTimer
        // would have ended it with true.
        EXPECT_FALSE(port::WaitMessage(50));
        EXPECT_EQ(Pump(), 0);
        port::DestroyWindow(w);
    });
}

TEST(MessageQueue, ThreadTimersCallTheirProcAndCanKillThemselves) {
    OnFreshThread([] {
        int calls = 0;
        // Declared before SetTimer because the callback captures it by reference. The callback
        // runs from Pump, by which time the returned id has been assigned.
        UINT_PTR id = 0;
        id = port::SetTimer(nullptr, 0, 5, [&](HWND w, UINT m, UINT_PTR timer, DWORD) {
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(m, WM_TIMER);
            EXPECT_EQ(timer, id);
            // A timer must be able to remove itself while its own callback is still running. The
            // KillTimer after the loop returns false because of this one.
            if (++calls == 2) port::KillTimer(nullptr, timer);
        });
        ASSERT_NE(id, 0u);
        // Without a window the timer gets a new id in place of the 0 passed in, so two such timers
        // do not replace each other. An empty callback is accepted.
        const UINT_PTR other = port::SetTimer(nullptr, 0, 1000, {});
        EXPECT_NE(other, id);
        while (calls < 2) {
            // The limit of 2000 ms makes a timer that does not fire fail the test instead of
            // hanging it.
            ASSERT_TRUE(port::WaitMessage(2000));
            Pump();
        }
        EXPECT_FALSE(port::KillTimer(nullptr, id));
        EXPECT_TRUE(port::KillTimer(nullptr, other));
        // Timers need a window of this thread.
        EXPECT_EQ(port::SetTimer(reinterpret_cast<HWND>(0x1), 1, 10), 0u);
    });
}

TEST(MessageQueue, ResettingATimerReplacesIt) {
    OnFreshThread([] {
        Recorder r;
        HWND w = r.Create();
        port::SetTimer(w, 1, 10);
        port::SetTimer(w, 1, 100000);  // same window and id: the long interval wins
        // The wait covers the first interval of 10 ms several times over, so running out shows
        // that the earlier timer is gone.
        EXPECT_FALSE(port::WaitMessage(60));
        EXPECT_TRUE(port::KillTimer(w, 1));
        // The second SetTimer left no duplicate behind, so one kill was enough.
        EXPECT_FALSE(port::KillTimer(w, 1));
        port::DestroyWindow(w);
    });
}

TEST(MessageQueue, QuitComesAfterPostedMessagesWhateverTheRange) {
    OnFreshThread([] {
        Recorder r;
        HWND w = r.Create();
        r.seen.clear();
        port::PostMessage(w, WM_USER, 1, 0);
        port::PostQuitMessage(42);
        MSG msg;
        ASSERT_TRUE(port::GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_USER);
        // GetMessage returns false for WM_QUIT but still fills msg, with the exit code in wParam.
        EXPECT_FALSE(port::GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 42u);
        port::PostQuitMessage(3);
        // The range admits only WM_PAINT, yet the quit message comes through; otherwise a loop
        // with a filter would not learn that it has to end.
        ASSERT_TRUE(port::PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT);
        // Removing the quit message uses it up, so one PostQuitMessage is reported once.
        EXPECT_FALSE(port::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        port::DestroyWindow(w);
    });
}

TEST(MessageQueue, DestroyingAWindowEndsItsChildrenMessagesAndTimers) {
    OnFreshThread([] {
        Recorder parent, child, grandchild, other;
        HWND p = parent.Create();
        HWND c = child.Create(p);
        HWND g = grandchild.Create(c);
        HWND o = other.Create();
        // IsChild takes the ancestor first and counts deeper descendants too: g is below c, which
        // is below p.
        EXPECT_TRUE(port::IsChild(p, g));
        EXPECT_TRUE(port::IsChild(p, c));
        EXPECT_FALSE(port::IsChild(g, p));
        EXPECT_FALSE(port::IsChild(o, c));
        EXPECT_EQ(port::GetParent(g), c);
        port::PostMessage(c, WM_USER, 0, 0);
        port::PostMessage(o, WM_USER, 0, 0);
        port::SetTimer(g, 1, 10);

        // The three handlers receive WM_DESTROY within this call, without a pump, so their logs
        // can be checked at once.
        EXPECT_TRUE(port::DestroyWindow(p));
        EXPECT_EQ(parent.Messages().back(), WM_DESTROY);
        EXPECT_EQ(child.Messages().back(), WM_DESTROY);
        EXPECT_EQ(grandchild.Messages().back(), WM_DESTROY);
        for (HWND h : {p, c, g}) {
            EXPECT_FALSE(port::IsWindow(h));
            EXPECT_FALSE(port::PostMessage(h, WM_USER, 0, 0));
        }
        EXPECT_TRUE(port::IsWindow(o));
        EXPECT_FALSE(port::DestroyWindow(p));
        // Long enough for the 10 ms timer of g to come due, so the pump below would count more
        // than 1 if it still existed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Only the other window's message is left; the timer went with its window.
        EXPECT_EQ(Pump(), 1);
        EXPECT_EQ(other.Messages().back(), WM_USER);
        EXPECT_EQ(child.Messages().size(), 2u);  // WM_CREATE, WM_DESTROY
        port::DestroyWindow(o);
    });
}

TEST(MessageQueue, CreationFailsWhenTheHandlerRefusesIt) {
    OnFreshThread([] {
        std::vector<UINT> seen;
        HWND w = port::CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
            seen.push_back(m);
            // Returning -1 from WM_CREATE refuses the window. The handler still gets WM_DESTROY,
            // so it can undo what it set up, and the creator receives null.
            return m == WM_CREATE ? -1 : 0;
        });
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(seen, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    });
}

TEST(MessageQueue, WindowsEndWithTheirThread) {
    // Kept outside the thread so that the handle is tried after its window has gone; the calls
    // must fail and not reach for a queue that has ended.
    HWND w = nullptr;
    OnFreshThread([&] {
        w = port::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    });
    // The creating thread has ended: the window is gone with its queue.
    EXPECT_FALSE(port::IsWindow(w));
    EXPECT_FALSE(port::PostMessage(w, WM_USER, 0, 0));
    EXPECT_FALSE(port::DestroyWindow(w));
}

TEST(MessageQueue, OnlyTheOwningThreadDestroysAWindow) {
    OnFreshThread([] {
        HWND w = port::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        // Starts as true, so the false checked below must come from the call.
        bool destroyedElsewhere = true;
        std::thread other([&] { destroyedElsewhere = port::DestroyWindow(w); });
        // The owner is blocked here and pumps nothing, so DestroyWindow on the other thread has to
        // fail by itself and not wait for the owner to act.
        other.join();
        EXPECT_FALSE(destroyedElsewhere);
        EXPECT_TRUE(port::IsWindow(w));
        EXPECT_TRUE(port::DestroyWindow(w));
    });
}
