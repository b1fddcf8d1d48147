/*
 * Checks a process-wide scaled clock against the machine's steady clock. A test sets the scale,
 * sleeps or reads ticks, and compares scaled time with the real milliseconds that RealMsOf
 * measures around a callback. The scale is static state shared by the whole process, so the
 * fixture puts it back after each test. Lower bounds on measured sleeps sit one millisecond under
 * the exact value, to absorb rounding.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

double RealMsOf(const std::function<void()>& fn) {
    auto start = Steady::now();
    fn();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

class ClockTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a test that stops halfway cannot leave its scale to the
    // next one.
    void TearDown() override { Clock::SetTimeScale(1.0); }
};

TEST_F(ClockTest, DefaultsToRealTime) {
    EXPECT_DOUBLE_EQ(Clock::TimeScale(), 1.0);
    EXPECT_NEAR(static_cast<double>(Clock::Now()), static_cast<double>(std::time(nullptr)), 1.0);
    double ms = RealMsOf([] { Sleep(30); });
    EXPECT_GE(ms, 29.0);
}

TEST_F(ClockTest, RejectsScalesThatAreNotPositive) {
    Clock::SetTimeScale(4);
    Clock::SetTimeScale(0);
    Clock::SetTimeScale(-2);
    EXPECT_DOUBLE_EQ(Clock::TimeScale(), 4.0);
}

TEST_F(ClockTest, RejectsScalesOutsideItsRange) {
    EXPECT_TRUE(Clock::SetTimeScale(4));
    // NaN fails every ordered comparison, so a check written as "below the minimum or above the
    // maximum" would let it through.
    for (double scale : {1e308, 10000.5, 0.001, 1e-300, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(scale);
        EXPECT_FALSE(Clock::SetTimeScale(scale));
        EXPECT_DOUBLE_EQ(Clock::TimeScale(), 4.0);
    }
    EXPECT_TRUE(Clock::SetTimeScale(Clock::kMinTimeScale));
    EXPECT_TRUE(Clock::SetTimeScale(Clock::kMaxTimeScale));
}

TEST_F(ClockTest, ScaledSleepIsShorterAndTicksAdvanceFaster) {
    Clock::SetTimeScale(50);
    EXPECT_DOUBLE_EQ(Clock::ToRealMs(1000), 20.0);
    uint32_t t0 = timeGetTime();
    double ms = RealMsOf([] { Sleep(1000); });  // 20 ms of real time
    // Unsigned subtraction gives the right distance even if the 32-bit counter wraps between the
    // two reads.
    uint32_t elapsed = timeGetTime() - t0;
    EXPECT_GE(ms, 19.0);
    // An unscaled sleep would take 1000 ms and fail here, while a busy machine still has ample
    // room above 20 ms.
    EXPECT_LT(ms, 900.0);
    EXPECT_GE(elapsed, 1000u);
}

TEST_F(ClockTest, WholeSecondsAdvanceAtTheScale) {
    Clock::SetTimeScale(100);
    std::time_t start = Clock::Now();
    Sleep(3000);  // 30 ms real
    // 30 ms at scale 100 is 3 s; one second is given away to rounding.
    EXPECT_GE(Clock::Now() - start, 2);
}

TEST_F(ClockTest, RealSleepIgnoresTheScale) {
    Clock::SetTimeScale(1000);
    double ms = RealMsOf([] { RealSleep(40); });
    EXPECT_GE(ms, 39.0);
}

TEST_F(ClockTest, TicksStayMonotonicWhenTheScaleChanges) {
    uint32_t last = Clock::Ticks();
    // The drops matter most: from 1000 to 0.5, a clock that multiplied all elapsed time by the new
    // scale would run backwards.
    const double scales[] = {100, 1, 0.01, 1000, 0.5, 20, 1};
    for (double scale : scales) {
        Clock::SetTimeScale(scale);
        for (int i = 0; i < 200; ++i) {
            uint32_t now = Clock::Ticks();
            ASSERT_GE(now, last) << "scale " << scale;
            last = now;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
}

TEST_F(ClockTest, ScaleChangeDoesNotJumpTheClock) {
    Clock::SetTimeScale(1);
    uint32_t before = Clock::Ticks();
    Clock::SetTimeScale(1000);
    uint32_t after = Clock::Ticks();
    EXPECT_LT(after - before, 500u);  // re-anchored, not multiplied from the origin
}

TEST_F(ClockTest, ReadsFromManyThreadsAreSafe) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                // One thread changes the scale ten times, through values from 1 to 7, while all
                // four read.
                if (t == 0 && i % 50 == 0) Clock::SetTimeScale(1 + i % 7);
                (void)Clock::Ticks();
                (void)Clock::Now();
            }
        });
    for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace ostrel::platform
