// The gradient run against the simulator at a raised clock speed: flows sent over time, events,
// the autosampler's start, stop and status messages, remote start, the pressure watch and both
// pressure reactions, a bus failure during a run, and stopping the threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "control_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class PumpRunTest : public PumpControlTest {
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
};

// ---- flows over time ----

TEST_F(PumpRunTest, TheGradientGoesOutStepByStepAndHoldsAfterTheLastPoint) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 1.5));
    ASSERT_EQ(pump.StartMethod(), 1);
    EXPECT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1; }));
    ASSERT_TRUE(WaitRunEnd(pump));

    // Pump B: 0 at the start, rising to 2.0 * 50 % = 1.0 ml/min at 1 min, nothing during the
    // hold, then the initial conditions (0) again when the run ends. How many steps a loaded
    // machine lets through at this clock speed varies; what goes out does not: every value is the
    // method's own at a whole second (flow 1 + k/60, share B 50 k/60 % at second k, 10 ml/min
    // head), each one sent once, in order.
    std::vector<int> b = FlowValues(2);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b.front(), 0);
    EXPECT_EQ(b.back(), 0);
    std::vector<int> during(b.begin(), b.end() - 1);
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
    EXPECT_EQ(std::adjacent_find(during.begin(), during.end()), during.end()) << "a value sent twice";
    EXPECT_EQ(during.back(), 1000);
    auto atSecond = [](int k) {
        const double flow = (1.0 + k / 60.0) * (50.0 * k / 60.0) * 0.01;
        return static_cast<int>(flow / 10 * 10000 + 0.5);
    };
    for (int value : during) {
        bool found = false;
        for (int k = 0; k <= 60 && !found; ++k) found = std::abs(atSecond(k) - value) <= 1;
        EXPECT_TRUE(found) << value << " is no step of the gradient";
    }
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](int v) { return v > 0 && v < 1000; }));

    // Pump A: 1.0 at the start and at 1 min; the run ends with its initial flow after the lock.
    std::vector<std::string> a = Buffered(1);
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a.front(), "s1000");
    EXPECT_EQ(a[a.size() - 2], "L");
    EXPECT_EQ(a.back(), "s1000");
    EXPECT_EQ(pump.Elapsed(), 0.0f);
    EXPECT_EQ(pump.AutosamplerReady(), 1);
    EXPECT_EQ(pump.GradientCount(), 2);
}

TEST_F(PumpRunTest, StatusReadsDuringARunShowTheElapsedMinutes) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 3.0));
    pump.StartMethod();
    CInletSystemStatus status;
    ASSERT_TRUE(WaitFor([&] {
        pump.ReadStatus(status);
        return status.GetTime() > 0.5f;
    }));
    EXPECT_EQ(status.GetRunning(), 1);
    EXPECT_EQ(status.GetPumpOn(), 1);
    EXPECT_GT(status.GetPercentB(), 0.0f);
    // Whole seconds: the minutes move in sixtieths.
    const float seconds = status.GetTime() * 60.0f;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
}

TEST_F(PumpRunTest, TheFirstStepComesAWholeSecondAfterTheRunsStart) {
    // Steps count whole seconds from the run's own start instant, not from the clock's second
    // boundaries: the first one is never early, whenever in a second the run starts.
    Clock::SetTimeScale(20);
    for (int run = 0; run < 3; ++run) {
        COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 5));
        const uint32_t before = Clock::Ticks();
        ASSERT_EQ(pump.StartMethod(), 1);
        ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }, 5s));
        EXPECT_GE(Clock::Ticks() - before, 1000u) << run;
        pump.StopMethod();
        ASSERT_TRUE(WaitRunEnd(pump));
        // A start at another moment within the clock's second.
        const uint32_t offset = Clock::Ticks();
        ASSERT_TRUE(WaitFor([&] { return Clock::Ticks() - offset >= 300u; }));
    }
}

TEST_F(PumpRunTest, AMethodWithoutPointsRunsAtTheInitialConditions) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(R"({"format": "ostrel-method", "version": 1,
      "initial": {"flow": 1.0, "stopTime": 0.3, "percentA": 60, "percentB": 40}})");
    pump.StartMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"s600", "L", "s600"}));
    EXPECT_EQ(Buffered(2), (std::vector<std::string>{"s400", "L", "s400"}));
    EXPECT_TRUE(m_sim->Transcript(sim::ContactUnit::kTalbusId).empty());
}

