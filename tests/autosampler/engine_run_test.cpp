// The run end to end: a method with every task kind, the run's stages as the host sees them, the
// login-file hold, the method without tasks, task names that only differ in case, the device
// tables and the run's failure table provoked through simulator faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "autosampler/engine_fixture.h"
#include "host/notify_files.h"
#include "platform/format.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

// Runs whole methods on the engine's worker thread and checks the result, the error code, the
// host's notifications and the lines the simulated units received. Run clears the logs, starts the
// method and waits for the worker; tests that look inside a run call StartWithMethod themselves,
// wait for a notification and then lift the hold. Whether a run completes, stops or fails, the
// host must see the same end: a run-ended status, no inject file and a released port. The two case
// tables configure the instruments anew and build a new engine in each pass.
class EngineRunTest : public EngineTest {};

TEST_F(EngineRunTest, MethodWithEveryTaskKindRunsToTheEnd) {
    CSingleTask outside = Task(tn::kRinseOutsideNeedle);
    outside.m_needleDepth = 5;
    outside.m_rinseVolume = 100;
    CSingleTask inside = Task(tn::kRinseInsideNeedle);
    inside.m_rinseVolume = 100;
    CSingleTask port = Task(tn::kRinseInjectionPort);
    port.m_rinseVolume = 50;
    CSingleTask pulse = Task(tn::kSetElectricalContact);
    // Action 2 pulses the contact: contact 2 with the configured pulse width of 2 gives the single
    // j22 counted below.
    pulse.m_contactNumber = 2;
    pulse.m_contactAction = 2;
    CSingleTask open = Task(tn::kSetElectricalContact);
    open.m_contactNumber = 3;
    // Action 1 opens the contact: the arm receives JXX0X, whose third place stands for contact 3.
    open.m_contactAction = 1;
    CSingleTask time = Task(tn::kWaitForTime);
    // m_waitTime counts minutes for this task, 0.5 × 60 = 30 s, but seconds for the message wait
    // below.
    time.m_waitTime = 0.5f;  // 30 s
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactNumber = 1;
    contact.m_contactState = 0;
    CSingleTask message = Task(tn::kWaitForMessage);
    // The test sends no message, so the run gets past this task once its 5 simulated seconds are
    // over.
    message.m_waitTime = 5.0f;  // seconds
    CSingleTask needle = Task(tn::kMoveNeedleToHeight);
    needle.m_needleDepth = 120;
    const COstrelMethod m = Method({Task(tn::kInjectTotalLoop), Task(tn::kInjectPartialLoop), inside, outside,
                                    port, pulse, open, time, contact, Task(tn::kGoToVial), message, needle});
    const std::time_t start = Clock::Now();
    EXPECT_EQ(Run(m), kRunCompleted);
    // Both times come from the simulated clock, which runs 500 times as fast as real time, so the
    // 30 s wait costs about 60 ms.
    EXPECT_GE(Clock::Now() - start, 30);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_host.Notes(0),
              (std::vector<int>{522, 500, 502, 501, 503, 504, 505, 505, 506, 507, 1041, 1043, 1042}));
    // The go-to-vial task runs the partial-loop sequence and signals an injection too: total loop,
    // partial loop and go to vial make 3.
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(m_arm->Pulses(2), 1);
    EXPECT_EQ(m_arm->OutputStates().substr(2, 1), "0");  // contact 3 opened
    const Lines_ arm = ArmLines();
    // The outside rinse goes to the outer well and dips the needle from its depth.
    EXPECT_NE(std::find(arm.begin(), arm.end(), "X200/700"), arm.end());
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "j28"), 0);
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "j22"), 1);
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "JXX0X"), 1);
    EXPECT_EQ(m_host.StatusCodes().front(), kStatusRunStarted);
    EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
    EXPECT_EQ(m_engine->Status().GetRunning(), 0);
    EXPECT_EQ(m_engine->Status().GetBusy(), 0);
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineRunTest, TheInjectFileExistsWhileTheRunMayInject) {
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;
    MakeEngine();
    EXPECT_EQ(m_engine->StartWithMethod(Method({contact})), 1);
    // Two notifications, 522 and the task's own, show that the worker has reached the wait;
    // checking the flags sooner would race with it.
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    EXPECT_TRUE(ExistsOANotifyFile(kInjectFlagFile));
    EXPECT_EQ(m_engine->Status().GetRunning(), 1);
    EXPECT_EQ(m_engine->Status().GetBusy(), 1);
    EXPECT_NE(AutoSamplerValues().workerThread.load(), nullptr);
    m_arm->SetInputs("1000");
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
}

