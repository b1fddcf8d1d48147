// Stopping and pausing a run: a stop ends every kind of wait at once and sends the arm home;
// pause holds the worker at its next sampler, dilutor or valve command (valve and contact
// commands go on) and resume lets it go, also when the resume comes before the worker reached
// its gate; a syringe change leaves no worker behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "autosampler/engine_fixture.h"
#include "host/notify_files.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

class EngineStopTest : public EngineTest {};

TEST_F(EngineStopTest, StopEndsEveryKindOfWaitAndSendsTheArmHome) {
    CSingleTask time = Task(tn::kWaitForTime);
    time.m_waitTime = 600.0f;  // ten hours
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;  // never comes
    CSingleTask message = Task(tn::kWaitForMessage);
    message.m_waitTime = 1.0e6f;
    CSingleTask acquisition = Task(tn::kRinseInjectionPort);
    struct Case {
        const char* what;
        std::vector<CSingleTask> tasks;
        std::function<void()> setUp;
        std::function<bool()> waiting;
    };
    const Case cases[] = {
        {"login file",
         {Task(tn::kInjectTotalLoop)},
         [] { CreateOANotifyFile(kLoginFlagFile); },
         [this] { return m_host.Notes(0) == std::vector<int>{550}; }},
        {"time", {time}, [] {}, [this] { return m_host.Notes(0).size() == 2; }},
        {"contact", {contact}, [] {}, [this] { return m_host.Notes(0).size() == 2; }},
        {"message", {message}, [] {}, [this] { return m_host.Notes(0).size() == 2; }},
        {"host acquisition",
         {acquisition},
         [] {
             AcquisitionState::Instance().SetSettings(RunSettings{false, true, false, 1});
             SetNumber(kSamplerConfigKey, "Injection Mode", 1);
             CXStatusSetInt(kHostAcquisitionState, 1);
         },
         // Held in the task itself: the run reports busy once the arm is homed and has dipped
         // into the rinse station, and the task's own notification comes after the wait.
         [this] {
             const auto statuses = m_host.Statuses();
             const bool inTasks =
                 std::any_of(statuses.begin(), statuses.end(),
                             [](const HostRecorder::Status& s) { return s.record.busy == 1; });
             return inTasks && m_host.Notes(0) == std::vector<int>{522};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeEngine();
        c.setUp();
        Clear();
        ASSERT_EQ(m_engine->StartWithMethod(Method(c.tasks)), 1);
        ASSERT_TRUE(WaitFor(c.waiting));
        m_engine->SetStop(1);
        ASSERT_TRUE(WaitFor([&] { return !m_engine->WorkerRunning(); }, std::chrono::seconds(2)));
        EXPECT_EQ(m_engine->LastRunResult(), kRunStopped);
        EXPECT_EQ(ErrorCode(), 0);
        EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
        EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
        const Lines_ arm = ArmLines();
        ASSERT_GE(arm.size(), 2u);
        // Up to travel height, then to the park position (the rinse station once homed).
        EXPECT_EQ(arm[arm.size() - 2], "Z619");
        EXPECT_EQ(arm.back(), c.tasks[0].GetTaskType() == tn::kInjectTotalLoop ? "X0/0" : "X100/700");
        EXPECT_TRUE(PortReleased());
        DeleteOANotifyFile(kLoginFlagFile);
        CXStatusResetAll();
    }
}

TEST_F(EngineStopTest, StopDuringAnInjectionEndsItAtTheNextDriverCall) {
    m_arm->SetSpeed(200);  // slow moves, so the stop lands inside the sequence
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartWithMethod(Method({Task(tn::kInjectTotalLoop)})), 1);
    ASSERT_TRUE(WaitFor([&] { return !m_host.Notes(1).empty(); }));
    m_engine->SetStop(1);
    EXPECT_EQ(WaitEnd(), kRunStopped);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_TRUE(ValveLines().empty());
    const Lines_ arm = ArmLines();
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "Z350"), 0);  // never went into the vial
}

