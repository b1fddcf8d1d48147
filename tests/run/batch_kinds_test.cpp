// Every kind of batch end to end over the real controllers on one simulated bus: two P71 pumps,
// the contact unit and an autosampler of the kind's own (an S48 with its dilutor and the V29 column
// valve; the four-probe Tetra S48 with the four-syringe dilutor and a V28 or V29 module). Each
// test asserts on what went over the wire (the column valve's positions, the probes' draws) and on
// the batch's events (one `injected` per sample, with its column or probe).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "autosampler/ostrel_control_auto_sampler.h"
#include "autosampler/sampler_installation.h"
#include "autosampler/time_file.h"
#include "bus/comms_objects.h"
#include "host/host_status.h"
#include "host/sample_list.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "layouts/set_of_wells.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_bus_fixture.h"
#include "run/batch_log.h"
#include "run/batch_runner.h"
#include "sim/contact_unit.h"
#include "sim/dilutor_models.h"
#include "sim/pump_models.h"
#include "sim/sampler_models.h"
#include "sim/valve_models.h"

namespace ostrel::test {
namespace {

std::string Method(const std::string& tasks =
                       R"([{"type": "Inject Total Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0}])") {
    return R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 0.5, "stopTime": 0.2, "percentA": 100},
  "gradient": [{"time": 0, "flow": 1.0, "percentA": 100}, {"time": 0.1, "flow": 2.0, "percentA": 100}],
  "sampler": {"syringeSize1": 500, "syringeSize2": 500, "aspirateFlow": 2.0},
  "tasks": )" +
           tasks + "}";
}

class BatchKindsTest : public BatchBusTest {
  protected:
    void SetUp() override {
        BatchBusTest::SetUp();
        std::ofstream(m_home.Path() / "lcms.json") << Method();
    }

    // An S48 with its own dilutor and the V29 column valve.
    void UseColumnValve() {
        SetNumber(kSamplerConfigKey, "Sampler Version", 48);
        SetNumber(kSamplerConfigKey, "Dilutor Version", 48);
        SetNumber(kSamplerConfigKey, "Valve Version", 29);
        auto arm = std::make_shared<sim::S48Model>();
        arm->SetSpeed(0);
        m_sim->AddUnit(kSampler, arm);
        m_sim->AddUnit(kDilutor, std::make_shared<sim::S48DilutorModel>(true));
        m_valve = std::make_shared<sim::ValveModule>("v29");
        m_sim->AddUnit(kValve, m_valve);
    }

    // The four-probe Tetra S48 with the four-syringe dilutor and a V28 or V29 module, on a bed of
    // one rack of 8 x 12 wells 100 apart.
    void UseTetra(int valve) {
        SetNumber(kSamplerConfigKey, "Sampler Version", 448);
        SetNumber(kSamplerConfigKey, "Dilutor Version", 64);
        SetNumber(kSamplerConfigKey, "Valve Version", static_cast<uint32_t>(valve));
        SetNumber(keys::kAutoSamplerPositions, "Right Inj X", 6000);
        m_tetra = std::make_shared<sim::TetraS48Model>();
        m_tetra->SetSpeed(0);
        m_sim->AddUnit(kSampler, m_tetra);
        m_sim->AddUnit(kDilutor, std::make_shared<sim::QuadDilutorModel>(true));
        m_valve = std::make_shared<sim::ValveModule>(valve == 28 ? "v28" : "v29");
        m_sim->AddUnit(kValve, m_valve);
        WriteTetraBed(300);
    }
    // The arm's command that puts a probe over a well (the arm's homing offsets X 1000, Y 50 added).
    static std::string Over(char probe, const std::string& reference) {
        CSetOfWells set;
        set.LoadCurrentBed();
        CWellPoints well;
        EXPECT_EQ(set.ResolveWell(reference, well), 1) << reference;
        return Format("X%c%d/%d", probe, well.X() + 1000, well.Y() + 50);
    }

