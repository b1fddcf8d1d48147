// Inject-ahead batches end to end over the simulator, one per valve sequence: the next sample is
// drawn while the previous one is acquired, every sample is injected once, and the run ends by
// itself after the last sample with the bus released and no thread left.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/ahead_fixture.h"

namespace ostrel::test {
namespace {

using Lines_ = std::vector<std::string>;

// System milliseconds each acquisition of the stand-in lasts.
constexpr uint32_t kAcquisitionMs = 15 * 60 * 1000;

const std::vector<AheadSample> kThree = {{"1:A1", 10.0f}, {"1:A2", 20.0f}, {"1:A3", 30.0f}};

class AheadBatchTest : public AheadTest {
  protected:
    // Each sample after the first was lowered into while the one before it was acquired.
    void ExpectDrawnDuringPreviousAcquisition() {
        const auto injections = m_ms.Injections();
        const auto lowered = m_timedArm->TicksOf(kLowerIntoVial);
        ASSERT_EQ(injections.size(), kThree.size());
        ASSERT_EQ(lowered.size(), kThree.size());
        for (size_t i = 1; i < kThree.size(); ++i) {
            EXPECT_GT(lowered[i], injections[i - 1].ticks) << "sample " << i + 1;
            EXPECT_LT(lowered[i] - injections[i - 1].ticks, kAcquisitionMs) << "sample " << i + 1;
            // Injected only once the acquisition before it was over.
            EXPECT_GE(injections[i].ticks - injections[i - 1].ticks, kAcquisitionMs) << "sample " << i + 1;
        }
    }

    void ExpectCleanEnd() {
        EXPECT_EQ(RunResult(), kRunCompleted);
        EXPECT_EQ(Engine()->LastValveResult(), kRunCompleted);
        EXPECT_EQ(EngineError(), 0);
        EXPECT_TRUE(BusReleased());
        EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
        EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
        EXPECT_EQ(Engine()->Status().GetRunning(), 0);
        EXPECT_TRUE(m_host.StatusCodes().back() == kStatusRunEnded);
    }
};

TEST_F(AheadBatchTest, SingleValveSamplerDrawsEachSampleWhileThePreviousIsAcquired) {
    LoadList(kThree, {"ahead"});
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCleanEnd();
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(Count515(), 3);
    ExpectDrawnDuringPreviousAcquisition();
    // Inject, then back to load for each following sample.
    EXPECT_EQ(ValveLines(), (Lines_{"VI", "VL", "VI", "VL", "VI"}));
    // Each sample's method path went to the host; the following ones from the list.
    const auto paths = m_host.Paths();
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths.back(), MethodPath(2) + ".json");
}

TEST_F(AheadBatchTest, ColumnModeInjectsEachSampleIntoItsColumn) {
    UseMultiInjectSampler();
    SetNumber(kSamplerConfigKey, "Injection Mode", 0);
    RunSettings settings;
    settings.multiInjectSampler = true;
    // Rows A, B, A: columns 1, 2, 1.
    LoadList({{"1:A1", 10.0f}, {"1:B1", 20.0f}, {"1:A2", 30.0f}}, {"ahead"}, settings);
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCleanEnd();
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(Count515(), 3);
    ExpectDrawnDuringPreviousAcquisition();
    const Lines_ valve = ValveLines();
    EXPECT_EQ(std::count(valve.begin(), valve.end(), "VIxxxxxxx"), 2);
    EXPECT_EQ(std::count(valve.begin(), valve.end(), "VxIxxxxxx"), 1);
    EXPECT_TRUE(Engine()->m_columnDoneB.Wait(0) == WAIT_OBJECT_0);
}

TEST_F(AheadBatchTest, SeveralSimultaneousSamplesInjectWithoutFollowingTheAcquisition) {
    UseMultiInjectSampler();
    RunSettings settings;
    settings.multiInjectSampler = true;
    settings.simultaneousSamples = 2;
    LoadList(kThree, {"ahead"}, settings);
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCleanEnd();
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(Count515(), 3);
    ExpectDrawnDuringPreviousAcquisition();
}

TEST_F(AheadBatchTest, ColumnCycleInjectsTheLoadedSampleIntoSuccessiveColumns) {
    UseMultiInjectSampler();
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    RunSettings settings;
    settings.multiInjectSampler = true;
    LoadList(kThree, {"ahead"}, settings);
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCleanEnd();
    // One draw (the index moves by eight), three acquisitions on columns 1, 2 and 3.
    EXPECT_EQ(m_timedArm->Count(kLowerIntoVial), 1);
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(Count515(), 3);
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 3u);
    for (size_t i = 1; i < injections.size(); ++i)
        EXPECT_GE(injections[i].ticks - injections[i - 1].ticks, kAcquisitionMs);
    Lines_ selects;
    for (const std::string& l : ValveLines())
        if (l.find('I') != std::string::npos) selects.push_back(l);
    EXPECT_EQ(selects, (Lines_{"VIxxxxxxx", "VxIxxxxxx", "VxxIxxxxx"}));
    EXPECT_TRUE(Engine()->m_columnDoneA.Wait(0) == WAIT_OBJECT_0);
}

TEST_F(AheadBatchTest, MissingMethodOfAFollowingSampleEndsTheRunAsAFailedRun) {
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}}, {"ahead", "absent"});
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(60 * 1000);
    m_sim->ClearLogs();
    ASSERT_EQ(StartSample(0), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), kRunFailed);
    EXPECT_EQ(EngineError(), CCommException::kUnspecified);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    // The file's fault is shown as a start shows it (the arm's power-on query may show its own).
    int shown = 0;
    for (const std::string& box : BoxTexts()) shown += box.rfind(" Could not open File.Cause ", 0) == 0;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(BusReleased());
    EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
    // The run ended in order: the arm went home, the inject flag file is gone.
    EXPECT_FALSE(ExistsOANotifyFile(kInjectFlagFile));
    // The host reads the failure as the controller's text.
    CInletSystemStatus status;
    m_controller->ReadStatus(status);
    EXPECT_EQ(status.GetError(), 1);
    EXPECT_EQ(status.GetErrorInfo(), "Un-Handled Error Occurred");
}

TEST_F(AheadBatchTest, AFollowingSampleStartedDuringTheAcquisitionWaitsForItsEnd) {
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}}, {"ahead"});
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    ASSERT_EQ(StartSample(0), 1);
    ASSERT_TRUE(WaitFor([&] { return m_ms.InjectionCount() == 1; }, kLong));
    // The host starts the second sample at once; it is loaded, then injected only when the first
    // acquisition is over (its valve thread still follows it).
    ASSERT_TRUE(AcquisitionState::Instance().Advance());
    ASSERT_EQ(StartSample(1), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), kRunCompleted);
    EXPECT_EQ(EngineError(), 0);
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 2u);
    EXPECT_GE(injections[1].ticks - injections[0].ticks, kAcquisitionMs);
    EXPECT_TRUE(BusReleased());
}

}  // namespace
}  // namespace ostrel::test
