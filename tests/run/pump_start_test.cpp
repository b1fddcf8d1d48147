// The start of a pump method run and its close-down in the run library: a started method, a stop
// during start-up that does not wait for a pump that does not answer, and the close-down after a
// bus fault that stops the pumps over a fresh bus.
#include "run/pump_start.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/worker.h"
#include "pumps/control_fixture.h"
#include "run/pump_run_loop.h"
#include "sim/faults.h"

namespace ostrel::test {
namespace {

class PumpStartTest : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        ConfigureTwoP71();
    }

    void ExpectStoppedAndUnlocked() {
        for (int id : {1, 2}) {
            const std::vector<std::string> lines = Buffered(id);
            ASSERT_GE(lines.size(), 2u) << id;
            EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                      (std::vector<std::string>{"s0", "U"}))
                << id;
        }
    }
};

TEST_F(PumpStartTest, StartsTheMethodAndClosesDownInOrder) {
    COstrelControlPump& pump = Controller();
    const PumpStartOutcome start =
        StartPumpRun(pump, WriteMethod("method", TwoPointMethod(1.0, 30)), [] { return false; });
    ASSERT_EQ(start.end, PumpStartEnd::Started) << start.text;
    EXPECT_TRUE(WaitFor([&] { return pump.Elapsed() >= 0; }));
    m_sim->ClearLogs();
    EXPECT_EQ(CloseDownPumpRun(pump), PumpCloseDown::Closed);
    ExpectStoppedAndUnlocked();
}

TEST_F(PumpStartTest, AStopDuringStartUpAbandonsAPumpThatDoesNotAnswer) {
    sim::Faults mute;
    mute.mute = true;
    m_sim->SetFaults(2, mute);  // the line would retry it for a long while
    std::atomic<bool> stop{false};
    COstrelControlPump& pump = Controller();
    std::atomic<bool> done{false};
    PumpStartOutcome start;
    Worker starter;
    starter.Start([&](std::stop_token) {
        start =
            StartPumpRun(pump, WriteMethod("method", TwoPointMethod(1.0, 30)), [&] { return stop.load(); });
        done = true;
    });
    // Once the first pump has been spoken to, a stop ends the start-up at once.
    ASSERT_TRUE(WaitFor([&] { return !Buffered(1).empty(); }));
    stop = true;
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    starter.StopAndJoin();
    EXPECT_EQ(start.end, PumpStartEnd::Stopped) << start.text;
}

TEST_F(PumpStartTest, AfterABusFaultTheCloseDownStopsThePumpsOverAFreshBus) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Controller();
    ASSERT_EQ(StartPumpRun(pump, WriteMethod("method", TwoPointMethod(1.0, 30)), [] { return false; }).end,
              PumpStartEnd::Started);
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    sim::Faults mute;
    mute.mute = true;
    m_sim->SetFaults(2, mute);
    PumpRunLoop loop(pump);
    EXPECT_EQ(loop.Run(nullptr, [](const PumpRunView&) { return true; }).end, PumpRunEnd::BusFault);
    m_sim->ClearFaults(2);
    m_sim->ClearLogs();
    EXPECT_EQ(CloseDownPumpRun(pump), PumpCloseDown::Recovered);
    ExpectStoppedAndUnlocked();
}

}  // namespace
}  // namespace ostrel::test
