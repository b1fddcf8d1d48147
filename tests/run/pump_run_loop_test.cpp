// The run library's pump host loop: the spacing of status reads by their cost, the ends a status
// read can bring (finished, stopped, under and over pressure, a pump's alarm that is only shown, a
// bus fault), and stopping the pumps after a bus fault over a fresh bus.
#include "run/pump_run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pumps/control_fixture.h"
#include "sim/faults.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

TEST(PumpRunLoopBudget, ReadsAreSpacedByTheirOwnCost) {
    PumpRunSettings settings;  // a quarter of the line, 1 s to 4.5 s apart
    struct Case {
        uint32_t readMs;
        uint32_t delayMs;
    };
    const Case cases[] = {
        {20, 980},     // a fast line: a read a second
        {250, 750},    // a quarter of a second: still a second apart
        {400, 1200},   // 1.6 s apart: a quarter of the line
        {1000, 3000},  // 4 s apart
        {1900, 2600},  // the cap: 4.5 s apart, so the display changes within 5 s
        {4400, 250},   // a read as long as the cap: a short gap for the gradient all the same
        {9000, 250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PumpRunLoop::NextReadDelay(settings, c.readMs), c.delayMs) << c.readMs;
}

class PumpRunLoopTest : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        ConfigureTwoP71();
    }

    COstrelControlPump& Started(const std::string& method) {
        COstrelControlPump& pump = Controller();
        pump.InitialisePumps();
        EXPECT_EQ(pump.LoadMethod(WriteMethod("method", method)), 1);
        m_sim->ClearLogs();
        EXPECT_EQ(pump.StartMethod(), 1);
        return pump;
    }

    PumpRunOutcome RunLoop(COstrelControlPump& pump, PumpRunSettings settings = {},
                           PumpRunLoop::StopRequest stop = nullptr) {
        PumpRunLoop loop(pump, settings);
        return loop.Run(stop, [this](const PumpRunView& view) {
            m_views.push_back(view);
            return true;
        });
    }

    // Both pumps stopped and unlocked last.
    void ExpectStoppedAndUnlocked() {
        for (int id : {1, 2}) {
            const std::vector<std::string> lines = Buffered(id);
            ASSERT_GE(lines.size(), 2u) << id;
            EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                      (std::vector<std::string>{"s0", "U"}))
                << id;
        }
    }

    std::vector<PumpRunView> m_views;
};

constexpr const char* kLimits = R"({"lowerLimit": 5, "upperLimit": 100, "monitoring": true})";

TEST_F(PumpRunLoopTest, ARunToItsEndIsShownFromItsStartToAFinalRead) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Started(TwoPointMethod(0.5, 1.0));
    const PumpRunOutcome outcome = RunLoop(pump);
    EXPECT_EQ(outcome.end, PumpRunEnd::Finished) << outcome.text;
    ASSERT_GE(m_views.size(), 2u);
    EXPECT_GT(m_views.front().elapsed, 0.0f);  // the first line shows the method under way
    EXPECT_FALSE(m_views.back().running);      // the last after its end
    EXPECT_EQ(outcome.statusReads, static_cast<int>(m_views.size()));
    ClosePumpRun(pump);
    ExpectStoppedAndUnlocked();
}

TEST_F(PumpRunLoopTest, AStopRequestEndsTheLoopAndTheCloseDownStopsThePumps) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30));
    const PumpRunOutcome outcome = RunLoop(pump, {}, [&] { return pump.Elapsed() > 0.1f; });
    EXPECT_EQ(outcome.end, PumpRunEnd::Stopped);
    EXPECT_EQ(pump.MethodRunning(), 1);  // the loop only stops following; the caller closes
    ClosePumpRun(pump);
    EXPECT_EQ(pump.MethodRunning(), 0);
    ExpectStoppedAndUnlocked();
}

TEST_F(PumpRunLoopTest, PressureOutsideTheLimitsEndsTheRunUnlessOverPressureMayGoOn) {
    struct Case {
        double pressure;
        bool stopOnOver;
        PumpRunEnd end;
        const char* text;
    };
    const Case cases[] = {
        {2, true, PumpRunEnd::UnderPressure, kUnderPressureText},
        {180, true, PumpRunEnd::OverPressure, kOverPressureText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Clock::SetTimeScale(20);
        m_views.clear();
        COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30, "[]", kLimits));
        m_pumpA->ForcePressure(c.pressure);
        PumpRunSettings settings;
        settings.stopOnOverPressure = c.stopOnOver;
        const PumpRunOutcome outcome = RunLoop(pump, settings);
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.text, c.text);
        ClosePumpRun(pump);
        EXPECT_EQ(pump.MethodRunning(), 0);
        ExpectStoppedAndUnlocked();
        m_controller.reset();
        for (HWND w : SerialCommsClients()) ReleaseSerialComms(w);
    }

    // Asked to go on, over pressure is shown at each read and the run reaches its end.
    Clock::SetTimeScale(60);
    m_views.clear();
    COstrelControlPump& pump = Started(TwoPointMethod(0.2, 0.4, "[]", kLimits));
    m_pumpA->ForcePressure(180);
    PumpRunSettings settings;
    settings.stopOnOverPressure = false;
    const PumpRunOutcome outcome = RunLoop(pump, settings);
    EXPECT_EQ(outcome.end, PumpRunEnd::Finished) << outcome.text;
    EXPECT_TRUE(std::any_of(m_views.begin(), m_views.end(),
                            [](const PumpRunView& v) { return v.error == kOverPressureText; }));
}

TEST_F(PumpRunLoopTest, ABusFaultEndsTheLoopAndTheFreshBusStillStopsThePumps) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Started(TwoPointMethod(1.0, 30));
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    sim::Faults mute;
    mute.mute = true;
    m_sim->SetFaults(2, mute);
    const PumpRunOutcome outcome = RunLoop(pump);
    EXPECT_EQ(outcome.end, PumpRunEnd::BusFault);
    // The unit that did not answer, by name and bus ID.
    EXPECT_NE(outcome.text.find("no answer from unit PUMPB (ID 2)"), std::string::npos) << outcome.text;
    ASSERT_TRUE(pump.Machine()->Fault());
    ClosePumpRun(pump);  // nothing can go over the failed bus

    // The unit answers again: a reset and one more try stop both pumps.
    m_sim->ClearFaults(2);
    m_sim->ClearLogs();
    EXPECT_TRUE(RecoverAndStopPumps(pump));
    ExpectStoppedAndUnlocked();
    EXPECT_FALSE(pump.Machine()->IsPortOpen());
}

}  // namespace
}  // namespace ostrel::test
