// The batch over the real pump and UV controllers on the simulator, with a scripted autosampler:
// samples in order, the gradient started only by each injection, the event stream, log and report,
// failure at a sample, a stop request and a resumed batch, each followed by the shut-down in order.
#include <gtest/gtest.h>

#include <algorithm>

#include "run/batch_fixture.h"
#include "run/batch_log.h"

namespace ostrel::test {
namespace {

// Index of the first line at or after `from` that equals text, or npos.
size_t Find(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == text) return i;
    // npos is larger than any index, so a missing line also fails a check that the result lies
    // below some end.
    return std::string::npos;
}

TEST_F(BatchTest, ThreeSamplesRunInOrderEachGradientStartedByItsInjection) {
    auto list = WriteList(3);
    std::vector<size_t> atStart, atInjection;
    // Both callbacks note how many lines pump A has received so far. The counts serve below as
    // indexes that cut its transcript at each start and each injection; the fake calls m_onInject
    // just before it announces the injection, so the gradient cannot already be in the count.
    m_autosampler.m_onStart = [&](const FakeAutoSampler::Start&) { atStart.push_back(Buffered(1).size()); };
    m_autosampler.m_onInject = [&](int) { atInjection.push_back(Buffered(1).size()); };

    BatchResult result = RunBatch(list);

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    ASSERT_EQ(m_autosampler.m_starts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& start = m_autosampler.m_starts[static_cast<size_t>(i)];
        EXPECT_EQ(start.method, (m_home.Path() / "lcms.json").string());
        EXPECT_EQ(start.reference, "1,1:A" + std::to_string(i + 1));
        // WriteList gives sample n a volume of 5 times n, so 5, 10 and 15.
        EXPECT_FLOAT_EQ(start.volume, 5.0f * static_cast<float>(i + 1));
        EXPECT_EQ(start.sample, i + 1);  // the acquisition state stood at the sample
    }

    // Pump A: between a sample's start and its injection only the initial conditions (0.5 ml/min);
    // the gradient's first step (1.0 ml/min) only after the injection, once per sample.
    const std::vector<std::string> pumpA = Buffered(1);
    // The loop below indexes this vector, so a missing injection has to end the test here.
    ASSERT_EQ(atInjection.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::vector<std::string> before(pumpA.begin() + static_cast<long>(atStart[i]),
                                        pumpA.begin() + static_cast<long>(atInjection[i]));
        EXPECT_EQ(Find(before, "s1000"), std::string::npos) << "sample " << i + 1;
        // A sample's stretch ends where the next one starts; the last one runs to the end of the
        // transcript.
        size_t end = i + 1 < 3 ? atStart[i + 1] : pumpA.size();
        size_t gradient = Find(pumpA, "s1000", atInjection[i]);
        EXPECT_LT(gradient, end) << "sample " << i + 1 << ": no gradient after its injection";
        EXPECT_NE(Find(pumpA, "s2000", atInjection[i]), std::string::npos);
    }
    // The UV page went to the detector for every sample.
    std::vector<std::string> uv;
    // The method's wavelength of 254 reaches the detector as P0=254, once for each sample.
    for (const std::string& entry : m_sim->Transcript(kBatchUVId))
        if (entry == "buffered P0=254") uv.push_back(entry);
    EXPECT_EQ(uv.size(), 3u);

    // One injection per sample, and the events in their order.
    EXPECT_EQ(Sequence(),
              (std::vector<std::string>{
                  "batch_start 0", "sample_start 1", "injected 1", "acquisition_start 1", "acquisition_end 1",
                  "sample_end 1", "sample_start 2", "injected 2", "acquisition_start 2", "acquisition_end 2",
                  "sample_end 2", "sample_start 3", "injected 3", "acquisition_start 3", "acquisition_end 3",
                  "sample_end 3", "batch_end 0"}));
    // Sequence leaves the status events out, so their presence is checked apart from the order.
    EXPECT_FALSE(Events(batch_event::kStatus).empty());
    // 19 characters is the length of a time such as 2026-01-02T03:04:05.
    for (const BatchEvent& e : m_events) EXPECT_EQ(e.time.size(), 19u) << e.ToJson();

    // The log holds the same events; the report names every sample.
    std::vector<BatchEvent> logged = ReadBatchLog(m_home.Path() / "batch.log.jsonl");
    // m_events was filled by the listener that RunBatch adds and includes the status events, so
    // the log has to hold those too.
    ASSERT_EQ(logged.size(), m_events.size());
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i].ToJson(), m_events[i].ToJson());
    ASSERT_EQ(result.report.samples.size(), 3u);
    for (const SampleRecord& s : result.report.samples) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.injected);
        EXPECT_EQ(s.injectionTime.size(), 19u);
    }
    EXPECT_EQ(result.lastInjected, 3);
    std::string report = ReadFileBytes(m_home.Path() / "batch-report.md");
    EXPECT_EQ(report, result.report.ToMarkdown());
    EXPECT_NE(report.find("| 2 | 1,1:A2 | 10 | lcms | "), std::string::npos) << report;
    EXPECT_NE(report.find("3 of 3 samples injected"), std::string::npos) << report;
}