TEST_F(PumpRunTest, AMethodFileThatIsGoneEndsTheRunBeforeItStarts) {
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 1.5));
    std::filesystem::remove(pump.MethodFile());
    pump.StartMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    EXPECT_TRUE(m_sim->Transcript(1).empty());
    EXPECT_TRUE(m_sim->Transcript(2).empty());
}

TEST_F(PumpRunTest, StartingWhileRunningStartsNothingMore) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 5));
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1; }));
    EXPECT_EQ(pump.StartMethod(), 1);
    EXPECT_EQ(pump.StartMethod(WriteMethod("method", TwoPointMethod(1.0, 5))), 1);
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    std::vector<int> a = FlowValues(1);
    // One first send of 1.0 ml/min, not one per start.
    EXPECT_EQ(std::count(a.begin(), a.end() - 1, 1000), 1);
}

TEST_F(PumpRunTest, AStopIsAnsweredPromptlyAtTheSlowestClock) {
    // At this speed a second of the method lasts 100 s: the stop must not wait for the next step.
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 5));
    Clock::SetTimeScale(Clock::kMinTimeScale);
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1 && pump.GradientThreadAlive(); }));
    pump.StopMethod();
    EXPECT_TRUE(WaitRunEnd(pump, 5s));
    EXPECT_EQ(pump.MethodRunning(), 0);
}

// ---- events ----

TEST_F(PumpRunTest, EventsGoToTheContactUnitAtTheirTimes) {
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 1.2, R"([{"time": 0, "event": 0, "action": 0},
                                           {"time": 0.5, "event": 1, "action": 2},
                                           {"time": 1.0, "event": 0, "action": 1}])"));
    pump.StartMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    // Output 1 closed once, with the run's first send (not again with the first change of
    // flows), output 2 pulsed at 0.5 min, output 1 opened at 1 min.
    EXPECT_EQ(Buffered(sim::ContactUnit::kTalbusId), (std::vector<std::string>{"C1", "P210", "D1"}));
    EXPECT_EQ(m_contacts->Pulses(2), 1);
    EXPECT_FALSE(m_contacts->Closed(1));
}

TEST_F(PumpRunTest, RemoteStartClosesAndOpensOutputSixThreeSecondsApart) {
    Clock::SetTimeScale(30);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 1.0));
    const uint32_t before = Clock::Ticks();
    EXPECT_EQ(pump.SendRemoteStart(), 1);
    EXPECT_GE(Clock::Ticks() - before, 3000u);
    EXPECT_EQ(Buffered(sim::ContactUnit::kTalbusId), (std::vector<std::string>{"C6", "D6"}));
}

TEST_F(PumpControlTest, RemoteStartOnATwoHeadPumpTouchesNoneOfItsOutputs) {
    Clock::SetTimeScale(30);
    Configure({{"OstrelP85", "T1", 1}});
    auto body = std::make_shared<sim::TwoHeadPumpModel>("P85");
    m_sim->AddUnit(1, body);
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    m_sim->ClearLogs();
    EXPECT_EQ(pump.SendRemoteStart(), 1);
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"JXXXX", "JXXXX"}));
    EXPECT_TRUE(m_sim->Transcript(sim::ContactUnit::kTalbusId).empty());
}

// ---- messages from the autosampler side ----

TEST_F(PumpRunTest, TheAutosamplersMessagesStartAndStopTheRunAndSetItsStatus) {
    Clock::SetTimeScale(10);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30));
    auto fromSampler = [](auto notify) {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            notify();
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done.load(); }));
        sender.join();
    };

    fromSampler([] { NotifyAutosamplerStartMethod(); });
    EXPECT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1; }));
    EXPECT_EQ(pump.AutosamplerReady(), 0);

    fromSampler([] { NotifyAutosamplerStatus(1); });
    EXPECT_EQ(pump.AutosamplerReady(), 1);
    fromSampler([] { NotifyAutosamplerStatus(0); });
    EXPECT_EQ(pump.AutosamplerReady(), 0);

    fromSampler([] { NotifyAutosamplerStopMethod(); });
    EXPECT_EQ(pump.StopFlag(), 1);
    ASSERT_TRUE(WaitRunEnd(pump));
    EXPECT_EQ(pump.AutosamplerReady(), 1);
    EXPECT_FALSE(FlowValues(1).empty());
}