    // A list with these settings of one sample per reference, method "lcms", 5 µl each.
    std::filesystem::path WriteList(const std::string& settings, const std::vector<std::string>& references) {
        std::string text = settings + SampleList::kHeader + "\n";
        for (size_t i = 0; i < references.size(); ++i)
            text += std::to_string(i + 1) + ",C:\\Data\\S00" + std::to_string(i + 1) + ",lcms,\"" +
                    references[i] + "\",5\n";
        const std::filesystem::path list = m_home.Path() / "batch.csv";
        std::ofstream(list) << text;
        return list;
    }

    BatchResult Run(const std::filesystem::path& list, int from = 0, bool restart = false) {
        m_pump = std::make_unique<COstrelControlPump>();
        m_autosampler = std::make_unique<COstrelControlAutoSampler>();
        BatchOptions options;
        options.logFile = m_home.Path() / "batch.log.jsonl";
        options.reportFile = m_home.Path() / "batch-report.md";
        options.restart = restart;
        m_events.clear();
        m_runner = std::make_unique<BatchRunner>(BatchDevices{m_pump.get(), m_autosampler.get(), nullptr},
                                                 LoadBatchPlan(list, from), options);
        m_runner->AddListener([this](const BatchEvent& e) { m_events.push_back(e); });
        if (m_prepare) m_prepare(*m_runner);
        BatchResult result = m_runner->Run();
        m_runner.reset();
        m_autosampler.reset();
        m_pump.reset();
        return result;
    }

    // The column valve's inject positions in order ("VxIxxxxxx": column 2 to inject).
    std::vector<std::string> ColumnSelections() const {
        std::vector<std::string> out;
        for (const std::string& line : Buffered(kValve))
            if (line.size() == 9 && line[0] == 'V' && line.find('I') != std::string::npos)
                out.push_back(line);
        return out;
    }
    std::vector<BatchEvent> Events(const std::string& name) const {
        std::vector<BatchEvent> out;
        for (const BatchEvent& e : m_events)
            if (e.event == name) out.push_back(e);
        return out;
    }
    // "injected 2 column 3": the injected events with where each sample went.
    std::vector<std::string> Injected() const {
        std::vector<std::string> out;
        for (const BatchEvent& e : Events(batch_event::kInjected)) {
            std::string text = "injected " + std::to_string(e.sample);
            if (e.data.contains("column")) text += " column " + std::to_string(e.data["column"].get<int>());
            if (e.data.contains("probe")) text += " probe " + e.data["probe"].get<std::string>();
            if (e.data.contains("group_first"))
                text += " group " + std::to_string(e.data["group_first"].get<int>()) + "-" +
                        std::to_string(e.data["group_last"].get<int>());
            out.push_back(text);
        }
        return out;
    }

    std::shared_ptr<sim::TetraS48Model> m_tetra;
    std::shared_ptr<sim::ValveModule> m_valve;
    std::function<void(BatchRunner&)> m_prepare;
};

using Lines = std::vector<std::string>;

TEST_F(BatchKindsTest, ColumnModeInjectsEachSampleIntoTheColumnOfItsRow) {
    UseColumnValve();
    // Rows A, C and B: columns 1, 3 and 2.
    const BatchResult result = Run(WriteList("Multi Inject Sampler=1\n", {"1,1:A1", "1,1:C1", "1,1:B2"}));
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(ColumnSelections(), (Lines{"VIxxxxxxx", "VxxIxxxxx", "VxIxxxxxx"}));
    EXPECT_EQ(Injected(), (Lines{"injected 1 column 1", "injected 2 column 3", "injected 3 column 2"}));
    EXPECT_EQ(Events(batch_event::kBatchStart).at(0).data["kind"], "column");
    for (const SampleRecord& s : result.report.samples) EXPECT_EQ(s.outcome, sample_outcome::kDone);
}

