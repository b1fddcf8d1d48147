#pragma once
// Set-up of the inject-ahead suites: the engine suites' simulator and instruments, driven as a
// host drives an inject-ahead batch through the autosampler controller. The sample list is loaded
// with "Inject Ahead=1"; the host starts the first sample, then each following one once the
// previous acquisition is over; the mass-spectrometer stand-in acquires for a given time after
// every injection. The arm's commands are recorded with the clock's tick at which they arrived,
// so that what the arm did can be set against the acquisitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "autosampler/engine_fixture.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "host/inlet_utilities.h"
#include "host/notify_files.h"
#include "host/rack_files.h"
#include "platform/user_interface.h"
#include "support/test_support.h"

namespace ostrel::test {

// Passes everything to the model it wraps and keeps each buffered line with its arrival tick.
class TimedUnit : public sim::UnitModel {
  public:
    struct Line {
        uint32_t ticks;
        std::string text;
    };
    explicit TimedUnit(std::shared_ptr<sim::UnitModel> inner) : m_inner(std::move(inner)) {}
    std::string ModelName() const override { return m_inner->ModelName(); }
    std::string Immediate(char command) override { return m_inner->Immediate(command); }
    std::optional<std::string> Buffered(const std::string& line) override {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({platform::timeGetTime(), line});
        }
        return m_inner->Buffered(line);
    }
    void Tick(double elapsed) override { m_inner->Tick(elapsed); }
    std::optional<double> SecondsToNextEvent() const override { return m_inner->SecondsToNextEvent(); }

    // The ticks of the lines equal to text, in order.
    std::vector<uint32_t> TicksOf(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        std::vector<uint32_t> out;
        for (const Line& l : m_lines)
            if (l.text == text) out.push_back(l.ticks);
        return out;
    }
    int Count(const std::string& text) const { return static_cast<int>(TicksOf(text).size()); }

