// Stopping the pumps when the host (or the controller itself) has decided to stop: flow 0 is the
// next flow the pumps get. No further gradient step and no restore of the method's initial flows
// ("L" and the initial flow) comes between the decision and the stop.
#include <algorithm>
#include <chrono>

#include "control_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLimits = R"({"lowerLimit": 5, "upperLimit": 100, "monitoring": true})";

class PumpHaltTest : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        ConfigureTwoP71();
    }

    // A run whose gradient changes both flows at every step (1 to 2 ml/min, A to half B, over a
    // minute), under way.
    COstrelControlPump& Running() {
        Clock::SetTimeScale(10);
        COstrelControlPump& pump = Controller();
        pump.Initialise();
        EXPECT_EQ(pump.LoadMethod(WriteMethod("method", TwoPointMethod(1.0, 30, "[]", kLimits))), 1);
        EXPECT_EQ(pump.StartMethod(), 1);
        EXPECT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1 && pump.Elapsed() > 0; }));
        return pump;
    }

    bool WaitRunEnd(COstrelControlPump& pump, std::chrono::milliseconds deadline = 10s) {
        return WaitFor([&] { return !pump.GradientThreadAlive() && !pump.MethodRunning(); }, deadline);
    }

    // What a pump got from the first "U" on.
    std::vector<std::string> FromUnlock(int id) const {
        const std::vector<std::string> lines = Buffered(id);
        return {std::find(lines.begin(), lines.end(), "U"), lines.end()};
    }
};

TEST_F(PumpHaltTest, OverPressureWithHaltOnEndsTheRunAndTheCloseDownStopsThePumpsNext) {
    COstrelControlPump& pump = Running();
    pump.SetHaltOnOverPressure(true);
    m_pumpA->ForcePressure(180);
    m_sim->ClearLogs();
    CInletSystemStatus status;
    pump.ReadStatus(status);
    EXPECT_EQ(status.GetErrorInfo(), kOverPressureText);
    // The run ends by itself: the host's stop is certain.
    ASSERT_TRUE(WaitRunEnd(pump));
    pump.CloseDownComms();

    // The reaction (unlock, relock), then flow 0 and unlock: no step, no restore in between.
    const std::vector<std::string> expected{"U", "L", "s0", "U"};
    EXPECT_EQ(FromUnlock(1), expected);
    EXPECT_EQ(FromUnlock(2), expected);
    EXPECT_EQ(m_pumpA->FlowValue(), 0);
    EXPECT_EQ(m_pumpB->FlowValue(), 0);
}

TEST_F(PumpHaltTest, OverPressureWithHaltOnAndNoRunRelocksWithoutSendingTheFlowsAgain) {
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    ASSERT_EQ(pump.LoadMethod(WriteMethod("method", TwoPointMethod(1.0, 30, "[]", kLimits))), 1);
    pump.SwitchPump(SWITCH_ON);
    pump.SetHaltOnOverPressure(true);
    m_pumpA->ForcePressure(180);
    m_sim->ClearLogs();
    CInletSystemStatus status;
    pump.ReadStatus(status);
    EXPECT_EQ(status.GetErrorInfo(), kOverPressureText);
    pump.CloseDownComms();
    const std::vector<std::string> expected{"U", "L", "s0", "U"};
    EXPECT_EQ(FromUnlock(1), expected);
    EXPECT_EQ(FromUnlock(2), expected);
}

TEST_F(PumpHaltTest, CloseDownDuringARunSendsFlowZeroWithoutRestoringTheInitialFlows) {
    COstrelControlPump& pump = Running();
    m_sim->ClearLogs();
    pump.CloseDownComms();
    EXPECT_EQ(pump.MethodRunning(), 0);
    for (int id : {1, 2}) {
        const std::vector<std::string> lines = Buffered(id);
        ASSERT_GE(lines.size(), 2u) << id;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"s0", "U"}))
            << id;
        // A restore would start with the lock of P71::Start.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "L"), 0) << id;
    }
}

TEST_F(PumpHaltTest, UnderPressureStopsThePumpsWithoutRestoringTheInitialFlowsFirst) {
    COstrelControlPump& pump = Running();
    m_sim->ClearLogs();
    m_pumpA->ForcePressure(2);
    CInletSystemStatus status;
    pump.ReadStatus(status);
    EXPECT_EQ(status.GetErrorInfo(), kUnderPressureText);
    ASSERT_TRUE(WaitRunEnd(pump));
    for (int id : {1, 2}) {
        const std::vector<std::string> lines = Buffered(id);
        ASSERT_GE(lines.size(), 2u) << id;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"s0", "U"}))
            << id;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "L"), 0) << id;
    }
}

TEST_F(PumpHaltTest, StopMethodAloneStillBringsBackTheInitialFlows) {
    // Not a stop of the pumps: the host ends the method and the pumps go back to its start.
    COstrelControlPump& pump = Running();
    m_sim->ClearLogs();
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    const std::vector<std::string> a = Buffered(1);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()), (std::vector<std::string>{"L", "s1000"}));
}

TEST_F(PumpHaltTest, OpeningWithoutLockingSendsNothingToThePumps) {
    COstrelControlPump& pump = Controller();
    m_sim->ClearLogs();
    ASSERT_EQ(pump.InitialisePumps(false), 1);
    EXPECT_TRUE(Buffered(1).empty());
    EXPECT_TRUE(Buffered(2).empty());
    pump.CloseDownComms();
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"s0", "U"}));
}

}  // namespace
}  // namespace ostrel::test
