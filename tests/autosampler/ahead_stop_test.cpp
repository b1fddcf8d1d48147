// Stopping an inject-ahead run while the worker or the valve thread waits: the host's stop ends
// both threads, the arm goes home, the bus is released and no thread is left running.
#include <gtest/gtest.h>

#include <functional>

#include "autosampler/ahead_fixture.h"
#include "platform/paths.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;

// Long enough that a wait on the acquisition holds until the stop.
constexpr uint32_t kLongAcquisitionMs = 10u * 3600u * 1000u;

// One row drives the single test body at the end. setUp prepares instruments, list and method file
// before the first start, host may then play the host's part, and waiting is polled until the run
// sits where it is to be stopped. The two results are compared with what the worker and the valve
// thread report after the stop.
struct StopCase {
    // Becomes the last part of the test's name, so it must be unique in the table and a valid
    // identifier part.
    const char* name;
    // Configures the instruments and loads the list.
    std::function<void(class AheadStopTest&)> setUp;
    // What the host does after the first start (may be nothing).
    std::function<void(AheadStopTest&)> host;
    // True once the run waits where the case stops it.
    std::function<bool(AheadStopTest&)> waiting;
    int workerResult;
    int valveResult;  // -1: no valve thread ran
};

// The lambdas of the table are not members of the fixture, so the using declarations make public
// the protected helpers they call.
class AheadStopTest : public AheadTest, public ::testing::WithParamInterface<StopCase> {
  public:
    using AheadTest::AheadMethod;
    using AheadTest::Count515;
    using AheadTest::Engine;
    using AheadTest::kLong;
    using AheadTest::LoadList;
    using AheadTest::m_home;
    using AheadTest::m_ms;
    using AheadTest::m_timedArm;
    using AheadTest::StartSample;
    using AheadTest::UseMultiInjectSampler;
    using AheadTest::ValveLines;
    using AheadTest::WriteMethod;
    std::vector<int> Notes0() const { return m_host.Notes(0); }
    // Rows of the time file on disk so far.
    int TimeFileRows() const {
        // The folder follows from LoadList: data files under C:\Data\Proj and a list called
        // run7.csv. Changing either there moves the time file.
        const std::string bytes =
            ReadFileBytes(Paths::MapWindowsPath("C:\\Data\\Proj\\BATCH_run7.RAW\\timefile.tfl"));
        // Counts the quoted text that each row carries once. Going on from at + 1 keeps the search
        // from finding the same match again.
        int rows = 0;
        for (size_t at = bytes.find("\"Not used\""); at != std::string::npos;
             at = bytes.find("\"Not used\"", at + 1))
            ++rows;
        return rows;
    }

    // The name fits the default only: cases also ask for 1, 3 or 9 samples. The list refers to the
    // method by name, and the file is written after the list is loaded, which is early enough
    // because it comes before StartSample.
    void TwoSamples(RunSettings settings = {},
                    std::vector<CSingleTask> tasks = {Task(tn::kInjectPartialLoop)}, int count = 2) {
        std::vector<AheadSample> samples;
        // The references cycle through three vials: i = 0, 1, 2 give 1:A1, 1:A2, 1:A3, and i = 3
        // is 1:A1 again.
        for (int i = 0; i < count; ++i) samples.push_back({"1:A" + std::to_string(i % 3 + 1), 10.0f});
        LoadList(samples, {"ahead"}, settings);
        COstrelMethod method = AheadMethod(std::move(tasks));
        // An hour between injections, so that a timed series is still inside its interval when the
        // stop comes.
        method.m_config.injectionInterval = 3600.0f;
        WriteMethod("ahead", method);
    }
};

// injectAhead is not set here because LoadList turns it on for any settings it is given.
RunSettings Multi() {
    RunSettings s;
    s.multiInjectSampler = true;
    return s;
}