TEST_F(EngineRunTest, LoginFileHoldsTheRunBeforeAnythingMoves) {
    ASSERT_TRUE(CreateOANotifyFile(kLoginFlagFile));
    MakeEngine();
    // Drops what opening the engine sent, so that the empty arm lines below speak for the run
    // alone.
    Clear();
    EXPECT_EQ(m_engine->StartWithMethod(Method({Task(tn::kInjectTotalLoop)})), 1);
    // 550 reports the hold and comes before 522, so at this point neither homing nor the inject
    // file may have happened.
    ASSERT_TRUE(WaitFor([&] { return !m_host.Notes(0).empty(); }));
    EXPECT_EQ(m_host.Notes(0), std::vector<int>{550});
    EXPECT_EQ(m_engine->Status().GetPaused(), 1);
    EXPECT_TRUE(ArmLines().empty());
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    ASSERT_TRUE(DeleteOANotifyFile(kLoginFlagFile));
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{550, 522, 500}));
    EXPECT_EQ(m_engine->Status().GetPaused(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(EngineRunTest, MethodWithoutTasksEndsLikeAStop) {
    // An empty task list is answered with a message box, not an error: the result is stopped and
    // the error code stays 0.
    EXPECT_EQ(Run(Method({})), kRunStopped);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), kNoTasksText);
    EXPECT_EQ(ErrorCode(), 0);
    // Homed, then sent home at once.
    EXPECT_EQ(ArmLines(), (Lines_{"H", "Z619", "X100/700"}));
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
}

TEST_F(EngineRunTest, TaskNamesDifferingOnlyInCaseAreSkipped) {
    // Task kinds are matched with their exact case, and one that matches nothing is passed over:
    // the run completes and no task number follows 522.
    EXPECT_EQ(Run(Method({Task("inject total loop"), Task("WAIT FOR TIME"), Task("Rinse inside needle")})),
              kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_host.Notes(0), std::vector<int>{522});
    EXPECT_EQ(m_ms.InjectionCount(), 0);
}

TEST_F(EngineRunTest, NmrTasksOnAnotherSamplerEndTheRunWithError10000) {
    for (const char* kind : {tn::kNmrInjection, tn::kNmrPostRun}) {
        SCOPED_TRACE(kind);
        MakeEngine();
        // The NMR task ends the run as a stop, not a failure, although it leaves an error code;
        // the total-loop task behind it is not reached, hence no injection.
        EXPECT_EQ(Run(Method({Task(kind), Task(tn::kInjectTotalLoop)})), kRunStopped);
        EXPECT_EQ(ErrorCode(), CCommException::kUnspecified);
        EXPECT_EQ(m_ms.InjectionCount(), 0);
        EXPECT_TRUE(PortReleased());
    }
}

