#pragma once
// Set-up of the batch suites: the pump fixture (temporary OSTREL_HOME, simulator with two P71
// pumps on IDs 1 and 2 and the contact unit, a raised clock) plus a U46 on ID 10, a scripted
// stand-in for the autosampler behind CAutoSampler, and sample lists and methods written on the fly.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/comms_objects.h"
#include "host/device_interfaces.h"
#include "host/exceptions.h"
#include "host/ms_frame.h"
#include "host/sample_list.h"
#include "platform/window.h"
#include "pumps/control_fixture.h"
#include "run/batch_host_windows.h"
#include "run/batch_runner.h"
#include "sim/uv_model.h"
#include "uv/ostrel_control_uv_detector.h"

namespace ostrel::test {

// An autosampler that runs a scripted sample: a few status reads after its start it announces the
// injection as the engine does (status message to the bus's controllers, "injected" to the
// mass-spectrometer side), a few reads later its run ends. It can fail at a chosen start.
class FakeAutoSampler : public CAutoSampler {
  public:
    struct Start {
        std::string method;
        std::string reference;
        float volume = 0;
        int sample = 0;  // the acquisition state's current sample at the start
    };

    int InitialiseComms() override {
        m_calls.push_back("InitialiseComms");
        m_error = false;  // a fresh engine
        return 0;
    }
    int ReadStatus(CInletSystemStatus& status) override {
        if (m_running) Step();
        status.GetInjecting() = m_running ? 1 : 0;
        if (m_error) {
            status.GetError() = 1;
            status.SetErrorInfo(m_errorText);
        }
        return 1;
    }
    int LoadMethod(const std::string&) override { return 1; }
    int StartMethod() override { return 1; }
    int StartMethod(const std::string&) override { return 1; }
    int StartMethod(const std::string& method, const std::string& reference, float volume) override {
        m_calls.push_back("StartMethod");
        if (!std::filesystem::exists(method)) return 0;
        m_starts.push_back({method, reference, volume, GetCurrentSample()});
        if (m_onStart) m_onStart(m_starts.back());
        m_running = true;
        m_error = false;
        m_polls = 0;
        return 1;
    }
    int StopMethod() override {
        m_calls.push_back("StopMethod");
        if (m_onStop) m_onStop();
        if (m_running) {
            m_running = false;
            NotifyAutosamplerStopMethod();
        }
        return 1;
    }
    int CloseDownComms() override {
        m_calls.push_back("CloseDownComms");
        return 1;
    }
    int Injecting() override { return 0; }
    int MethodRunning() override { return m_running ? 1 : 0; }
    int PostRunning() override { return 0; }
    int NotReady(std::string&) override { return 1; }
    int Error(std::string&) override { return 1; }

    // Which start (1 = the first) fails before its injection, with this error text.
    int m_failAtStart = 0;
    std::string m_failText = "Error Occurred Aspirating Volume";
    // Which start ends its run without injecting.
    int m_noInjectionAtStart = 0;
    std::function<void(const Start&)> m_onStart;
    std::function<void(int start)> m_onInject;  // just before the injection is announced
    std::function<void()> m_onStop;

    std::vector<std::string> m_calls;
    std::vector<Start> m_starts;
    int m_injections = 0;

  private:
    void Step() {
        ++m_polls;
        const int start = static_cast<int>(m_starts.size());
        if (m_polls == 2) SendHost(0, 500);
        if (start == m_failAtStart && m_polls == 3) {
            m_error = true;
            m_errorText = m_failText;
            m_running = false;
            NotifyAutosamplerStopMethod();
            return;
        }
        if (m_polls == 4 && start != m_noInjectionAtStart) {
            if (m_onInject) m_onInject(start);
            ++m_injections;
            NotifyAutosamplerStatus(1);
            SendHost(1, 515);
            platform::SendMessage(platform::FindWindow(kDummyMSFrameClass, nullptr), InjectedMessage(), 0, 0);
        }
        if (m_polls == 8) {
            m_running = false;
            platform::SendMessage(platform::FindWindow(kHostControlClass, nullptr), kHostStatusMessage,
                                  kRunEndedCode, 0);
        }
    }
    static void SendHost(WPARAM w, LPARAM l) {
        platform::SendMessage(platform::FindWindow(kHostControlClass, nullptr), kHostNotifyMessage, w, l);
    }

