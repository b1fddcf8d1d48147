// Checking a batch before anything moves: the list, every method it names, the run settings and
// the sample to resume at.
#include "run/batch_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "autosampler/autosampler_config.h"
#include "run/batch_kinds.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Smallest method the tests load as good: one task and a stop time of 2.5, the value that comes
// back as a sample's run length. Tests write it under several names, so only name and place
// differ.
constexpr const char* kMethod = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 2.5}, "tasks": [{"type": "Inject Total Loop"}]})";

class BatchPlanTest : public ::testing::Test {
  protected:
    // The name may hold folders, which are created first. The stream is a temporary, closed at the
    // end of its statement, so the text is on disk before a caller loads the path.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        std::filesystem::path path = m_home.Path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
    // Settings go above the header row, so each must end in its own newline. Every call writes the
    // same run.csv: a second list in one test replaces the first, which must have been loaded by
    // then.
    std::filesystem::path List(const std::string& settings, const std::string& rows) {
        return Write("lists/run.csv",
                     settings + "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n" + rows);
    }
    TempHome m_home;
};

TEST_F(BatchPlanTest, MethodsResolveBesideTheListAndCarryTheirRunLength) {
    Write("lists/lcms.json", kMethod);
    Write("methods/wash.json", kMethod);
    // Both method files exist at this point, so a missing file cannot be what makes the load
    // throw.
    auto list = List("", "4,,lcms,\"1,1:A1\",10\n5,,../methods/wash.json,\"1,1:A2\",2.5\n");
    // A ".." in a method name is refused by the list itself; an absolute path is taken as it is.
    EXPECT_THROW(LoadBatchPlan(list), BatchError);

    // The lone comma leaves the Data File field empty, giving "5,,<path>,...". The path is written
    // without its extension, and the plan is expected to come back with ".json" added.
    list = List("", "4,,lcms,\"1,1:A1\",10\n5," + std::string(",") +
                        (m_home.Path() / "methods/wash").string() + ",\"1,1:A2\",2.5\n");
    BatchPlan plan = LoadBatchPlan(list);
    ASSERT_EQ(plan.samples.size(), 2u);
    EXPECT_EQ(plan.samples[0].methodFile, (m_home.Path() / "lists/lcms.json").string());
    EXPECT_EQ(plan.samples[1].methodFile, (m_home.Path() / "methods/wash.json").string());
    EXPECT_DOUBLE_EQ(plan.samples[0].runLength, 2.5);
    EXPECT_EQ(plan.firstIndex, 0u);
    // The second argument is a sample number, not a position: in a list of samples 4 and 5, number
    // 5 is index 1.
    EXPECT_EQ(LoadBatchPlan(list, 5).firstIndex, 1u);
}

TEST_F(BatchPlanTest, ListsTheBatchCannotRunAreRefusedWithWhatIsWrong) {
    Write("lists/lcms.json", kMethod);
    // Has a stop time but no tasks, while the next file has a task but no stop time; each lacks
    // one thing, so its message can be told apart.
    Write("lists/notasks.json", R"({"format": "ostrel-method", "version": 1, "initial": {"stopTime": 1}})");
    Write("lists/nolength.json",
          R"({"format": "ostrel-method", "version": 1, "tasks": [{"type": "Wait for Time"}]})");
    Write("lists/bad.json", R"({"format": "ostrel-method", "version": 1, "initial": {"flow": -1}})");
    const std::string row = "1,,lcms,\"1,1:A1\",10\n";
    struct Case {
        std::string settings, rows;
        // Sample number to resume at. Just the case with 7 fails because of it; the others pass 0
        // and fail on the list or a method.
        int from;
        std::string expected;  // part of the message
    };
    const Case cases[] = {
        {"", "1,,missing,\"1,1:A1\",10\n", 0, "sample 1: method \"missing\""},
        {"", row + "2,,notasks,\"1,1:A2\",10\n", 0,
         "sample 2: method \"notasks\": it has no autosampler tasks"},
        {"", "1,,nolength,\"1,1:A1\",10\n", 0, "its stop time is 0"},
        {"", "1,,bad,\"1,1:A1\",10\n", 0, "initial.flow"},
        {"", row, 7, "--from 7: no such sample (the list runs from 1 to 1)"},
        {"", "", 0, "the sample list has no samples"},
        {"", "1,,lcms,\"1,1:A1\"\n", 0, "run.csv:2"},
    };
    for (const Case& c : cases) {
        auto list = List(c.settings, c.rows);
        try {
            LoadBatchPlan(list, c.from);
            ADD_FAILURE() << "accepted: " << c.settings << c.rows;
        } catch (const BatchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // The list's name is required even when the fault lies inside a method file.
            EXPECT_NE(std::string(e.what()).find("run.csv"), std::string::npos) << e.what();
        }
    }
}

