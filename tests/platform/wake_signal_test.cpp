#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ostrel::platform {
namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point In(int ms) {
    return Steady::now() + std::chrono::milliseconds(ms);
}

TEST(WakeSignal, ASignalBeforeTheWaitEndsItAndIsTakenByIt) {
    WakeSignal signal;
    signal.Signal();
    signal.Signal();  // signals do not count up: one wait takes them
    EXPECT_TRUE(signal.Wait(In(10000)));
    EXPECT_FALSE(signal.Wait(In(20)));
}

TEST(WakeSignal, AWaitWithNobodySignallingEndsAtItsDeadline) {
    WakeSignal signal;
    EXPECT_FALSE(signal.Wait(Steady::now()));
    EXPECT_FALSE(signal.Wait(In(20)));
    // A wait that timed out leaves no sleeper behind: the next signal is kept for the next wait.
    signal.Signal();
    EXPECT_TRUE(signal.Wait(Steady::now()));
}

TEST(WakeSignal, ASignalFromAnotherThreadWakesASleepingWait) {
    WakeSignal signal;
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = signal.Wait(std::nullopt); });
    // Signalled until the waiter is seen awake: a signal before it slept is taken by its wait.
    const auto until = In(10000);
    while (!woken.load() && Steady::now() < until) {
        signal.Signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_TRUE(woken.load());
}

// Two threads handing a turn to and fro, each signalling the other and waiting for its own
// signal: no wake-up may be lost however the two interleave.
TEST(WakeSignal, HandOversBetweenTwoThreadsLoseNoWakeUp) {
    constexpr int kRounds = 20000;
    WakeSignal toPong, toPing;
    std::atomic<int> turn{0};  // even: ping's, odd: pong's
    std::atomic<bool> lost{false};
    std::thread pong([&] {
        for (int i = 0; i < kRounds && !lost.load(); ++i) {
            const auto until = In(10000);
            while (turn.load() != 2 * i + 1) {
                if (!toPong.Wait(until)) {
                    lost = true;
                    break;
                }
            }
            turn.store(2 * i + 2);
            toPing.Signal();
        }
    });
    for (int i = 0; i < kRounds && !lost.load(); ++i) {
        const auto until = In(10000);
        while (turn.load() != 2 * i) {
            if (!toPing.Wait(until)) {
                lost = true;
                break;
            }
        }
        turn.store(2 * i + 1);
        toPong.Signal();
    }
    if (lost.load()) {
        toPong.Signal();
        toPing.Signal();
    }
    pong.join();
    EXPECT_FALSE(lost.load());
}

}  // namespace
}  // namespace ostrel::platform