TEST_F(BatchKindsTest, ColumnCycleDrawsTheGroupsFirstSampleOnceIntoSuccessiveColumns) {
    UseColumnValve();
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    std::vector<std::string> references(10, "1,1:B1");  // column 2
    const BatchResult result = Run(WriteList("Multi Inject Sampler=1\n", references));
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    // Samples 1 to 8 are one group: one draw of sample 1, into columns 2, 1, 8, 7, ... (counting
    // down from its own, round the eight); samples 9 and 10 the next group from column 2 again.
    EXPECT_EQ(ColumnSelections(), (Lines{"VxIxxxxxx", "VIxxxxxxx", "VxxxxxxxI", "VxxxxxxIx", "VxxxxxIxx",
                                         "VxxxxIxxx", "VxxxIxxxx", "VxxIxxxxx", "VxIxxxxxx", "VIxxxxxxx"}));
    const Lines injected = Injected();
    ASSERT_EQ(injected.size(), 10u);
    EXPECT_EQ(injected[0], "injected 1 column 2 group 1-8");
    EXPECT_EQ(injected[2], "injected 3 column 8 group 1-8");
    EXPECT_EQ(injected[8], "injected 9 column 2 group 9-10");
    // One start of the autosampler per group: two run starts, two run ends.
    EXPECT_EQ(Events(batch_event::kSampleEnd).size(), 10u);
    for (const SampleRecord& s : result.report.samples) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.acquired);
    }
}

TEST_F(BatchKindsTest, FromInsideAColumnCycleGroupIsRefusedNamingItsStart) {
    UseColumnValve();
    SetNumber(kSamplerConfigKey, "Injection Mode", 1);
    const std::filesystem::path list =
        WriteList("Multi Inject Sampler=1\n", std::vector<std::string>(10, "1,1:A1"));
    const BatchResult result = Run(list, 4);
    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_NE(result.error.find("--from 4: the sample is in the group of samples 1 to 8"), std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find("resume with --from 1"), std::string::npos) << result.error;
    EXPECT_TRUE(Buffered(kValve).empty());
}

TEST_F(BatchKindsTest, TetraBatchesDrawEachGroupWithItsProbesAndInjectItOnce) {
    UseTetra(28);
    // Four simultaneous samples on the V28: samples 1 to 4 one group, 5 and 6 the next; wells off
    // one line, so each probe draws its own, d the first.
    const std::vector<std::string> wells = {"1:A1", "1:A2", "1:B5", "1:C9", "1:D1", "1:D3"};
    const BatchResult result = Run(WriteList("Simultaneous Samples=4\n", wells));
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(Injected(), (Lines{"injected 1 probe d group 1-4", "injected 2 probe c group 1-4",
                                 "injected 3 probe b group 1-4", "injected 4 probe a group 1-4",
                                 "injected 5 probe d group 5-6", "injected 6 probe c group 5-6"}));
    const Lines arm = Buffered(kSampler);
    const char probes[] = {'d', 'c', 'b', 'a', 'd', 'c'};
    size_t at = 0;  // the draws in this order
    for (size_t k = 0; k < wells.size(); ++k) {
        auto it = std::find(arm.begin() + static_cast<long>(at), arm.end(), Over(probes[k], wells[k]));
        ASSERT_NE(it, arm.end()) << "sample " << k + 1;
        at = static_cast<size_t>(it - arm.begin());
    }
    // One injection and one acquisition per group.
    EXPECT_EQ(Events(batch_event::kAcquisitionStart).size(), 6u);
    const auto& rows = result.report.samples;
    EXPECT_EQ(rows[3].sharedWith, 1);
    EXPECT_EQ(rows[3].injectionTime, rows[0].injectionTime);
    EXPECT_EQ(rows[5].sharedWith, 5);
    for (const SampleRecord& s : rows) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.acquired);
    }
    EXPECT_NE(result.report.ToMarkdown().find("| probe a, group 1-4 |"), std::string::npos);
}

