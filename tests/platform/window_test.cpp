/*
 * Checks the platform layer's Win32-style windows, sent and posted messages, waits and timers with
 * real threads. TestWnd logs what it handles and on which thread, and the tests compare that log
 * with what they sent or posted; WindowThread puts such a window on a second thread with a running
 * loop. Sent messages are handled on the owner's thread, directly or while it waits or pumps,
 * whereas posted messages and WM_TIMER stay queued until a loop takes and dispatches them. Many
 * tests use the main thread's queue in turn, so windows or messages left behind by one would upset
 * the checks of a later one.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

using ostrel::test::WaitFor;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;
using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

// Both values lie above WM_USER, clear of the system messages the tests also meet, such as
// WM_DESTROY and WM_TIMER. The tests send this one and post the next, so a log shows which way a
// message came.
constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_POSTED = WM_USER + 2;

// The thread is the one that ran the handler, which for a message sent across threads is the
// window's owner and not the sender.
struct Entry {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

// A window that records every message it handles (and the thread it handled it on).
class TestWnd : public CWnd {
  public:
    // With no handler the window answers 0 to every message but still logs it.
    explicit TestWnd(Handler handler = {}) : m_handler(std::move(handler)) {}
    // Once the base destructor runs, virtual calls no longer reach the overrides here, and the log
    // and its mutex are gone. A test may destroy the window by hand first, because a second
    // DestroyWindow merely returns false.
    ~TestWnd() override { DestroyWindow(); }  // so that WM_DESTROY still reaches this class

    // Logs first and answers second, so a message is already counted while its handler is still
    // running. CWnd::WindowProc is not called; the handler's result goes back to the sender as it
    // is.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        {
            // The lock covers the append alone. The mutex is not recursive, so holding it across
            // the handler would block a handler that read the log or sent this window another
            // message, and would stall other threads that poll the log.
            std::lock_guard lock(m_mutex);
            m_log.push_back({message, wParam, lParam, std::this_thread::get_id()});
        }
        return m_handler ? m_handler(message, wParam, lParam) : 0;
    }
    // Returns a copy made under the lock, so callers can walk it while the owner's thread goes on
    // appending.
    std::vector<Entry> Log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (auto& e : Log()) out.push_back(e.message);
        return out;
    }
    int Count(UINT message) const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& e : Log()) n += e.message == message;
        return n;
    }

  protected:
    // Writes into the same log as WindowProc, so a test can check that this call comes after
    // WM_NCDESTROY.
    void PostNcDestroy() override {
        std::lock_guard lock(m_mutex);
        m_log.push_back({WM_NULL, 0, 0, std::this_thread::get_id()});  // marks PostNcDestroy
    }

  private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_log;
};

// A thread that owns one TestWnd and runs a message loop until the object goes.
class WindowThread {
  public:
    // Does not return before the new thread has published its window handle or WaitFor gives up.
    // The handler and class name are captured by value because the thread goes on using them after
    // these parameters have gone.
    explicit WindowThread(Handler handler = {}, std::string className = "Test Loop Window") {
        m_thread = std::thread([this, handler, className] {
            TestWnd wnd(handler);
            wnd.CreateEx(className, "loop");
            // The plain members are written before the atomic handle. A thread that has seen a
            // non-null m_hwnd can therefore read m_wnd and m_id without a race, so the handle must
            // stay the last of the three.
            m_wnd = &wnd;
            m_id = std::this_thread::get_id();
            m_hwnd = wnd.GetSafeHwnd();
            // The window is a local of this thread, so it is destroyed here, on its owner, once
            // WM_QUIT ends the loop.
            m_exitCode = RunMessageLoop();
        });
        WaitFor([&] { return m_hwnd.load() != nullptr; });
    }
    ~WindowThread() { Stop(); }
    // May be called repeatedly, as the destructor does after an explicit Stop: a joined thread is
    // no longer joinable. Afterwards the TestWnd is gone and Wnd() must not be used, but whatever
    // the handler wrote to plain variables can be read, since the join orders those writes first.
    void Stop() {
        if (!m_thread.joinable()) return;
        PostThreadMessage(m_thread.get_id(), WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND Hwnd() const { return m_hwnd; }
    TestWnd& Wnd() { return *m_wnd; }  // only while the thread runs
    std::thread::id Id() const { return m_id; }

  private:
    std::atomic<HWND> m_hwnd{nullptr};
    TestWnd* m_wnd = nullptr;
    std::thread::id m_id;
    int m_exitCode = 0;
    std::thread m_thread;
};

double MsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// ---- windows ----

TEST(Window, CreateFindAndDestroy) {
    TestWnd wnd;
    // Holds only if earlier tests on this thread have destroyed all their windows.
    EXPECT_FALSE(ThreadOwnsWindows());
    ASSERT_TRUE(wnd.CreateEx("Corvanix_DummyMSFrame", "MS side"));
    // One object holds at most one window at a time, and the refused call leaves the first
    // window's title as it was, which is checked below.
    EXPECT_FALSE(wnd.CreateEx("Corvanix_DummyMSFrame", "again"));  // exists already
    HWND hwnd = wnd.GetSafeHwnd();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(ThreadOwnsWindows());
    EXPECT_EQ(CWnd::FromHandle(hwnd), &wnd);
    EXPECT_EQ(wnd.OwnerThread(), std::this_thread::get_id());
    EXPECT_EQ(wnd.GetClassName(), "Corvanix_DummyMSFrame");
    EXPECT_EQ(wnd.GetWindowText(), "MS side");

    EXPECT_EQ(FindWindow("Corvanix_DummyMSFrame", nullptr), hwnd);  // any title
    // Class name and title are both matched without regard to case.
    EXPECT_EQ(FindWindow("corvanix_dummymsframe", "ms SIDE"), hwnd);
    EXPECT_EQ(FindWindow("Corvanix_DummyMSFrame", "other"), nullptr);
    EXPECT_EQ(FindWindow("No Such Class", nullptr), nullptr);
    // The search goes by the current title, not the one given at creation.
    wnd.SetWindowText("renamed");
    EXPECT_EQ(FindWindow("Corvanix_DummyMSFrame", "renamed"), hwnd);

    // The first call does the work and the second finds no window left. The local copy of the
    // handle then stands for a stale one, which every lookup below must reject.
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_FALSE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
    EXPECT_EQ(FindWindow("Corvanix_DummyMSFrame", nullptr), nullptr);
    EXPECT_FALSE(ThreadOwnsWindows());
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST(Window, DestroySendsDestroyThenNcDestroyThenPostNcDestroy) {
    bool aliveDuringDestroy = false;
    HWND hwnd = nullptr;
    TestWnd wnd([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        // The handler reads hwnd by reference, so it sees the value assigned after CreateEx
        // returned. The window must still count as existing while WM_DESTROY is handled.
        if (m == WM_DESTROY) aliveDuringDestroy = IsWindow(hwnd);
        return 0;
    });
    wnd.CreateEx("Destroy Order", "");
    hwnd = wnd.GetSafeHwnd();
    wnd.DestroyWindow();
    EXPECT_TRUE(aliveDuringDestroy);
    // The whole log is compared, so this also shows that CreateEx passes no message to WindowProc.
    // WM_NULL is the marker that TestWnd logs from PostNcDestroy.
    EXPECT_EQ(wnd.Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY, WM_NULL}));
}

TEST(Window, DestructorDestroysALiveWindow) {
    HWND hwnd;
    {
        // A plain CWnd has no destructor of its own making here, so the base class alone must take
        // the window down when the scope ends.
        CWnd plain;
        plain.CreateEx("Plain", "");
        hwnd = plain.GetSafeHwnd();
        ASSERT_TRUE(IsWindow(hwnd));
    }
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(ThreadOwnsWindows());
}

// Owns itself: deletes itself once its window has gone, as the engine window does.
class SelfDeleting : public CWnd {
  public:
    // The counter is held by reference because it has to outlive the object whose deletion it
    // counts.
    explicit SelfDeleting(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~SelfDeleting() override { ++m_deleted; }

  protected:
    // Requires an object made with new. It is gone when this returns, while DestroyWindow is still
    // running further up the stack, so nothing there may touch its members afterwards.
    void PostNcDestroy() override { delete this; }

  private:
    std::atomic<int>& m_deleted;
};

TEST(Window, ObjectMayDeleteItselfInPostNcDestroy) {
    std::atomic<int> deleted{0};
    auto* wnd = new SelfDeleting(deleted);
    wnd->CreateEx("Self Deleting", "");
    HWND hwnd = wnd->GetSafeHwnd();
    // The result must come back although the object was deleted during the call; wnd is dangling
    // from here on, which is why the handle was copied beforehand.
    EXPECT_TRUE(wnd->DestroyWindow());
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_FALSE(IsWindow(hwnd));

    // Destroyed from another thread: marshalled to the thread that created it.
    std::atomic<HWND> other{nullptr};
    std::atomic<SelfDeleting*> remote{nullptr};
    std::thread creator([&] {
        auto* w = new SelfDeleting(deleted);
        w->CreateEx("Self Deleting", "remote");
        // Stored before the handle, because the test waits for the handle and then uses this
        // pointer at once.
        remote = w;
        other = w->GetSafeHwnd();
        // This thread runs no message loop. The destruction asked for by the test thread is
        // carried out inside this wait, which also deletes w, so the condition looks at the handle
        // and not at the object.
        WaitFor([&] { return !IsWindow(other); });  // handles sent messages meanwhile
    });
    ASSERT_TRUE(WaitFor([&] { return other.load() != nullptr; }));
    EXPECT_TRUE(remote.load()->DestroyWindow());  // marshalled to the creator thread
    creator.join();
    // One deletion came from the local window and one from the window of the creator thread.
    EXPECT_EQ(deleted.load(), 2);
}

TEST(Window, RegisteredMessagesAreStablePerName) {
    UINT a = RegisterWindowMessage("Corvanix_AutoSampler_Injected");
    UINT b = RegisterWindowMessage("Quintaris_OstrelMethodStartMessage ");
    // Registered messages start at 0xC000 in Win32, above the WM_USER range, so the two kinds
    // cannot collide.
    EXPECT_GE(a, 0xC000u);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("Corvanix_AutoSampler_Injected"), a);
    // Names are compared without regard to case, so this yields the same number.
    EXPECT_EQ(RegisterWindowMessage("CORVANIX_AUTOSAMPLER_INJECTED"), a);
    // The trailing blank is part of the name.
    EXPECT_NE(RegisterWindowMessage("Quintaris_OstrelMethodStartMessage"), b);
    UINT fromThread = 0;
    // The number belongs to the name and not to the calling thread. The temporary thread is joined
    // in the same statement, so the plain variable can be read on the next line.
    std::thread([&] { fromThread = RegisterWindowMessage("Quintaris_OstrelMethodStartMessage "); }).join();
    EXPECT_EQ(fromThread, b);
}

// ---- sending ----

TEST(SendMessage, OnTheOwnerThreadCallsTheHandlerAtOnce) {
    // Answers WM_TEST with the sum of its parameters, so 40 and 2 give 42, which shows that both
    // arrive and that the result comes back.
    TestWnd wnd(
        [](UINT m, WPARAM w, LPARAM l) -> LRESULT { return m == WM_TEST ? static_cast<LRESULT>(w) + l : 0; });
    wnd.CreateEx("Direct", "");
    EXPECT_EQ(wnd.SendMessage(WM_TEST, 40, 2), 42);
    EXPECT_EQ(SendMessage(wnd.GetSafeHwnd(), WM_TEST, 1, 1), 2);
    auto log = wnd.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    // A null handle gives 0 where the handler would have answered 2.
    EXPECT_EQ(SendMessage(nullptr, WM_TEST, 1, 1), 0);
}

TEST(SendMessage, FromAnotherThreadIsHandledOnTheOwnerThreadAndWaitsForTheResult) {
    WindowThread owner([](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != WM_TEST) return 0;
        // A sender that returned before the handler finished could not have the 42 expected below.
        std::this_thread::sleep_for(milliseconds(20));  // the sender must wait for this
        return static_cast<LRESULT>(w * 2);
    });
    EXPECT_EQ(SendMessage(owner.Hwnd(), WM_TEST, 21, 0), 42);
    auto log = owner.Wnd().Log();
    // Exactly one entry: neither creating the window nor starting the loop adds to the log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].thread, owner.Id());
    EXPECT_EQ(CWnd::FromHandle(owner.Hwnd())->OwnerThread(), owner.Id());
}

TEST(SendMessage, ManySendersAllGetTheirOwnResults) {
    std::atomic<int> handled{0};
    WindowThread owner([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != WM_TEST) return 0;
        ++handled;
        return static_cast<LRESULT>(w + 1);
    });
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each request is unique: the thread number times 1000 plus i, with i below 200.
                // The last one of thread 3 is 3199 and must be answered with 3200, so a reply
                // handed to the wrong sender is noticed.
                WPARAM w = static_cast<WPARAM>(t * 1000 + i);
                if (SendMessage(owner.Hwnd(), WM_TEST, w, 0) != static_cast<LRESULT>(w + 1)) ++wrong;
            }
        });
    for (auto& s : senders) s.join();
    EXPECT_EQ(wrong.load(), 0);
    // Four senders with 200 messages each make 800, none lost or handled twice.
    EXPECT_EQ(handled.load(), 800);
}

TEST(SendMessage, ToAWindowDestroyedBeforeItsTurnReturnsZero) {
    // A handled message would answer 7, so a result of 0 shows that the handler did not run.
    TestWnd wnd([](UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
    wnd.CreateEx("Destroyed Meanwhile", "");
    HWND hwnd = wnd.GetSafeHwnd();
    std::atomic<bool> sending{false};
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] {
        // Set just before the call, so it says only that the send is about to start. The pause in
        // the main thread gives the message time to be queued; if it came later still, it would
        // meet a destroyed window and the expected 0 would be the same.
        sending = true;
        result = SendMessage(hwnd, WM_TEST);
    });
    while (!sending) std::this_thread::yield();  // not pumping: the message stays queued
    std::this_thread::sleep_for(milliseconds(30));
    // This has to release the queued sender. The join that follows handles no messages, so a
    // sender still waiting for its turn would block the test for good.
    wnd.DestroyWindow();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(wnd.Count(WM_TEST), 0);
    EXPECT_EQ(SendMessage(hwnd, WM_TEST), 0);  // and afterwards
}

TEST(SendMessage, ToAWindowWhoseThreadHasEndedReturnsZero) {
    std::atomic<bool> sending{false};
    TestWnd* orphan = nullptr;
    HWND hwnd = nullptr;
    std::atomic<LRESULT> pendingResult{-1};
    // Declared out here because it must outlive the owner thread that starts it.
    std::thread sender;
    std::thread owner([&] {
        // Allocated on the heap so that the window survives the end of its thread; a local object
        // would destroy it on the way out.
        orphan = new TestWnd([](UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
        orphan->CreateEx("Orphan", "");
        hwnd = orphan->GetSafeHwnd();
        sender = std::thread([&] {
            sending = true;
            pendingResult = SendMessage(hwnd, WM_TEST);  // pending when the owner ends
        });
        while (!sending) std::this_thread::yield();
        std::this_thread::sleep_for(milliseconds(30));
    });
    // The owner must end first, as its end is what releases the pending send. Joining it also
    // makes the handle, the orphan pointer and the sender object it assigned readable here.
    owner.join();
    sender.join();
    EXPECT_EQ(pendingResult.load(), 0);
    // The end of the thread does not remove the window. The handle stays valid, but sending gives
    // 0 and posting fails because no thread is left to handle anything.
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(SendMessage(hwnd, WM_TEST), 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_POSTED));
    EXPECT_EQ(orphan->Count(WM_TEST), 0);
    delete orphan;  // destroyed here: its thread cannot do it any more
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    TestWnd mine([](UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_TEST ? 1 : 0; });
    mine.CreateEx("Mutual A", "");
    HWND myHwnd = mine.GetSafeHwnd();
    std::atomic<HWND> theirs{nullptr};
    std::atomic<LRESULT> theirResult{0};
    std::atomic<bool> go{false};
    std::thread other([&] {
        TestWnd wnd([](UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_TEST ? 2 : 0; });
        wnd.CreateEx("Mutual B", "");
        theirs = wnd.GetSafeHwnd();
        while (!go) std::this_thread::yield();
        theirResult = SendMessage(myHwnd, WM_TEST);
        // Stay until the other side's message has been handled here.
        WaitFor([&] { return wnd.Count(WM_TEST) == 1; });
    });
    while (!theirs) std::this_thread::yield();
    // Lets the other thread send at about the same moment as this one, so that each may be waiting
    // for the other's answer.
    go = true;
    // Each thread has to handle the other's message while blocked in its own send. The answers
    // differ, 2 from their window and 1 from this one, so a mix-up would show.
    EXPECT_EQ(SendMessage(theirs, WM_TEST), 2);
    other.join();
    EXPECT_EQ(theirResult.load(), 1);
}

TEST(SendDataBlock, BlockIsValidDuringTheCall) {
    std::string seen;
    uintptr_t tag = 0;
    WindowThread owner([&](UINT m, WPARAM, LPARAM l) -> LRESULT {
        if (m != WM_COPYDATA) return 0;
        auto* block = reinterpret_cast<const COPYDATASTRUCT*>(l);
        tag = block->dwData;
        // Copies by the given length, without relying on a terminator, because the block need not
        // be valid once the handler has returned.
        seen.assign(static_cast<const char*>(block->lpData), block->cbData);
        return 1;
    });
    {
        std::string payload = "C:\\METHODS\\GRADIENT.MTH";
        // The payload dies at the end of this scope, so the call may not return before the owner
        // has finished with the data.
        EXPECT_EQ(SendDataBlock(owner.Hwnd(), WM_COPYDATA, 0, 0x44, payload.data(), payload.size()), 1);
    }
    // Joining the owner orders the handler's writes to these plain variables before the checks
    // that read them.
    owner.Stop();
    EXPECT_EQ(tag, 0x44u);
    EXPECT_EQ(seen, "C:\\METHODS\\GRADIENT.MTH");
}

// ---- waits handle sent messages ----

struct WaitCase {
    const char* name;
    // Hands over how to release it, then blocks the calling thread until released.
    std::function<void(const std::function<void(std::function<void()>)>& arm)> wait;
};

// Each case blocks this thread, which owns the window, in a different kind of wait. The case hands
// its release action to arm just before it blocks; a worker then sends a message, times the answer
// and only afterwards runs the release.
TEST(WaitsOfAWindowThread, HandleSentMessagesPromptly) {
    CEvent event;
    CMutex mutex(false, "wait case mutex");
    SuspendGate gate;
    const WaitCase cases[] = {
        {"WaitForSingleObject",
         [&](const auto& arm) {
             arm([&] { event.SetEvent(); });
             EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
         }},
        {"CMutex::Lock",
         [&](const auto& arm) {
             std::atomic<bool> held{false}, done{false};
             // The mutex has to be held by another thread for Lock to block. The holder opens it
             // through its own CMutex of the same name.
             std::thread holder([&] {
                 CMutex m(false, "wait case mutex");
                 m.Lock();
                 held = true;
                 while (!done) std::this_thread::sleep_for(milliseconds(1));
                 m.Unlock();
             });
             while (!held) std::this_thread::yield();
             // Releasing only sets a flag. The holder sees it within about a millisecond and
             // unlocks, and that ends the wait below.
             arm([&] { done = true; });
             EXPECT_TRUE(mutex.Lock(INFINITE));
             mutex.Unlock();
             holder.join();
         }},
        {"SuspendGate::Pass",
         [&](const auto& arm) {
             gate.Suspend();  // not bound to this thread: closes the gate only
             arm([&] { gate.Resume(); });
             gate.Pass();
         }},
        // A sleep is not ended early: the message must be handled well before it is over.
        {"Sleep",
         [&](const auto& arm) {
             arm([] {});
             // Nothing can release this wait, so its length has to be well above the 700 ms limit
             // checked at the end.
             Sleep(1500);
         }},
        {"RealSleep",
         [&](const auto& arm) {
             arm([] {});
             RealSleep(1500);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWnd wnd([](UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_TEST ? 99 : 0; });
        wnd.CreateEx("Waiting Owner", "");
        HWND hwnd = wnd.GetSafeHwnd();
        std::function<void()> release;  // set by the wait before it blocks
        std::atomic<bool> armed{false};
        std::atomic<LRESULT> result{0};
        std::atomic<double> sendMs{0};
        std::thread worker([&] {
            while (!armed) std::this_thread::yield();
            std::this_thread::sleep_for(milliseconds(20));  // the owner is blocked by now
            auto start = Steady::now();
            result = SendMessage(hwnd, WM_TEST);  // handled by the waiting owner
            sendMs = MsSince(start);
            // Runs only after the send has been answered. In the first three cases a wait that
            // ignored sent messages would never be released, and both threads would hang.
            release();
        });
        c.wait([&](std::function<void()> r) {
            // Stored before the flag is set. The worker reads this plain function object only
            // after seeing the flag, and that order keeps the two from racing.
            release = std::move(r);
            armed = true;
        });
        worker.join();
        EXPECT_EQ(result.load(), 99);
        // The send starts some 20 ms into the wait, so a sleep that handled messages only at its
        // end would take about 1480 ms, more than twice the limit.
        EXPECT_LT(sendMs.load(), 700.0);  // woken by the message, not at the end of the wait
        auto log = wnd.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    }
}

TEST(WaitsOfAWindowThread, WorkerSendingThenSettingTheAwaitedEventDoesNotDeadlock) {
    TestWnd host([](UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_TEST ? 1 : 0; });
    host.CreateEx("Host Window", "");
    CEvent done;
    std::atomic<LRESULT> result{0};
    std::thread worker([&] {
        result = SendMessage(host.GetSafeHwnd(), WM_TEST, 0, 0);
        done.SetEvent();
    });
    // The event is set only after the worker's send has been answered, so this unlimited wait must
    // handle the message itself before it can succeed.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(WaitsOfAWindowThread, LeavePostedMessagesForTheMessageLoop) {
    TestWnd wnd;
    wnd.CreateEx("Posted Waits", "");
    HWND hwnd = wnd.GetSafeHwnd();
    CEvent sent;
    std::thread worker([&] {
        // Posted before the send on purpose: the older message must stay in the queue while the
        // newer one is handled.
        PostMessage(hwnd, WM_POSTED, 1, 0);
        SendMessage(hwnd, WM_TEST, 2, 0);
        sent.SetEvent();
    });
    EXPECT_EQ(WaitForSingleObject(sent, 5000), WAIT_OBJECT_0);
    worker.join();
    Sleep(20);
    // Neither the wait nor the sleep may dispatch the posted message, although it arrived first.
    EXPECT_EQ(wnd.Messages(), std::vector<UINT>{WM_TEST});
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // explicit: may take it
    EXPECT_EQ(msg.message, WM_POSTED);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 1u);
    DispatchMessage(&msg);
    EXPECT_EQ(wnd.Messages(), (std::vector<UINT>{WM_TEST, WM_POSTED}));
}

TEST(PumpSentMessages, HandlesWhatIsWaitingAndCountsIt) {
    TestWnd wnd;
    wnd.CreateEx("Pump", "");
    // With no sender waiting, the call returns 0 at once.
    EXPECT_EQ(PumpSentMessages(), 0);
    std::atomic<int> returned{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            SendMessage(wnd.GetSafeHwnd(), WM_TEST);
            ++returned;
        });
    // Polled by hand: WaitFor pumps sent messages itself, and those would go uncounted here.
    int handled = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Three senders may arrive at different moments, so the counts of several calls are added up,
    // for ten seconds at most.
    while (handled < 3 && std::chrono::steady_clock::now() < end) {
        handled += PumpSentMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(handled, 3);
    if (handled < 3) PumpSentMessages();  // never leave a sender blocked behind a failed check
    for (auto& s : senders) s.join();
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(wnd.Count(WM_TEST), 3);
}

// ---- posting and the message loop ----

TEST(MessageQueue, PostedMessagesWaitForTheLoopInOrder) {
    TestWnd wnd;
    wnd.CreateEx("Posting", "");
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_TRUE(wnd.PostMessage(WM_POSTED, i, 0));
    // Posting on the owner's own thread does not call the handler either; only DispatchMessage
    // below does.
    EXPECT_TRUE(wnd.Log().empty());
    MSG msg;
    for (WPARAM i = 1; i <= 3; ++i) {
        ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.wParam, i);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(wnd.Count(WM_POSTED), 3);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, PeekFiltersByWindowAndRange) {
    TestWnd a, b;
    a.CreateEx("Peek", "a");
    b.CreateEx("Peek", "b");
    // The queue now holds +10 for a, +20 for b and +30 for a. The calls below take them in the
    // order 30, 20, 10, which shows that a filter can reach past older messages.
    a.PostMessage(WM_USER + 10);
    b.PostMessage(WM_USER + 20);
    a.PostMessage(WM_USER + 30);
    MSG msg;
    // A filter that matches nothing.
    EXPECT_FALSE(PeekMessage(&msg, b.GetSafeHwnd(), WM_USER + 30, WM_USER + 30, PM_REMOVE));
    // NOREMOVE leaves the message where it is.
    ASSERT_TRUE(PeekMessage(&msg, a.GetSafeHwnd(), WM_USER + 30, WM_USER + 40, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 30);
    ASSERT_TRUE(PeekMessage(&msg, a.GetSafeHwnd(), WM_USER + 30, WM_USER + 40, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 30);
    EXPECT_FALSE(PeekMessage(&msg, a.GetSafeHwnd(), WM_USER + 30, WM_USER + 40, PM_REMOVE));
    // A range of 0 to 0 means any message, so only the window filter applies.
    ASSERT_TRUE(PeekMessage(&msg, b.GetSafeHwnd(), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 20);
    // No filter at all: the oldest message is the only one left by now.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 10);
    EXPECT_EQ(msg.hwnd, a.GetSafeHwnd());
}

TEST(MessageQueue, DestroyingAWindowDropsItsPostedMessages) {
    TestWnd keep, gone;
    keep.CreateEx("Drop", "keep");
    gone.CreateEx("Drop", "gone");
    HWND goneHwnd = gone.GetSafeHwnd();
    // Posted ahead of the other window's message, so if it were kept it would be the first one
    // out.
    gone.PostMessage(WM_POSTED);
    keep.PostMessage(WM_POSTED);
    gone.DestroyWindow();
    EXPECT_FALSE(PostMessage(goneHwnd, WM_POSTED));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, keep.GetSafeHwnd());
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, QuitEndsTheLoopWithItsCode) {
    PostQuitMessage(3);
    MSG msg;
    // GetMessage returns false for WM_QUIT but still fills in the message, with the exit code in
    // wParam.
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once

    int code = -1;
    std::atomic<bool> started{false};
    std::thread loop([&] {
        PeekMessage(nullptr, nullptr, 0, 0, PM_NOREMOVE);  // the thread has a queue now
        started = true;
        code = RunMessageLoop();
    });
    while (!started) std::this_thread::yield();
    // A thread message wakes the loop like a window's would; it has no window to go to.
    EXPECT_TRUE(PostThreadMessage(loop.get_id(), WM_POSTED, 0, 0));
    std::this_thread::sleep_for(milliseconds(10));
    std::thread quitter([&] { EXPECT_TRUE(PostThreadMessage(loop.get_id(), WM_QUIT, 8, 0)); });
    quitter.join();
    loop.join();
    // The code given to WM_QUIT becomes the result of RunMessageLoop; the join makes it readable
    // here.
    EXPECT_EQ(code, 8);
    EXPECT_FALSE(PostThreadMessage(loop.get_id(), WM_POSTED, 0, 0));  // its thread has ended
}

TEST(MessageQueue, DestroyWindowFromAnotherThreadRunsOnTheOwner) {
    WindowThread owner;
    TestWnd& wnd = owner.Wnd();
    HWND hwnd = owner.Hwnd();
    // Called on the test thread, but it returns only once the owner has done the work.
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_FALSE(IsWindow(hwnd));
    // The window has gone, but the object stays on the owner's stack until its loop ends, so the
    // log can still be read.
    auto log = wnd.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].message, WM_DESTROY);
    EXPECT_EQ(log[0].thread, owner.Id());
}

// ---- timers ----

TEST(Timer, DeliversWmTimerWithItsIdThroughTheLoop) {
    TestWnd wnd;
    wnd.CreateEx("Timers", "");
    EXPECT_EQ(wnd.SetTimer(7, 10), 7u);
    EXPECT_EQ(wnd.SetTimer(9, 15), 9u);
    std::vector<WPARAM> ids;
    MSG msg;
    auto start = Steady::now();
    // Stops after six ticks. Each one is dispatched, so the window's own count below must also be
    // 6.
    while (ids.size() < 6 && GetMessage(&msg, nullptr, 0, 0)) {
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.hwnd, wnd.GetSafeHwnd());
        ids.push_back(msg.wParam);
        DispatchMessage(&msg);
    }
    EXPECT_LT(MsSince(start), 5000.0);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 7u), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 9u), ids.end());
    EXPECT_EQ(wnd.Count(WM_TIMER), 6);

    EXPECT_TRUE(wnd.KillTimer(7));
    EXPECT_FALSE(wnd.KillTimer(7));
    EXPECT_TRUE(wnd.KillTimer(9));
    // Longer than both periods of 10 and 15 ms, so a timer still alive would have queued a message
    // by now.
    RealSleep(30);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Timer, IsNotHandledInsideWaits) {
    TestWnd wnd;
    wnd.CreateEx("Timer Waits", "");
    wnd.SetTimer(1, 5);
    // Eight periods of 5 ms pass in this wait, yet no tick may reach the handler.
    RealSleep(40);
    EXPECT_EQ(wnd.Count(WM_TIMER), 0);
    MSG msg;
    // One pending WM_TIMER at a time, however long it waited, as the owner's dispatch expects.
    ASSERT_TRUE(PeekMessage(&msg, wnd.GetSafeHwnd(), WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(PeekMessage(&msg, wnd.GetSafeHwnd(), WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST(Timer, RunsOnTheScaledClock) {
    Clock::SetTimeScale(100);
    TestWnd wnd;
    wnd.CreateEx("Scaled Timer", "");
    wnd.SetTimer(1, 1000);  // 10 ms of real time
    MSG msg;
    auto start = Steady::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    double ms = MsSince(start);
    // The scale is not tied to this test's window or timer, so it is put back before the result is
    // checked.
    Clock::SetTimeScale(1);
    // Three ticks of 1000 ms take about 30 ms of real time at a scale of 100. Unscaled they would
    // take 3000 ms, so the limit separates the two clearly.
    EXPECT_LT(ms, 1500.0);
}

TEST(Timer, FailsForAMissingWindowAndStopsWithIt) {
    EXPECT_EQ(SetTimer(nullptr, 1, 10), 0u);
    HWND hwnd;
    {
        TestWnd wnd;
        wnd.CreateEx("Timer Gone", "");
        hwnd = wnd.GetSafeHwnd();
        wnd.SetTimer(1, 1);
        // Lets ticks of the 1 ms timer fall due before the window goes, so the final check shows
        // that a pending one is dropped with it.
        RealSleep(10);
    }
    EXPECT_EQ(SetTimer(hwnd, 1, 10), 0u);
    EXPECT_FALSE(KillTimer(hwnd, 1));
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Timer, SetFromAnotherThreadWakesTheLoop) {
    WindowThread owner;
    // The owner's loop is idle with no message due, so setting the timer from here has to wake it
    // and make it wait for the new deadline.
    EXPECT_EQ(SetTimer(owner.Hwnd(), 4, 5), 4u);
    // Two ticks show that the timer repeats.
    EXPECT_TRUE(WaitFor([&] { return owner.Wnd().Count(WM_TIMER) >= 2; }));
    KillTimer(owner.Hwnd(), 4);
}

}  // namespace
}  // namespace ostrel::platform
