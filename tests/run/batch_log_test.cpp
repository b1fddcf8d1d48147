// The batch log and the event lines: one JSON object per line with the common fields first,
// appended and read back, a line torn by a crash left out without losing the next run's lines.
#include "run/batch_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "run/batch_report.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// The time and the seconds are fixed, so the tests can compare whole lines as text. Events that
// belong to the batch and not to a sample pass 0 as the sample.
BatchEvent Event(const char* name, int sample, nlohmann::json data = nlohmann::json::object()) {
    BatchEvent e;
    e.event = name;
    e.time = "2026-01-02T03:04:05";
    // Four decimals make the rounding visible: the log line carries 12.346, and the report further
    // down shows +12.3 s.
    e.t = 12.3456;
    e.sample = sample;
    e.data = std::move(data);
    return e;
}

TEST(BatchEventTest, LinesStartWithTheCommonFieldsAndReadBack) {
    // The data holds a "sample" of its own that clashes with the common field. The expected line
    // keeps 2 from the event and drops the 99, so no key appears twice.
    BatchEvent e =
        Event(batch_event::kInjected, 2, {{"reference", "1,1:A2"}, {"volume", 10}, {"sample", 99}});
    EXPECT_EQ(
        e.ToJson(),
        R"({"event":"injected","time":"2026-01-02T03:04:05","t":12.346,"sample":2,"reference":"1,1:A2","volume":10})");
    // The time read back is already rounded to 12.346, so writing the event again gives the same
    // text.
    BatchEvent back = BatchEvent::FromJson(e.ToJson());
    EXPECT_EQ(back.event, "injected");
    EXPECT_EQ(back.sample, 2);
    EXPECT_EQ(back.data["reference"], "1,1:A2");
    EXPECT_EQ(back.ToJson(), e.ToJson());
}

TEST(BatchLogTest, AppendsEveryEventAndSurvivesATornLastLine) {
    TempHome home;
    // The test doesn't make the "logs" folder itself; opening the log has to cope with that.
    const auto file = home.Path() / "logs" / "run.log.jsonl";
    {
        // The block ends the log's life before the file is rewritten below; a log still holding
        // the file would refuse the next Open.
        BatchLog log;
        ASSERT_TRUE(log.Open(file)) << log.Error();
        EXPECT_TRUE(log.Write(Event(batch_event::kBatchStart, 0)));
        EXPECT_TRUE(log.Write(Event(batch_event::kInjected, 1)));
    }
    // A crash in the middle of a line.
    WriteFileBytes(file, ReadFileBytes(file) + R"({"event":"sample_end","ti)");
    {
        // The file now ends in half an object without a line end. The new event must start on a
        // line of its own, or it would be glued to the torn text and lost with it.
        BatchLog log;
        ASSERT_TRUE(log.Open(file)) << log.Error();
        EXPECT_TRUE(log.Write(Event(batch_event::kBatchStart, 0)));
    }
    std::vector<BatchEvent> events = ReadBatchLog(file);
    // Two events from the first log and one from the second; the torn sample_end is left out
    // without ending the reading.
    ASSERT_EQ(events.size(), 3u) << ReadFileBytes(file);
    EXPECT_EQ(events[0].event, batch_event::kBatchStart);
    EXPECT_EQ(events[1].event, batch_event::kInjected);
    EXPECT_EQ(events[2].event, batch_event::kBatchStart);
}

TEST(BatchLogTest, AFolderThatCannotBeMadeIsReported) {
    TempHome home;
    // An ordinary file stands where the log's folder would have to be, so the folder can't be
    // made.
    WriteFileBytes(home.Path() / "plain", "x");
    BatchLog log;
    EXPECT_FALSE(log.Open(home.Path() / "plain" / "run.log.jsonl"));
    EXPECT_NE(log.Error().find("plain"), std::string::npos) << log.Error();
    // Writing to a log that failed to open returns false, so a caller that goes on learns that
    // nothing was kept.
    EXPECT_FALSE(log.Write(Event(batch_event::kBatchStart, 0)));
}

