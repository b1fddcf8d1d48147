// The engine with the KV-series samplers: a run on an S58 (its built-in valve), the S56 that only
// moves over the vial, and the S59's NMR injection with its DMSO strokes and product file.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/engine_fixture.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

// Runs the whole engine against a KV arm and judges the result by injection signals, host
// notifications, valve position and files under the temporary home. UseKV has to come before
// MakeEngine: it stores the model number with valve version 0 and puts the arm at the sampler's ID
// in place of the S48, so m_arm no longer stands for the unit on the bus. The NMR fixture does
// this in its SetUp, and its tests vary the product directory and what already lies on the mapped
// drive C.
class EngineKVTest : public EngineTest {
  protected:
    std::shared_ptr<sim::KVSamplerModel> UseKV(const std::string& model, int number) {
        Configure(number, 61, 0);
        auto arm = std::make_shared<sim::KVSamplerModel>(model);
        arm->SetSpeed(0);
        m_sim->AddUnit(kEngineSamplerId, arm);
        return arm;
    }
};

TEST_F(EngineKVTest, S58RunSwitchesItsOwnValve) {
    auto arm = UseKV("S58", 58);
    MakeEngine();
    EXPECT_EQ(Run(Method({Task(tn::kInjectPartialLoop), Task(tn::kRinseInsideNeedle)})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    // Load before the sample goes in, inject to signal it; no valve module is addressed.
    const Lines_ valve = arm->ValveLog();
    ASSERT_GE(valve.size(), 2u);
    EXPECT_EQ(arm->ValvePosition(0), 1);
    // The base set-up still has a V27 module at the valve's ID, so a line sent to it by mistake
    // would show up here.
    EXPECT_TRUE(ValveLines().empty());
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineKVTest, S56InjectionOnlyMovesOverTheVial) {
    UseKV("S56", 56);
    MakeEngine();
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    // On an S48 a total-loop injection goes on from 509 through 510, 512, 517 and 514 to 515; here
    // the run completes after the first step.
    EXPECT_EQ(m_host.Notes(1), std::vector<int>{509});
    // The dilutor is set up but draws nothing.
    for (const std::string& l : DilutorLines()) EXPECT_EQ(l.find("GF"), l.rfind("GF")) << l;
}

class EngineNmrTest : public EngineKVTest {
  protected:
    void SetUp() override {
        // The base set-up configures an S48 with a V27, so the S59 has to be put in after it.
        EngineKVTest::SetUp();
        m_arm59 = UseKV("S59", 59);
    }
    static CSingleTask Nmr(const std::string& directory) {
        CSingleTask t = Task(tn::kNmrInjection);
        t.m_nmrVolume = 50;
        t.m_dmsoVolume = 100;
        t.m_dmsoFlow = 2.0f;
        t.m_secondPort = 1;
        t.m_productDirectory = directory;
        return t;
    }
    std::shared_ptr<sim::KVSamplerModel> m_arm59;
};

TEST_F(EngineNmrTest, NmrInjectionDispensesDmsoAndWritesTheProductFile) {
    MakeEngine();
    EXPECT_EQ(Run(Method({Nmr("C:\\NMR\\Run1")})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    // No injection signal belongs to an NMR injection.
    EXPECT_EQ(m_ms.InjectionCount(), 0);
    EXPECT_EQ(m_host.Notes(0), (std::vector<int>{522, 525}));
    EXPECT_EQ(m_host.Notes(1).back(), 527);
    const std::filesystem::path product = m_home.Path() / "C" / "NMR" / "Run1" / "prod.txt";
    // Without a template the file is one line of 32 fields: 0, the vial reference and 30 zeros.
    std::string expected = "0,1:A1";
    for (int i = 0; i < 30; ++i) expected += ",0";
    EXPECT_EQ(ReadFileBytes(product), expected + "\n");
    // The valve ends at inject after the loop was loaded.
    EXPECT_EQ(m_arm59->ValvePosition(0), 1);
    const auto trace = TraceLines();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "DISPENSING DMSO"), trace.end());
}

// The sample between two air gaps: gap, sample, a second gap drawn above the vial, the extra
// volume; out through the port in the reverse order, each gap after the volume it follows.
TEST_F(EngineNmrTest, NmrInjectionDrawsASecondAirGapAndDispensesInOrder) {
    COstrelMethod m = Method({Nmr("C:\\NMR\\Gaps")});
    m.m_sampler.airGap1 = 10;
    m.m_sampler.partialLoopExtra1 = 15;
    MakeEngine();
    EXPECT_EQ(Run(m), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_host.Notes(1),
              (std::vector<int>{509, 511, 510, 512, 511, 518, 516, 511, 517, 514, 511, 527}));
    // The plunger's targets: up to 10, 60, 70 and 85 µl, down by the extra 15, the gap 10, the
    // sample 50 and the gap 10; then the DMSO's 100 µl in and out.
    Lines_ moves;
    for (const std::string& l : DilutorLines())
        if (!l.empty() && l.back() == 'X') moves.push_back(l);
    EXPECT_EQ(moves,
              (Lines_{"636X", "3820X", "4457X", "5412X", "4480X", "3840X", "640X", "0X", "6368X", "0X"}));
}

TEST_F(EngineNmrTest, ProductFileIsNeverOverwritten) {
    const std::filesystem::path product = m_home.Path() / "C" / "NMR" / "prod.txt";
    std::filesystem::create_directories(product.parent_path());
    WriteFileBytes(product, "earlier sample\n");
    MakeEngine();
    EXPECT_EQ(Run(Method({Nmr("C:\\NMR")})), kRunCompleted);
    EXPECT_EQ(ReadFileBytes(product), "earlier sample\n");
    const auto lines = TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "C:\\NMR\\prod.txt already exists"), lines.end());
}

