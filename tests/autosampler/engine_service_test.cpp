// The rinses and the dilutor service runs on the wire: the stroke arithmetic of a rinse, the
// syringe choice with a twin dilutor, priming until stopped and the syringe change.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/engine_fixture.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

int Count(const Lines_& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The strokes an L61 makes: the step targets of its draws ("<steps>X" after a draw's speed).
Lines_ Targets(const Lines_& lines) {
    Lines_ out;
    for (const std::string& l : lines)
        if (l.size() > 1 && l.back() == 'X' && l != "0X") out.push_back(l);
    return out;
}

class EngineServiceTest : public EngineTest {};

TEST_F(EngineServiceTest, RinseVolumeIsPumpedInSyringeStrokes) {
    struct Case {
        int volume;
        Lines_ strokes;  // L61 step targets: 500 µl is 31840 steps
    };
    const Case cases[] = {
        {1250, {"31840X", "31840X", "15920X"}},  // 2.5 syringe volumes: full, full, half
        {500, {"31840X"}},
        {0, {}},  // one stroke of nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        CSingleTask rinse = Task(tn::kRinseInsideNeedle);
        rinse.m_rinseVolume = c.volume;
        MakeEngine();
        EXPECT_EQ(Run(Method({rinse})), kRunCompleted);
        EXPECT_EQ(ErrorCode(), 0);
        const Lines_ lines = DilutorLines();
        EXPECT_EQ(Targets(lines), c.strokes);
        // Each stroke: reservoir, draw, needle, push.
        const int strokes = std::max<int>(1, static_cast<int>(c.strokes.size()));
        std::vector<int> notes{518, 519};
        for (int i = 0; i < strokes; ++i) notes.insert(notes.end(), {510, 514});
        EXPECT_EQ(m_host.Notes(1), notes);
    }
}

TEST_F(EngineServiceTest, RinseKindsGoToTheirPlaces) {
    struct Case {
        const char* kind;
        int depth;
        Lines_ arm;  // after the start of the run, before the way home
    };
    const Case cases[] = {
        {tn::kRinseInsideNeedle, 0, {"Z619", "X100/700", "Z300", "Z619"}},
        {tn::kRinseOutsideNeedle, 0, {"Z619", "X200/700", "Z619"}},
        // From the needle depth x 10 the needle dips and comes up to travel height.
        {tn::kRinseOutsideNeedle, 40, {"Z619", "X200/700", "Z619", "Z565", "Z619"}},
        {tn::kRinseInjectionPort, 0, {"Z619", "X4000/600", "Z400", "Z619"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.depth);
        CSingleTask rinse = Task(c.kind);
        rinse.m_needleDepth = c.depth;
        rinse.m_rinseVolume = 100;
        FreshUnits();
        MakeEngine();
        EXPECT_EQ(Run(Method({rinse})), kRunCompleted);
        const Lines_ arm = ArmLines();
        ASSERT_GE(arm.size(), 5u + 2u);
        EXPECT_EQ(Lines_(arm.begin() + 5, arm.end() - 2), c.arm);
    }
}

TEST_F(EngineServiceTest, TwinDilutorSyringeChoice) {
    // Value 1: rinses always use the first syringe, injections honour the task's flag; value 2:
    // rinses honour it too.
    struct Case {
        int twin;
        const char* kind;
        int second;
        char letter;  // the L62 syringe that draws
    };
    const Case cases[] = {
        {1, tn::kRinseInsideNeedle, 1, 'L'}, {1, tn::kRinseInsideNeedle, 0, 'L'},
        {1, tn::kInjectTotalLoop, 1, 'R'},   {1, tn::kInjectTotalLoop, 0, 'L'},
        {2, tn::kRinseInsideNeedle, 1, 'R'}, {2, tn::kInjectTotalLoop, 1, 'R'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "twin " << c.twin << " " << c.kind << " second " << c.second);
        Configure(48, 62, 27);
        SetNumber(keys::kSecondL61Dilutor, "Exists", static_cast<uint32_t>(c.twin));
        auto l62 = std::make_shared<sim::L62Model>(1, true);
        m_sim->AddUnit(kEngineDilutorId, l62);
        CSingleTask t = Task(c.kind);
        t.m_secondSyringe = c.second;
        t.m_rinseVolume = 100;
        MakeEngine();
        EXPECT_EQ(Run(Method({t})), kRunCompleted);
        EXPECT_EQ(ErrorCode(), 0);
        const Lines_ lines = DilutorLines();
        const char other = c.letter == 'L' ? 'R' : 'L';
        int draws = 0, wrong = 0;
        for (const std::string& l : lines) {
            if (l.size() > 2 && l[0] == 'A' && l[1] == c.letter) ++draws;
            if (l.size() > 2 && l[0] == 'A' && l[1] == other) ++wrong;
        }
        EXPECT_GE(draws, 1);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(EngineServiceTest, PrimeStrokesUntilStopped) {
    struct Case {
        int twin;
        int dilutor;
        const char* draw;  // the dilutor's line for a full draw
    };
    for (const Case& c : {Case{0, 61, "31840X"}, Case{2, 62, "AR500"}}) {
        SCOPED_TRACE(c.twin);
        Configure(48, c.dilutor, 27);
        SetNumber(keys::kSecondL61Dilutor, "Exists", static_cast<uint32_t>(c.twin));
        if (c.dilutor == 62) m_sim->AddUnit(kEngineDilutorId, std::make_shared<sim::L62Model>(1, true));
        MakeEngine();
        Clear();
        ASSERT_EQ(m_engine->StartPrime(Method({})), 1);
        ASSERT_TRUE(WaitFor([&] { return Count(DilutorLines(), c.draw) >= 3; }, std::chrono::seconds(30)));
        EXPECT_EQ(m_engine->PrimeRequested(), 1);
        EXPECT_EQ(m_engine->Status().GetRunning(), 1);
        m_engine->SetStop(1);
        EXPECT_EQ(WaitEnd(), kRunStopped);
        EXPECT_EQ(ErrorCode(), 0);
        const std::vector<int> codes = m_host.StatusCodes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), kStatusPrimeStarted), codes.end());
        EXPECT_EQ(codes.back(), kStatusRunEnded);
        EXPECT_EQ(m_engine->PrimeRequested(), 0);
        EXPECT_TRUE(PortReleased());
        EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
        // Sent home from the rinse station.
        EXPECT_EQ(ArmLines().back(), "X100/700");
        SetNumber(keys::kSecondL61Dilutor, "Exists", 0);
    }
}

TEST_F(EngineServiceTest, PrimeFailuresCarryTheDilutorCodes) {
    // An aspirate the dilutor refuses: the method's syringe is larger than the L61 allows.
    COstrelMethod m = Method({});
    m.m_sampler.syringeSize1 = 250;
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartPrime(m), 1);
    EXPECT_EQ(WaitEnd(), kRunFailed);
    EXPECT_EQ(ErrorCode(), CCommException::kAspirate);
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineServiceTest, SyringeChangeDrawsThePlungerDown) {
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->StartInstall(Method({})), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_dilutor->Position(), 31840);
    const Lines_ arm = ArmLines();
    // Rinse station, down, then home.
    EXPECT_EQ(arm.back(), "X100/700");
    EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
}

}  // namespace
}  // namespace ostrel::test