TEST(BatchReportTest, MarkdownHasOneRowPerSampleWithItsFigures) {
    BatchReport report;
    report.listFile = "run.csv";
    report.started = "2026-01-02T03:04:05";
    report.ended = "2026-01-02T03:09:05";
    report.seconds = 300;
    report.outcome = batch_outcome::kFailed;
    report.error = "System Over Pressure.";
    report.errorSample = 2;
    report.lastInjected = 2;
    SampleRecord one;
    one.number = 1;
    one.reference = "1,1:A1";
    one.volume = 2.5;
    one.method = "lcms";
    one.injected = true;
    one.injectionTime = "2026-01-02T03:04:10";
    // Seconds from the start of the batch, shown after the clock time as (+5.0 s).
    one.injectionT = 5;
    one.pressureSeen = true;
    // The pressures are rounded to whole numbers in the row: 80.4 becomes 80 and 161.6 becomes
    // 162.
    one.pressureMin = 80.4;
    one.pressureMax = 161.6;
    one.outcome = sample_outcome::kDone;
    // The copy keeps the injection and the pressures but has no finished acquisition. Together
    // with the failed outcome this gives the "acquisition cut off" note in its row.
    SampleRecord two = one;
    two.number = 2;
    two.reference = "1,1:A2";
    two.outcome = sample_outcome::kFailed;
    two.error = "System Over Pressure.";
    // Only the request is filled in. The defaults have to read as a sample never reached: dashes
    // for injection and pressure, and "not run".
    SampleRecord three;
    three.number = 3;
    three.reference = "1,1:A3";
    three.volume = 10;
    three.method = "lcms";
    report.samples = {one, two, three};

    const std::string md = report.ToMarkdown();
    EXPECT_NE(md.find("- Outcome: **failed**, 2 of 3 samples injected, the last injected was sample 2\n"),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("- Error at sample 2: System Over Pressure.\n"), std::string::npos) << md;
    EXPECT_NE(md.find("| 1 | 1,1:A1 | 2.5 | lcms | 2026-01-02T03:04:10 (+5.0 s) | 80 to 162 | done |\n"),
              std::string::npos)
        << md;
    EXPECT_NE(
        md.find("| 2 | 1,1:A2 | 2.5 | lcms | 2026-01-02T03:04:10 (+5.0 s) | 80 to 162 | failed: System Over "
                "Pressure. (acquisition cut off) |\n"),
        std::string::npos)
        << md;
    EXPECT_NE(md.find("| 3 | 1,1:A3 | 10 | lcms | - | - | not run |\n"), std::string::npos) << md;

    TempHome home;
    std::string why;
    // The folder "r" is new here as well, and the file must hold the same bytes as ToMarkdown
    // returned.
    ASSERT_TRUE(report.Write(home.Path() / "r" / "report.md", why)) << why;
    EXPECT_EQ(ReadFileBytes(home.Path() / "r" / "report.md"), md);
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST(BatchLogTest, ASecondBatchOnTheSameLogOrReportIsRefusedWhileTheFirstHoldsIt) {
    TempHome home;
    const auto file = home.Path() / "run.log.jsonl";
    BatchLog first;
    ASSERT_TRUE(first.Open(file)) << first.Error();
    ASSERT_TRUE(first.Write(Event(batch_event::kBatchStart, 0)));
    BatchLog second;
    EXPECT_FALSE(second.Open(file));
    // InUse tells a log held by another batch from one that can't be opened for another reason.
    EXPECT_TRUE(second.InUse());
    EXPECT_NE(second.Error().find("in use by another batch"), std::string::npos) << second.Error();
    // Reading needs no hold on the log: the first batch still has it open here, and its one event
    // is found.
    EXPECT_EQ(ReadBatchLog(file).size(), 1u) << "the refused batch wrote nothing";
    first.Close();
    // The object that was refused can be used again as soon as the holder closes.
    EXPECT_TRUE(second.Open(file)) << second.Error();

    // The report has a lock of its own, following the same rule: one holder at a time, and free
    // again after Release.
    BatchReportLock report, other;
    std::string why;
    ASSERT_TRUE(report.Acquire(home.Path() / "run-report.md", why)) << why;
    EXPECT_FALSE(other.Acquire(home.Path() / "run-report.md", why));
    EXPECT_NE(why.find("run-report.md: in use by another batch"), std::string::npos) << why;
    report.Release();
    EXPECT_TRUE(other.Acquire(home.Path() / "run-report.md", why)) << why;
}

TEST(BatchLogTest, WrittenLinesAreInTheFileAtOnceAndOnDiskOnceWaitSyncedSaysSo) {
    TempHome home;
    const auto file = home.Path() / "run.log.jsonl";
    BatchLog log;
    ASSERT_TRUE(log.Open(file)) << log.Error();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(log.Write(Event(batch_event::kStatus, 1)));
    // In the file as soon as Write returns: a process killed now loses none of them.
    EXPECT_EQ(ReadBatchLog(file).size(), 200u);
    // Written counts the events, and that count is what WaitSynced takes: it waits until that many
    // have reached the disk.
    EXPECT_EQ(log.Written(), 200u);
    ASSERT_TRUE(log.WaitSynced(log.Written(), 10000)) << log.Error();
    // Only one sync is required for the 200 events, as a single sync can cover many lines.
    EXPECT_GE(log.Syncs(), 1u);
    EXPECT_FALSE(log.SyncFailed());
    log.Close();
    EXPECT_EQ(ReadBatchLog(file).size(), 200u);
}

// A log written event by event: "list" names the list file of a batch_start, "S n ref" a
// sample_start, "I n ref" its injection, "A n 1|0" its acquisition's end (complete or not),
// "E n outcome [acquired]" its end (injected and acquired, or neither), "B" a batch_end.
class HistoryTest : public ::testing::Test {
  protected:
    // Four samples at 1,1:A1 to 1,1:A4, the same references Log writes, so that log and plan
    // agree. The volume is left at its default, which the report shows as 0.
    void SetUp() override {
        m_plan.listFile = m_home.Path() / "run.csv";
        for (int n = 1; n <= 4; ++n) {
            BatchSample s;
            s.entry.number = n;
            s.entry.plateReference = "1,1:A" + std::to_string(n);
            s.entry.method = "lcms";
            m_plan.samples.push_back(s);
        }
    }

    // Each call opens the log, appends and closes it on return, so the file can be read straight
    // afterwards.
    void Log(const std::vector<std::string>& lines) {
        BatchLog log;
        ASSERT_TRUE(log.Open(LogFile())) << log.Error();
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string kind;
            // Stays 0 for "B", which has no number. For "list" it is the restart flag: "list 1
            // run.csv" logs a batch started with --restart.
            int n = 0;
            in >> kind >> n;
            std::string rest;
            // Takes the remainder with its spaces: "E 1 done acquired" leaves "done acquired",
            // from which the outcome is the part up to the first space. "E 1 stopped" has no space
            // left, so the whole remainder is the outcome and both flags are false.
            std::getline(in >> std::ws, rest);
            const std::string reference = "1,1:A" + std::to_string(n);
            // The list is logged by its BatchListKey, which ties the events after it to one list;
            // "other.csv" gives another key, and its injections don't count for run.csv.
            if (kind == "list")
                log.Write(Event(batch_event::kBatchStart, 0,
                                {{"list", "run.csv"},
                                 {"list_file", BatchListKey(m_home.Path() / rest)},
                                 {"restart", n == 1}}));
            else if (kind == "S")
                log.Write(Event(batch_event::kSampleStart, n, {{"reference", reference}}));
            else if (kind == "I")
                log.Write(Event(batch_event::kInjected, n, {{"reference", reference}}));
            else if (kind == "A")
                log.Write(Event(batch_event::kAcquisitionEnd, n, {{"complete", rest == "1"}}));
            else if (kind == "E")
                log.Write(Event(batch_event::kSampleEnd, n,
                                {{"reference", reference},
                                 {"outcome", rest.substr(0, rest.find(' '))},
                                 {"injected", rest.find(" acquired") != std::string::npos},
                                 {"acquired", rest.find(" acquired") != std::string::npos},
                                 {"error", ""}}));
            else if (kind == "B")
                log.Write(Event(batch_event::kBatchEnd, 0));
        }
    }
    std::filesystem::path LogFile() const { return m_home.Path() / "run.log.jsonl"; }

    TempHome m_home;
    BatchPlan m_plan;
};

