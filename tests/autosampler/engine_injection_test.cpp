// Injections end to end: what the arm, the dilutor and the valve receive for a total-loop and a
// partial-loop injection, the host notifications between the steps, the injection message, and
// a vial that cannot be reached.
#include <gtest/gtest.h>

#include "autosampler/engine_fixture.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

// The L61's set-up for a 500 µl syringe, then the valve to the needle.
const Lines_ kL61Start = {"900000GM", "400000GA", "450000GF", "3000S", "25Z", "D", "0X5T1MD", "A"};

// What the arm does before the task list: home, then dip in the rinse station.
const Lines_ kArmStart = {"H", "Z619", "X100/700", "Z300", "Z619"};

Lines_ Join(std::initializer_list<Lines_> parts) {
    Lines_ out;
    for (const Lines_& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class EngineInjectionTest : public EngineTest {};

TEST_F(EngineInjectionTest, TotalLoopInjectionSendsTheWholeSequence) {
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    // Over the vial, down to its depth, up, to the port and down, the two inject pulses (contact
    // 1 twice: both inject contacts default to 1), up, home.
    EXPECT_EQ(ArmLines(), Join({kArmStart,
                                {"X1005/507", "Z350", "Z619", "X4000/600", "Z400", "j12", "j12", "Z619",
                                 "Z619", "Z619", "X100/700"}}));
    // Draw 20 µl at 0.5 ml/min, push it into the loop at 1 ml/min.
    EXPECT_EQ(DilutorLines(), Join({kL61Start, {"500000GF", "530S", "1273X", "D", "1066S", "0X", "D"}}));
    // The valve stands at load already; it goes to inject once the sample is in the loop.
    EXPECT_EQ(ValveLines(), Lines_{"VI"});
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{522, 500}));
    EXPECT_EQ(m_host.Notes(1), (std::vector<int>{509, 510, 512, 517, 514, 515}));
    EXPECT_EQ(m_host.StatusCodes(), (std::vector<int>{103, 0, 0, 105, 0, 104}));
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineInjectionTest, PartialLoopInjectionDrawsAirGapsAndTheExtraVolume) {
    COstrelMethod m = Method({Task(tn::kInjectPartialLoop)});
    m.m_sampler.airGap1 = 10;
    m.m_sampler.partialLoopExtra1 = 15;
    EXPECT_EQ(Run(m), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(DilutorLines(), Join({kL61Start,
                                    {
                                        "500000GF", "530S",  "636X",  "D",  // air gap, 10 µl
                                        "500000GF", "530S",  "1910X", "D",  // sample, 20 µl
                                        "500000GF", "530S",  "2865X", "D",  // extra, 15 µl
                                        "1066S",    "1920X", "D",           // extra out past the loop
                                        "1066S",    "640X",  "D",           // sample into the loop
                                        "533S",     "0X",    "D",           // air gap out
                                    }}));
    // Inject while the extra volume goes through, load for the sample, inject to signal it.
    EXPECT_EQ(ValveLines(), (Lines_{"VI", "VL", "VI"}));
    EXPECT_EQ(m_host.Notes(1), (std::vector<int>{509, 511, 510, 512, 518, 516, 517, 514, 511, 515}));
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(EngineInjectionTest, PartialLoopWithoutExtraNeverSwitchesToInjectBeforeLoading) {
    EXPECT_EQ(Run(Method({Task(tn::kInjectPartialLoop)})), kRunCompleted);
    EXPECT_EQ(ValveLines(), Lines_{"VI"});
    const std::vector<int> notes = m_host.Notes(1);
    EXPECT_EQ(notes, (std::vector<int>{509, 510, 512, 518, 517, 514, 515}));
}

TEST_F(EngineInjectionTest, GoToVialRunsThePartialLoopSequence) {
    struct Seen {
        Lines_ arm, dilutor, valve;
        std::vector<int> steps;
    };
    std::vector<Seen> seen;
    for (const char* kind : {tn::kInjectPartialLoop, tn::kGoToVial}) {
        SCOPED_TRACE(kind);
        FreshUnits();
        COstrelMethod m = Method({Task(kind)});
        m.m_sampler.partialLoopExtra1 = 15;
        MakeEngine();
        EXPECT_EQ(Run(m), kRunCompleted);
        seen.push_back({ArmLines(), DilutorLines(), ValveLines(), m_host.Notes(1)});
    }
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{522, 1041}));
    EXPECT_EQ(seen[1].arm, seen[0].arm);
    EXPECT_EQ(seen[1].dilutor, seen[0].dilutor);
    EXPECT_EQ(seen[1].valve, seen[0].valve);
    EXPECT_EQ(seen[1].steps, seen[0].steps);
    EXPECT_EQ(seen[1].valve, (Lines_{"VI", "VL", "VI"}));
}

TEST_F(EngineInjectionTest, FlushAfterTheInjectionPushesTheFlushVolume) {
    CSingleTask t = Task(tn::kInjectTotalLoop);
    t.m_flushVolume = 100;
    EXPECT_EQ(Run(Method({t})), kRunCompleted);
    const Lines_ lines = DilutorLines();
    ASSERT_GE(lines.size(), 9u);
    // After the injection: reservoir, draw 100 µl at the method's flow, needle, push it out.
    EXPECT_EQ(Lines_(lines.end() - 9, lines.end()),
              (Lines_{"R", "500000GF", "1061S", "6368X", "D", "A", "1066S", "0X", "D"}));
    EXPECT_EQ(m_host.Notes(1).back(), 513);
    EXPECT_EQ(ErrorCode(), 0);
}

TEST_F(EngineInjectionTest, EveryInjectionReachesTheMassSpectrometerOnce) {
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop), Task(tn::kRinseInsideNeedle),
                          Task(tn::kInjectPartialLoop), Task(tn::kInjectTotalLoop)})),
              kRunCompleted);
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(m_arm->Pulses(1), 6);  // two inject pulses per injection
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 3u);
    EXPECT_LE(injections[0].ticks, injections[1].ticks);
    EXPECT_LE(injections[1].ticks, injections[2].ticks);
}

TEST_F(EngineInjectionTest, UnresolvableVialNeverLowersTheNeedle) {
    // Column 2 of the bed holds no rack.
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)}, 20.0f, "2:A1")), kRunFailed);
    EXPECT_EQ(ErrorCode(), CCommException::kUnreachable);
    // Nothing after the rinse dip: the arm stays at travel height.
    EXPECT_EQ(ArmLines(), kArmStart);
    EXPECT_EQ(DilutorLines(), Lines_(kL61Start.begin(), kL61Start.end() - 1));
    EXPECT_TRUE(ValveLines().empty());
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_TRUE(PortReleased());
}

}  // namespace
}  // namespace ostrel::test