TEST_F(BatchTest, ShutDownStopsTheAutosamplerThenThePumpsAndClosesThePort) {
    auto list = WriteList(1);
    size_t atStop = 0;
    // Marks where pump A's transcript stood when the autosampler was told to stop.
    m_autosampler.m_onStop = [&] { atStop = Buffered(1).size(); };

    BatchResult result = RunBatch(list);

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    // The whole call list is compared, so a repeated or extra call fails as well. StopMethod is
    // expected even though the batch finished normally.
    EXPECT_EQ(m_autosampler.m_calls,
              (std::vector<std::string>{"InitialiseComms", "StartMethod", "StopMethod", "CloseDownComms"}));
    std::vector<std::string> pumpA = Buffered(1);
    // Only lines sent after the autosampler's stop count; an "s0" from before it would not prove
    // the order.
    std::vector<std::string> after(pumpA.begin() + static_cast<long>(atStop), pumpA.end());
    size_t stop = Find(after, "s0");
    ASSERT_NE(stop, std::string::npos);
    // The search begins at the "s0", so a "U" sent ahead of it does not satisfy the check.
    EXPECT_NE(Find(after, "U", stop), std::string::npos);
    EXPECT_EQ(Controller().Machine()->OpenedBy(), 0u);
    EXPECT_FALSE(Controller().Machine()->IsPortOpen());
}

TEST_F(BatchTest, FailureAtSampleTwoStopsTheBatchWithTheErrorTextAndKeepsSampleOneDone) {
    auto list = WriteList(3);
    // The fake raises its error on the third status read after the start, one read before it would
    // inject. Sample 2 is therefore started but not injected, and the last injected stays at 1.
    m_autosampler.m_failAtStart = 2;

    BatchResult result = RunBatch(list);

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.error, "Error Occurred Aspirating Volume");
    EXPECT_EQ(result.errorSource, "autosampler");
    EXPECT_EQ(result.errorSample, 2);
    EXPECT_EQ(result.lastInjected, 1);
    // Sample 3 must not be started once sample 2 has failed.
    EXPECT_EQ(m_autosampler.m_starts.size(), 2u);
    ASSERT_EQ(result.report.samples.size(), 3u);
    EXPECT_EQ(result.report.samples[0].outcome, sample_outcome::kDone);
    EXPECT_EQ(result.report.samples[1].outcome, sample_outcome::kFailed);
    EXPECT_EQ(result.report.samples[1].error, "Error Occurred Aspirating Volume");
    EXPECT_FALSE(result.report.samples[1].injected);
    EXPECT_EQ(result.report.samples[2].outcome, sample_outcome::kNotRun);

    std::vector<BatchEvent> logged = ReadBatchLog(m_home.Path() / "batch.log.jsonl");
    auto error = std::find_if(logged.begin(), logged.end(),
                              [](const BatchEvent& e) { return e.event == batch_event::kError; });
    // Guards the dereferences below against a log without an error event.
    ASSERT_NE(error, logged.end());
    EXPECT_EQ(error->sample, 2);
    EXPECT_EQ(error->data["source"], "autosampler");
    EXPECT_EQ(error->data["text"], "Error Occurred Aspirating Volume");
    int injected1 = 0;
    // The comparison adds 1 for a match and 0 otherwise, so this counts the injections logged for
    // sample 1.
    for (const BatchEvent& e : logged) injected1 += e.event == batch_event::kInjected && e.sample == 1;
    EXPECT_EQ(injected1, 1);
    // A failed batch still closes its log with batch_end, which carries the outcome and the last
    // injected sample.
    EXPECT_EQ(logged.back().event, batch_event::kBatchEnd);
    EXPECT_EQ(logged.back().data["outcome"], "failed");
    EXPECT_EQ(logged.back().data["last_injected"], 1);
    EXPECT_EQ(m_autosampler.m_calls.back(), "CloseDownComms");
    EXPECT_FALSE(Controller().Machine()->IsPortOpen());
    EXPECT_NE(result.report.ToMarkdown().find("Error at sample 2: Error Occurred Aspirating Volume"),
              std::string::npos);
}

