// How a batch ends when it does not end as planned: any exception on its path, of any type, takes
// the same safe end as a stop request (pumps to flow 0 and unlocked, the autosampler stopped, the
// log and report written, batch_end last), and a failure or a stop gives the pumps flow 0 before
// anything else (no further gradient step, no restore of the initial flows).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "batch_fixture.h"
#include "run/batch_log.h"

namespace ostrel::test {
namespace {

// The real pump controller, whose status read fails with a standard exception once the gradient
// runs (as a JSON library's type error would).
class ThrowingPump : public COstrelControlPump {
  public:
    int ReadStatus(CInletSystemStatus& status) override {
        if (MethodRunning()) throw std::runtime_error("invalid UTF-8 byte at index 5: 0xFF");
        return COstrelControlPump::ReadStatus(status);
    }
};

class BatchSafeEndTest : public BatchTest {
  protected:
    std::vector<std::string> FromUnlock(int id) const {
        const std::vector<std::string> lines = Buffered(id);
        return {std::find(lines.begin(), lines.end(), "U"), lines.end()};
    }

    // Both pumps stopped and unlocked last, the autosampler stopped and closed down, the port
    // closed, the log ending with batch_end after the sample's end, the report written.
    void ExpectSafeEnd() {
        for (int id : {1, 2}) {
            const std::vector<std::string> lines = Buffered(id);
            ASSERT_GE(lines.size(), 2u) << id;
            EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                      (std::vector<std::string>{"s0", "U"}))
                << id;
        }
        EXPECT_EQ(m_pumpA->FlowValue(), 0);
        EXPECT_FALSE(m_pumpA->Locked());
        ASSERT_GE(m_autosampler.m_calls.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(m_autosampler.m_calls.end() - 2, m_autosampler.m_calls.end()),
                  (std::vector<std::string>{"StopMethod", "CloseDownComms"}));
        EXPECT_FALSE(Controller().Machine()->IsPortOpen());
        const std::vector<BatchEvent> logged = ReadBatchLog(m_home.Path() / "batch.log.jsonl");
        ASSERT_GE(logged.size(), 2u);
        EXPECT_EQ(logged.back().event, batch_event::kBatchEnd);
        EXPECT_EQ(logged.back().data["outcome"], "failed");
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const BatchEvent& e) {
            return e.event == batch_event::kSampleEnd && e.sample == 1;
        }));
        EXPECT_TRUE(std::filesystem::exists(m_home.Path() / "batch-report.md"));
    }
};

// Where the exception comes from.
enum class Thrower { PumpStatusRead, Autosampler, Listener };

struct ThrowCase {
    Thrower thrower;
    const char* text;  // in the batch's error
};

class BatchExceptionTest : public BatchSafeEndTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(BatchExceptionTest, AnyExceptionOnTheBatchsPathTakesTheSafeEnd) {
    const ThrowCase& c = GetParam();
    auto list = WriteList(2);
    // A standard exception from the pumps' status read once the gradient runs; one of no known
    // type from the autosampler as it injects; a listener failing once the acquisition runs.
    if (c.thrower == Thrower::PumpStatusRead) m_controller = std::make_unique<ThrowingPump>();
    if (c.thrower == Thrower::Autosampler) m_autosampler.m_onInject = [](int) { throw 42; };

    BatchResult result = RunBatch(list, 0, [&](BatchRunner& runner) {
        if (c.thrower == Thrower::Listener)
            runner.AddListener([](const BatchEvent& e) {
                if (e.event == batch_event::kAcquisitionStart)
                    throw std::runtime_error("the display went away");
            });
    });

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSource, "batch");
    EXPECT_EQ(result.errorSample, 1);
    EXPECT_NE(result.error.find(c.text), std::string::npos) << result.error;
    EXPECT_EQ(m_autosampler.m_starts.size(), 1u);  // the next sample never starts
    ExpectSafeEnd();
}

INSTANTIATE_TEST_SUITE_P(Throwers, BatchExceptionTest,
                         ::testing::Values(ThrowCase{Thrower::PumpStatusRead,
                                                     "invalid UTF-8 byte at index 5: 0xFF"},
                                           ThrowCase{Thrower::Autosampler, "an unexpected error"},
                                           ThrowCase{Thrower::Listener, "the display went away"}),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) {
                             switch (info.param.thrower) {
                                 case Thrower::PumpStatusRead:
                                     return std::string("PumpStatusRead");
                                 case Thrower::Autosampler:
                                     return std::string("Autosampler");
                                 case Thrower::Listener:
                                     break;
                             }
                             return std::string("Listener");
                         });

TEST_F(BatchSafeEndTest, OverPressureGivesThePumpsFlowZeroRightAfterTheRelock) {
    // 20 bar per ml/min on pump A: over 25 bar once the gradient passes 1.25 ml/min.
    WriteMethod("lcms", Method(R"({"lowerLimit": 0, "upperLimit": 25, "monitoring": true})", 0.5));
    std::filesystem::path list = m_home.Path() / "batch.csv";
    std::ofstream(list) << SampleList::kHeader << "\n1,,lcms,\"1,1:A1\",5\n2,,lcms,\"1,1:A2\",5\n";

    BatchResult result = RunBatch(list);

    ASSERT_EQ(result.error, kOverPressureText);
    // The reaction (unlock, relock), then the stop: no further step, no restore of the initial
    // flows, and not only after the autosampler has been stopped.
    const std::vector<std::string> expected{"U", "L", "s0", "U"};
    EXPECT_EQ(FromUnlock(1), expected);
    EXPECT_EQ(FromUnlock(2), expected);
}

TEST_F(BatchSafeEndTest, AStopDuringTheGradientStopsThePumpsWithoutRestoringTheInitialFlows) {
    auto list = WriteList(2);
    size_t atStop = 0;
    std::vector<std::string> atAutosamplerStop;
    m_autosampler.m_onStop = [&] { atAutosamplerStop = Buffered(1); };
    BatchResult result = RunBatch(list, 0, [&](BatchRunner& runner) {
        runner.AddListener([&](const BatchEvent& e) {
            if (e.event == batch_event::kStatus && e.data["pump"]["running"] == true &&
                !runner.StopRequested()) {
                atStop = Buffered(1).size();
                runner.RequestStop();
            }
        });
    });

    ASSERT_EQ(result.outcome, batch_outcome::kStopped);
    const std::vector<std::string> a = Buffered(1);
    const std::vector<std::string> after(a.begin() + static_cast<long>(atStop), a.end());
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()), (std::vector<std::string>{"s0", "U"}));
    // A restore of the initial flows would start with P71's lock.
    EXPECT_EQ(std::count(after.begin(), after.end(), "L"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), "s500"), 0);
    // ...and before the autosampler is told to stop, which may take a while to end its run.
    ASSERT_GE(atAutosamplerStop.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(atAutosamplerStop.end() - 2, atAutosamplerStop.end()),
              (std::vector<std::string>{"s0", "U"}));
}

}  // namespace
}  // namespace ostrel::test