const StopCase kCases[] = {
    {"AtTheLoginFile",
     [](AheadStopTest& t) {
         t.TwoSamples();
         // The flag file has to exist before the start, or the run would have nothing to wait for.
         // The test body deletes it at the end.
         ASSERT_EQ(CreateOANotifyFile(kLoginFlagFile), 1);
     },
     nullptr,
     [](AheadStopTest& t) {
         // Note 550 is the sign that the run has got as far as the login file. The stop comes
         // before a valve thread exists, hence the -1 below.
         const auto notes = t.Notes0();
         return std::find(notes.begin(), notes.end(), 550) != notes.end();
     },
     kRunStopped, -1},
    {"WaitingForTheHostsStartWhileTheValveThreadFollowsTheAcquisition",
     [](AheadStopTest& t) {
         t.TwoSamples();
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     nullptr,
     [](AheadStopTest& t) {
         // Two lowerings into a vial against one injection show that the second sample was drawn
         // ahead. As this case has no host step, the start it then waits for never comes.
         return t.m_ms.InjectionCount() == 1 && t.m_timedArm->Count(kLowerIntoVial) == 2 &&
                t.Engine()->Status().GetRunning() == 0;
     },
     kRunStopped, kRunStopped},
    {"WaitingForTheValveWhileTheColumnCycleWaitsForTheNextSample",
     [](AheadStopTest& t) {
         t.UseMultiInjectSampler();
         SetNumber(kSamplerConfigKey, "Injection Mode", 1);
         t.TwoSamples(Multi(), {Task(tn::kInjectPartialLoop)}, 3);
         t.m_ms.SetAcquisitionTime(60 * 1000);
     },
     nullptr,
     [](AheadStopTest& t) {
         // The second injection follows without a further start by the host. Here the acquisition
         // has to end by itself, so this case uses one minute instead of the long time.
         return t.m_ms.InjectionCount() == 2 && !t.m_ms.Acquiring() &&
                CXStatusGetInt(kHostInjectedAcquisition) == 0;
     },
     kRunStopped, kRunStopped},
    {"WaitingForTheValveWhileTheTimedSeriesWaitsItsInterval",
     [](AheadStopTest& t) {
         t.UseMultiInjectSampler();
         SetNumber(kSamplerConfigKey, "Injection Mode", 2);
         t.TwoSamples(Multi(), {Task(tn::kInjectPartialLoop)}, 3);
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     nullptr,
     [](AheadStopTest& t) {
         // The first column's select is enough: the select for the second column would be
         // VxIxxxxxx, and it is held back by the interval of 3600 s.
         const auto valve = t.ValveLines();
         return std::find(valve.begin(), valve.end(), "VIxxxxxxx") != valve.end();
     },
     kRunStopped, kRunStopped},
    {"WaitingBeforeThePortRinseWhileTheColumnSequenceFollowsTheAcquisition",
     [](AheadStopTest& t) {
         t.UseMultiInjectSampler();
         SetNumber(kSamplerConfigKey, "Injection Mode", 0);
         t.TwoSamples(Multi(), {Task(tn::kInjectPartialLoop), Task(tn::kRinseInjectionPort)});
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     nullptr,
     [](AheadStopTest& t) { return t.m_ms.InjectionCount() == 1 && t.Engine()->Status().GetBusy() == 0; },
     kRunStopped, kRunStopped},
    {"LoadedWhileThePreviousValveThreadStillFollowsItsAcquisition",
     [](AheadStopTest& t) {
         t.TwoSamples();
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     [](AheadStopTest& t) {
         // Unlike RunBatch, this host starts the second sample while the first acquisition is
         // still running, so the loop is loaded with the earlier valve thread still busy.
         ASSERT_TRUE(WaitFor([&] { return t.m_ms.InjectionCount() == 1; }, AheadStopTest::kLong));
         ASSERT_TRUE(AcquisitionState::Instance().Advance());
         ASSERT_EQ(t.StartSample(1), 1);
     },
     [](AheadStopTest& t) { return t.m_timedArm->Count(kLowerIntoPort) == 2; }, kRunStopped, kRunStopped},
    {"WaitingForTheColumnCycleToEndBeforeTheNinthSample",
     [](AheadStopTest& t) {
         t.UseMultiInjectSampler();
         SetNumber(kSamplerConfigKey, "Injection Mode", 1);
         t.TwoSamples(Multi(), {Task(tn::kInjectPartialLoop)}, 9);
         t.m_ms.SetAcquisitionTime(10 * 1000);
     },
     // The host starts samples 2 to 8 as their acquisitions end; the eighth acquisition lasts.
     [](AheadStopTest& t) {
         // Index i is 0-based for StartSample, so i = 1 starts sample 2 and i = 7 starts sample 8.
         // The longer time is set once the seventh injection is made: the seventh acquisition must
         // still end, or the wait after it would fail, and only the eighth lasts.
         for (int i = 1; i <= 7; ++i) {
             ASSERT_TRUE(WaitFor([&] { return t.m_ms.InjectionCount() >= i; }, AheadStopTest::kLong));
             if (i == 7) t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
             ASSERT_TRUE(WaitFor([&] { return !t.m_ms.Acquiring(); }, AheadStopTest::kLong));
             ASSERT_TRUE(AcquisitionState::Instance().Advance());
             ASSERT_EQ(t.StartSample(static_cast<size_t>(i)), 1);
         }
     },
     [](AheadStopTest& t) {
         // The counts only grow, so these equalities hold for one stage of the run: a third
         // lowering into a vial would make the condition false for good.
         return t.m_ms.InjectionCount() == 8 && t.m_timedArm->Count(kLowerIntoVial) == 2 &&
                t.Engine()->Status().GetRunning() == 0;
     },
     kRunStopped, kRunStopped},
    {"TimedSeriesWaitingForTheNextSamplesInjection",
     [](AheadStopTest& t) {
         t.UseMultiInjectSampler();
         SetNumber(kSamplerConfigKey, "Injection Mode", 2);
         std::vector<AheadSample> samples;
         for (int i = 0; i < 9; ++i) samples.push_back({"1:A1", 10.0f});
         t.LoadList(samples, {"ahead"}, Multi());
         // The worker waits after its first sample, so the series waits for the second.
         CSingleTask wait = Task(tn::kWaitForTime);
         // The wait of 600 s is far longer than the interval of 30 s set below. The interval
         // therefore runs out first, and the series is left waiting for a sample, not for time.
         wait.m_waitTime = 600.0f;
         COstrelMethod method = AheadStopTest::AheadMethod({Task(tn::kInjectPartialLoop), wait});
         method.m_config.injectionInterval = 30.0f;
         t.WriteMethod("ahead", method);
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     nullptr,
     [](AheadStopTest& t) {
         const auto notes = t.Notes0();
         return t.TimeFileRows() == 1 && std::count(notes.begin(), notes.end(), 506) == 1;
     },
     kRunStopped, kRunStopped},
    {"EndingWhileTheLastAcquisitionIsFollowed",
     [](AheadStopTest& t) {
         // With a single sample the worker has nothing left to do and completes. Only the valve
         // thread is still there to be stopped, so the two expected results differ.
         t.TwoSamples({}, {Task(tn::kInjectPartialLoop)}, 1);
         t.m_ms.SetAcquisitionTime(kLongAcquisitionMs);
     },
     nullptr,
     // The arm went home after the last sample (its first "X100/700" was the rinse move).
     [](AheadStopTest& t) { return t.m_ms.InjectionCount() == 1 && t.m_timedArm->Count("X100/700") >= 2; },
     kRunCompleted, kRunStopped},
};

// The waiting condition must be met before StopMethod is called; otherwise the stop would hit the
// run at some other point and the case would prove nothing about its wait.
TEST_P(AheadStopTest, StopEndsBothThreadsAndReleasesTheBus) {
    const StopCase& c = GetParam();
    c.setUp(*this);
    // An ASSERT that fails inside a lambda leaves only that lambda, so the test has to look for
    // the failure and return itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(StartSample(0), 1);
    if (c.host) c.host(*this);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return c.waiting(*this); }, kLong));
    ASSERT_EQ(m_controller->StopMethod(), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), c.workerResult);
    // A case without a valve thread gives -1, and the valve result is then not looked at.
    if (c.valveResult >= 0) {
        EXPECT_EQ(Engine()->LastValveResult(), c.valveResult);
    }
    EXPECT_FALSE(EngineThreadsAlive(Engine()));
    // Both process-wide pointers must be cleared as well as the threads ended, since the
    // controller judges by them whether a run is active.
    EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
    // A stop asked for by the host is an ordinary end and leaves no error code behind.
    EXPECT_EQ(EngineError(), 0);
    EXPECT_TRUE(BusReleased());
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    DeleteOANotifyFile(kLoginFlagFile);
}

INSTANTIATE_TEST_SUITE_P(Waits, AheadStopTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
