#pragma once
// Set-up of the pump controller suites: the bus fixture (temporary OSTREL_HOME, fast port
// settings, scripted user interface, started simulator) plus a configured pump group, simulated
// pumps on their bus IDs, the contact unit on 63, method files written on the fly and a raised
// clock speed that is put back afterwards.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/comms_objects.h"
#include "platform/clock.h"
#include "pumps/ostrel_control_pump.h"
#include "sim/contact_unit.h"
#include "sim/pump_models.h"

namespace ostrel::test {

// One pump position of the configuration.
struct PumpPosition {
    std::string type;  // "OstrelP71", "OstrelP84", "UNKNOWNPUMP", ...
    std::string head;  // "10M1", "T1", "" for none
    int id = 0;        // bus ID
};

class PumpControlTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_oldScale = Clock::TimeScale();
        SetNumber(kPumpConfigKey, "Configured Pumps", 1);
        m_contacts = std::make_shared<sim::ContactUnit>();
        m_sim->AddUnit(sim::ContactUnit::kTalbusId, m_contacts);
    }

    void TearDown() override {
        m_controller.reset();
        // No shared bus survives a case.
        for (HWND w : SerialCommsClients()) ReleaseSerialComms(w);
        Clock::SetTimeScale(m_oldScale);
        BusTest::TearDown();
    }

    // Writes the four positions A to D.
    void Configure(const std::vector<PumpPosition>& positions) {
        const char* letters[4] = {"A", "B", "C", "D"};
        for (size_t i = 0; i < 4; ++i) {
            PumpPosition p = i < positions.size() ? positions[i] : PumpPosition{"UNKNOWNPUMP", "", 0};
            SetText(kPumpConfigKey, std::string("Pump") + letters[i] + "Type", p.type);
            if (!p.head.empty()) SetText(kPumpConfigKey, std::string("Pump") + letters[i] + "Piston", p.head);
            SetNumber(kPumpConfigKey, std::string("Pump") + letters[i] + "ID", static_cast<uint32_t>(p.id));
        }
    }

    // Two P71 pumps with 10 ml/min heads on IDs 1 and 2, C and D empty: flow f goes out as
    // "s" followed by f * 1000.
    void ConfigureTwoP71() {
        Configure({{"OstrelP71", "10M1", 1}, {"OstrelP71", "10M1", 2}});
        m_pumpA = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
        m_pumpB = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
        m_sim->AddUnit(1, m_pumpA);
        m_sim->AddUnit(2, m_pumpB);
    }

    // Writes a method file below OSTREL_HOME and returns its path (with the extension).
    std::string WriteMethod(const std::string& name, const std::string& json) {
        std::string path = (m_home.Path() / (name + ".json")).string();
        std::ofstream(path) << json;
        return path;
    }

    COstrelControlPump& Controller() {
        if (!m_controller) m_controller = std::make_unique<COstrelControlPump>();
        return *m_controller;
    }

    // The buffered lines a unit received (without the "buffered " prefix), in order.
    std::vector<std::string> Buffered(int id) const {
        m_sim->WaitIdle();
        std::vector<std::string> out;
        for (const std::string& entry : m_sim->Transcript(id)) {
            if (entry.rfind("buffered ", 0) == 0) out.push_back(entry.substr(9));
        }
        return out;
    }
    // Only the flow commands ("s<n>") of a single-head pump, as numbers.
    std::vector<int> FlowValues(int id) const {
        std::vector<int> out;
        for (const std::string& line : Buffered(id)) {
            if (line.size() > 1 && line[0] == 's') out.push_back(std::stoi(line.substr(1)));
        }
        return out;
    }

    double m_oldScale = 1;
    std::shared_ptr<sim::ContactUnit> m_contacts;
    std::shared_ptr<sim::SingleHeadPumpModel> m_pumpA, m_pumpB;
    std::unique_ptr<COstrelControlPump> m_controller;
};

// The method of the two-point example: 1.0 ml/min all A at 0 min to 2.0 ml/min half A half B at
// `minutes`; stop time `stop`.
inline std::string TwoPointMethod(double minutes, double stop, const std::string& events = "[]",
                                  const std::string& pressure = R"({"monitoring": false})") {
    return R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": )" +
           std::to_string(stop) + R"(, "percentA": 100},
  "gradient": [{"time": 0, "flow": 1.0, "percentA": 100},
               {"time": )" +
           std::to_string(minutes) + R"(, "flow": 2.0, "percentA": 50, "percentB": 50}],
  "events": )" +
           events +
           R"(,
  "pressure": )" +
           pressure + "}";
}

}  // namespace ostrel::test