    bool m_running = false;
    bool m_error = false;
    std::string m_errorText;
    int m_polls = 0;
};

inline constexpr int kBatchUVId = 10;

class BatchTest : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        SetNumber(kCommsKey, "Timeout", 500);  // no read waits for it: the simulator answers at once
        ConfigureTwoP71();
        SetNumber(kUVConfigKey, "UV DetectorID", kBatchUVId);
        m_uvModel = std::make_shared<sim::U46Model>();
        m_sim->AddUnit(kBatchUVId, m_uvModel);
        Clock::SetTimeScale(30);
    }

    void TearDown() override {
        m_uv.reset();
        PumpControlTest::TearDown();
    }

    // A method with a 0.1-minute gradient: the pumps idle at 0.5 ml/min (s500 on pump A) before
    // the injection, the gradient starts at 1.0 ml/min (s1000) and goes to 2.0 ml/min (s2000), all
    // A; the UV page sends P0=254.
    static std::string Method(const std::string& pressure = R"({"monitoring": false})",
                              double stopTime = 0.1) {
        return R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 0.5, "stopTime": )" +
               std::to_string(stopTime) + R"(, "percentA": 100},
  "gradient": [{"time": 0, "flow": 1.0, "percentA": 100},
               {"time": 0.05, "flow": 2.0, "percentA": 100}],
  "pressure": )" +
               pressure + R"(,
  "uv": {"wavelength": 254, "p1": 0.5, "p3": 2.0},
  "tasks": [{"type": "Inject Total Loop"}]})";
    }

    // Writes a list of samples 1..count (or from `first`) on plate 1, with the method "lcms".
    std::filesystem::path WriteList(int count, const std::string& settings = "", int first = 1) {
        WriteMethod("lcms", Method());
        std::string text = settings + SampleList::kHeader + "\n";
        for (int i = 0; i < count; ++i) {
            int n = first + i;
            text += std::to_string(n) + ",C:\\Data\\S00" + std::to_string(n) + ",lcms,\"1,1:A" +
                    std::to_string(n) + "\"," + std::to_string(5 * n) + "\n";
        }
        std::filesystem::path list = m_home.Path() / "batch.csv";
        std::ofstream(list) << text;
        return list;
    }

    COstrelControlUVDetector& UV() {
        if (!m_uv) m_uv = std::make_unique<COstrelControlUVDetector>(0, 1);
        return *m_uv;
    }

    BatchResult RunBatch(const std::filesystem::path& list, int from = 0,
                         const std::function<void(BatchRunner&)>& prepare = {}) {
        BatchPlan plan = LoadBatchPlan(list, from);
        BatchOptions options;
        options.logFile = m_home.Path() / "batch.log.jsonl";
        options.reportFile = m_home.Path() / "batch-report.md";
        options.statusIntervalMs = m_statusIntervalMs;
        BatchRunner runner({&Controller(), &m_autosampler, &UV()}, plan, options);
        runner.AddListener([this](const BatchEvent& e) { m_events.push_back(e); });
        if (prepare) prepare(runner);
        return runner.Run();
    }

    // How often the batch reads the controllers' status, in real milliseconds.
    uint32_t m_statusIntervalMs = 50;

    std::vector<BatchEvent> Events(const std::string& name) const {
        std::vector<BatchEvent> out;
        for (const BatchEvent& e : m_events)
            if (e.event == name) out.push_back(e);
        return out;
    }
    // The event names in order, without the status events.
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const BatchEvent& e : m_events)
            if (e.event != batch_event::kStatus) out.push_back(e.event + " " + std::to_string(e.sample));
        return out;
    }

    std::shared_ptr<sim::U46Model> m_uvModel;
    std::unique_ptr<COstrelControlUVDetector> m_uv;
    FakeAutoSampler m_autosampler;
    std::vector<BatchEvent> m_events;
};

}  // namespace ostrel::test
