// The batch log and the event lines: one JSON object per line with the common fields first,
// appended and read back, a line torn by a crash left out without losing the next run's lines.
#include "run/batch_log.h"

#include <gtest/gtest.h>

#include "run/batch_report.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

BatchEvent Event(const char* name, int sample, nlohmann::json data = nlohmann::json::object()) {
    BatchEvent e;
    e.event = name;
    e.time = "2026-01-02T03:04:05";
    e.t = 12.3456;
    e.sample = sample;
    e.data = std::move(data);
    return e;
}

TEST(BatchEventTest, LinesStartWithTheCommonFieldsAndReadBack) {
    BatchEvent e =
        Event(batch_event::kInjected, 2, {{"reference", "1,1:A2"}, {"volume", 10}, {"sample", 99}});
    EXPECT_EQ(
        e.ToJson(),
        R"({"event":"injected","time":"2026-01-02T03:04:05","t":12.346,"sample":2,"reference":"1,1:A2","volume":10})");
    BatchEvent back = BatchEvent::FromJson(e.ToJson());
    EXPECT_EQ(back.event, "injected");
    EXPECT_EQ(back.sample, 2);
    EXPECT_EQ(back.data["reference"], "1,1:A2");
    EXPECT_EQ(back.ToJson(), e.ToJson());
}

TEST(BatchLogTest, AppendsEveryEventAndSurvivesATornLastLine) {
    TempHome home;
    const auto file = home.Path() / "logs" / "run.log.jsonl";
    {
        BatchLog log;
        ASSERT_TRUE(log.Open(file)) << log.Error();
        EXPECT_TRUE(log.Write(Event(batch_event::kBatchStart, 0)));
        EXPECT_TRUE(log.Write(Event(batch_event::kInjected, 1)));
    }
    // A crash in the middle of a line.
    WriteFileBytes(file, ReadFileBytes(file) + R"({"event":"sample_end","ti)");
    {
        BatchLog log;
        ASSERT_TRUE(log.Open(file)) << log.Error();
        EXPECT_TRUE(log.Write(Event(batch_event::kBatchStart, 0)));
    }
    std::vector<BatchEvent> events = ReadBatchLog(file);
    ASSERT_EQ(events.size(), 3u) << ReadFileBytes(file);
    EXPECT_EQ(events[0].event, batch_event::kBatchStart);
    EXPECT_EQ(events[1].event, batch_event::kInjected);
    EXPECT_EQ(events[2].event, batch_event::kBatchStart);
}

TEST(BatchLogTest, AFolderThatCannotBeMadeIsReported) {
    TempHome home;
    WriteFileBytes(home.Path() / "plain", "x");
    BatchLog log;
    EXPECT_FALSE(log.Open(home.Path() / "plain" / "run.log.jsonl"));
    EXPECT_NE(log.Error().find("plain"), std::string::npos) << log.Error();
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
    one.injectionT = 5;
    one.pressureSeen = true;
    one.pressureMin = 80.4;
    one.pressureMax = 161.6;
    one.outcome = sample_outcome::kDone;
    SampleRecord two = one;
    two.number = 2;
    two.reference = "1,1:A2";
    two.outcome = sample_outcome::kFailed;
    two.error = "System Over Pressure.";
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
    ASSERT_TRUE(report.Write(home.Path() / "r" / "report.md", why)) << why;
    EXPECT_EQ(ReadFileBytes(home.Path() / "r" / "report.md"), md);
}

}  // namespace
}  // namespace ostrel::test
