// The batch end to end over the real controllers on one simulated bus: two P71 pumps, an S48 with
// its L61 dilutor and V27 valve, a U46 and the contact unit. Each sample is injected (the valve to
// inject) before its gradient starts; an arm motor fault at sample 2 ends the batch with the
// controller's text; a stop request mid batch ends it in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "bus/comms_objects.h"
#include "host/host_status.h"
#include "host/sample_list.h"
#include "layouts/layout_defaults.h"
#include "platform/clock.h"
#include "platform/registry_keys.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_bus_fixture.h"
#include "run/batch_log.h"
#include "run/batch_runner.h"
#include "sim/dilutor_models.h"
#include "sim/pump_models.h"
#include "sim/sampler_models.h"
#include "sim/uv_model.h"
#include "sim/valve_models.h"
#include "uv/ostrel_control_uv_detector.h"

namespace ostrel::test {
namespace {

// Runs whole batches through BatchRunner with the real controllers talking to simulated units, and
// judges them by the events sent to listeners, the returned result and report, and the commands
// the units received. SetUp() writes the settings, models, method and sample list; Runner() then
// builds the controllers and loads the plan, so changes to those files must come before it. Run()
// returns when the batch is over. Listeners note how long a unit's transcript is at an event, and
// the tests later cut the transcript at those lengths to see what came before and after.
constexpr int kUV = 10;

// Idle at 0.5 ml/min (s500 on pump A), the gradient from 1.0 ml/min (s1000) to 2.0 ml/min, all A.
constexpr const char* kMethod = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 0.5, "stopTime": 0.3, "percentA": 100},
  "gradient": [{"time": 0, "flow": 1.0, "percentA": 100}, {"time": 0.2, "flow": 2.0, "percentA": 100}],
  "uv": {"wavelength": 254, "p1": 0.5, "p3": 2.0},
  "sampler": {"syringeSize1": 500, "syringeSize2": 500, "aspirateFlow": 2.0},
  "tasks": [{"type": "Inject Total Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0}]})";

class BatchEngineTest : public BatchBusTest {
  protected:
    void SetUp() override {
        BatchBusTest::SetUp();
        SetNumber(kUVConfigKey, "UV DetectorID", kUV);
        SetNumber(kSamplerConfigKey, "Sampler Version", 48);
        SetNumber(kSamplerConfigKey, "Dilutor Version", 61);
        SetNumber(kSamplerConfigKey, "Valve Version", 27);
        SetNumber(keys::kL61Dilutor, "Emergency Acceleration", 900000);
        SetNumber(keys::kL61Dilutor, "SpeedUp Acceleration", 400000);
        SetNumber(keys::kL61Dilutor, "Braking Acceleration", 450000);
        SetNumber(keys::kL61Dilutor, "Working Speed", 3000);
        SetNumber(keys::kL61Dilutor, "Zero Offset", 25);

        // Kept as a member so that a test can set a motor fault while the batch is running.
        m_arm = std::make_shared<sim::S48Model>();
        m_sim->AddUnit(kSampler, m_arm);
        m_dilutor = std::make_shared<sim::L61Model>();
        m_sim->AddUnit(kDilutor, m_dilutor);
        m_sim->AddUnit(kValve, std::make_shared<sim::ValveModule>("v27"));
        m_sim->AddUnit(kUV, std::make_shared<sim::U46Model>());

        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read. The list's method column names it without the extension.
        std::ofstream(m_home.Path() / "lcms.json") << kMethod;
        std::string list = std::string(SampleList::kHeader) + "\n";
        // Row 1 becomes 1,C:\Data\S001,lcms,"1,1:A1",5. The position contains a comma, so it is
        // quoted to remain one field.
        for (int n = 1; n <= 3; ++n)
            list += std::to_string(n) + ",C:\\Data\\S00" + std::to_string(n) + ",lcms,\"1,1:A" +
                    std::to_string(n) + "\",5\n";
        std::ofstream(m_home.Path() / "batch.csv") << list;
    }

    // The argument is the sample number to begin with; 0 runs the whole list. The runner gets raw
    // pointers to the controllers, so they must outlive it, and TearDown() resets m_runner before
    // them. The returned reference is good until the next call or TearDown().
    BatchRunner& Runner(int from = 0) {
        m_pump = std::make_unique<COstrelControlPump>();
        m_autosampler = std::make_unique<COstrelControlAutoSampler>();
        m_uv = std::make_unique<COstrelControlUVDetector>(0, 1);
        BatchOptions options;
        options.logFile = m_home.Path() / "batch.log.jsonl";
        options.reportFile = m_home.Path() / "batch-report.md";
        m_runner = std::make_unique<BatchRunner>(BatchDevices{m_pump.get(), m_autosampler.get(), m_uv.get()},
                                                 LoadBatchPlan(m_home.Path() / "batch.csv", from), options);
        m_runner->AddListener([this](const BatchEvent& e) { m_events.push_back(e); });
        return *m_runner;
    }

    int Count(const char* event, int sample) const {
        int n = 0;
        // The comparison yields a bool, which adds 0 or 1 to the count.
        for (const BatchEvent& e : m_events) n += e.event == event && e.sample == sample;
        return n;
    }

    std::shared_ptr<sim::S48Model> m_arm;
    std::shared_ptr<sim::L61Model> m_dilutor;
};

TEST_F(BatchEngineTest, ThreeSamplesEachInjectedBeforeItsGradientStarts) {
    BatchRunner& runner = Runner();
    // Transcript lengths serve as marks in time: with valveAtStart = 4, entries 0 to 3 reached the
    // valve before the sample started and entry 4 came after.
    struct Marks {
        size_t valveAtStart, valveAtInjection, pumpAtStart, pumpAtInjection;
    };
    std::vector<Marks> marks;
    runner.AddListener([&](const BatchEvent& e) {
        // Buffered() waits until the simulator has handled what was sent, so the length includes
        // the commands sent up to this event. The sample start opens an entry that the injection
        // completes, so marks.back() relies on that order.
        if (e.event == batch_event::kSampleStart)
            marks.push_back({Buffered(kValve).size(), 0, Buffered(kPumpA).size(), 0});
        if (e.event == batch_event::kInjected) {
            marks.back().valveAtInjection = Buffered(kValve).size();
            marks.back().pumpAtInjection = Buffered(kPumpA).size();
        }
    });

    BatchResult result = runner.Run();

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    // The loop below indexes marks[0] to marks[2], so a wrong count has to end the test here.
    ASSERT_EQ(marks.size(), 3u);
    const std::vector<std::string> valve = Buffered(kValve);
    const std::vector<std::string> pumpA = Buffered(kPumpA);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        EXPECT_EQ(Count(batch_event::kInjected, static_cast<int>(i + 1)), 1);
        // The valve went to inject between the sample's start and its injection message...
        std::vector<std::string> switched(valve.begin() + static_cast<long>(marks[i].valveAtStart),
                                          valve.begin() + static_cast<long>(marks[i].valveAtInjection));
        EXPECT_NE(std::find(switched.begin(), switched.end(), "VI"), switched.end());
        // ...and the gradient's first step reached pump A only after it.
        std::vector<std::string> before(pumpA.begin() + static_cast<long>(marks[i].pumpAtStart),
                                        pumpA.begin() + static_cast<long>(marks[i].pumpAtInjection));
        // The idle flow, s500, may appear in this stretch, but the gradient's 1.0 ml/min may not.
        EXPECT_EQ(std::find(before.begin(), before.end(), "s1000"), before.end());
        // The search ends at the next sample's start, or at the end of the transcript for the last
        // sample. Without that limit the s1000 of sample 2 could stand in for a missing one in
        // sample 1.
        auto end = pumpA.begin() + static_cast<long>(i + 1 < 3 ? marks[i + 1].pumpAtStart : pumpA.size());
        EXPECT_NE(std::find(pumpA.begin() + static_cast<long>(marks[i].pumpAtInjection), end, "s1000"), end);
    }
    EXPECT_EQ(result.lastInjected, 3);
    for (const SampleRecord& s : result.report.samples) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.injected);
    }
    EXPECT_EQ(ReadBatchLog(m_home.Path() / "batch.log.jsonl").size(), m_events.size());
    EXPECT_FALSE(m_pump->Machine()->IsPortOpen());
}

