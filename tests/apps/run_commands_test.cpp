// "ostrel run" and "ostrel demo": the example batch end to end on the simulator (events, log,
// report), Ctrl-C mid batch, --from, the lists refused before anything moves, and the demo.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// "event sample" of every event but the status events.
std::vector<std::string> Sequence(const std::vector<nlohmann::json>& events) {
    // How many status events appear depends on timing, so they are left out and a run can be
    // compared with an exact list. Each other event must carry an integer "sample"; those of the
    // whole batch show 0.
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e["event"] != "status")
            out.push_back(e["event"].get<std::string>() + " " + std::to_string(e["sample"].get<int>()));
    return out;
}

// The tests of the example batch share one command line and the two files it leaves in the home,
// both named after the list: three_samples.csv gives three_samples.log.jsonl and
// three_samples-report.md.
class RunCommandTest : public CliTest {
  protected:
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"run",        ExampleFile("batch/three_samples.csv"),
                                         "--simulate", ExampleFile("sim/batch.json"),
                                         "--speed",    "120"};
        // Extra options go last, after the list and the simulator's options.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::filesystem::path Log() const { return Home() / "batches" / "three_samples.log.jsonl"; }
    std::filesystem::path Report() const { return Home() / "batches" / "three_samples-report.md"; }
};

TEST_F(RunCommandTest, TheExampleBatchRunsThreeSamplesWithEventsLogAndReport) {
    CliResult r = Run(Args({"--json"}), {}, std::chrono::seconds(120));
    // Checked before the exit code, which says nothing about the batch once the deadline has cut
    // the run short.
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<nlohmann::json> events = JsonLines(r.out);
    EXPECT_EQ(Sequence(events),
              (std::vector<std::string>{
                  "batch_start 0", "sample_start 1", "injected 1", "acquisition_start 1", "acquisition_end 1",
                  "sample_end 1", "sample_start 2", "injected 2", "acquisition_start 2", "acquisition_end 2",
                  "sample_end 2", "sample_start 3", "injected 3", "acquisition_start 3", "acquisition_end 3",
                  "sample_end 3", "batch_end 0", "exit 0"}));
    int statuses = 0;
    for (const auto& e : events) {
        EXPECT_TRUE(e.contains("time") && e.contains("t")) << e.dump();
        if (e["event"] == "status") {
            ++statuses;
            EXPECT_TRUE(e["uv"]["lamp"].get<bool>()) << e.dump();
        }
        if (e["event"] == "sample_end") {
            EXPECT_EQ(e["outcome"], "done");
            EXPECT_TRUE(e["pressure_max"].is_number()) << e.dump();
        }
    }
    // Only a lower bound, because the exact number varies from run to run.
    EXPECT_GT(statuses, 3);

    // The log holds exactly the batch's events that were printed (all but the command's exit
    // object); the report has a row per sample.
    std::vector<nlohmann::json> logged = JsonLines(ReadAll(Log()));
    // An empty list has to end the test here, as end() - 1 below would then be undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(logged, std::vector<nlohmann::json>(events.begin(), events.end() - 1));
    const std::string report = ReadAll(Report());
    EXPECT_THAT(report,
                HasSubstr("- Outcome: **done**, 3 of 3 samples injected, the last injected was sample 3"));
    // The row is matched up to the method only; the cells after it hold the results of the run.
    EXPECT_THAT(report, HasSubstr("| 1 | 1,1:A1 | 5 | lcms_short | "));
    EXPECT_THAT(report, HasSubstr("| 3 | 1,1:A3 | 10 | lcms_short | "));
}