TEST_F(EngineRunTest, DevicesAreCreatedByTheConfiguredVersions) {
    // twin is the Exists value of the second L61 and open is what Open must return. The traces are
    // compared verbatim, spaces included, in the order of creation: dilutor, sampler, valve.
    struct Case {
        int sampler, dilutor, valve, twin;
        int open;
        std::vector<std::string> traces;
    };
    // Dilutor version 1000 means that none is fitted, and the sampler is still created; version 0
    // ends the set-up before any device.
    const Case cases[] = {
        {48,
         61,
         27,
         0,
         1,
         {" Created an object for a Ostrel L61 Dilutor. ", " Created an object for a Ostrel S48 Sampler. ",
          " Created an object for a Ostrel V27 Valve. "}},
        {48,
         62,
         29,
         0,
         1,
         {" Created an object for a Ostrel L62 Dilutor. ", " Created an object for a Ostrel S48 Sampler. ",
          " Created an object for a Ostrel V29 Valve. "}},
        {58, 1000, 0, 0, 1, {" No Dilutor Fitted. ", " Created an object for a Ostrel S58 Sampler. "}},
        {57,
         48,
         0,
         0,
         1,
         {" Created an object for a Ostrel S48 Dilutor. ", " Created an object for a Ostrel S57  . "}},
        {448,
         64,
         28,
         0,
         1,
         {"Created an object for a Ostrel L64 Quad Dilutor. ",
          " Created an object for a Ostrel Tetra S48 Sampler. ",
          " Created an object for a Ostrel V28 Valve. "}},
        {56,
         61,
         0,
         1,
         1,
         {" Created an object for a Ostrel L61 Dilutor. ", " Created an object for a Ostrel S56 Sampler. "}},
        // An S48 without a valve version is not connected.
        {48,
         61,
         0,
         0,
         0,
         {" Created an object for a Ostrel L61 Dilutor. ", " Created an object for a Ostrel S48 Sampler. "}},
        // No dilutor version: nothing is created.
        {48, 0, 27, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampler * 1000 + c.dilutor);
        Configure(c.sampler, c.dilutor, c.valve);
        // Written in every pass, or the twin of the S56 case would still be set for the cases
        // after it.
        SetNumber(keys::kSecondL61Dilutor, "Exists", static_cast<uint32_t>(c.twin));
        // The trace grows over the passes, so the lines before this index belong to earlier cases.
        const size_t before = TraceLines().size();
        MakeEngine(c.open);
        std::vector<std::string> created;
        const auto lines = TraceLines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].find("Created") != std::string::npos || lines[i].find("Fitted") != std::string::npos)
                created.push_back(lines[i]);
        EXPECT_EQ(created, c.traces);
        // A valve object is expected for a V27 or V29, and for a V28 with sampler 448. When Open
        // fails there is none, even with version 27 configured.
        EXPECT_EQ(m_engine->m_valve != nullptr,
                  c.open == 1 && (c.valve == 27 || c.valve == 29 || (c.valve == 28 && c.sampler == 448)));
        if (c.twin) {
            EXPECT_EQ(m_engine->m_dilutor->Name(), "Ostrel L622Dilutor");
        }
        COstrelComms* bus = m_engine->Bus();
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ((bus->OpenedBy() & COstrelComms::kOpenedByAutosampler) != 0, c.open == 1);
        // No run takes place here that would give the port back at its end, so the test does it
        // before the next case.
        m_engine->ReleaseBus();
    }
}