TEST_F(BatchEngineTest, ArmMotorFaultAtSampleTwoEndsTheBatchWithTheControllersText) {
    BatchRunner& runner = Runner();
    runner.AddListener([&](const BatchEvent& e) {
        if (e.event == batch_event::kSampleStart && e.sample == 2)
            m_arm->SetMotorFault(3, sim::ArmFault::Error);
    });
    size_t pumpAtFailure = 0;
    runner.AddListener([&](const BatchEvent& e) {
        // Marks where pump A's transcript stood when the error was reported, to tell the
        // shut-down's commands from earlier ones.
        if (e.event == batch_event::kError) pumpAtFailure = Buffered(kPumpA).size();
    });

    BatchResult result = runner.Run();

    EXPECT_EQ(result.outcome, batch_outcome::kFailed);
    EXPECT_EQ(result.errorSample, 2);
    // A driver that cannot finish its step: the engine records 10000, shown as the controller's text.
    EXPECT_EQ(result.error, "Un-Handled Error Occurred");
    EXPECT_EQ(result.lastInjected, 1);
    // Report entries count from 0, so samples[1] is sample 2. Sample 3 was planned but not
    // reached, which is recorded as not run rather than skipped.
    EXPECT_EQ(result.report.samples[0].outcome, sample_outcome::kDone);
    EXPECT_EQ(result.report.samples[1].outcome, sample_outcome::kFailed);
    EXPECT_EQ(result.report.samples[2].outcome, sample_outcome::kNotRun);
    EXPECT_EQ(Count(batch_event::kInjected, 1), 1);
    EXPECT_EQ(Count(batch_event::kInjected, 2), 0);
    std::vector<BatchEvent> logged = ReadBatchLog(m_home.Path() / "batch.log.jsonl");
    auto error =
        std::find_if(logged.begin(), logged.end(), [](const BatchEvent& e) { return e.event == "error"; });
    ASSERT_NE(error, logged.end());
    EXPECT_EQ(error->sample, 2);
    EXPECT_EQ(error->data["source"], "autosampler");
    EXPECT_EQ(error->data["text"], result.error);
    // Shut down in order: the pumps stopped and unlocked after the failure, the port closed.
    std::vector<std::string> pumpA = Buffered(kPumpA);
    // The search starts at the failure mark, because an earlier s0 would prove nothing about the
    // shut-down. The search for U starts at the s0 found, which makes the order part of the check:
    // stop first, then unlock.
    auto stop = std::find(pumpA.begin() + static_cast<long>(pumpAtFailure), pumpA.end(), "s0");
    ASSERT_NE(stop, pumpA.end());
    EXPECT_NE(std::find(stop, pumpA.end(), "U"), pumpA.end());
    EXPECT_FALSE(m_pump->Machine()->IsPortOpen());
}