// The timed series: one start of the autosampler, one acquisition from the series' injection
// signal; each sample drawn in turn and injected into the next column at the method's interval,
// listed in the time file of the batch's raw-data folder.
TEST_F(BatchKindsTest, TimedSeriesInjectsEachSampleIntoTheNextColumnOfOneAcquisition) {
    UseColumnValve();
    SetNumber(kSamplerConfigKey, "Injection Mode", 2);
    std::string method =
        Method(R"([{"type": "Inject Partial Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0}])");
    method.insert(method.rfind('}'),
                  R"(, "config": {"timeFileDelay": 2, "timeFileLength": 30, "injectionInterval": 30})");
    std::ofstream(m_home.Path() / "lcms.json") << method;
    const BatchResult result =
        Run(WriteList("Inject Ahead=1\nMulti Inject Sampler=1\n", {"1,1:A1", "1,1:A2", "1,1:A3"}));
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(Events(batch_event::kBatchStart).at(0).data["kind"], "timed series");
    // Each sample into the next column, one after the other.
    EXPECT_EQ(ColumnSelections(), (Lines{"VIxxxxxxx", "VxIxxxxxx", "VxxIxxxxx"}));
    EXPECT_EQ(Injected(), (Lines{"injected 1 column 1 group 1-3", "injected 2 column 2 group 1-3",
                                 "injected 3 column 3 group 1-3"}));
    // Three draws for three samples; every injection an interval after the one before.
    const Lines arm = Buffered(kSampler);
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "Z400"), 3) << "three descents into the port";
    const auto injected = Events(batch_event::kInjected);
    for (size_t k = 1; k < injected.size(); ++k) EXPECT_GE(injected[k].t - injected[k - 1].t, 30.0 - 0.5);
    // One acquisition: it ends for every sample at once, after the last injection.
    const auto ends = Events(batch_event::kAcquisitionEnd);
    ASSERT_EQ(ends.size(), 3u);
    for (const BatchEvent& e : ends) {
        EXPECT_TRUE(e.data["complete"].get<bool>());
        EXPECT_GE(e.t, injected.back().t + 0.2 * 60 - 0.5);
    }
    // The time file byte for byte, its measured times in their places; the sample ends and the
    // report carry each row's time.
    const std::string bytes =
        ReadFileBytes(m_home.Path() / "C" / "Data" / "BATCH_batch.RAW" / "timefile.tfl");
    std::string expected =
        "[timefile]\r\nMasterRawFile=Batch_\r\nDelay=2.000000\r\nLength=30.000000\r\n"
        "[Sample]   [Location]    [Injection Time]    [Sample ID]\r\n";
    const auto sampleEnds = Events(batch_event::kSampleEnd);
    ASSERT_EQ(sampleEnds.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const double time = sampleEnds[static_cast<size_t>(n - 1)].data.value("series_time", -1.0);
        ASSERT_GE(time, 0.0) << "sample " << n;
        expected += Format("%d         \"%s\" \t    %f \t     \"Not used\" \r\n", n,
                           CTimeFile::SampleLocation(n).c_str(), time);
        EXPECT_GE(time, 30.0 * (n - 1) - 0.5);
    }
    EXPECT_EQ(bytes, expected);
    for (const SampleRecord& s : result.report.samples) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.acquired);
        EXPECT_EQ(s.sharedWith, 1);
    }
    EXPECT_NE(result.report.ToMarkdown().find("column 2, group 1-3, series +"), std::string::npos)
        << result.report.ToMarkdown();
}