// ---- pressure ----

constexpr const char* kLimits = R"({"lowerLimit": 5, "upperLimit": 100, "monitoring": true})";

struct PressureCase {
    double pressure;
    int error;
    std::string text;
};

class PumpPressureCheck : public PumpRunTest, public ::testing::WithParamInterface<PressureCase> {};

TEST_P(PumpPressureCheck, OverPressureWithoutARunRelocksAndResendsTheFlows) {
    const PressureCase& c = GetParam();
    Clock::SetTimeScale(30);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 2.0, "[]", kLimits));
    pump.SwitchPump(SWITCH_ON);
    m_pumpA->ForcePressure(c.pressure);
    m_sim->ClearLogs();
    CInletSystemStatus status;
    ASSERT_EQ(pump.ReadStatus(status), 1);
    EXPECT_EQ(status.GetError(), c.error);
    EXPECT_EQ(status.GetErrorInfo(), c.text);
    EXPECT_EQ(pump.LastPressure(), static_cast<int>(c.pressure));
    std::vector<std::string> a = Buffered(1);
    if (c.error) {
        EXPECT_EQ(a, (std::vector<std::string>{"U", "L", "s1000"}));
        EXPECT_EQ(Buffered(2), (std::vector<std::string>{"U", "L", "s0"}));
    } else {
        EXPECT_EQ(std::count(a.begin(), a.end(), "U"), 0);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a.back()[0], 'z');  // the compensation follows the reading
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, PumpPressureCheck,
                         ::testing::Values(PressureCase{100, 0, ""}, PressureCase{101, 1, kOverPressureText},
                                           PressureCase{5, 0, ""}, PressureCase{50, 0, ""}));

TEST_F(PumpRunTest, OverPressureDuringARunHoldsTheGradientThreadWhileRelocking) {
    Clock::SetTimeScale(10);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30, "[]", kLimits));
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1 && pump.Elapsed() > 0; }));

    std::atomic<bool> seenSuspended{false}, watching{true};
    std::thread watcher([&] {
        while (watching.load()) {
            if (pump.GradientGate().SuspendCount() > 0) seenSuspended = true;
            std::this_thread::sleep_for(1ms);
        }
    });
    m_pumpA->ForcePressure(180);
    m_sim->ClearLogs();
    CInletSystemStatus status;
    pump.ReadStatus(status);
    watching = false;
    watcher.join();

    EXPECT_TRUE(seenSuspended.load());
    EXPECT_EQ(pump.GradientGate().SuspendCount(), 0);
    EXPECT_EQ(status.GetError(), 1);
    EXPECT_EQ(status.GetErrorInfo(), kOverPressureText);
    std::vector<std::string> a = Buffered(1);
    auto unlock = std::find(a.begin(), a.end(), "U");
    ASSERT_NE(unlock, a.end());
    EXPECT_NE(std::find(unlock, a.end(), "L"), a.end());
    // The run goes on.
    EXPECT_EQ(pump.MethodRunning(), 1);
    const float elapsed = pump.Elapsed();
    EXPECT_TRUE(WaitFor([&] { return pump.Elapsed() > elapsed; }));
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
}

TEST_F(PumpRunTest, UnderPressureDuringARunStopsItAndLeavesThePumpsStopped) {
    Clock::SetTimeScale(10);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30, "[]", kLimits));
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1 && pump.Elapsed() > 0; }));
    m_pumpA->ForcePressure(2);
    CInletSystemStatus status;
    pump.ReadStatus(status);
    EXPECT_EQ(status.GetError(), 1);
    EXPECT_EQ(status.GetErrorInfo(), kUnderPressureText);
    ASSERT_TRUE(WaitRunEnd(pump, 5s));
    // Whatever the ending run sent, the pumps were stopped and unlocked last.
    std::vector<std::string> a = Buffered(1), b = Buffered(2);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()), (std::vector<std::string>{"s0", "U"}));
    EXPECT_EQ(std::vector<std::string>(b.end() - 2, b.end()), (std::vector<std::string>{"s0", "U"}));
    EXPECT_EQ(m_pumpA->FlowValue(), 0);
    EXPECT_FALSE(m_pumpA->Locked());
}