TEST_F(EngineNmrTest, ProductFileCopiesTheTemplateUpToItsEndMark) {
    const std::filesystem::path templ = m_home.Path() / "C" / "TEMP" / "ostcvnxx.txt";
    std::filesystem::create_directories(templ.parent_path());
    // The template replaces the default line: its text is copied with CR LF unchanged, while the
    // 0xFF byte and what follows it are dropped.
    WriteFileBytes(templ, std::string("1,2,3\r\n") + '\xFF' + "ignored");
    MakeEngine();
    EXPECT_EQ(Run(Method({Nmr("C:\\NMR\\T")})), kRunCompleted);
    EXPECT_EQ(ReadFileBytes(m_home.Path() / "C" / "NMR" / "T" / "prod.txt"), "1,2,3\r\n");
}

TEST_F(EngineNmrTest, ProductDirectoryCannotLeaveTheMappedDrive) {
    MakeEngine();
    // Drive C is a directory one level below the temporary home, so the first .. would reach the
    // home and the second its parent, where the check below looks. The refused path does not fail
    // the run.
    EXPECT_EQ(Run(Method({Nmr("C:\\..\\..\\outside")})), kRunCompleted);
    EXPECT_FALSE(std::filesystem::exists(m_home.Path().parent_path() / "outside" / "prod.txt"));
    const auto lines = TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cannot create C:\\..\\..\\outside\\prod.txt"),
              lines.end());
}

TEST_F(EngineNmrTest, NmrPostRunDispensesDmsoOnly) {
    CSingleTask post = Task(tn::kNmrPostRun);
    post.m_dmsoVolume = 100;
    MakeEngine();
    EXPECT_EQ(Run(Method({post})), kRunCompleted);
    EXPECT_EQ(m_host.Notes(1), std::vector<int>{527});
    EXPECT_TRUE(ArmLines().size() > 0);
    // Draw 100 µl from the reservoir, push it out through the needle.
    const Lines_ lines = DilutorLines();
    // The position scales with the volume: 20 µl on this 500 µl syringe is 1273.6 steps, sent as
    // 1273X in the injection suite, and five times that is 6368.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "6368X"), lines.end());
    EXPECT_EQ(lines.back(), "D");
}

}  // namespace
}  // namespace ostrel::test
