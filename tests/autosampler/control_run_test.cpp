// The autosampler controller driving real runs: the simulated S48, L61 and V27 of the engine
// suites, a host window that records the engine's notifications, and the controller as the
// host's only way in. Starts from a file and from a method, stop, pause by the host and by the
// login file, prime and syringe change, the question of InitialiseComms during a run, and
// CloseDownComms during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "autosampler/engine_fixture.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "host/exp_record.h"
#include "host/inlet_utilities.h"
#include "host/method_json.h"
#include "host/notify_files.h"
#include "platform/atoms.h"

namespace ostrel::test {
namespace {

class ControllerRun : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // No test here is about the line's time-out: a loaded machine must not miss an answer.
        SetNumber(kCommsKey, "Timeout", 1000);
        WriteRegistryPath(kFirstRunPath, 0);
        m_controller = std::make_unique<COstrelControlAutoSampler>();
    }

    void TearDown() override {
        if (m_controller) m_controller->CloseDownComms();
        m_controller.reset();
        ostrel::DestroyEngine();
        AutoSamplerValues().workerThread = nullptr;
        DeleteOANotifyFile(kLoginFlagFile);
        EngineTest::TearDown();
    }

    // The method saved as a file in the test's home; returns its path without the extension.
    std::string SaveMethod(const COstrelMethod& method, const std::string& name) {
        const std::filesystem::path path = m_home.Path() / (name + ".json");
        std::ofstream(path) << method.ToJsonText();
        return (m_home.Path() / name).string();
    }

    COstrelControlAutoSampler& Controller() { return *m_controller; }

    static bool RunActive() {
        return AutoSamplerValues().workerThread.load() != nullptr || EngineThreadsAlive(CurrentEngine());
    }
    bool WaitRunEnd() {
        return WaitFor([] { return !RunActive(); }, std::chrono::seconds(60));
    }
    bool WaitNote(int w, int l) {
        return WaitFor([&] {
            const auto notes = m_host.Notes(w);
            return std::find(notes.begin(), notes.end(), l) != notes.end();
        });
    }

    CInletSystemStatus Read() {
        CInletSystemStatus status;
        Controller().ReadStatus(status);
        return status;
    }

    // A run that stays in its task list until stopped.
    static COstrelMethod LongWait() { return Method({WaitTime(600.0f)}); }
    static CSingleTask WaitTime(float minutes) {
        CSingleTask t = Task("Wait for Time");
        t.m_waitTime = minutes;
        return t;
    }

    std::unique_ptr<COstrelControlAutoSampler> m_controller;
};

TEST_F(ControllerRun, AStartFromFileRunsTheMethodForTheVialAndInjectsOnce) {
    const std::string path = SaveMethod(Method({Task("Inject Total Loop")}, 20.0f, ""), "inject");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 15.0f), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    COstrelAutoSampler* engine = CurrentEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->LastRunResult(), kRunCompleted);
    EXPECT_EQ(engine->SingleStart(), 0);
    EXPECT_FLOAT_EQ(engine->Method().GetInjectionVolume(), 15.0f);
    EXPECT_EQ(engine->Method().GetVialReference(), kVial);
    EXPECT_EQ(AutoSamplerValues().fileStart.load(), 1);
    CInletSystemStatus status = Read();
    EXPECT_EQ(status.GetInjecting(), 0);
    EXPECT_EQ(status.GetError(), 0);
    // The host was told of the task and of the injection.
    EXPECT_TRUE(WaitNote(0, 500));
    EXPECT_TRUE(WaitNote(1, 515));
}

TEST_F(ControllerRun, ASingleStartRunsTheMethodObject) {
    const std::string path = SaveMethod(Method({WaitTime(0.01f)}), "single");
    ASSERT_EQ(Controller().StartMethod(path), 1);
    ASSERT_TRUE(WaitRunEnd());
    COstrelAutoSampler* engine = CurrentEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->SingleStart(), 1);
    EXPECT_EQ(engine->LastRunResult(), kRunCompleted);
    EXPECT_EQ(AutoSamplerValues().fileStart.load(), 0);
    EXPECT_TRUE(WaitNote(0, 506));
}