  private:
    std::shared_ptr<sim::UnitModel> m_inner;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// The arm's lowering into a vial of the engine bed (the rack's vial depth) and into the port.
inline constexpr const char* kLowerIntoVial = "Z350";
inline constexpr const char* kLowerIntoPort = "Z400";

// One sample of a test batch.
struct AheadSample {
    std::string reference;
    float volume;
};

class AheadTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // No inject-ahead test is about the line's time-out: a loaded machine must not miss an answer.
        SetNumber(kCommsKey, "Timeout", 1000);
        m_ui = std::make_shared<platform::ScriptedUserInterface>();
        m_oldUi = platform::SetUserInterface(m_ui);
        WriteRegistryPath(kFirstRunPath, 0);
        AutoSamplerValues().injectAheadThread = nullptr;
        m_timedArm = std::make_shared<TimedUnit>(m_arm);
        m_sim->AddUnit(kEngineSamplerId, m_timedArm);
        m_controller = std::make_unique<COstrelControlAutoSampler>();
    }

    void TearDown() override {
        if (m_controller) m_controller->CloseDownComms();
        m_controller.reset();
        ::ostrel::DestroyEngine();
        AutoSamplerValues().injectAheadThread = nullptr;
        platform::SetUserInterface(m_oldUi);
        EngineTest::TearDown();
    }

    // A multi-inject sampler: the S48 with its own eight-valve dilutor and the V29 column valve.
    void UseMultiInjectSampler() {
        Configure(48, 48, 29);
        m_sim->AddUnit(kEngineDilutorId, std::make_shared<sim::S48DilutorModel>(true));
        m_v29 = std::make_shared<sim::ValveModule>("v29");
        m_sim->AddUnit(kEngineValveId, m_v29);
    }

    // Writes the method file name.json into the home folder; returns its path without extension.
    std::string WriteMethod(const std::string& name, const COstrelMethod& method) {
        const std::filesystem::path file = m_home.Path() / (name + ".json");
        WriteFileBytes(file, method.ToJsonText());
        return (m_home.Path() / name).string();
    }

    // The method every sample of the test batches runs: one partial-loop injection.
    static COstrelMethod AheadMethod(std::vector<CSingleTask> tasks = {
                                         Task(task_names::kInjectPartialLoop)}) {
        COstrelMethod m = Method(std::move(tasks));
        m.m_initial.stopTime = 1.0f;
        return m;
    }

    // Loads the inject-ahead list (method names relative to the list's folder) as the host does,
    // and writes the current sample's description.
    void LoadList(const std::vector<AheadSample>& samples, const std::vector<std::string>& methods,
                  RunSettings settings = {}) {
        SampleList list;
        settings.injectAhead = true;
        list.m_settings = settings;
        for (size_t i = 0; i < samples.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            list.m_samples.push_back({n, "C:\\Data\\Proj\\S00" + std::to_string(n),
                                      methods[i % methods.size()], samples[i].reference, samples[i].volume});
        }
        m_samples = samples;
        m_methods = methods;
        AcquisitionState::Instance().Load(list, (m_home.Path() / "run7.csv").string());
        ASSERT_EQ(WriteCurrentSampleDescription(), 1);
    }

    std::string MethodPath(size_t index) const {
        return (m_home.Path() / m_methods[index % m_methods.size()]).string();
    }

    // The host's start of sample index (0-based) through the controller.
    int StartSample(size_t index) {
        return m_controller->StartMethod(MethodPath(index), m_samples[index].reference,
                                         m_samples[index].volume);
    }

    // The host's batch: start the first sample, then each following one once the acquisition of
    // the one before is over; waits for the run to end.
    void RunBatch(bool startEach = true) {
        m_sim->WaitIdle();
        m_sim->ClearLogs();
        m_host.Clear();
        ASSERT_EQ(StartSample(0), 1);
        // Without the host's further starts only the first sample's injection is awaited.
        const size_t awaited = startEach ? m_samples.size() : 1;
        for (size_t i = 0; i < awaited; ++i) {
            ASSERT_TRUE(WaitFor([&] { return m_ms.InjectionCount() > static_cast<int>(i); }, kLong))
                << "sample " << i + 1 << " was never injected";
            if (!startEach) break;
            ASSERT_TRUE(WaitFor([&] { return !m_ms.Acquiring(); }, kLong));
            if (i + 1 < m_samples.size()) {
                ASSERT_TRUE(AcquisitionState::Instance().Advance());
                WriteCurrentSampleDescription();
                ASSERT_EQ(StartSample(i + 1), 1);
            }
        }
        ASSERT_TRUE(WaitRunEnd());
    }

    bool WaitRunEnd() {
        return WaitFor(
            [&] {
                COstrelAutoSampler* e = CurrentEngine();
                return e && !AutoSamplerValues().workerThread.load() && !EngineThreadsAlive(e);
            },
            kLong);
    }

    COstrelAutoSampler* Engine() const { return CurrentEngine(); }
    int RunResult() const { return Engine() ? Engine()->LastRunResult() : -1; }
    int EngineError() const {
        COstrelAutoSampler* e = Engine();
        return e && e->Status().GetError() ? e->Status().GetErrorCode() : 0;
    }
    bool BusReleased() const {
        COstrelAutoSampler* e = Engine();
        COstrelComms* bus = e ? e->Bus() : nullptr;
        return bus && !(bus->OpenedBy() & COstrelComms::kOpenedByAutosampler) && !bus->IsPortOpen();
    }
    int Count515() const {
        int n = 0;
        for (int l : m_host.Notes(1)) n += l == 515;
        return n;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& a : m_ui->Log())
            if (a.kind == "box") out.push_back(a.text);
        return out;
    }

    static constexpr std::chrono::milliseconds kLong{60000};
    std::shared_ptr<platform::ScriptedUserInterface> m_ui;
    std::shared_ptr<platform::UserInterface> m_oldUi;
    std::shared_ptr<TimedUnit> m_timedArm;
    std::shared_ptr<sim::ValveModule> m_v29;
    std::unique_ptr<COstrelControlAutoSampler> m_controller;
    std::vector<AheadSample> m_samples;
    std::vector<std::string> m_methods;
};

}  // namespace ostrel::test
