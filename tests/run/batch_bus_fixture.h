#pragma once
// Set-up of the batch suites that run the real controllers on one simulated bus: two P71 pumps
// on IDs 1 and 2 (positions A and B, 10 ml/min heads), the contact unit, the autosampler's unit
// IDs (sampler 5, dilutor 6, valve 7) with its heights, pulse width and arm positions, the
// built-in bed layouts ("Six Position Microtiter" current) and a raised clock. A suite adds its
// autosampler's models and versions, and the UV detector where it has one.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "autosampler/ostrel_control_auto_sampler.h"
#include "bus/bus_fixture.h"
#include "bus/comms_objects.h"
#include "host/host_status.h"
#include "host/sample_list.h"
#include "layouts/layout_defaults.h"
#include "platform/clock.h"
#include "platform/registry_keys.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_runner.h"
#include "sim/contact_unit.h"
#include "sim/pump_models.h"
#include "uv/ostrel_control_uv_detector.h"

namespace ostrel::test {

inline constexpr int kPumpA = 1, kPumpB = 2, kSampler = 5, kDilutor = 6, kValve = 7;

class BatchBusTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        // A read time-out that a loaded machine (sanitizers, parallel suites) cannot miss by accident:
        // the simulator answers at once, so nothing waits for it.
        SetNumber(kCommsKey, "Timeout", 500);
        m_oldScale = Clock::TimeScale();
        Clock::SetTimeScale(200);
        CXStatusResetAll();
        AcquisitionState::Instance().Clear();

        SetNumber(kPumpConfigKey, "Configured Pumps", 1);
        const char* letters[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i) {
            const std::string p = std::string("Pump") + letters[i];
            SetText(kPumpConfigKey, p + "Type", i < 2 ? "OstrelP71" : "UNKNOWNPUMP");
            SetText(kPumpConfigKey, p + "Piston", i < 2 ? "10M1" : "UNKNOWNPISTON");
            SetNumber(kPumpConfigKey, p + "ID", i < 2 ? static_cast<uint32_t>(i + 1) : 0);
        }
        SetNumber(kSamplerConfigKey, "SamplerID", kSampler);
        SetNumber(kSamplerConfigKey, "DilutorID", kDilutor);
        SetNumber(kSamplerConfigKey, "ValveID", kValve);
        SetNumber(kSamplerConfigKey, "Travel Height", 619);
        SetNumber(kSamplerConfigKey, "Needle Height", 1250);
        SetNumber(kSamplerConfigKey, "Pulse Width", 2);
        SetNumber(kSamplerConfigKey, "First Run", 0);
        const std::pair<const char*, int> positions[] = {
            {"Right Inj X", 4000},       {"Right Inj Y", 600},        {"Right Inj Z", 400},
            {"Left Rinse inside", 100},  {"Left Rinse middle", 150},  {"Left Rinse outside", 200},
            {"Left Rinse yOffset", 700}, {"Left Rinse zOffset", 300},
        };
        for (const auto& [name, value] : positions)
            SetNumber(keys::kAutoSamplerPositions, name, static_cast<uint32_t>(value));
        WriteBuiltInLayouts();  // "Six Position Microtiter" is the current bed

        m_sim->AddUnit(kPumpA, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
        m_sim->AddUnit(kPumpB, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
        m_sim->AddUnit(sim::ContactUnit::kTalbusId, std::make_shared<sim::ContactUnit>());
    }

    void TearDown() override {
        m_runner.reset();
        m_uv.reset();
        m_autosampler.reset();
        m_pump.reset();
        for (HWND w : SerialCommsClients()) ReleaseSerialComms(w);
        Clock::SetTimeScale(m_oldScale);
        BusTest::TearDown();
    }

    // The buffered commands a unit received, in order.
    std::vector<std::string> Buffered(int id) const {
        m_sim->WaitIdle();
        std::vector<std::string> out;
        for (const std::string& entry : m_sim->Transcript(id))
            if (entry.rfind("buffered ", 0) == 0) out.push_back(entry.substr(9));
        return out;
    }

    double m_oldScale = 1;
    std::unique_ptr<COstrelControlPump> m_pump;
    std::unique_ptr<COstrelControlAutoSampler> m_autosampler;
    std::unique_ptr<COstrelControlUVDetector> m_uv;
    std::unique_ptr<BatchRunner> m_runner;
    std::vector<BatchEvent> m_events;
};

}  // namespace ostrel::test
