// A stroke the dilutor refuses ends the run with the dilutor's error before anything further
// moves: no valve switch, no inject pulse, no "injected" to the host or the mass-spectrometer
// side. The host reads the system's text followed by the dilutor's own reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/engine_fixture.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "host/inlet_utilities.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

struct RefusalCase {
    const char* name;
    const char* task;
    int syringe;
    float volume;
    int airGap;
    int extra;
    int code;
    int movesBefore;  // plunger moves the dilutor made before the refused stroke
    const char* text;
};

const RefusalCase kRefusals[] = {
    {"VolumeAboveTheSyringe", tn::kInjectTotalLoop, 500, 600.0f, 2, 0, CCommException::kAspirate, 1,
     "Error Occurred Aspirating Volume: 600.00 microlitres do not fit the 500 microlitre syringe."},
    {"VolumeAndAirGapAboveTheSyringe", tn::kInjectTotalLoop, 500, 499.5f, 2, 0, CCommException::kAspirate, 1,
     "Error Occurred Aspirating Volume: 499.50 microlitres more do not fit the 500 microlitre syringe, which "
     "holds 2.00 microlitres already."},
    {"ExtraVolumeAboveTheSyringe", tn::kInjectPartialLoop, 500, 480.0f, 0, 30, CCommException::kAspirate, 1,
     "Error Occurred Aspirating Volume: 30.00 microlitres more do not fit the 500 microlitre syringe, which "
     "holds 480.00 microlitres already."},
    {"UnsupportedSyringeInAnInjection", tn::kInjectTotalLoop, 250, 5.0f, 2, 0, CCommException::kAspirate, 0,
     "Error Occurred Aspirating Volume: 250 Syringe size not supported."},
    {"UnsupportedSyringeInARinse", tn::kRinseInsideNeedle, 250, 5.0f, 0, 0, CCommException::kAspirate, 0,
     "Error Occurred Aspirating Volume: 250 Syringe size not supported."},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineRefusalTest : public EngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EngineRefusalTest, ARefusedStrokeEndsTheRunWithTheDilutorsErrorAndNothingAnnounced) {
    const RefusalCase& c = GetParam();
    CSingleTask task = Task(c.task);
    task.m_rinseVolume = 100;
    COstrelMethod m = Method({task}, c.volume);
    m.m_sampler.syringeSize1 = c.syringe;
    m.m_sampler.airGap1 = c.airGap;
    m.m_sampler.partialLoopExtra1 = c.extra;
    EXPECT_EQ(Run(m), kRunFailed);
    EXPECT_EQ(ErrorCode(), c.code);

    // The refused draw sent nothing: no plunger move after the one before it.
    const Lines_ dilutor = DilutorLines();
    const auto moves = std::count_if(dilutor.begin(), dilutor.end(),
                                     [](const std::string& l) { return !l.empty() && l.back() == 'X'; });
    EXPECT_EQ(moves, c.movesBefore);
    // Nothing injected: the valve never switched, no contact was pulsed, nobody was told.
    EXPECT_TRUE(ValveLines().empty());
    const Lines_ arm = ArmLines();
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "j12"), 0);
    const std::vector<int> steps = m_host.Notes(1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 515), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_TRUE(PortReleased());

    // The host reads the system's text and the dilutor's reason.
    WriteRegistryPath(kFirstRunPath, 0);
    COstrelControlAutoSampler controller;
    CInletSystemStatus status;
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetError(), 1);
    EXPECT_EQ(status.GetErrorInfo(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Strokes, EngineRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::test
