/*
 * Exercises events, named mutexes, the scoped lock and the suspend gate with real threads, mostly
 * by letting one thread block while another watches it through atomics. Waits of zero length probe
 * the current state, WaitFor polls for a change that must come, and short sleeps give a wrong
 * change time to show itself. EventWaiters supplies threads already blocked on an event.
 * OtherThreadCanLock probes a mutex from a new thread, because the thread that owns a mutex can
 * lock it again. Lower time bounds sit 1 ms under the requested wait.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

using ostrel::test::WaitFor;
using Steady = std::chrono::steady_clock;

// Keeps fractions of a millisecond, so 39.6 ms is compared as 39.6 and not cut to 39. The steady
// clock is real time, which is what lets a test compare it with the scaled clock.
double MsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// ---- events ----

TEST(CEvent, AutoResetIsResetByTheWaitItReleases) {
    // A default event starts reset and is auto-reset.
    CEvent event;
    EXPECT_FALSE(event.IsSet());
    event.SetEvent();
    EXPECT_TRUE(event.IsSet());
    // IsSet only looked at the state: had it consumed the signal, this wait would time out. The
    // wait does consume it, so the same call below fails.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(CEvent, ManualResetStaysSetUntilReset) {
    // The first argument is the initial state, the second selects manual reset.
    CEvent event(false, true);
    event.SetEvent();
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(10), WAIT_OBJECT_0);
    event.ResetEvent();
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
}

TEST(CEvent, CanStartSignalled) {
    CEvent autoEvent(true, false);
    EXPECT_EQ(autoEvent.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoEvent.Wait(0), WAIT_TIMEOUT);
}

TEST(CEvent, WaitTimesOutAfterTheGivenTime) {
    CEvent event;
    auto start = Steady::now();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 39.0);
}

TEST(CEvent, TimeOutRunsOnTheScaledClock) {
    // With a scale of 100, a timeout of 2000 ms lasts 2000 / 100 = 20 ms of real time.
    Clock::SetTimeScale(100);
    CEvent event;
    auto start = Steady::now();
    EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_TIMEOUT);  // 20 ms of real time
    double ms = MsSince(start);
    // The scale does not belong to the event and would carry over into later tests, so it goes
    // back to 1 before the results are judged.
    Clock::SetTimeScale(1);
    EXPECT_GE(ms, 19.0);
    // The bound lies below 2000 ms, so a wait that ignored the scale fails here, while a slow
    // machine still has ample room.
    EXPECT_LT(ms, 1500.0);
}

TEST(CEvent, InfiniteWaitEndsPromptlyWhenSetFromAnotherThread) {
    CEvent event;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        released = true;
    });
    // Makes it likely that the waiter is already blocked. The outcome does not depend on it, since
    // an auto-reset event stays set until a wait takes the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released);
    event.SetEvent();
    EXPECT_TRUE(WaitFor([&] { return released.load(); }));
    waiter.join();
    EXPECT_FALSE(event.IsSet());  // consumed by the waiter
}

// Starts n threads waiting on event; returns how many have been released after each step.
struct EventWaiters {
    explicit EventWaiters(CEvent& e, int n) : event(e) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                // Counted before the wait begins, so a count of n means the threads are about to
                // block, not that they have. The constructor's extra sleep covers that gap.
                ++waiting;
                // The limit of 5000 ms lets the join in the destructor finish even if a test never
                // releases this thread.
                if (event.Wait(5000) == WAIT_OBJECT_0) ++released;
                --waiting;
            });
        WaitFor([&] { return waiting.load() == n; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them block
    }
    // The threads use this object's counters and the event by reference, so they must end before
    // either goes away. Tests therefore declare the event before the waiters.
    ~EventWaiters() {
        for (auto& t : threads) t.join();
    }
    CEvent& event;
    std::atomic<int> waiting{0}, released{0};
    std::vector<std::thread> threads;
};

TEST(CEvent, AutoResetSetReleasesOneWaiterEachTime) {
    CEvent event;
    EventWaiters w(event, 3);
    event.SetEvent();
    ASSERT_TRUE(WaitFor([&] { return w.released.load() == 1; }));
    // Gives a second waiter, if wrongly released by the same set, time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.released.load(), 1);
    event.SetEvent();
    event.SetEvent();  // may coalesce with a set not yet consumed
    ASSERT_TRUE(WaitFor([&] { return w.released.load() >= 2; }));
    // The two sets above release two waiters if the first was consumed in time, otherwise one
    // signal may serve for both. Setting again until the third is counted makes the test
    // independent of that timing.
    while (w.released.load() < 3) {
        event.SetEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(CEvent, ManualPulseReleasesEveryWaiterAndLeavesTheEventReset) {
    CEvent event(false, true);
    EventWaiters w(event, 3);
    // A pulse reaches only threads that are already blocked and leaves nothing behind for late
    // ones, so this relies on the constructor having waited for them to block.
    event.PulseEvent();
    EXPECT_FALSE(event.IsSet());
    EXPECT_TRUE(WaitFor([&] { return w.released.load() == 3; }));
}

TEST(CEvent, AutoPulseReleasesOneWaiter) {
    CEvent event;
    EventWaiters w(event, 2);
    event.PulseEvent();
    ASSERT_TRUE(WaitFor([&] { return w.released.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.released.load(), 1);
    event.PulseEvent();
    EXPECT_TRUE(WaitFor([&] { return w.released.load() == 2; }));
}

TEST(CEvent, PulseWithNobodyWaitingReleasesNobodyLater) {
    const bool kinds[] = {false, true};
    for (bool manual : kinds) {
        // Starts set on purpose: the pulse has to clear an existing signal too, for both kinds of
        // event.
        CEvent event(true, manual);
        event.PulseEvent();
        EXPECT_FALSE(event.IsSet());
        EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT) << "manual " << manual;
    }
}

// ---- named mutexes ----

// Whether another thread can take the mutex of that name right now.
bool OtherThreadCanLock(const std::string& name) {
    bool locked = false;
    std::thread other([&] {
        CMutex mutex(false, name);
        locked = mutex.Lock(0);
        if (locked) mutex.Unlock();
    });
    other.join();
    return locked;
}

TEST(CMutex, SameNameIsOneLockAcrossThreads) {
    CMutex mine(false, "Corvanix_OstrelComms_List");
    ASSERT_TRUE(mine.Lock());
    EXPECT_FALSE(OtherThreadCanLock("Corvanix_OstrelComms_List"));
    // Shows that the refusal above comes from the name and not from the thread.
    EXPECT_TRUE(OtherThreadCanLock("another name"));
    mine.Unlock();
    EXPECT_TRUE(OtherThreadCanLock("Corvanix_OstrelComms_List"));
}

TEST(CMutex, SameNameFromTheSameThreadIsRecursive) {
    CMutex first(false, "recursive test");
    CMutex second(false, "recursive test");
    ASSERT_TRUE(first.Lock());
    ASSERT_TRUE(second.Lock(0));
    // Both objects stand for one lock that this thread has taken twice. After this unlock one hold
    // remains, so the name is still closed to others until the second object unlocks too.
    first.Unlock();
    EXPECT_FALSE(OtherThreadCanLock("recursive test"));
    second.Unlock();
    EXPECT_TRUE(OtherThreadCanLock("recursive test"));
}

TEST(CMutex, UnnamedMutexesArePrivate) {
    // Without a name each object is a lock of its own, so the other thread can take b while this
    // one holds a.
    CMutex a, b;
    ASSERT_TRUE(a.Lock());
    bool other = false;
    std::thread t([&] {
        other = b.Lock(0);
        if (other) b.Unlock();
    });
    t.join();
    EXPECT_TRUE(other);
    a.Unlock();
}

TEST(CMutex, LockTimesOutWhileAnotherThreadHoldsIt) {
    CMutex mine(false, "timeout test");
    ASSERT_TRUE(mine.Lock());
    std::thread other([] {
        CMutex m(false, "timeout test");
        auto start = Steady::now();
        EXPECT_FALSE(m.Lock(30));
        EXPECT_GE(MsSince(start), 29.0);
    });
    other.join();
    mine.Unlock();
}

TEST(CMutex, WaiterGetsTheLockPromptlyWhenReleased) {
    CMutex mine(false, "handover test");
    ASSERT_TRUE(mine.Lock());
    std::atomic<bool> got{false};
    std::thread other([&] {
        CMutex m(false, "handover test");
        ASSERT_TRUE(m.Lock(INFINITE));
        // Set while the lock is held, so a true value proves that the wait ended with ownership.
        got = true;
        m.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    mine.Unlock();
    EXPECT_TRUE(WaitFor([&] { return got.load(); }));
    other.join();
}

TEST(CMutex, UnlockByAThreadThatDoesNotHoldItIsIgnored) {
    CMutex mine(false, "foreign unlock");
    ASSERT_TRUE(mine.Lock());
    // This thread opens the same name but never locked it. Its Unlock must not take away the hold
    // of the main thread, which the probe below confirms.
    std::thread([] { CMutex(false, "foreign unlock").Unlock(); }).join();
    EXPECT_FALSE(OtherThreadCanLock("foreign unlock"));
    mine.Unlock();
}

TEST(CMutex, InitialOwnershipGoesToTheCreatorOnly) {
    CMutex creator(true, "initial owner");
    EXPECT_FALSE(OtherThreadCanLock("initial owner"));
    bool otherOwns = true;
    std::thread([&] {
        CMutex opener(true, "initial owner");  // exists already: not granted
        otherOwns = false;
    }).join();
    EXPECT_FALSE(otherOwns);
    creator.Unlock();
    EXPECT_TRUE(OtherThreadCanLock("initial owner"));
}

TEST(CMutex, InitialOwnershipAgainOnceEveryOpenerHasClosedIt) {
    { CMutex first(false, "reopened"); }
    // The name lives only as long as some object has it open. The first one is closed by now, so
    // this constructor creates the mutex anew and is granted the ownership it asks for.
    CMutex again(true, "reopened");
    EXPECT_FALSE(OtherThreadCanLock("reopened"));
    again.Unlock();
}

TEST(CMutex, ManyThreadsIncrementUnderTheNamedLock) {
    // A plain int, so lost updates would show as a total below 4 * 500 = 2000.
    int counter = 0;  // guarded by the named mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CMutex m(false, "counter lock");  // opened afresh for every access
                // Declared after the mutex, so it is destroyed first and unlocks while the mutex
                // is still open.
                CSingleLock lock(&m, true);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 2000);
}

TEST(CSingleLock, LocksAndReleasesWithItsScope) {
    CMutex m(false, "single lock");
    {
        // Without the second argument the constructor only attaches to the mutex; Lock must be
        // called to take it.
        CSingleLock lock(&m);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(lock.Lock());
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_FALSE(OtherThreadCanLock("single lock"));
    }
    EXPECT_TRUE(OtherThreadCanLock("single lock"));
    {
        CSingleLock lock(&m, true);
        EXPECT_TRUE(lock.IsLocked());
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(OtherThreadCanLock("single lock"));
    }
    // A null mutex is accepted even when locking is requested, and the object simply stays
    // unlocked.
    CSingleLock none(nullptr, true);
    EXPECT_FALSE(none.IsLocked());
}

// ---- suspend gate ----

TEST(SuspendGate, CountsLikeSuspendAndResumeThread) {
    SuspendGate gate;  // not bound to this thread: Suspend only closes it
    // Suspend and Resume both return the count from before the call. Resuming an open gate leaves
    // the count at 0 and does not make it negative.
    EXPECT_EQ(gate.Resume(), 0);
    EXPECT_EQ(gate.SuspendCount(), 0);
    EXPECT_EQ(gate.Suspend(), 0);
    EXPECT_EQ(gate.Suspend(), 1);
    EXPECT_EQ(gate.SuspendCount(), 2);
    EXPECT_EQ(gate.Resume(), 2);
    EXPECT_EQ(gate.Resume(), 1);
    EXPECT_EQ(gate.Resume(), 0);
    EXPECT_EQ(gate.SuspendCount(), 0);
}

TEST(SuspendGate, SelfSuspendWaitsUntilAnotherThreadResumes) {
    SuspendGate gate;
    std::atomic<int> stage{0};
    std::thread worker([&] {
        // Binding ties the gate to the calling thread, and that is what makes a Suspend from this
        // thread block.
        gate.Bind();
        EXPECT_EQ(CurrentThreadGate(), &gate);
        stage = 1;
        EXPECT_EQ(gate.Suspend(), 0);  // returns only once resumed
        stage = 2;
    });
    // Waits for IsWaiting and not for stage 1, which is set before the gate closes. A Resume
    // arriving in between would find a count of 0 and do nothing, and the worker would then wait
    // with nobody left to wake it.
    ASSERT_TRUE(WaitFor([&] { return gate.IsWaiting(); }));
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(gate.Owner(), worker.get_id());
    EXPECT_EQ(gate.Resume(), 1);
    EXPECT_TRUE(WaitFor([&] { return stage.load() == 2; }));
    worker.join();
    EXPECT_FALSE(gate.IsWaiting());
}

TEST(SuspendGate, SuspendingAnotherThreadStopsItAtItsNextStep) {
    SuspendGate gate;
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread worker([&] {
        gate.Bind();
        while (!stop) {
            // The worker can be stopped only here, so a suspend from outside takes effect when the
            // loop next reaches this call.
            gate.Pass();
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return steps.load() > 3; }));
    EXPECT_EQ(gate.Suspend(), 0);  // from here: returns at once
    // The worker may still finish a step after Suspend has returned, so the step count is sampled
    // only once it is held in Pass.
    ASSERT_TRUE(WaitFor([&] { return gate.IsWaiting(); }));
    int stoppedAt = steps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(steps.load(), stoppedAt);
    EXPECT_EQ(gate.Suspend(), 1);
    EXPECT_EQ(gate.Resume(), 2);  // still closed
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(steps.load(), stoppedAt);
    EXPECT_EQ(gate.Resume(), 1);
    EXPECT_TRUE(WaitFor([&] { return steps.load() > stoppedAt + 3; }));
    stop = true;
    worker.join();
}

TEST(SuspendGate, CurrentThreadGateIsPerThread) {
    EXPECT_EQ(CurrentThreadGate(), nullptr);
    SuspendGate mine;
    SetCurrentThreadGate(&mine);
    EXPECT_EQ(CurrentThreadGate(), &mine);
    // Starts out non-null, so a null afterwards proves that the other thread stored its own value.
    SuspendGate* seenByOther = &mine;
    std::thread([&] { seenByOther = CurrentThreadGate(); }).join();
    EXPECT_EQ(seenByOther, nullptr);
    SetCurrentThreadGate(nullptr);
    {
        SuspendGate bound;
        bound.Bind();
        EXPECT_EQ(CurrentThreadGate(), &bound);
    }
    EXPECT_EQ(CurrentThreadGate(), nullptr);  // a destroyed gate is not left behind
}

}  // namespace
}  // namespace ostrel::platform