TEST_F(EngineStopTest, PauseHoldsTheWorkerUntilResume) {
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartWithMethod(Method({contact, Task(tn::kInjectTotalLoop)})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    m_engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return m_engine->WorkerSuspended(); }));
    EXPECT_EQ(m_engine->Status().GetPaused(), 1);
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    m_arm->SetInputs("1000");
    m_sim->WaitIdle();
    const size_t held = m_sim->Transcript(kEngineSamplerId).size();
    EXPECT_TRUE(m_engine->WorkerSuspended());
    EXPECT_EQ(m_sim->Transcript(kEngineSamplerId).size(), held);
    EXPECT_EQ(m_ms.InjectionCount(), 0);

    m_engine->Resume();
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(m_engine->Status().GetPaused(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(ErrorCode(), 0);
}

TEST_F(EngineStopTest, ResumeBeforeTheWorkerReachesItsGateLeavesItRunning) {
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;
    MakeEngine();
    ASSERT_EQ(m_engine->StartWithMethod(Method({contact, Task(tn::kInjectTotalLoop)})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    // The contact is polled back to back: pauses and resumes land on every side of its commands.
    for (int i = 0; i < 200; ++i) {
        m_engine->Pause();
        m_engine->Resume();
    }
    m_arm->SetInputs("1000");
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(EngineStopTest, StopReleasesAPausedWorker) {
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;
    MakeEngine();
    ASSERT_EQ(m_engine->StartWithMethod(Method({contact})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    m_engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return m_engine->WorkerSuspended(); }));
    m_engine->SetStop(1);
    ASSERT_TRUE(WaitFor([&] { return !m_engine->WorkerRunning(); }, std::chrono::seconds(2)));
    EXPECT_EQ(m_engine->LastRunResult(), kRunStopped);
}

TEST_F(EngineStopTest, ContactCommandsGoOnWhilePaused) {
    // The pause check looks at a command's first letter in upper case: valve ("V") and contact
    // ("J") commands, the S48's timed pulse "j" included, go on, so that an injection signal
    // that has begun is completed; any other command waits for the resume.
    CSingleTask time = Task(tn::kWaitForTime);
    time.m_waitTime = 5.0f;
    CSingleTask pulse = Task(tn::kSetElectricalContact);
    pulse.m_contactNumber = 2;
    pulse.m_contactAction = 2;
    CSingleTask open = Task(tn::kSetElectricalContact);
    open.m_contactNumber = 3;
    open.m_contactAction = 1;
    MakeEngine();
    ASSERT_EQ(m_engine->StartWithMethod(Method({time, pulse, open, Task(tn::kRinseInsideNeedle)})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    Clear();
    m_engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return m_engine->WorkerSuspended(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ArmLines(), (Lines_{"j22", "JXX0X"}));
    EXPECT_TRUE(DilutorLines().empty());  // the rinse's first dilutor command is held
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{505, 505, 501}));
    m_engine->Resume();
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_FALSE(DilutorLines().empty());
}

TEST_F(EngineStopTest, SyringeChangeLeavesNoWorkerAndALaterStartRuns) {
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartInstall(Method({})), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{522, 523}));
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
    EXPECT_EQ(m_engine->InstallRequested(), 0);
    EXPECT_EQ(m_engine->GetStop(), 1);
    EXPECT_EQ(m_engine->Status().GetRunning(), 0);
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    EXPECT_TRUE(PortReleased());
    // The plunger was drawn fully down (500 µl) at the rinse station.
    EXPECT_EQ(DilutorLines().back(), "D");
    EXPECT_EQ(m_dilutor->Position(), 31840);

    // The controller sees no run and starts the next one on a new engine.
    MakeEngine();
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), kRunCompleted);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

}  // namespace
}  // namespace ostrel::test