TEST_F(ControllerRun, StopEndsTheRunWithTheArmHomeAndNoError) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    EXPECT_EQ(Read().GetInjecting(), 1);
    COstrelAutoSampler* engine = CurrentEngine();
    Clear();
    EXPECT_EQ(Controller().StopMethod(), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine(), engine);  // stopping keeps the engine and its status
    EXPECT_EQ(engine->LastRunResult(), kRunStopped);
    CInletSystemStatus status = Read();
    EXPECT_EQ(status.GetError(), 0);
    EXPECT_EQ(status.GetInjecting(), 0);
    // Home: up to the travel height, then over the park position.
    EXPECT_EQ(m_arm->Position(2), 619);
    EXPECT_EQ(m_arm->Position(0), engine->m_sampler->ParkX());
    EXPECT_EQ(m_arm->Position(1), engine->m_sampler->ParkY());
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
}

TEST_F(ControllerRun, APerSampleStartDuringANormalRunSaysItWasNotTakenAndTheRunGoesOn) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    COstrelAutoSampler* engine = CurrentEngine();
    EXPECT_EQ(Controller().StartMethod(path, "1:A2", 5.0f), 0);
    EXPECT_EQ(CurrentEngine(), engine);
    EXPECT_TRUE(engine->WorkerRunning());
    EXPECT_EQ(Controller().StopMethod(), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(engine->LastRunResult(), kRunStopped);
    // Once that run is over a start runs the sample.
    const std::string inject = SaveMethod(Method({Task("Inject Total Loop")}, 20.0f, ""), "inject");
    ASSERT_EQ(Controller().StartMethod(inject, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(ControllerRun, TheStopTargetsOnlyTheRunOperation32) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    EXPECT_EQ(Controller().GenericOp(32, 0), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunStopped);
}

TEST_F(ControllerRun, AHostPauseHoldsTheRunAndItsResumeLetsItFinish) {
    COstrelMethod method = Method({WaitTime(0.01f), Task("Inject Total Loop")});
    const std::string path = SaveMethod(method, "paused");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 10.0f), 1);
    EXPECT_EQ(Controller().GenericOp(3, 0), 1);
    EXPECT_EQ(Controller().Paused(), 1);
    CInletSystemStatus status = Read();
    EXPECT_EQ(status.GetNotReady(), 1);
    EXPECT_EQ(status.GetNotReadyInfo(), "Autosampler Currently Paused");
    // Held: no injection while paused, however long the host polls.
    ASSERT_TRUE(WaitFor([&] { return CurrentEngine()->IsPaused() != 0; }));
    for (int i = 0; i < 20; ++i) {
        Read();
        platform::RealSleep(5);
    }
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_EQ(Controller().Paused(), 1);  // the status reads did not resume it
    EXPECT_EQ(Controller().GenericOp(4, 0), 1);
    EXPECT_EQ(Controller().Paused(), 0);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunCompleted);
}

TEST_F(ControllerRun, TheLoginFilePausesEveryReadAndItsRemovalResumes) {
    const std::string path = SaveMethod(Method({WaitTime(0.01f), Task("Inject Total Loop")}), "login");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 10.0f), 1);
    ASSERT_NE(CreateOANotifyFile(kLoginFlagFile), 0);
    for (int i = 0; i < 5; ++i) {
        CInletSystemStatus status = Read();
        EXPECT_EQ(status.GetNotReady(), 1);
        EXPECT_EQ(status.GetNotReadyInfo(), "Autosampler Currently Paused");
        EXPECT_EQ(Controller().Paused(), 1);
    }
    ASSERT_NE(DeleteOANotifyFile(kLoginFlagFile), 0);
    EXPECT_EQ(Read().GetNotReady(), 0);
    EXPECT_EQ(Controller().Paused(), 0);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(ControllerRun, AfterAUserPauseTheLoginFilesRemovalDoesNotResume) {
    const std::string path = SaveMethod(Method({WaitTime(0.01f), Task("Inject Total Loop")}), "login");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 10.0f), 1);
    ASSERT_NE(CreateOANotifyFile(kLoginFlagFile), 0);
    Read();
    Controller().GenericOp(3, 0);
    ASSERT_NE(DeleteOANotifyFile(kLoginFlagFile), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Read().GetNotReady(), 1);
    EXPECT_EQ(Controller().Paused(), 1);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    Controller().GenericOp(4, 0);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(ControllerRun, StopEndsAPausedRun) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    Controller().GenericOp(3, 0);
    EXPECT_EQ(Controller().StopMethod(), 1);
    EXPECT_EQ(Controller().Paused(), 0);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunStopped);
}