TEST_F(RunCommandTest, LiveViewPrintsOneLinePerSampleAndTheReport) {
    // The same batch without --json, which gives the view meant for reading.
    CliResult r = Run(Args({}), {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Simulated installation: autosampler: S48 (ID 5), l61 (ID 6), v27 (ID 7)"));
    // The spaces are part of the expected text, so the column widths are checked along with the
    // values.
    for (const char* line : {"sample 1    1,1:A1              5 ul  injected ",
                             "sample 3    1,1:A3             10 ul  injected "})
        EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(r.out, HasSubstr("# Batch report"));
    EXPECT_THAT(r.out, HasSubstr("Autosampler stopped, pumps stopped and unlocked, port closed."));
    EXPECT_THAT(r.out, HasSubstr("Report: " + Report().string()));
}

TEST_F(RunCommandTest, InterruptMidBatchStopsInOrderAndNamesTheLastInjected) {
    // The signal has to arrive while the batch runs, so the command is started as a process of its
    // own instead of through Run, which returns only at the end.
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(120);
    CliProcess run(kOstrelBin, Args({"--json"}), options);
    // The text includes the start of the object and the key after it, so it depends on the order
    // in which the keys are printed.
    ASSERT_TRUE(run.WaitForOutput(R"({"event":"acquisition_start","time")", std::chrono::seconds(60)))
        << run.Out() << run.Err();
    // The signal must fall after the injection of sample 2 and before that of sample 3, because
    // the checks below expect 2 as the last injected.
    ASSERT_TRUE(run.WaitForOutput(R"("sample":2,"run_length_min")", std::chrono::seconds(60))) << run.Out();
    run.Signal(SIGINT);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    // The shell's convention for a signal: 128 + 2 for SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // The advice is to resume with 2 and not 3: sample 2 was injected, but its run was cut short.
    EXPECT_THAT(
        r.err,
        HasSubstr("ostrel run: stopped at sample 2; the last sample injected was 2 (resume with --from 2)"));
    std::vector<nlohmann::json> events = JsonLines(r.out);
    // The size is unsigned, so with fewer than three events size() - 3 would wrap around to a huge
    // index.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back()["event"], "exit");
    EXPECT_EQ(events.back()["outcome"], "stopped");
    const nlohmann::json& end = events[events.size() - 3];  // then the command's error and exit
    EXPECT_EQ(end["event"], "batch_end");
    EXPECT_EQ(end["outcome"], "stopped");
    EXPECT_EQ(end["last_injected"], 2);
    // The log holds the batch's events only; the last two objects, the error and the exit, come
    // from the command. With 12 printed objects it would have 10 lines.
    EXPECT_EQ(JsonLines(ReadAll(Log())).size(), events.size() - 2);
    // The report is written for a stopped batch too and lists the sample that was never reached.
    EXPECT_THAT(ReadAll(Report()), HasSubstr("| 3 | 1,1:A3 | 10 | lcms_short | - | - | not run |"));
}

// The terminal closing (SIGHUP) ends the batch in order too, with 129.
TEST_F(RunCommandTest, HangUpMidBatchStopsInOrderWith129) {
    // An ignored signal stays ignored in a program started from here, as when the tests run under
    // nohup; the default action is what lets the hang-up reach the child.
    std::signal(SIGHUP, SIG_DFL);  // the child inherits a hang-up it can answer
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(120);
    CliProcess run(kOstrelBin, Args({"--json"}), options);
    // One wait is enough here, as the checks do not depend on which sample is running.
    ASSERT_TRUE(run.WaitForOutput(R"({"event":"acquisition_start","time")", std::chrono::seconds(60)))
        << run.Out() << run.Err();
    run.Signal(SIGHUP);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    // 128 + 1 for SIGHUP. The exit object below has to carry the same code.
    EXPECT_EQ(r.exitCode, 129) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ostrel run: stopped"));
    std::vector<nlohmann::json> events = JsonLines(r.out);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back()["event"], "exit");
    EXPECT_EQ(events.back()["outcome"], "stopped");
    EXPECT_EQ(events.back()["exit_code"], 129);
    // Third from the end, as after an interrupt: the command's error and exit objects follow it.
    EXPECT_EQ(events[events.size() - 3]["event"], "batch_end");
    EXPECT_EQ(events[events.size() - 3]["outcome"], "stopped");
}

TEST_F(RunCommandTest, FromRunsTheRemainingSamplesOnly) {
    CliResult r = Run(Args({"--json", "--from", "3"}), {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        Sequence(JsonLines(r.out)),
        (std::vector<std::string>{"batch_start 0", "sample_start 3", "injected 3", "acquisition_start 3",
                                  "acquisition_end 3", "sample_end 3", "batch_end 0", "exit 0"}));
    const std::string report = ReadAll(Report());
    // A sample left out by --from is "skipped", while one that a stopped or failed batch never
    // reached is "not run".
    EXPECT_THAT(report, HasSubstr("| 1 | 1,1:A1 | 5 | lcms_short | - | - | skipped |"));
    // The total counts the whole list, so one sample run out of three reads "1 of 3".
    EXPECT_THAT(report, HasSubstr("1 of 3 samples injected"));
}

TEST_F(RunCommandTest, ListsThatCannotRunAreRefusedBeforeAnythingMoves) {
    // The rows below name this method. Without its file a list would be refused for the missing
    // method instead of the fault its case is about.
    std::filesystem::copy_file(ExampleFile("batch/lcms_short.json"), Home() / "lcms_short.json");
    // The plate reference has a comma of its own and is quoted so that it stays one field.
    const std::string rows =
        "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n1,,lcms_short,\"1,1:A1\",5\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The list for --from has a single sample, so 4 is beyond its end. The last case names a file
    // that is never created.
    const Case cases[] = {
        // Checked against the installation's autosampler, which here has no column valve.
        {{"run", WriteFile("ahead.csv", "Inject Ahead=1\nMulti Inject Sampler=1\n" + rows), "--check"},
         "the column sequences need an S48 with the V29 column valve"},
        {{"run", WriteFile("missing.csv",
                           "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                           "1,,nothing,\"1,1:A1\",5\n")},
         "sample 1: method \"nothing\""},
        {{"run", WriteFile("from.csv", rows), "--from", "4"}, "--from 4: no such sample"},
        {{"run", (Home() / "absent.csv").string()}, "absent.csv"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        // Code 2 marks a list refused in advance; a batch that fails on the bus ends with 1.
        EXPECT_EQ(r.exitCode, 2) << c.message << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Log and report go to this folder, so its absence shows that no batch was begun.
        EXPECT_FALSE(std::filesystem::exists(Home() / "batches")) << c.message;
    }
    // The list itself is valid here, so the refusal comes from the speed alone.
    CliResult speed = Run({"run", WriteFile("speed.csv", rows), "--speed", "-1"});
    EXPECT_NE(speed.exitCode, 0);
    EXPECT_THAT(speed.err, HasSubstr("0.01 to 10000"));
    EXPECT_FALSE(std::filesystem::exists(Home() / "batches"));
}

TEST_F(RunCommandTest, SimulatingLeavesTheInstallationsRegistryAsItWas) {
    FastBus(200);
    const std::string before = ReadAll(Home() / "registry.reg");
    // Starting at sample 3 keeps the run short, and it still passes through the start and the end
    // of a batch.
    CliResult r = Run(Args({"--from", "3", "--json"}), {}, std::chrono::seconds(120));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(Home() / "registry.reg"), before);
}

TEST_F(RunCommandTest, APortWithoutInstrumentsFailsAsABusFaultNamingThePort) {
    FastBus(100);
    // Nothing creates this path, so the port cannot be opened.
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", (Home() / "no-such-port").string());
    // A bed the list's plate references resolve on, so that the batch gets as far as the port.
    ASSERT_EQ(Run({"layout", "defaults"}).exitCode, 0);
    // Args() is not used, as its --simulate would put the simulator in place of the port.
    CliResult r = Run({"run", ExampleFile("batch/three_samples.csv")}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("(port \"" + (Home() / "no-such-port").string() + "\")"));
    // With the port unusable the instruments cannot be sent a stop, and the output has to say so
    // instead of reporting them stopped.
    EXPECT_THAT(r.out, HasSubstr("Bus fault: the instruments could not be told to stop; port closed."));
    // The report is written even though the batch failed before its first injection.
    EXPECT_THAT(ReadAll(Report()), HasSubstr("| 1 | 1,1:A1 | 5 | lcms_short | - | - | not run |"));
}

// Uses a home of its own instead of the fixture, because the home must still be empty at the end.
TEST(DemoBatchTest, DemoRunsTheThreeSampleBatchAndEndsWithTheReport) {
    TempHome home;
    // The folder the demo keeps its list, log and report in, beside the home and removed after.
    const std::filesystem::path kept = home.Path().string() + "-tmp";
    // Created before the start, as the demo is pointed to it through TMPDIR. A folder inside the
    // home would break the check that the home stays empty.
    std::filesystem::create_directories(kept);
    CliOptions options;
    options.home = home.Path();
    options.env = {{"TMPDIR", kept.string()}};
    options.deadline = std::chrono::seconds(120);
    CliResult r = RunOstrel({"demo"}, options);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* text :
         {"autosampler: S48 (ID 5), l61 (ID 6), v27 (ID 7)", "UV detector: U46 (ID 10)", "# Batch report",
          "3 of 3 samples injected", "Autosampler stopped, pumps stopped and unlocked, port closed.",
          "Demo finished."})
        EXPECT_THAT(r.out, HasSubstr(text));
    // Builds the start of each report row, for example "| 2 | 1,1:A2 | " for n = 2.
    for (int n = 1; n <= 3; ++n)
        EXPECT_THAT(r.out, HasSubstr("| " + std::to_string(n) + " | 1,1:A" + std::to_string(n) + " | "));
    // The demo keeps to its own throw-away home.
    EXPECT_TRUE(std::filesystem::is_empty(home.Path())) << r.out;
    std::filesystem::remove_all(kept);
}

}  // namespace
}  // namespace ostrel::test