// "All To One": each sample started and injected on its own, every one into the acquisition the
// first injection started; it ends the method's stop time after the last injection.
TEST_F(BatchKindsTest, AllToOneInjectsEverySampleIntoOneAcquisition) {
    UseColumnValve();
    const BatchResult result = Run(WriteList("All To One=1\n", {"1,1:A1", "1,1:A2", "1,1:A3"}));
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(Events(batch_event::kBatchStart).at(0).data["kind"], "all to one");
    const auto injected = Events(batch_event::kInjected);
    ASSERT_EQ(injected.size(), 3u);
    // Three draws, each loaded and injected on its own start.
    const Lines arm = Buffered(kSampler);
    EXPECT_EQ(std::count(arm.begin(), arm.end(), "Z400"), 3);
    // No acquisition ends between the injections: one, after the last sample's stop time.
    const auto ends = Events(batch_event::kAcquisitionEnd);
    ASSERT_EQ(ends.size(), 3u);
    for (const BatchEvent& e : ends) {
        EXPECT_TRUE(e.data["complete"].get<bool>());
        EXPECT_GE(e.t, injected.back().t + 0.2 * 60 - 0.5);
    }
    const auto& rows = result.report.samples;
    EXPECT_EQ(rows[2].sharedWith, 1);
    EXPECT_NE(rows[2].injectionT, rows[0].injectionT);
    for (const SampleRecord& s : rows) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.acquired);
    }
}

// A stop in the middle of a run that serves several samples: the pumps get flow 0 and are
// unlocked, the arm goes home, the events announce only what went in, the error names the
// samples injected, and the advice goes back to the start of the group.
TEST_F(BatchKindsTest, StopInTheMiddleOfATimedSeriesAnnouncesOnlyWhatWentIn) {
    UseColumnValve();
    SetNumber(kSamplerConfigKey, "Injection Mode", 2);
    std::string method =
        Method(R"([{"type": "Inject Partial Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0}])");
    method.insert(method.rfind('}'), R"(, "config": {"injectionInterval": 30})");
    std::ofstream(m_home.Path() / "lcms.json") << method;
    m_prepare = [](BatchRunner& runner) {
        runner.AddListener([&runner](const BatchEvent& e) {
            if (e.event == batch_event::kInjected) runner.RequestStop();
        });
    };
    const BatchResult result =
        Run(WriteList("Inject Ahead=1\nMulti Inject Sampler=1\n", {"1,1:A1", "1,1:A2", "1,1:A3", "1,1:A4"}));
    ASSERT_EQ(result.outcome, batch_outcome::kStopped) << result.error;
    const auto injected = Events(batch_event::kInjected);
    ASSERT_GE(injected.size(), 1u);
    EXPECT_LT(injected.size(), 4u);
    // Every sample announced went into its column on the wire.
    EXPECT_GE(ColumnSelections().size(), injected.size());
    EXPECT_NE(result.error.find("of the group's samples 1 to 4 w"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("sample 1"), std::string::npos) << result.error;
    for (const BatchEvent& e : Events(batch_event::kAcquisitionEnd))
        EXPECT_FALSE(e.data["complete"].get<bool>());
    for (int id : {kPumpA, kPumpB}) {
        const Lines lines = Buffered(id);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"s0", "U"})) << id;
    }
    // The arm's last move is home (the S48's home lies at X 100, Y 700 of this installation).
    const Lines arm = Buffered(kSampler);
    ASSERT_FALSE(arm.empty());
    EXPECT_EQ(arm.back(), "X100/700");
    // Going on runs the series from its start; leaving it out leaves the whole list.
    const ResumePoint point = FindResumePoint(result.report.samples);
    EXPECT_EQ(point.from, 1);
    EXPECT_EQ(point.next, 0);
    EXPECT_EQ(point.Detail().find("--from 2"), std::string::npos) << point.Detail();
}