TEST_F(HistoryTest, TheLogSaysWhatEachSampleWentThroughAndWhereToGoOn) {
    struct Case {
        const char* name;
        std::vector<std::string> log;
        int from;             // --from, 0 for none
        bool restart;         // --restart
        std::string refusal;  // a part of it; empty: the run may go ahead
        // 0 when nothing is left to run.
        int resumeAt;         // FindResumePoint's sample
    };
    // Sample 3 has neither an acquisition end nor a sample end, and there is no batch end: what a
    // killed process leaves behind.
    const std::vector<std::string> killedInThree = {"list 0 run.csv",    "S 1", "I 1", "A 1 1",
                                                    "E 1 done acquired", "S 2", "I 2", "A 2 1",
                                                    "E 2 done acquired", "S 3", "I 3"};
    // What decides is the finished acquisition, not the outcome: a sample that failed after "A 1
    // 1" is not run again, and the last case has no sample ends at all. A sample injected but cut
    // off may be injected again, but only when --from names it. --restart lifts the refusal
    // without changing the resume point.
    const Case cases[] = {
        {"killed during sample 3's acquisition", killedInThree, 0, false,
         "run.log.jsonl holds injections of this list: samples 1 and 2 acquired, sample 3 injected but its "
         "acquisition cut off; resume with --from 3 (sample 3 was injected but its acquisition was cut off: "
         "--from 3 injects it again, --from 4 leaves it out), or run the whole list again with --restart",
         3},
        {"--from the cut-off sample", killedInThree, 3, false, "", 3},
        {"--from an acquired sample", killedInThree, 2, false,
         "--from 2: " + (m_home.Path() / "run.log.jsonl").string() +
             " holds the acquisitions of sample 2, which this run would inject again; resume with --from 3",
         3},
        {"--restart", killedInThree, 0, true, "", 3},
        {"a bus fault after sample 1's acquisition",
         {"list 0 run.csv", "S 1", "I 1", "A 1 1", "E 1 failed acquired", "B"},
         0,
         false,
         "sample 1 acquired; resume with --from 2, or run",
         2},
        {"stopped before the injection", {"list 0 run.csv", "S 1", "E 1 stopped", "B"}, 0, false, "", 1},
        {"another list's runs",
         {"list 0 other.csv", "S 1", "I 1", "A 1 1", "E 1 done acquired", "B"},
         0,
         false,
         "",
         1},
        {"an earlier --restart hides what came before it",
         {"list 0 run.csv", "S 1", "I 1", "A 1 1", "E 1 done acquired", "B", "list 1 run.csv", "S 1", "B"},
         0,
         false,
         "",
         1},
        {"the whole list acquired",
         {"list 0 run.csv", "S 1", "I 1", "A 1 1", "S 2", "I 2", "A 2 1", "S 3", "I 3", "A 3 1", "S 4", "I 4",
          "A 4 1", "B"},
         0,
         false,
         "samples 1 to 4 acquired; the last sample has been acquired: nothing is left to run",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log appends, so lines of the case before would otherwise count as history in this
        // one.
        std::filesystem::remove(LogFile());
        Log(c.log);
        BatchPlan plan = m_plan;
        plan.fromSample = c.from;
        // The index counts from 0 and the sample from 1: --from 3 starts at index 2.
        plan.firstIndex = c.from ? static_cast<size_t>(c.from - 1) : 0;
        const SampleHistory history = ReadSampleHistory(LogFile(), plan);
        // One record per sample of the plan, whatever --from says and however few the log
        // mentions.
        ASSERT_EQ(history.samples.size(), 4u);
        const std::string refusal = ResumeRefusal(plan, history, c.restart, LogFile());
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        // Checked for refused and accepted runs alike, as it depends on the records alone: with
        // --from 2 it still answers 3.
        EXPECT_EQ(FindResumePoint(history.samples).from, c.resumeAt);
    }
}

TEST_F(HistoryTest, AnEarlierRunsSamplesStandInTheReportAsItLeftThem) {
    // Sample 2's acquisition ended incomplete and its end is missing, so it reads as interrupted,
    // injected but not acquired. Samples 3 and 4 have no lines and stay not run.
    Log({"list 0 run.csv", "S 1", "I 1", "A 1 1", "E 1 done acquired", "S 2", "I 2", "A 2 0"});
    SampleHistory history = ReadSampleHistory(LogFile(), m_plan);
    EXPECT_EQ(history.samples[0].outcome, sample_outcome::kDone);
    EXPECT_EQ(history.samples[1].outcome, sample_outcome::kInterrupted);
    EXPECT_TRUE(history.samples[1].injected);
    EXPECT_FALSE(history.samples[1].acquired);
    EXPECT_EQ(history.samples[2].outcome, sample_outcome::kNotRun);

    BatchReport report;
    // Nothing but the samples is set, so the "2 of 4 samples injected" below has to be counted
    // from their records.
    report.samples = history.samples;
    const std::string md = report.ToMarkdown();
    // The log lines carry no pressures, hence the dash; the time and +12.3 s come from the
    // injected event.
    EXPECT_NE(md.find("| 1 | 1,1:A1 | 0 | lcms | 2026-01-02T03:04:05 (+12.3 s) | - | done (earlier run) |"),
              std::string::npos)
        << md;
    EXPECT_NE(
        md.find("| interrupted: the batch ended without finishing it (acquisition cut off, earlier run) |"),
        std::string::npos)
        << md;
    EXPECT_NE(md.find("2 of 4 samples injected"), std::string::npos) << md;
}

}  // namespace
}  // namespace ostrel::test
