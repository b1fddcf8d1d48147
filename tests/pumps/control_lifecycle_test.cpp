// The controller's lifecycle against its threads and the shared bus: "Reset Communications"
// before close-down and during a run, a start right after a run has ended (from the host and from
// the autosampler's message), starts in a loop while short runs end, and Initialise while the
// gradient thread is inside a slow command.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "control_fixture.h"
#include "platform/window.h"
#include "sim/faults.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class PumpLifecycleTest : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        ConfigureTwoP71();
    }

    COstrelControlPump& Ready(const std::string& method) {
        COstrelControlPump& pump = Controller();
        pump.Initialise();
        EXPECT_EQ(pump.LoadMethod(WriteMethod("method", method)), 1);
        m_sim->ClearLogs();
        return pump;
    }

    bool WaitRunEnd(COstrelControlPump& pump, std::chrono::milliseconds deadline = 30s) {
        return WaitFor([&] { return !pump.GradientThreadAlive() && !pump.MethodRunning(); }, deadline);
    }

    // Both pumps' drivers on the current shared bus (C and D are dummies, which hold no bus).
    static bool DriversOnCurrentBus(COstrelControlPump& pump) {
        for (int i = 0; i < 2; ++i)
            if (pump.Pump(i)->Bus() != ReregisterCommsObject()) return false;
        return true;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
};

// A method of one step: it ends at its first second.
constexpr const char* kOneStep = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 0, "percentA": 50, "percentB": 50}})";

// ---- Reset Communications ----

TEST_F(PumpLifecycleTest, CloseDownAfterAResetTakesTheNewBusAndLeavesItUsable) {
    COstrelControlPump& pump = Ready(kOneStep);
    COstrelComms* old = pump.Machine();
    DeleteCommsObjects();
    EXPECT_EQ(pump.CloseDownComms(), 1);
    COstrelComms* current = ReregisterCommsObject();
    EXPECT_NE(current, old);
    EXPECT_EQ(pump.Machine(), current);
    EXPECT_TRUE(DriversOnCurrentBus(pump));
    // Nothing could reach the pumps over the fresh bus, whose port is not open: nothing was tried.
    EXPECT_EQ(current->Fault(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(current->OpenedBy(), 0u);

    // The controller goes on with the new bus.
    EXPECT_EQ(pump.Initialise(), 1);
    EXPECT_TRUE(current->IsPortOpen());
    EXPECT_EQ(Buffered(1), std::vector<std::string>{"L"});
}

TEST_F(PumpLifecycleTest, AStatusReadAfterAResetDuringARunStopsTheRunAndMovesTheDrivers) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30));
    ASSERT_EQ(pump.StartMethod(), 1);
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    DeleteCommsObjects();
    CInletSystemStatus status;
    // The fresh bus has no port open yet: the read says so without touching it.
    EXPECT_THROW(pump.ReadStatus(status), CCommunicationsException);
    EXPECT_FALSE(pump.GradientThreadAlive());
    EXPECT_EQ(pump.MethodRunning(), 0);
    EXPECT_TRUE(DriversOnCurrentBus(pump));
    EXPECT_EQ(ReregisterCommsObject()->Fault(), 0);

    // Initialise opens the new bus and the next run goes out on it.
    pump.Initialise();
    EXPECT_EQ(pump.StartMethod(), 1);
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    EXPECT_NO_THROW(pump.ReadStatus(status));
    EXPECT_EQ(status.GetRunning(), 1);
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
}

// ---- starting again ----

TEST_F(PumpLifecycleTest, AStartAcceptedOnceTheRunHasEndedAlwaysStartsARun) {
    // A line slow enough that a run's closing commands (the initial flows handed back) take a
    // while: a host that polls for the end sees "not running" while they go out.
    WritePortSettings(m_sim->DevicePath(), 100, 3);
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(kOneStep);
    constexpr int kRuns = 6;
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
            ASSERT_EQ(pump.StartMethod(), 1) << run;
        } else {
            // The autosampler's start message, sent from its own thread as the engine does.
            std::atomic<bool> sent{false};
            std::thread sampler([&] {
                NotifyAutosamplerStartMethod();
                sent = true;
            });
            ASSERT_TRUE(WaitFor([&] { return sent.load(); }));
            sampler.join();
        }
        EXPECT_EQ(pump.MethodRunning(), 1) << "start " << run << " was accepted but runs nothing";
        ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 0; })) << run;
    }
    ASSERT_TRUE(WaitRunEnd(pump));
    // Every run ended by handing back the initial flows: a P71 locks first.
    EXPECT_EQ(Count(Buffered(2), "L"), kRuns);
    // The last run was the autosampler's: its end says the pumps are ready again.
    EXPECT_EQ(pump.AutosamplerReady(), 1);
}

TEST_F(PumpLifecycleTest, StartingInALoopWhileShortRunsEndIsSafe) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(kOneStep);
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int accepted = 0;
    while (std::chrono::steady_clock::now() < until) {
        accepted += pump.StartMethod();
        platform::PumpSentMessages();
    }
    EXPECT_GT(accepted, 0);
    ASSERT_TRUE(WaitRunEnd(pump));
    // More than one run went out, each one ending with the initial flows.
    EXPECT_GE(Count(Buffered(2), "L"), 2);
}

// ---- drivers under a live thread ----

TEST_F(PumpLifecycleTest, InitialiseDuringARunWaitsForTheThreadBeforeReplacingTheDrivers) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30));
    ASSERT_EQ(pump.StartMethod(), 1);
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    // Pump B answers slowly: every command to it takes far longer than a step at this speed, so
    // the gradient thread is inside one when Initialise asks it to stop.
    sim::Faults slow;
    slow.delayMs = 40;
    m_sim->SetFaults(2, slow);
    ASSERT_TRUE(WaitFor([&] { return !m_sim->Transcript(2).empty(); }));
    EXPECT_EQ(pump.Initialise(), 1);
    // The run was over before its drivers went: the thread ended, the new drivers are in place.
    EXPECT_FALSE(pump.GradientThreadAlive());
    EXPECT_EQ(pump.MethodRunning(), 0);
    EXPECT_NE(pump.PumpB(), nullptr);
    m_sim->ClearFaults(2);
    CInletSystemStatus status;
    EXPECT_NO_THROW(pump.ReadStatus(status));
}

}  // namespace
}  // namespace ostrel::test