TEST_F(BatchEngineTest, StopRequestDuringAnAcquisitionStopsInOrder) {
    BatchRunner& runner = Runner();
    runner.AddListener([&](const BatchEvent& e) {
        // The request comes from inside a listener with Run() still under way; Run() then returns
        // with the stopped outcome.
        if (e.event == batch_event::kAcquisitionStart && e.sample == 2) runner.RequestStop();
    });

    BatchResult result = runner.Run();

    EXPECT_EQ(result.outcome, batch_outcome::kStopped);
    // The acquisition of sample 2 had already begun, so its injection counts although the batch
    // was stopped.
    EXPECT_EQ(result.lastInjected, 2);
    EXPECT_EQ(result.report.samples[2].outcome, sample_outcome::kNotRun);
    // A stopped batch still closes with its end event, and the host state, the port and the engine
    // are released as well.
    EXPECT_EQ(m_events.back().event, batch_event::kBatchEnd);
    EXPECT_EQ(CXStatusGetInt(kHostAcquisitionState), 0);
    EXPECT_FALSE(m_pump->Machine()->IsPortOpen());
    EXPECT_EQ(CurrentEngine(), nullptr);
}

TEST_F(BatchEngineTest, FromStartsAtTheGivenSample) {
    // The plan keeps all three samples, so the report still has an entry for sample 1. It is
    // marked skipped because it lies before the starting point.
    BatchResult result = Runner(3).Run();

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(Count(batch_event::kInjected, 1), 0);
    EXPECT_EQ(Count(batch_event::kInjected, 3), 1);
    EXPECT_EQ(result.report.samples[0].outcome, sample_outcome::kSkipped);
    EXPECT_EQ(result.report.samples[2].outcome, sample_outcome::kDone);
}

