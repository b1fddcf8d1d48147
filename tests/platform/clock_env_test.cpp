// The time scale taken from the environment at first use (its own program: the clock reads the
// environment only once).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"

namespace ostrel::platform {
namespace {

TEST(ClockEnvironment, ScaleComesFromOstrelTimeScaleAtFirstUse) {
    ::setenv("OSTREL_TIME_SCALE", "25", 1);
    EXPECT_DOUBLE_EQ(Clock::TimeScale(), 25.0);
    ::setenv("OSTREL_TIME_SCALE", "3", 1);  // read once only
    EXPECT_DOUBLE_EQ(Clock::TimeScale(), 25.0);
    ::unsetenv("OSTREL_TIME_SCALE");
}

}  // namespace
}  // namespace ostrel::platform