TEST_F(BatchTest, AnAutosamplerRunWithoutInjectionFailsTheSample) {
    auto list = WriteList(2);
    // The fake skips the injection on its fourth read and ends its run on the eighth without
    // raising an error. The batch has to notice the missing injection by itself.
    m_autosampler.m_noInjectionAtStart = 1;

    BatchResult result = RunBatch(list);

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSample, 1);
    EXPECT_EQ(result.error, "the autosampler's run ended without an injection");
    EXPECT_EQ(result.lastInjected, 0);
}

TEST_F(BatchTest, PressureLimitDuringTheGradientFailsTheBatch) {
    // 20 bar per ml/min on pump A: 10 bar at the idle flow, 40 bar once the gradient reaches 2 ml/min.
    // Held at 2 ml/min for most of a 0.5-minute run, so that status reads meet it on a loaded machine too.
    WriteMethod("lcms", Method(R"({"lowerLimit": 0, "upperLimit": 25, "monitoring": true})", 0.5));
    // The list is written by hand because WriteList would overwrite "lcms" with the default
    // method, which has monitoring off.
    std::filesystem::path list = m_home.Path() / "batch.csv";
    std::ofstream(list) << SampleList::kHeader << "\n1,,lcms,\"1,1:A1\",5\n2,,lcms,\"1,1:A2\",5\n";

    BatchResult result = RunBatch(list);

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSample, 1);
    // The limit of 25 bar lies above the 10 bar at idle and the 20 bar at the gradient's first 1.0
    // ml/min. At 20 bar per ml/min it is passed at 1.25 ml/min, on the way to 2.0.
    EXPECT_EQ(result.error, kOverPressureText);
    EXPECT_EQ(result.errorSource, "pumps");
    EXPECT_EQ(m_autosampler.m_starts.size(), 1u);
    // The limit is met only after the injection, so the sample counts as injected although it
    // failed.
    EXPECT_TRUE(result.report.samples[0].injected);
}

TEST_F(BatchTest, StopRequestMidBatchStopsInOrderAndNamesTheLastInjected) {
    auto list = WriteList(3);
    BatchResult result = RunBatch(list, 0, [](BatchRunner& runner) {
        runner.AddListener([&runner](const BatchEvent& e) {
            // The stop is requested from inside a listener, while the runner is still delivering
            // the event. Sample 2 has been injected by then, so it is the last injected one.
            if (e.event == batch_event::kAcquisitionStart && e.sample == 2) runner.RequestStop();
        });
    });

    EXPECT_EQ(result.outcome, batch_outcome::kStopped);
    EXPECT_EQ(result.lastInjected, 2);
    // A stopped batch also names the sample it was interrupted at, although nothing failed.
    EXPECT_EQ(result.errorSample, 2);
    EXPECT_EQ(result.report.samples[1].outcome, sample_outcome::kStopped);
    EXPECT_EQ(result.report.samples[2].outcome, sample_outcome::kNotRun);
    EXPECT_EQ(m_autosampler.m_starts.size(), 2u);
    auto sequence = Sequence();
    // The sizes are unsigned, so the subtractions below would wrap around on a shorter sequence.
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(sequence[sequence.size() - 3], "acquisition_end 2");
    EXPECT_EQ(sequence[sequence.size() - 2], "sample_end 2");
    EXPECT_EQ(sequence.back(), "batch_end 0");
    // The stop cuts the acquisition short; its end is still announced, but marked as not complete.
    EXPECT_EQ(Events(batch_event::kAcquisitionEnd).back().data["complete"], false);
    EXPECT_EQ(m_autosampler.m_calls.back(), "CloseDownComms");
    EXPECT_FALSE(Controller().Machine()->IsPortOpen());
}