// The run's failure table: what the faults raise and the code each leaves.
TEST_F(EngineRunTest, FailuresEndTheRunWithTheirCodesAndReleaseTheBus) {
    struct Case {
        const char* what;
        int sampler, dilutor, valve;
        std::function<void()> fault;
        int result, code;
    };
    auto quad = [this](sim::MotorFault fault) {
        auto model = std::make_shared<sim::QuadDilutorModel>(true);
        model->SetMotorFault(fault);
        m_sim->AddUnit(kEngineDilutorId, model);
    };
    const Case cases[] = {
        {"dilutor does not answer", 48, 61, 27,
         [this] {
             sim::Faults f;
             f.mute = true;
             m_sim->SetFaults(kEngineDilutorId, f);
         },
         kRunFailed, CCommException::kBusFailure},
        {"dilutor lost steps", 48, 64, 27, [&] { quad(sim::MotorFault::LostSteps); }, kRunFailed,
         CCommException::kDilutorLostSteps},
        {"dilutor motor locked", 48, 64, 27, [&] { quad(sim::MotorFault::Locked); }, kRunFailed,
         CCommException::kDilutorDefective},
        {"arm motor in error", 48, 61, 27, [this] { m_arm->SetMotorFault(0, sim::ArmFault::Error); },
         kRunFailed, CCommException::kUnspecified},
        // Homing never ends with a position: recorded as 10000, the run ends like a stop.
        {"arm cannot home", 48, 61, 27,
         [this] {
             sim::Faults f;
             f.replyLength = 5;  // no position reply ever has its form
             m_sim->SetFaults(kEngineSamplerId, f);
         },
         kRunStopped, CCommException::kUnspecified},
        {"valve in its error state", 48, 61, 27, [this] { m_valve->SetError(0); }, kRunFailed,
         CCommException::kUnspecified},
        {"KV arm height in error", 58, 61, 0,
         [this] {
             auto arm = std::make_shared<sim::KVSamplerModel>("S58");
             arm->SetSpeed(0);
             arm->SetPositionError(true);
             m_sim->AddUnit(kEngineSamplerId, arm);
         },
         kRunFailed, CCommException::kUnspecified},
        {"four-probe arm stops short of its height", 448, 64, 28,
         [&] {
             auto arm = std::make_shared<sim::TetraS48Model>();
             arm->SetSpeed(0);
             arm->SetProbeStopShort('b', 60);
             m_sim->AddUnit(kEngineSamplerId, arm);
             // Version 64 needs a quad dilutor in place of the L61 from FreshUnits; it has no
             // fault, so the short probe is what ends the run.
             quad(sim::MotorFault::None);
         },
         kRunFailed, CCommException::kArmPositionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DestroyEngine();
        DeleteCommsObjects();
        // Faults given to SetFaults are kept by bus ID, not in a model, so new units do not
        // replace them. The table uses these two IDs; a case with such a fault on the valve would
        // need a third line.
        m_sim->ClearFaults(kEngineDilutorId);
        m_sim->ClearFaults(kEngineSamplerId);
        FreshUnits();
        Configure(c.sampler, c.dilutor, c.valve);
        // Comes after FreshUnits, because the faults act on the new m_arm and m_valve or put
        // another unit at an ID, and before MakeEngine, so that the engine meets the fault from
        // its start.
        c.fault();
        // Open still has to return 1 with the fault in place; it is the run that reports it.
        MakeEngine();
        EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), c.result);
        EXPECT_EQ(ErrorCode(), c.code);
        EXPECT_EQ(m_ms.InjectionCount(), 0);
        EXPECT_TRUE(PortReleased());
        EXPECT_EQ(m_engine->Status().GetRunning(), 0);
        EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
        EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    }
}

TEST_F(EngineRunTest, FailedFlushEndsTheRunWithError10000) {
    CSingleTask t = Task(tn::kInjectTotalLoop);
    t.m_flushVolume = 800;  // more than the 500 µl syringe holds: the dilutor refuses
    // The flush follows the injection, so the run fails after the sample has already been
    // signalled to the mass spectrometer.
    EXPECT_EQ(Run(Method({t})), kRunFailed);
    EXPECT_EQ(ErrorCode(), CCommException::kUnspecified);
    // The injection itself went through.
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineRunTest, LoadMethodFileStartsTheRunWithTheSampleAndReportsBadFiles) {
    const std::filesystem::path file = m_home.Path() / "method.json";
    // Stored with volume 0 and an empty vial, so the sample can reach the run through
    // LoadMethodFile's arguments alone.
    COstrelMethod m = Method({Task(tn::kInjectTotalLoop)}, 0.0f, "");
    {
        // The inner block closes the file before the engine reads it.
        CFile out;
        ASSERT_TRUE(out.Open(file.string(), CFile::modeCreate | CFile::modeWrite));
        const std::string text = m.ToJsonText();
        out.Write(text.data(), text.size());
    }
    MakeEngine();
    Clear();
    EXPECT_EQ(m_engine->LoadMethodFile(file.string(), kVial, 20.0f), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(m_host.Paths(), std::vector<std::string>{file.string()});
    EXPECT_EQ(m_engine->Method().GetVialReference(), kVial);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(m_engine->SingleStart(), 0);

    MakeEngine();
    // A missing file gives 0 and a message box, and no worker starts. The port taken by Open must
    // be released all the same, as no run will end and do it.
    EXPECT_EQ(m_engine->LoadMethodFile((m_home.Path() / "missing.json").string(), kVial, 20.0f), 0);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(),
              Format(" Could not open File.Cause %d\n", static_cast<int>(CFileException::fileNotFound)));
    EXPECT_FALSE(m_engine->WorkerRunning());
    EXPECT_TRUE(PortReleased());
}

}  // namespace
}  // namespace ostrel::test
