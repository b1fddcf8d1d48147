// A batch over its log: a bus fault after a sample's acquisition advises the next sample and the
// log says the sample was acquired, so that a rerun over the log neither starts at that sample
// nor moves anything until told where to go on; a log that another batch holds is refused before
// anything moves; each sample's autosampler start comes after its events are in the log.
#include <gtest/gtest.h>

#include "run/batch_fixture.h"
#include "run/batch_log.h"

namespace ostrel::test {
namespace {

TEST_F(BatchTest, ABusFaultAfterAnAcquisitionAdvisesTheNextSampleAndARerunDoesNotInjectItAgain) {
    auto list = WriteList(3);
    // Status read every round: the first read after the port went, in the round that saw the
    // acquisition end, finds the fault while sample 1 still runs, however late the rounds come.
    m_statusIntervalMs = 1;
    BatchResult result = RunBatch(list, 0, [this](BatchRunner& runner) {
        runner.AddListener([this](const BatchEvent& e) {
            // The acquisition over in a blink while the autosampler still finishes its run; then
            // the port goes.
            if (e.event == batch_event::kAcquisitionStart && e.sample == 1) Clock::SetTimeScale(6000);
            if (e.event == batch_event::kAcquisitionEnd && e.sample == 1) m_sim->ClosePort();
        });
    });
    Clock::SetTimeScale(30);

    ASSERT_EQ(result.outcome, batch_outcome::kFailed) << result.error;
    EXPECT_EQ(result.errorSource, "bus");
    ASSERT_EQ(result.errorSample, 1);
    EXPECT_TRUE(result.report.samples[0].acquired);
    const ResumePoint resume = FindResumePoint(result.report.samples);
    EXPECT_EQ(resume.from, 2);
    EXPECT_EQ(resume.Advice(), "resume with --from 2");
    EXPECT_EQ(resume.Detail(), "");
    EXPECT_NE(result.report.ToMarkdown().find("(acquisition complete)"), std::string::npos);

    // The same list again over the log: refused before anything moves.
    m_statusIntervalMs = 50;
    m_autosampler.m_calls.clear();
    m_controller.reset();
    m_uv.reset();
    const size_t sent = Buffered(1).size();
    BatchResult again = RunBatch(list);
    EXPECT_EQ(again.outcome, batch_outcome::kFailed);
    EXPECT_EQ(again.errorSource, "resume");
    EXPECT_NE(again.error.find("holds injections of this list: sample 1 acquired; resume with --from 2"),
              std::string::npos)
        << again.error;
    EXPECT_TRUE(m_autosampler.m_calls.empty());
    EXPECT_EQ(Buffered(1).size(), sent);
    // The report still says what sample 1 went through.
    EXPECT_TRUE(again.report.samples[0].earlier);
    EXPECT_TRUE(again.report.samples[0].acquired);
}

TEST_F(BatchTest, ALogAnotherBatchHoldsIsRefusedBeforeAnythingMoves) {
    BatchLog other;
    ASSERT_TRUE(other.Open(m_home.Path() / "batch.log.jsonl")) << other.Error();
    BatchResult result = RunBatch(WriteList(1));
    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSource, "log");
    EXPECT_NE(result.error.find("in use by another batch"), std::string::npos) << result.error;
    EXPECT_TRUE(m_autosampler.m_calls.empty());
    EXPECT_TRUE(Buffered(1).empty());
}

TEST_F(BatchTest, EachSampleIsStartedOnlyAfterItsEventsAreInTheLog) {
    auto list = WriteList(2);
    std::vector<int> loggedAtStart;
    m_autosampler.m_onStart = [&](const FakeAutoSampler::Start& start) {
        int found = 0;
        for (const BatchEvent& e : ReadBatchLog(m_home.Path() / "batch.log.jsonl"))
            found += e.event == batch_event::kSampleStart && e.sample == start.sample;
        loggedAtStart.push_back(found);
    };
    BatchResult result = RunBatch(list);
    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(loggedAtStart, (std::vector<int>{1, 1}));
    EXPECT_TRUE(result.warnings.empty());
}

}  // namespace
}  // namespace ostrel::test
