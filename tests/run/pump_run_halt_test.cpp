// The pump host loop when it decides to stop: over pressure and a bus fault's recovery give the
// pumps flow 0 before anything else (no further gradient step, no restore of the initial flows,
// no keypad lock first).
#include <gtest/gtest.h>

#include <algorithm>

#include "pumps/control_fixture.h"
#include "run/pump_run_loop.h"
#include "sim/faults.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class PumpRunHaltTest : public PumpControlTest {
  protected:
    // The base fixture is set up first, then the two P71 are configured on top of it; they answer
    // as bus IDs 1 and 2 below.
    void SetUp() override {
        PumpControlTest::SetUp();
        ConfigureTwoP71();
    }

    // Brings a method to its start. The logs are cleared after loading and before StartMethod, so
    // they hold just what the start and the run send.
    COstrelControlPump& Started(const std::string& method) {
        COstrelControlPump& pump = Controller();
        pump.InitialisePumps();
        EXPECT_EQ(pump.LoadMethod(WriteMethod("method", method)), 1);
        m_sim->ClearLogs();
        EXPECT_EQ(pump.StartMethod(), 1);
        return pump;
    }

    // What a pump was sent from its first unlock on, or nothing if it was never unlocked. Both
    // iterators must come from the same vector, hence the local one.
    std::vector<std::string> FromUnlock(int id) const {
        const std::vector<std::string> lines = Buffered(id);
        return {std::find(lines.begin(), lines.end(), "U"), lines.end()};
    }
};

constexpr const char* kLimits = R"({"lowerLimit": 5, "upperLimit": 100, "monitoring": true})";

// The log is compared whole from the first unlock, so a gradient step or a restored flow before s0
// would fail the test.
TEST_F(PumpRunHaltTest, OverPressureThatEndsTheLoopLeavesFlowZeroAsTheNextFlow) {
    Clock::SetTimeScale(10);
    COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30, "[]", kLimits));
    // The pressure is raised only once the method is under way, so the loop meets it during the
    // run.
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    // 180 is well above the upper limit of 100 in kLimits.
    m_pumpA->ForcePressure(180);
    PumpRunLoop loop(pump);  // stops on over pressure by default
    const PumpRunOutcome outcome = loop.Run(nullptr, nullptr);
    ASSERT_EQ(outcome.end, PumpRunEnd::OverPressure) << outcome.text;
    ClosePumpRun(pump);
    const std::vector<std::string> expected{"U", "L", "s0", "U"};
    EXPECT_EQ(FromUnlock(1), expected);
    EXPECT_EQ(FromUnlock(2), expected);
}

// Unit 2 falls silent during the run, which ends the loop with a bus fault. It answers again
// before the recovery, whose lines are then the only ones in the log.
TEST_F(PumpRunHaltTest, ARecoveryAfterABusFaultSendsFlowZeroFirst) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30));
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    sim::Faults mute;
    mute.mute = true;
    m_sim->SetFaults(2, mute);
    const PumpRunOutcome outcome = PumpRunLoop(pump).Run(nullptr, nullptr);
    ASSERT_EQ(outcome.end, PumpRunEnd::BusFault);
    ClosePumpRun(pump);

    m_sim->ClearFaults(2);
    // Cleared after the close-down, so that nothing sent before the recovery is compared below.
    m_sim->ClearLogs();
    ASSERT_TRUE(RecoverAndStopPumps(pump));
    // Only the stop: no lock before it.
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"s0", "U"}));
    EXPECT_EQ(Buffered(2), (std::vector<std::string>{"s0", "U"}));
}

TEST_F(PumpRunHaltTest, AFailureOfAnyTypeOnTheWayEndsTheLoopForTheCloseDown) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30));
    PumpRunLoop loop(pump);
    // An int is not a std::exception, so the loop can hold it only with a handler for any type,
    // and has no message to pass on but a general one.
    const PumpRunOutcome outcome = loop.Run(nullptr, [](const PumpRunView&) -> bool { throw 42; });
    EXPECT_EQ(outcome.end, PumpRunEnd::RunError);
    EXPECT_EQ(outcome.text, "an unexpected error");
    ClosePumpRun(pump);
    const std::vector<std::string> a = Buffered(1);
    // Keeps a.end() - 2 within the vector.
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()), (std::vector<std::string>{"s0", "U"}));
}

}  // namespace
}  // namespace ostrel::test
