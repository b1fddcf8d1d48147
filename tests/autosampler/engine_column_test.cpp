// A multi-inject sampler (an S48 with its own dilutor and a V29): the injection goes into the
// column of the sample's valve; in injection mode 1 one sample is injected into successive columns,
// one acquisition each, the run following the host's acquisition state between them.
#include <gtest/gtest.h>

#include "autosampler/engine_fixture.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;
using Lines_ = std::vector<std::string>;

class EngineColumnTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Configure(48, 48, 29);
        m_sim->AddUnit(kEngineDilutorId, std::make_shared<sim::S48DilutorModel>(true));
        m_v29 = std::make_shared<sim::ValveModule>("v29");
        m_sim->AddUnit(kEngineValveId, m_v29);
    }
    // A sample list of count samples on the multi-inject sampler.
    static void LoadList(int count) {
        SampleList list;
        list.m_settings.multiInjectSampler = true;
        for (int n = 1; n <= count; ++n)
            list.m_samples.push_back({n, "C:\\Data\\S" + std::to_string(n), "method", kVial, 20.0});
        AcquisitionState::Instance().Load(list);
    }
    std::shared_ptr<sim::ValveModule> m_v29;
};

TEST_F(EngineColumnTest, SingleStartInjectsIntoTheColumnOfTheSample) {
    LoadList(1);
    MakeEngine();
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)}, 20.0f, "1:B1")), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    // Row B is column 2: the dilutor opens that column's valve, the module injects on valve 2.
    const Lines_ dilutor = DilutorLines();
    EXPECT_NE(std::find(dilutor.begin(), dilutor.end(), "VRNRRRRRR"), dilutor.end());
    EXPECT_EQ(m_v29->States()[1], 'I');
}

TEST_F(EngineColumnTest, ColumnSequenceFollowsTheHostAcquisitions) {
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    LoadList(3);
    m_ms.SetAcquisitionTime(30000);  // each injection starts a 30 s acquisition
    const std::filesystem::path file = m_home.Path() / "method.json";
    {
        CFile out;
        ASSERT_TRUE(out.Open(file.string(), CFile::modeCreate | CFile::modeWrite));
        const std::string text = Method({Task(tn::kInjectTotalLoop)}).ToJsonText();
        out.Write(text.data(), text.size());
    }
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->LoadMethodFile(file.string(), kVial, 20.0f), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    // Samples 1, 2 and 3 of the list: three columns from the sample's own (1) upwards.
    EXPECT_EQ(m_ms.InjectionCount(), 3);
    EXPECT_EQ(AutoSamplerValues().batchSampleCount.load(), 3);
    // Column 1 injects, back to load after its acquisition, column 2, load, column 3.
    EXPECT_EQ(ValveLines(), (Lines_{"VIxxxxxxx", "VLLLLLLLL", "VxIxxxxxx", "VLLLLLLLL", "VxxIxxxxx"}));
    EXPECT_TRUE(m_engine->m_columnDoneA.Wait(0) == WAIT_OBJECT_0);
    EXPECT_TRUE(m_engine->m_columnDoneB.Wait(0) == WAIT_OBJECT_0);
    // The first two injections each waited for their acquisition to end.
    const auto injections = m_ms.Injections();
    ASSERT_EQ(injections.size(), 3u);
    EXPECT_GE(injections[1].ticks - injections[0].ticks, 30000u);
    EXPECT_GE(injections[2].ticks - injections[1].ticks, 30000u);
}

struct SequenceCase {
    const char* name;
    std::string vial;
    Lines_ columns;  // the column selections, in order
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

const SequenceCase kSequences[] = {
    {"FromColumnOneUpToTheEighth",
     "1:A1",
     {"VIxxxxxxx", "VxIxxxxxx", "VxxIxxxxx", "VxxxIxxxx", "VxxxxIxxx", "VxxxxxIxx", "VxxxxxxIx",
      "VxxxxxxxI"}},
    // Counting down goes round to the valve's last column, never to a column it does not have.
    {"FromColumnTwoDownAndRound",
     "1:B1",
     {"VxIxxxxxx", "VIxxxxxxx", "VxxxxxxxI", "VxxxxxxIx", "VxxxxxIxx", "VxxxxIxxx", "VxxxIxxxx",
      "VxxIxxxxx"}},
};

class EngineColumnSequenceTest : public EngineColumnTest,
                                 public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(EngineColumnSequenceTest, TheColumnSequenceStaysOnTheValvesColumnsAndStopsAtEight) {
    const SequenceCase& c = GetParam();
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    LoadList(10);
    // Long enough (in real time) that no poll of the host state misses an acquisition.
    m_ms.SetAcquisitionTime(60000);
    const std::filesystem::path file = m_home.Path() / "method.json";
    {
        CFile out;
        ASSERT_TRUE(out.Open(file.string(), CFile::modeCreate | CFile::modeWrite));
        const std::string text = Method({Task(tn::kInjectTotalLoop)}).ToJsonText();
        out.Write(text.data(), text.size());
    }
    MakeEngine();
    Clear();
    ASSERT_EQ(m_engine->LoadMethodFile(file.string(), c.vial, 20.0f), 1);
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    Lines_ selects;
    for (const std::string& l : ValveLines())
        if (l.find('I') != std::string::npos) selects.push_back(l);
    EXPECT_EQ(selects, c.columns);
    // Eight injections of the ten samples, each announced once.
    EXPECT_EQ(m_ms.InjectionCount(), 8);
    const std::vector<int> steps = m_host.Notes(1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 515), 8);
}

INSTANTIATE_TEST_SUITE_P(Columns, EngineColumnSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineColumnTest, AColumnTheValveDoesNotHaveIsRefusedBeforeAnythingIsAnnounced) {
    LoadList(1);
    MakeEngine();
    Clear();
    m_engine->m_stop = 0;  // as during a run
    EXPECT_THROW(m_engine->MoveColumnValve(0), CCommException);
    EXPECT_THROW(m_engine->MoveColumnValve(9), CCommException);
    m_engine->m_stop = 1;
    EXPECT_TRUE(ValveLines().empty());
}

}  // namespace
}  // namespace ostrel::test
