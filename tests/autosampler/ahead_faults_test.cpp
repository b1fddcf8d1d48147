// Inject-ahead runs that must neither hang nor run ahead of the host: the worker's waits on the
// valve thread end with it, the host's operation 32 ends both threads, a column event left from
// an ended valve thread lets no later pass through early, a total-loop list runs every sample
// after its start, a following sample's method named with capitals is found, and a refused draw
// ends the run before the valve thread starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/ahead_fixture.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

constexpr uint32_t kAcquisitionMs = 15 * 60 * 1000;
// Long enough that a wait on the acquisition holds until the test stops the run.
constexpr uint32_t kEndlessAcquisitionMs = 10u * 3600u * 1000u;

const std::vector<AheadSample> kThree = {{"1:A1", 10.0f}, {"1:A2", 20.0f}, {"1:A3", 30.0f}};

RunSettings Multi(int simultaneous = 1) {
    RunSettings s;
    s.multiInjectSampler = true;
    s.simultaneousSamples = simultaneous;
    return s;
}

class AheadFaultTest : public AheadTest {
  protected:
    void ExpectCompleted(int injections) {
        EXPECT_EQ(RunResult(), kRunCompleted);
        EXPECT_EQ(EngineError(), 0);
        EXPECT_EQ(m_ms.InjectionCount(), injections);
        EXPECT_EQ(Count515(), injections);
        EXPECT_TRUE(BusReleased());
        EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
        EXPECT_FALSE(EngineThreadsAlive(Engine()));
    }
};

TEST_F(AheadFaultTest, AnAbsentInjectionModeInjectsEachSampleIntoItsColumnAndRinsesThePort) {
    UseMultiInjectSampler();
    // No "Injection Mode": the draw and the valve thread both take it as mode 0.
    LoadList({{"1:A1", 10.0f}, {"1:B1", 20.0f}}, {"ahead"}, Multi());
    WriteMethod("ahead", AheadMethod({Task(tn::kInjectPartialLoop), Task(tn::kRinseInjectionPort)}));
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCompleted(2);
    const Lines_ valve = ValveLines();
    EXPECT_EQ(std::count(valve.begin(), valve.end(), "VIxxxxxxx"), 1);
    EXPECT_EQ(std::count(valve.begin(), valve.end(), "VxIxxxxxx"), 1);
    // Both port rinses ran.
    const auto notes = m_host.Notes(0);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 504), 2);
}

TEST_F(AheadFaultTest, SeveralSimultaneousSamplesRinseThePortOnceTheValveThreadHasEnded) {
    UseMultiInjectSampler();
    SetNumber(kSamplerConfigKey, "Injection Mode", 0);
    LoadList(kThree, {"ahead"}, Multi(2));
    WriteMethod("ahead", AheadMethod({Task(tn::kInjectPartialLoop), Task(tn::kRinseInjectionPort)}));
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCompleted(3);
    // Each injection's port rinse came after its valve thread had put the valve at inject.
    const auto notes = m_host.Notes(0);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 504), 3);
    const auto lowered = m_timedArm->TicksOf(kLowerIntoPort);
    // Per sample: the loading descent, then the rinse's descent.
    ASSERT_EQ(lowered.size(), 6u);
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(lowered[2 * i + 1], injections[i].ticks) << "sample " << i + 1;
}

TEST_F(AheadFaultTest, OperationThirtyTwoEndsTheValveThreadAsWell) {
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}}, {"ahead"});
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kEndlessAcquisitionMs);
    ASSERT_EQ(StartSample(0), 1);
    // The valve thread follows the first acquisition while the worker waits above the port.
    ASSERT_TRUE(WaitFor(
        [&] {
            return m_ms.InjectionCount() == 1 && m_timedArm->Count(kLowerIntoVial) == 2 &&
                   Engine()->Status().GetRunning() == 0;
        },
        kLong));
    EXPECT_EQ(m_controller->GenericOp(32, 0), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), kRunStopped);
    EXPECT_EQ(Engine()->LastValveResult(), kRunStopped);
    EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
    EXPECT_EQ(EngineError(), 0);
    EXPECT_TRUE(BusReleased());
}