TEST_F(BatchKindsTest, StopWhileAFourProbeGroupIsDrawnInjectsNothing) {
    UseTetra(29);
    // Moves that take a while (seconds of real time at this clock speed): the group's draws are
    // seen in the status while they go on.
    m_tetra->SetSpeed(5);
    m_prepare = [](BatchRunner& runner) {
        runner.AddListener([&runner](const BatchEvent& e) {
            if (e.event == batch_event::kStatus &&
                e.data["task"].get<std::string>().rfind("Inject Total Loop", 0) == 0)
                runner.RequestStop();
        });
    };
    const std::vector<std::string> wells = {"1:A1", "1:A2", "1:B5", "1:C9", "1:D1",
                                            "1:D3", "1:E1", "1:E5", "1:F1"};
    const BatchResult result = Run(WriteList("Simultaneous Samples=9\n", wells));
    ASSERT_EQ(result.outcome, batch_outcome::kStopped) << result.error;
    EXPECT_TRUE(Events(batch_event::kInjected).empty());
    EXPECT_NE(result.error.find("none of the group's samples 1 to 8 was injected"), std::string::npos)
        << result.error;
    for (int id : {kPumpA, kPumpB}) {
        const Lines lines = Buffered(id);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"s0", "U"})) << id;
    }
    for (const SampleRecord& s : result.report.samples) EXPECT_FALSE(s.injected);
    const Lines arm = Buffered(kSampler);
    ASSERT_FALSE(arm.empty());
    // Home last: raised to the travel height, probe a over the rinse station's inside position.
    const auto lastMove =
        std::find_if(arm.rbegin(), arm.rend(), [](const std::string& l) { return l[0] == 'X'; });
    ASSERT_NE(lastMove, arm.rend());
    EXPECT_EQ(*lastMove, "Xa1100/750");
    EXPECT_EQ(*std::next(lastMove), "Z619");
    // Going on starts the group again; the sample after it is the next group's first.
    const ResumePoint point = FindResumePoint(result.report.samples);
    EXPECT_EQ(point.from, 1);
    EXPECT_EQ(point.next, 9);
}

struct RefusedCase {
    const char* name;
    std::string settings;
    int valve;  // the S48's valve version
    int mode;   // "Injection Mode", -1 absent
    const char* expected;
};

class BatchKindsRefusalTest : public BatchKindsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BatchKindsRefusalTest, IsRefusedBeforeAnythingMoves) {
    const RefusedCase& c = GetParam();
    SetNumber(kSamplerConfigKey, "Sampler Version", 48);
    SetNumber(kSamplerConfigKey, "Dilutor Version", 48);
    SetNumber(kSamplerConfigKey, "Valve Version", static_cast<uint32_t>(c.valve));
    if (c.mode >= 0) SetNumber(kSamplerConfigKey, "Injection Mode", static_cast<uint32_t>(c.mode));
    m_sim->AddUnit(kSampler, std::make_shared<sim::S48Model>());
    m_sim->AddUnit(kDilutor, std::make_shared<sim::S48DilutorModel>(true));
    m_sim->AddUnit(kValve, std::make_shared<sim::ValveModule>(c.valve == 29 ? "v29" : "v27"));
    const BatchResult result = Run(WriteList(c.settings, {"1,1:A1", "1,1:A2"}));
    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    EXPECT_TRUE(Buffered(kSampler).empty());
    EXPECT_TRUE(Buffered(kValve).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BatchKindsRefusalTest,
    ::testing::Values(RefusedCase{"ColumnModeOnTheV27", "Multi Inject Sampler=1\n", 27, -1,
                                  "the column sequences need an S48 with the V29 column valve"},
                      RefusedCase{"SeveralSamplesOnOneProbe", "Simultaneous Samples=2\n", 29, -1,
                                  "only the four-probe Tetra S48 draws several samples"},
                      RefusedCase{"AllToOneAhead", "Inject Ahead=1\nAll To One=1\n", 29, -1,
                                  "\"All To One=1\" with \"Inject Ahead=1\""},
                      RefusedCase{"TimedSeriesWithoutInjectAhead", "Multi Inject Sampler=1\n", 29, 2,
                                  "the timed series runs from a list with \"Inject Ahead=1\""},
                      RefusedCase{"ColumnCycleAhead", "Inject Ahead=1\nMulti Inject Sampler=1\n", 29, 1,
                                  "the column cycle runs from a list without inject-ahead"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::test