TEST_F(ControllerRun, APrimeByAtomRunsUntilStoppedWithItsStopText) {
    const std::string path = SaveMethod(Method({}), "prime");
    const ATOM atom = GlobalAddAtom(path);
    ASSERT_EQ(Controller().GenericOp(1, atom), 1);
    EXPECT_EQ(GlobalGetAtomName(atom), "");
    ASSERT_TRUE(RunActive());
    ASSERT_TRUE(WaitFor([&] { return DilutorLines().size() > 4; }));
    EXPECT_EQ(Read().GetStopText(), "Currently priming the dilutor.\nDo you wish to stop?");
    EXPECT_EQ(Controller().StopMethod(), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunStopped);
    EXPECT_EQ(Read().GetStopText(), "");
    EXPECT_EQ(Read().GetError(), 0);
}

TEST_F(ControllerRun, ASyringeChangeByAtomDrawsThePlungerAndEnds) {
    const std::string path = SaveMethod(Method({}), "install");
    ASSERT_EQ(Controller().InstallSyringe(GlobalAddAtom(path)), 1);
    ASSERT_TRUE(WaitNote(0, 523));
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunCompleted);
    EXPECT_EQ(Read().GetError(), 0);
    // The ended run leaves no worker behind: a following per-sample start makes a new engine
    // and runs, instead of only signalling a run that is over.
    const std::string inject = SaveMethod(Method({WaitTime(0.01f)}, 20.0f, ""), "after");
    m_host.Clear();
    ASSERT_EQ(Controller().StartMethod(inject, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunCompleted);
    EXPECT_EQ(CurrentEngine()->Method().GetVialReference(), kVial);
    EXPECT_EQ(CurrentEngine()->InstallRequested(), 0);
    EXPECT_TRUE(WaitNote(0, 506));
}

TEST_F(ControllerRun, ThePerSampleStartDuringARunDoesNotReplaceItsEngine) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    COstrelAutoSampler* engine = CurrentEngine();
    // A normal run takes no further sample: the start says so.
    EXPECT_EQ(Controller().StartMethod(path, "1:A2", 5.0f), 0);
    EXPECT_EQ(CurrentEngine(), engine);
    EXPECT_TRUE(engine->WorkerRunning());
}

TEST_F(ControllerRun, AnsweringNoDuringARunLeavesItRunning) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    COstrelAutoSampler* engine = CurrentEngine();
    m_ui->PushBoxAnswer(platform::IDNO);
    EXPECT_EQ(Controller().InitialiseComms(), 0);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), kCurrentlyRunningQuestion);
    EXPECT_EQ(CurrentEngine(), engine);
    EXPECT_TRUE(engine->WorkerRunning());
    EXPECT_EQ(engine->GetStop(), 0);
    EXPECT_EQ(engine->Status().GetRunning(), 1);
    EXPECT_EQ(Read().GetInjecting(), 1);
    // The run still answers its stop.
    Controller().StopMethod();
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(engine->LastRunResult(), kRunStopped);
}