TEST_F(BatchTest, FromResumesAtTheGivenSampleAndReportsTheOthersSkipped) {
    auto list = WriteList(3);

    BatchResult result = RunBatch(list, 2);

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    ASSERT_EQ(m_autosampler.m_starts.size(), 2u);
    // The fake lists only what was started, so its first entry is sample 2, while the report keeps
    // a record for each sample of the list and has sample 1 at index 0.
    EXPECT_EQ(m_autosampler.m_starts[0].reference, "1,1:A2");
    EXPECT_EQ(m_autosampler.m_starts[1].reference, "1,1:A3");
    EXPECT_EQ(result.report.samples[0].outcome, sample_outcome::kSkipped);
    EXPECT_EQ(result.report.samples[1].outcome, sample_outcome::kDone);
    EXPECT_EQ(Events(batch_event::kBatchStart).front().data["from"], 2);
    EXPECT_EQ(Events(batch_event::kSampleStart).front().sample, 2);
}

TEST_F(BatchTest, AResumedBatchAppendsToTheSameLog) {
    auto list = WriteList(2);
    m_autosampler.m_failAtStart = 2;
    RunBatch(list);
    // Starts are counted from 1, so 0 matches none. The fake keeps its earlier starts, which makes
    // the resumed sample its third start.
    m_autosampler.m_failAtStart = 0;
    m_events.clear();
    // Dropping both controllers makes the second run begin with new ones, as a new process would;
    // UV() builds its detector again on the next use.
    m_controller.reset();
    m_uv.reset();

    BatchResult result = RunBatch(list, 2);

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    std::vector<BatchEvent> logged = ReadBatchLog(m_home.Path() / "batch.log.jsonl");
    int starts = 0, ends = 0;
    for (const BatchEvent& e : logged) {
        starts += e.event == batch_event::kBatchStart;
        ends += e.event == batch_event::kBatchEnd;
    }
    // Each run writes its own pair, the failed one included. A log that was overwritten instead of
    // extended would show only one.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
}

TEST_F(BatchTest, ThePortVanishingMidBatchFailsItAsABusFault) {
    auto list = WriteList(3);
    BatchResult result = RunBatch(list, 0, [this](BatchRunner& runner) {
        runner.AddListener([this](const BatchEvent& e) {
            // The port goes away as sample 2 starts, before its injection, so sample 1 remains the
            // last injected.
            if (e.event == batch_event::kSampleStart && e.sample == 2) m_sim->ClosePort();
        });
    });

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSample, 2);
    EXPECT_EQ(result.lastInjected, 1);
    EXPECT_FALSE(result.error.empty());
    auto errors = Events(batch_event::kError);
    // A lost port can make many reads fail, but the batch must report it once.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].data["source"], "bus") << errors[0].ToJson();
    EXPECT_EQ(result.errorSource, "bus");
    EXPECT_EQ(Events(batch_event::kBatchEnd).size(), 1u);
    // The autosampler is still closed down although the bus is gone.
    EXPECT_EQ(m_autosampler.m_calls.back(), "CloseDownComms");
}