TEST_F(AheadFaultTest, AColumnEventLeftFromBeforeTheCycleLetsNoPassLoadDuringIt) {
    UseMultiInjectSampler();
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    std::vector<AheadSample> samples;
    for (int i = 0; i < 9; ++i) samples.push_back({"1:A1", 10.0f});
    LoadList(samples, {"ahead"}, Multi());
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(60 * 1000);
    ASSERT_EQ(StartSample(0), 1);
    // A cycle-end event from an earlier valve thread, still signalled while no thread runs.
    Engine()->m_columnDoneA.SetEvent();
    // The host starts samples 2 to 8 as their acquisitions end; the eighth acquisition lasts.
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(WaitFor([&] { return m_ms.InjectionCount() >= i; }, kLong));
        if (i == 7) m_ms.SetAcquisitionTime(kEndlessAcquisitionMs);
        ASSERT_TRUE(WaitFor([&] { return !m_ms.Acquiring(); }, kLong));
        ASSERT_TRUE(AcquisitionState::Instance().Advance());
        ASSERT_EQ(StartSample(static_cast<size_t>(i)), 1);
    }
    // The ninth sample is drawn during the eighth acquisition; it waits above the port for the
    // cycle to end instead of loading the loop now.
    ASSERT_TRUE(WaitFor(
        [&] {
            return m_ms.InjectionCount() == 8 && m_timedArm->Count(kLowerIntoVial) == 2 &&
                   (Engine()->Status().GetRunning() == 0 || m_timedArm->Count(kLowerIntoPort) == 2);
        },
        kLong));
    EXPECT_TRUE(m_ms.Acquiring());
    EXPECT_EQ(m_timedArm->Count(kLowerIntoPort), 1);
    ASSERT_EQ(m_controller->StopMethod(), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), kRunStopped);
    EXPECT_TRUE(BusReleased());
}

TEST_F(AheadFaultTest, ATotalLoopListInjectsEverySampleOnlyOnceTheHostHasStartedIt) {
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}, {"1:A3", 30.0f}, {"1:A1", 10.0f}}, {"ahead"});
    WriteMethod("ahead", AheadMethod({Task(tn::kRinseInsideNeedle), Task(tn::kInjectTotalLoop)}));
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    EXPECT_EQ(RunResult(), kRunCompleted);
    EXPECT_EQ(EngineError(), 0);
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 4u);
    for (size_t i = 1; i < injections.size(); ++i)
        EXPECT_GE(injections[i].ticks - injections[i - 1].ticks, kAcquisitionMs) << "sample " << i + 1;
    EXPECT_EQ(AutoSamplerValues().injectAheadThread.load(), nullptr);
    EXPECT_TRUE(BusReleased());
}

TEST_F(AheadFaultTest, AFollowingSampleNamedWithCapitalsOpensTheFileAsNamed) {
    LoadList({{"1:A1", 10.0f}, {"1:A2", 20.0f}}, {"Ahead"});
    WriteMethod("Ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    RunBatch();
    ExpectCompleted(2);
    for (const std::string& box : BoxTexts())
        EXPECT_NE(box.rfind(" Could not open File.Cause ", 0), 0u) << box;
    const auto paths = m_host.Paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), MethodPath(1) + ".json");
}

TEST_F(AheadFaultTest, ARefusedDrawEndsTheRunBeforeTheValveThreadStarts) {
    LoadList({{"1:A1", 600.0f}, {"1:A2", 20.0f}}, {"ahead"});
    WriteMethod("ahead", AheadMethod());
    m_ms.SetAcquisitionTime(kAcquisitionMs);
    ASSERT_EQ(StartSample(0), 1);
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_EQ(RunResult(), kRunFailed);
    EXPECT_EQ(EngineError(), CCommException::kAspirate);
    EXPECT_EQ(Engine()->LastValveResult(), -1);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_EQ(Count515(), 0);
    EXPECT_TRUE(ValveLines().empty());
    EXPECT_TRUE(BusReleased());
}

}  // namespace
}  // namespace ostrel::test