TEST_F(ControllerRun, AnsweringYesStopsTheRunBeforeItsEngineGoes) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    m_ui->PushBoxAnswer(platform::IDYES);
    EXPECT_EQ(Controller().InitialiseComms(), 1);
    EXPECT_EQ(CurrentEngine(), nullptr);
    EXPECT_FALSE(RunActive());
    // The worker ended through the stop path: the arm went home before the engine was freed.
    EXPECT_EQ(m_arm->Position(2), 619);
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
}

TEST_F(ControllerRun, InitialiseCommsWithNothingRunningSetsTheInitialContacts) {
    SetText(kSamplerConfigKey, "Initial Contact", "1010");
    EXPECT_EQ(Controller().InitialiseComms(), 0);  // 0 even when it worked
    ASSERT_NE(CurrentEngine(), nullptr);
    const std::vector<std::string> lines = ArmLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "J1010"), lines.end());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(CurrentEngine()->Bus()->IsOpen());  // the port is released again
}

TEST_F(ControllerRun, CloseDownCommsDuringARunStopsAndJoinsItFirst) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    Controller().GenericOp(3, 0);  // even a paused run
    EXPECT_EQ(Controller().CloseDownComms(), 1);
    EXPECT_EQ(CurrentEngine(), nullptr);
    EXPECT_FALSE(RunActive());
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
    EXPECT_EQ(m_arm->Position(2), 619);
    EXPECT_EQ(Controller().Paused(), 0);
}

TEST_F(ControllerRun, ARunThatDoesNotEndInTimeKeepsItsEngine) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    // The host's control window now belongs to a thread that stops answering: the stopped run
    // waits there with its run-end status.
    m_host.DestroyWindow();
    std::atomic<bool> created{false}, release{false};
    std::thread blocked([&] {
        CWnd window;
        window.CreateEx(kOstrelControlWindowClass, "not answering");
        created = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        window.DestroyWindow();
    });
    ASSERT_TRUE(WaitFor([&] { return created.load(); }));
    SetEngineStopWaitMs(300);
    EXPECT_EQ(Controller().CloseDownComms(), 0);
    COstrelAutoSampler* engine = CurrentEngine();
    ASSERT_NE(engine, nullptr);  // kept, not freed under its worker
    EXPECT_TRUE(EngineThreadsAlive(engine));
    EXPECT_EQ(engine->GetStop(), 1);
    release = true;
    blocked.join();
    SetEngineStopWaitMs(kEngineStopWaitSeconds * 1000u);
    EXPECT_EQ(Controller().CloseDownComms(), 1);
    EXPECT_EQ(CurrentEngine(), nullptr);
    EXPECT_FALSE(RunActive());
}

TEST_F(ControllerRun, ANewStartDuringARunStopsTheOldRunBeforeReplacingItsEngine) {
    const std::string path = SaveMethod(LongWait(), "long");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitNote(0, 506));
    // The single start does not check for a run: the old run is stopped and joined first.
    const std::string quick = SaveMethod(Method({WaitTime(0.01f)}), "quick");
    ASSERT_EQ(Controller().StartMethod(quick), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(CurrentEngine()->LastRunResult(), kRunCompleted);
}

TEST_F(ControllerRun, AnEngineErrorIsShownInTheControllersWords) {
    m_sim->RemoveUnit(kEngineDilutorId);
    const std::string path = SaveMethod(Method({Task("Inject Total Loop")}), "fault");
    ASSERT_EQ(Controller().StartMethod(path, kVial, 5.0f), 1);
    ASSERT_TRUE(WaitRunEnd());
    CInletSystemStatus status;
    try {
        Controller().ReadStatus(status);
    } catch (CCommunicationsException& e) {
        // A unit that never answers faults the bus: raised to the host as such.
        EXPECT_EQ(e.GetText(), kAutoSamplerFaultText);
        return;
    }
    EXPECT_EQ(status.GetError(), 1);
    EXPECT_EQ(status.GetErrorInfo(), AutoSamplerErrorText(CurrentEngine()->Status().GetErrorCode(),
                                                          CurrentEngine()->Status().GetErrorDetail()));
}

}  // namespace
}  // namespace ostrel::test