// Settings an S48 with the V27 injection valve cannot run as written: refused when the kind of
// run is planned against the installation, before anything moves.
TEST_F(BatchPlanTest, SettingsTheInstallationCannotRunAreRefusedWithWhatIsWrong) {
    Write("lists/lcms.json", kMethod);
    const std::string row = "1,,lcms,\"1,1:A1\",10\n";
    AutosamplerSetup s48;
    s48.sampler = S48;
    s48.valve = V27;
    const std::pair<std::string, std::string> cases[] = {
        {"Inject Ahead=1\nMulti Inject Sampler=1\n", "the column sequences need an S48 with the V29"},
        {"Inject Ahead=1\nSimultaneous Samples=2\n", "only the four-probe Tetra S48"},
        {"Simultaneous Samples=4\n", "only the four-probe Tetra S48"},
        {"Multi Inject Sampler=1\n", "Multi Inject Sampler=1"},
        {"Inject Ahead=1\nAll To One=1\n", "\"All To One=1\" with \"Inject Ahead=1\""},
        {"All To One=1\nSimultaneous Samples=2\n", "\"All To One=1\" with \"Simultaneous Samples=2\""},
    };
    for (const auto& [settings, expected] : cases) {
        // Loaded outside the try on purpose: these settings must load without complaint, and the
        // refusal has to come from PlanBatchKind, which is the first to see the installation.
        const BatchPlan plan = LoadBatchPlan(List(settings, row));
        try {
            PlanBatchKind(plan, s48);
            ADD_FAILURE() << "accepted: " << settings;
        } catch (const BatchError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("run.csv"), std::string::npos) << e.what();
        }
    }
}

// A four-probe sampler unloads into a V28 or V29 module: with another valve, or none, its list is
// refused before anything is sent; with a module it is planned.
TEST_F(BatchPlanTest, AFourProbeSamplerWithoutAValveModuleIsRefused) {
    Write("lists/lcms.json", kMethod);
    // One plan serves every valve below, since the installation is passed in only when the kind is
    // planned.
    const BatchPlan plan = LoadBatchPlan(List("Simultaneous Samples=2\n", "1,,lcms,\"1,1:A1\",10\n"));
    AutosamplerSetup tetra;
    tetra.sampler = TetraS48;
    const std::pair<int, const char*> cases[] = {{V27, "has the V27"}, {NoValve, "has no valve"}};
    for (const auto& c : cases) {
        tetra.valve = c.first;
        try {
            PlanBatchKind(plan, tetra);
            ADD_FAILURE() << "accepted with valve " << c.first;
        } catch (const BatchError& e) {
            // The message must name both what is needed and, in the next check, what was found.
            EXPECT_NE(std::string(e.what()).find("V28 or V29 valve module"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
    // Same plan and sampler as in the refusals, with just the valve changed.
    for (const int valve : {V28, V29}) {
        tetra.valve = valve;
        EXPECT_EQ(PlanBatchKind(plan, tetra).kind, BatchKind::Simultaneous);
    }
}

// The runs of one acquisition: "All To One" on any sampler, the timed series on the S48 with the
// V29 (one group of the whole list, the columns counted from each run of eight's first number).
TEST_F(BatchPlanTest, OneAcquisitionRunsArePlannedAndTheirFaultsRefused) {
    Write("lists/lcms.json", kMethod);
    Write("lists/other.json", kMethod);
    std::string rows;
    // Ten rows, more than one run of eight, so that the column count has to start over.
    for (int n = 1; n <= 10; ++n) rows += std::to_string(n) + ",,lcms,\"1,1:A1\",10\n";
    AutosamplerSetup v29;
    v29.sampler = S48;
    v29.valve = V29;
    v29.injectionMode = 2;
    const KindPlan series =
        PlanBatchKind(LoadBatchPlan(List("Inject Ahead=1\nMulti Inject Sampler=1\n", rows)), v29);
    EXPECT_EQ(series.kind, BatchKind::TimedSeries);
    std::vector<int> columns;
    for (const SamplePart& part : series.parts) {
        columns.push_back(part.column);
        EXPECT_EQ(part.leader, 0u);
        // One past the last index: ten samples take indexes 0 to 9, all led by index 0.
        EXPECT_EQ(part.groupEnd, 10u);
    }
    // Samples 1 to 8 take columns 1 to 8; sample 9 opens the next run of eight at column 1 and
    // sample 10 takes column 2.
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
    // A copy, because v29 is needed unchanged for the refusals below.
    AutosamplerSetup s48 = v29;
    s48.valve = V27;
    s48.injectionMode = 0;
    EXPECT_EQ(PlanBatchKind(LoadBatchPlan(List("All To One=1\n", rows)), s48).kind, BatchKind::AllToOne);

    const std::pair<std::string, std::string> refused[] = {
        {"Inject Ahead=1\nMulti Inject Sampler=1\n", "the timed series counts its samples from 1"},
        {"All To One=1\n", "every sample goes into one acquisition with one gradient"},
    };
    // A list from sample 2, and one of two methods.
    const std::string from2 = "2,,lcms,\"1,1:A1\",10\n3,,lcms,\"1,1:A2\",10\n";
    // Both method files hold the same text, so the refusal cannot rest on their contents
    // differing.
    const std::string mixed = "1,,lcms,\"1,1:A1\",10\n2,,other,\"1,1:A2\",10\n";
    // The index ties three things together: 0 is the series with the list from sample 2 on the
    // V29, 1 is "All To One" with mixed methods on the V27. A further case needs both conditionals
    // changed.
    for (size_t i = 0; i < 2; ++i) {
        try {
            PlanBatchKind(LoadBatchPlan(List(refused[i].first, i == 0 ? from2 : mixed)), i == 0 ? v29 : s48);
            ADD_FAILURE() << "accepted: " << refused[i].first;
        } catch (const BatchError& e) {
            // Loading is inside the try here, so this text is what shows that the refusal is the
            // intended one and not a fault in reading the list.
            EXPECT_NE(std::string(e.what()).find(refused[i].second), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrel::test