TEST_F(BatchTest, ABatchWithoutAPumpOrAutosamplerControllerIsRefused) {
    BatchPlan plan = LoadBatchPlan(WriteList(1));
    // The runner is used directly because RunBatch always passes all three devices.
    BatchRunner noPump({nullptr, &m_autosampler, nullptr}, plan);
    BatchResult result = noPump.Run();
    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.error, "a batch needs a pump and an autosampler controller");
    BatchRunner noAutosampler({&Controller(), nullptr, nullptr}, plan);
    EXPECT_EQ(noAutosampler.Run().outcome, batch_outcome::kFailed);
    // The first runner did have the autosampler, so an empty call list shows that the refusal
    // comes before InitialiseComms.
    EXPECT_TRUE(m_autosampler.m_calls.empty());
}

TEST_F(BatchTest, ALogThatCannotBeWrittenIsAWarningAndTheBatchGoesOn) {
    // The device does not exist on every platform, and without it the failing writes cannot be
    // provoked.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    BatchOptions options;
    options.logFile = "/dev/full";  // every write fails: no space left
    options.statusIntervalMs = 50;
    // Built here rather than through RunBatch, which sets its own log file.
    BatchRunner runner({&Controller(), &m_autosampler, &UV()}, LoadBatchPlan(WriteList(2)), options);

    BatchResult result = runner.Run();

    EXPECT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    // Every event fails to be written, yet the warning is given only once.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("the batch log could not be written: /dev/full"), std::string::npos)
        << result.warnings[0];
    EXPECT_NE(result.report.ToMarkdown().find("- Warning: the batch log could not be written"),
              std::string::npos);
}

TEST_F(BatchTest, ALogThatCannotBeOpenedStopsTheBatchBeforeAnythingMoves) {
    WriteFileBytes(m_home.Path() / "plain", "x");
    BatchOptions options;
    // "plain" is a file, so no folder can be made there and opening the log fails. Unlike a failed
    // write, this ends the batch.
    options.logFile = m_home.Path() / "plain" / "batch.log.jsonl";
    BatchRunner runner({&Controller(), &m_autosampler, &UV()}, LoadBatchPlan(WriteList(1)), options);

    BatchResult result = runner.Run();

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_NE(result.error.find("cannot open the batch log"), std::string::npos) << result.error;
    // No calls at all means that not even the autosampler's communication was started.
    EXPECT_TRUE(m_autosampler.m_calls.empty());
    EXPECT_TRUE(Buffered(1).empty());
}

TEST_F(BatchTest, AMethodThePumpsCannotRunStopsTheBatchBeforeAnythingMoves) {
    const std::filesystem::path list = WriteList(2);
    // The plan is loaded while the method is still valid, so only a check made by Run can find the
    // later change.
    BatchPlan plan = LoadBatchPlan(list);
    // Changed after the plan was made: half of it solvent C, and there is no pump at C.
    std::string onC = Method();
    const std::string point = R"({"time": 0.05, "flow": 2.0, "percentA": 100})";
    // Fails the test if Method() no longer contains this point; replace would otherwise throw on
    // npos.
    ASSERT_NE(onC.find(point), std::string::npos);
    onC.replace(onC.find(point), point.size(),
                R"({"time": 0.05, "flow": 2.0, "percentA": 50, "percentC": 50})");
    WriteMethod("lcms", onC);
    BatchOptions options;
    options.logFile = m_home.Path() / "batch.log.jsonl";
    BatchRunner runner({&Controller(), &m_autosampler, &UV()}, plan, options);

    BatchResult result = runner.Run();

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_NE(result.error.find(": sample 1: method \"lcms\": "), std::string::npos) << result.error;
    // Gradient points are counted from 0, so gradient[1] is the changed second point.
    EXPECT_NE(result.error.find("lcms.json: gradient[1].percentC: 50 % C needs a pump at position C"),
              std::string::npos)
        << result.error;
    EXPECT_TRUE(m_autosampler.m_calls.empty());
    EXPECT_TRUE(Buffered(1).empty());
    // The methods have to be checked before the log is opened, so a refused batch leaves no log
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(options.logFile));
}

}  // namespace
}  // namespace ostrel::test
