// Resuming "ostrel run" over its batch log, end to end on the simulator: a batch killed mid-way
// is not run again over its log until --from or --restart says how, --from goes on without
// injecting a sample twice and its report holds every sample, and a second batch on a log or
// report that a running batch holds is refused.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class RunResumeTest : public CliTest {
  protected:
    std::vector<std::string> Args(std::vector<std::string> extra, const char* speed = "120") const {
        std::vector<std::string> args = {"run",        ExampleFile("batch/three_samples.csv"),
                                         "--simulate", ExampleFile("sim/batch.json"),
                                         "--speed",    speed};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    CliOptions Options() const {
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(120);
        return options;
    }
    std::filesystem::path Log() const { return Home() / "batches" / "three_samples.log.jsonl"; }
    std::filesystem::path Report() const { return Home() / "batches" / "three_samples-report.md"; }

    // How often each sample was injected, by the log.
    std::map<int, int> Injections() const {
        std::map<int, int> count;
        for (const auto& e : JsonLines(ReadAll(Log())))
            if (e["event"] == "injected") ++count[e["sample"].get<int>()];
        return count;
    }
};

TEST_F(RunResumeTest, AKilledBatchIsNotRunAgainBlindlyAndFromGoesOnWithEverySampleInOneReport) {
    {
        // Killed during sample 2's acquisition (two seconds of it at speed 60).
        CliProcess run(kOstrelBin, Args({"--json"}, "60"), Options());
        ASSERT_TRUE(run.WaitForOutput(R"("sample":2,"reference":"1,1:A2")", std::chrono::seconds(90)))
            << run.Out() << run.Err();
        run.Signal(SIGKILL);
        EXPECT_EQ(run.Wait().exitCode, 128 + SIGKILL);
    }
    const std::string killed = ReadAll(Log());
    ASSERT_EQ(Injections(), (std::map<int, int>{{1, 1}, {2, 1}})) << killed;

    // The same command again: refused before anything moves, saying what each sample went through.
    CliResult again = Run(Args({}));
    EXPECT_EQ(again.exitCode, 2) << again.Both();
    EXPECT_THAT(
        again.err,
        HasSubstr("holds injections of this list: sample 1 acquired, sample 2 injected but its acquisition "
                  "cut off; resume with --from 2 (sample 2 was injected but its acquisition was cut off: "
                  "--from 2 injects it again, --from 3 leaves it out), or run the whole list again with "
                  "--restart"));
    // --from a sample the log holds as acquired: refused as well.
    CliResult fromOne = Run(Args({"--from", "1"}));
    EXPECT_EQ(fromOne.exitCode, 2) << fromOne.Both();
    EXPECT_THAT(fromOne.err,
                HasSubstr("holds the acquisitions of sample 1, which this run would inject again"));
    EXPECT_EQ(ReadAll(Log()), killed) << "a refused run adds nothing to the log";

    // The chemist leaves sample 2 out.
    CliResult resumed = Run(Args({"--from", "3"}), {}, std::chrono::seconds(120));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.Both();
    EXPECT_EQ(Injections(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
    const std::string report = ReadAll(Report());
    EXPECT_THAT(report,
                HasSubstr("- Outcome: **done**, 3 of 3 samples injected, the last injected was sample 3"));
    EXPECT_THAT(report, HasSubstr(" | done (earlier run) |"));
    EXPECT_THAT(report, HasSubstr("| 2 | 1,1:A2 | 5 | lcms_short | "));
    EXPECT_THAT(
        report,
        HasSubstr(
            " | interrupted: the batch ended without finishing it (acquisition cut off, earlier run) |"));
    EXPECT_THAT(report, HasSubstr("| 3 | 1,1:A3 | 10 | lcms_short | "));
    EXPECT_EQ(report.find("skipped"), std::string::npos) << report;

    // Every sample has been through: only --restart runs the list again.
    CliResult done = Run(Args({}));
    EXPECT_EQ(done.exitCode, 2) << done.Both();
    EXPECT_THAT(done.err,
                HasSubstr("sample 1 acquired, sample 2 injected but its acquisition cut off, sample 3 "
                          "acquired; the last sample has been acquired: nothing is left to run (sample 2 "
                          "was not acquired and stays left out), or run the whole list again with "
                          "--restart"));
}

TEST_F(RunResumeTest, ASecondBatchOnALogOrReportThatARunningBatchHoldsIsRefused) {
    CliProcess first(kOstrelBin, Args({"--json"}), Options());
    ASSERT_TRUE(first.WaitForOutput(R"({"event":"sample_start")", std::chrono::seconds(60)))
        << first.Out() << first.Err();

    CliResult sameLog = Run(Args({}));
    EXPECT_EQ(sameLog.exitCode, 1) << sameLog.Both();
    EXPECT_THAT(sameLog.err, HasSubstr(Log().string() + ": in use by another batch"));
    CliResult sameReport = Run(Args({"--log", (Home() / "other.log.jsonl").string()}));
    EXPECT_EQ(sameReport.exitCode, 1) << sameReport.Both();
    EXPECT_THAT(sameReport.err, HasSubstr(Report().string() + ": in use by another batch"));

    first.Signal(SIGINT);
    CliResult r = first.Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    int starts = 0;
    for (const auto& e : JsonLines(ReadAll(Log()))) starts += e["event"] == "batch_start";
    EXPECT_EQ(starts, 1) << "the refused batches wrote nothing into the running one's log";
    EXPECT_TRUE(JsonLines(ReadAll(Home() / "other.log.jsonl")).empty());
}

}  // namespace
}  // namespace ostrel::test
