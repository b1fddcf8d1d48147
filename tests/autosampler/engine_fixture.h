#pragma once
// End-to-end set-up of the engine suites: the bus suites' temporary home and simulator, an S48 arm
// (ID 2), an L61 dilutor (ID 3) and a V27 valve (ID 4) configured as an installation would be,
// a one-rack bed, the clock running fast, and a host window of the Ostrel control's class that
// records every notification and status the engine sends. The test's thread is the host thread:
// it owns the engine's window and pumps while it waits.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/sampler_installation.h"
#include "bus/bus_fixture.h"
#include "host/exceptions.h"
#include "host/host_status.h"
#include "host/ms_frame.h"
#include "host/sample_list.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "platform/clock.h"
#include "platform/registry_keys.h"
#include "sim/dilutor_models.h"
#include "sim/sampler_models.h"
#include "sim/valve_models.h"

namespace ostrel::test {

inline constexpr int kEngineSamplerId = 2;
inline constexpr int kEngineDilutorId = 3;
inline constexpr int kEngineValveId = 4;
inline constexpr const char* kVial = "1:A1";

// Records what reaches the host's Ostrel control window.
class HostRecorder : public CWnd {
  public:
    struct Status {
        int code;
        OstrelStatusRecord record;
    };
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard lock(m_mutex);
        if (message == kNotifyMessage) {
            m_notes.push_back({static_cast<int>(wParam), static_cast<int>(lParam)});
        } else if (message == kStatusDataMessage) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            Status s{static_cast<int>(wParam), {}};
            if (data && data->cbData == sizeof(OstrelStatusRecord))
                std::memcpy(&s.record, data->lpData, sizeof(OstrelStatusRecord));
            m_statuses.push_back(s);
        } else if (message == kMethodPathMessage) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data && data->lpData) m_paths.emplace_back(static_cast<const char*>(data->lpData));
        }
        return 0;
    }
    std::vector<std::pair<int, int>> Notes() const {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    // The lParam values of the notifications with that wParam.
    std::vector<int> Notes(int w) const {
        std::vector<int> out;
        for (const auto& [nw, nl] : Notes())
            if (nw == w) out.push_back(nl);
        return out;
    }
    std::vector<int> StatusCodes() const {
        std::lock_guard lock(m_mutex);
        std::vector<int> out;
        for (const Status& s : m_statuses) out.push_back(s.code);
        return out;
    }
    std::vector<Status> Statuses() const {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    std::vector<std::string> Paths() const {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_notes.clear();
        m_statuses.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_notes;
    std::vector<Status> m_statuses;
    std::vector<std::string> m_paths;
};

inline void WriteL61Settings() {
    SetNumber(keys::kL61Dilutor, "Emergency Acceleration", 900000);
    SetNumber(keys::kL61Dilutor, "SpeedUp Acceleration", 400000);
    SetNumber(keys::kL61Dilutor, "Braking Acceleration", 450000);
    SetNumber(keys::kL61Dilutor, "Working Speed", 3000);
    SetNumber(keys::kL61Dilutor, "Zero Offset", 25);
}

// A task of a kind with the values the tests use unless they change them.
inline CSingleTask Task(const char* type) {
    CSingleTask t(type);
    t.m_aspirateFlow = 0.5f;
    t.m_dispenseFlow = 1.0f;
    t.m_rinseDispenseFlow = 2.0f;
    return t;
}

class EngineTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_oldScale = Clock::TimeScale();
        Clock::SetTimeScale(500.0);
        CXStatusResetAll();
        AcquisitionState::Instance().Clear();
        AutoSamplerValues().dilutorInitialise = 1;
        AutoSamplerValues().workerThread = nullptr;
        AutoSamplerValues().engine = nullptr;
        SetNumber(kSamplerConfigKey, "SamplerID", kEngineSamplerId);
        SetNumber(kSamplerConfigKey, "DilutorID", kEngineDilutorId);
        SetNumber(kSamplerConfigKey, "ValveID", kEngineValveId);
        SetNumber(kSamplerConfigKey, "Travel Height", 619);
        SetNumber(kSamplerConfigKey, "Needle Height", 1250);
        SetNumber(kSamplerConfigKey, "Pulse Width", 2);
        WritePositions();
        WriteL61Settings();
        WriteSamplerBed();
        Configure(48, 61, 27);
        FreshUnits();
        ASSERT_TRUE(m_host.CreateEx(kOstrelControlWindowClass, "Ostrel Control"));
        ASSERT_TRUE(m_ms.Create());
    }

    void TearDown() override {
        DestroyEngine();
        m_ms.Destroy();
        m_host.DestroyWindow();
        DeleteCommsObjects();
        Clock::SetTimeScale(m_oldScale);
        BusTest::TearDown();
    }

    // New instruments in their power-on state.
    void FreshUnits() {
        m_arm = std::make_shared<sim::S48Model>();
        m_arm->SetSpeed(0);
        m_sim->AddUnit(kEngineSamplerId, m_arm);
        m_dilutor = std::make_shared<sim::L61Model>(true);
        m_sim->AddUnit(kEngineDilutorId, m_dilutor);
        m_valve = std::make_shared<sim::ValveModule>("v27");
        m_sim->AddUnit(kEngineValveId, m_valve);
    }

    // Sampler, dilutor and valve model numbers as the configuration stores them.
    static void Configure(int sampler, int dilutor, int valve) {
        SetNumber(kSamplerConfigKey, "Sampler Version", static_cast<uint32_t>(sampler));
        SetNumber(kSamplerConfigKey, "Dilutor Version", static_cast<uint32_t>(dilutor));
        SetNumber(kSamplerConfigKey, "Valve Version", static_cast<uint32_t>(valve));
    }

    // A method on a 500 µl syringe with the vial and volume given.
    static COstrelMethod Method(std::vector<CSingleTask> tasks, float volume = 20.0f,
                                const char* vial = kVial) {
        COstrelMethod m;
        m.m_sampler.syringeSize1 = 500;
        m.m_sampler.syringeSize2 = 500;
        m.m_sampler.aspirateFlow = 1.0f;
        m.m_sampler.airGapFlow = 0.5f;
        m.SetInjectionVolume(volume);
        m.SetVialReference(vial);
        for (const CSingleTask& t : tasks) m.GetTaskList().Add(t);
        return m;
    }

    // Creates and opens an engine as the controller does.
    COstrelAutoSampler* MakeEngine(int expectOpen = 1) {
        DestroyEngine();
        m_engine = new COstrelAutoSampler;
        AutoSamplerValues().engine = m_engine;
        EXPECT_EQ(m_engine->Open(0), expectOpen);
        return m_engine;
    }

    // Starts a run and waits for its end; returns the run's result.
    int Run(const COstrelMethod& method) {
        if (!m_engine) MakeEngine();
        Clear();
        EXPECT_EQ(m_engine->StartWithMethod(method), 1);
        return WaitEnd();
    }
    int WaitEnd() {
        EXPECT_TRUE(WaitFor([&] { return !m_engine->WorkerRunning(); }, std::chrono::seconds(60)));
        return m_engine->LastRunResult();
    }

    void DestroyEngine() {
        if (!m_engine) return;
        m_engine->SetStop(1);
        WaitFor([&] { return !m_engine->WorkerRunning(); });
        if (m_engine->GetSafeHwnd())
            m_engine->DestroyWindow();
        else
            delete m_engine;
        m_engine = nullptr;
    }

    void Clear() {
        m_sim->WaitIdle();
        m_sim->ClearLogs();
        m_host.Clear();
    }

    std::vector<std::string> Lines(int id) const {
        m_sim->WaitIdle();
        std::vector<std::string> lines;
        for (const std::string& entry : m_sim->Transcript(id))
            if (entry.rfind("buffered ", 0) == 0) lines.push_back(entry.substr(9));
        return lines;
    }
    std::vector<std::string> ArmLines() const { return Lines(kEngineSamplerId); }
    std::vector<std::string> DilutorLines() const { return Lines(kEngineDilutorId); }
    std::vector<std::string> ValveLines() const { return Lines(kEngineValveId); }

    int ErrorCode() { return m_engine->Status().GetError() ? m_engine->Status().GetErrorCode() : 0; }
    bool PortReleased() const {
        COstrelComms* bus = m_engine ? m_engine->Bus() : nullptr;
        return bus && !(bus->OpenedBy() & COstrelComms::kOpenedByAutosampler) && !bus->IsPortOpen();
    }

    double m_oldScale = 1.0;
    std::shared_ptr<sim::S48Model> m_arm;
    std::shared_ptr<sim::L61Model> m_dilutor;
    std::shared_ptr<sim::ValveModule> m_valve;
    HostRecorder m_host;
    DummyMSFrame m_ms;
    COstrelAutoSampler* m_engine = nullptr;
};

}  // namespace ostrel::test