TEST_F(PumpRunTest, ThePressureThreadRefreshesTheCompensationUntilStopped) {
    Clock::SetTimeScale(30);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30, "[]", kLimits));
    pump.SwitchPump(SWITCH_ON);
    pump.StartPollPressure();
    EXPECT_TRUE(pump.PressureThreadAlive());
    EXPECT_TRUE(WaitFor([&] { return m_pumpA->CompensationValues().size() >= 2; }));
    pump.KillThreads();
    // Stopped means joined: nothing of the thread can reach the line any more.
    EXPECT_FALSE(pump.PressureThreadAlive());
    m_sim->WaitIdle();
    const size_t count = m_pumpA->CompensationValues().size();
    // Three of the watch's periods go by on the system clock without a new value.
    const uint32_t stopped = Clock::Ticks();
    ASSERT_TRUE(WaitFor([&] { return Clock::Ticks() - stopped >= 6000; }));
    EXPECT_EQ(m_pumpA->CompensationValues().size(), count);
}

// ---- stopping ----

TEST_F(PumpRunTest, CloseDownCommsEndsARunAndThePressureThreadAtOnce) {
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30, "[]", kLimits));
    pump.StartMethod();
    pump.StartPollPressure();
    ASSERT_TRUE(WaitFor([&] { return pump.MethodRunning() == 1; }, 60s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pump.CloseDownComms(), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s);  // far below the 10 s KillThreads allows
    EXPECT_FALSE(pump.GradientThreadAlive());
    EXPECT_FALSE(pump.PressureThreadAlive());
    EXPECT_EQ(pump.MethodRunning(), 0);
    std::vector<std::string> a = Buffered(1);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()), (std::vector<std::string>{"s0", "U"}));
    EXPECT_FALSE(pump.Machine()->IsPortOpen());
}

TEST_F(PumpRunTest, ARunStartsAfterAnEarlierShutdownLeftItsStopSignal) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30));
    pump.KillThreads();  // nothing was running: the signal stays
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0.1f; }, 60s));
    EXPECT_EQ(pump.MethodRunning(), 1);
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
}

TEST_F(PumpRunTest, ABusFailureEndsTheRunAndTheControllerCanRunAgainAfterAReset) {
    Clock::SetTimeScale(20);
    COstrelControlPump& pump = Ready(TwoPointMethod(1.0, 30));
    pump.StartMethod();
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    m_sim->ClosePort();
    ASSERT_TRUE(WaitFor([&] { return !pump.GradientThreadAlive(); }));
    EXPECT_EQ(pump.MethodRunning(), 0);
    EXPECT_EQ(pump.AutosamplerReady(), 1);
    EXPECT_FALSE(pump.LastRunError().empty());
    EXPECT_EQ(pump.Machine()->Fault(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kFaultBox});
    CInletSystemStatus status;
    EXPECT_THROW(pump.ReadStatus(status), CCommunicationsException);
    const auto start = std::chrono::steady_clock::now();
    pump.KillThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // Reset Communications on a fresh line: the next start runs.
    m_sim = std::make_unique<sim::SimBus>();
    ASSERT_TRUE(m_sim->Start());
    WritePortSettings(m_sim->DevicePath());
    m_pumpA = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
    m_sim->AddUnit(1, m_pumpA);
    m_sim->AddUnit(2, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
    DeleteCommsObjects();
    pump.Initialise();
    EXPECT_EQ(pump.StartMethod(), 1);
    ASSERT_TRUE(WaitFor([&] { return pump.Elapsed() > 0; }));
    EXPECT_TRUE(pump.LastRunError().empty());
    pump.StopMethod();
    ASSERT_TRUE(WaitRunEnd(pump));
    EXPECT_FALSE(FlowValues(1).empty());
}

}  // namespace
}  // namespace ostrel::test