TEST_F(BatchEngineTest, InjectAheadBatchInjectsEachSampleOnceAndStartsItsGradientAfterIt) {
    // The same gradient, the sample drawn into the partial loop (the inject-ahead injection).
    std::string method = kMethod;
    const std::string total = R"({"type": "Inject Total Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0})";
    // Needs total to match the text in kMethod character for character. Without a match find()
    // returns npos and replace() throws std::out_of_range, so the test cannot carry on with the
    // wrong task.
    method.replace(method.find(total), total.size(), R"({"type": "Inject Partial Loop"})");
    std::ofstream(m_home.Path() / "ahead.json") << method;
    std::string list = std::string("Inject Ahead=1\n") + SampleList::kHeader + "\n";
    for (int n = 1; n <= 3; ++n)
        list += std::to_string(n) + ",C:\\Data\\S00" + std::to_string(n) + ",ahead,\"1,1:A" +
                std::to_string(n) + "\",5\n";
    // Overwrites the list written by SetUp(), which must happen before Runner() loads the plan.
    std::ofstream(m_home.Path() / "batch.csv") << list;

    BatchRunner& runner = Runner();
    struct Marks {
        size_t pumpAtStart = 0, pumpAtInjection = 0;
    };
    std::vector<Marks> marks;
    std::vector<std::string> order;
    bool runOverAtLastSampleEnd = false;
    runner.AddListener([&](const BatchEvent& e) {
        // Status events are left out so that order holds just the steps of the batch.
        if (e.event == batch_event::kStatus) return;
        order.push_back(e.event + " " + std::to_string(e.sample));
        if (e.event == batch_event::kSampleStart) marks.push_back({Buffered(kPumpA).size(), 0});
        if (e.event == batch_event::kInjected) marks.back().pumpAtInjection = Buffered(kPumpA).size();
        // The last sample is over only once the run has ended by itself, before any stop.
        if (e.event == batch_event::kSampleEnd && e.sample == 3)
            runOverAtLastSampleEnd = CurrentEngine() && !AutoSamplerValues().workerThread.load();
    });

    BatchResult result = runner.Run();

    ASSERT_EQ(result.outcome, batch_outcome::kDone) << result.error;
    EXPECT_EQ(result.lastInjected, 3);
    ASSERT_EQ(marks.size(), 3u);
    const std::vector<std::string> pumpA = Buffered(kPumpA);
    for (size_t i = 0; i < 3; ++i) {
        const int n = static_cast<int>(i + 1);
        SCOPED_TRACE("sample " + std::to_string(n));
        EXPECT_EQ(Count(batch_event::kInjected, n), 1);
        // Started, injected, acquired and ended in that order, before the next sample starts.
        auto at = [&](const char* event, int sample) {
            // Entries join the event name and the sample number, so a step is found by its text.
            // Iterators into the same vector compare by position, so EXPECT_LT below means "came
            // earlier".
            return std::find(order.begin(), order.end(), std::string(event) + " " + std::to_string(sample));
        };
        ASSERT_NE(at(batch_event::kSampleStart, n), order.end());
        EXPECT_LT(at(batch_event::kSampleStart, n), at(batch_event::kInjected, n));
        EXPECT_LT(at(batch_event::kInjected, n), at(batch_event::kAcquisitionEnd, n));
        EXPECT_LT(at(batch_event::kAcquisitionEnd, n), at(batch_event::kSampleEnd, n));
        if (i + 1 < 3) {
            EXPECT_LT(at(batch_event::kSampleEnd, n), at(batch_event::kSampleStart, n + 1));
        }
        // The gradient's first step reached pump A only after the sample's injection.
        std::vector<std::string> before(pumpA.begin() + static_cast<long>(marks[i].pumpAtStart),
                                        pumpA.begin() + static_cast<long>(marks[i].pumpAtInjection));
        EXPECT_EQ(std::find(before.begin(), before.end(), "s1000"), before.end());
        auto end = pumpA.begin() + static_cast<long>(i + 1 < 3 ? marks[i + 1].pumpAtStart : pumpA.size());
        EXPECT_NE(std::find(pumpA.begin() + static_cast<long>(marks[i].pumpAtInjection), end, "s1000"), end);
    }
    for (const SampleRecord& s : result.report.samples) {
        EXPECT_EQ(s.outcome, sample_outcome::kDone);
        EXPECT_TRUE(s.injected);
    }
    // One run for the list: to inject for each sample, back to load for each following one.
    std::vector<std::string> valve;
    for (const std::string& l : Buffered(kValve))
        if (l == "VI" || l == "VL") valve.push_back(l);
    // Three injections with a return to load between them make 3 + 2 = 5 commands. Switching
    // before the first injection may put more in front, so the test asks for at least five and
    // compares the last five.
    ASSERT_GE(valve.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(valve.end() - 5, valve.end()),
              (std::vector<std::string>{"VI", "VL", "VI", "VL", "VI"}));
    EXPECT_TRUE(runOverAtLastSampleEnd);
    // The batch's end belongs to no sample and carries the number 0.
    EXPECT_EQ(order.back(), std::string(batch_event::kBatchEnd) + " 0");
    EXPECT_FALSE(m_pump->Machine()->IsPortOpen());
    EXPECT_EQ(CurrentEngine(), nullptr);
}

}  // namespace
}  // namespace ostrel::test
