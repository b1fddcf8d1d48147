#pragma once
// Pump drivers against simulated pumps: the bus suites' set-up (temporary OSTREL_HOME, fast port
// settings, scripted user interface, started simulator), a bus master on the simulator's port,
// the pump unit IDs in the registry and the contact unit on 63.
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "sim/contact_unit.h"
#include "sim/pump_models.h"

namespace ostrel::test {

// Unit IDs of the pump positions in these suites.
inline constexpr int kPumpAId = 11;
inline constexpr int kPumpBId = 12;
inline constexpr int kPumpCId = 13;
inline constexpr int kPumpDId = 14;

class PumpTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        SetNumber(kPumpConfigKey, "PumpAID", kPumpAId);
        SetNumber(kPumpConfigKey, "PumpBID", kPumpBId);
        SetNumber(kPumpConfigKey, "PumpCID", kPumpCId);
        SetNumber(kPumpConfigKey, "PumpDID", kPumpDId);
        m_contacts = std::make_shared<sim::ContactUnit>();
        m_sim->AddUnit(sim::ContactUnit::kTalbusId, m_contacts);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    }

    void TearDown() override {
        m_bus.reset();
        BusTest::TearDown();
    }

    std::shared_ptr<sim::SingleHeadPumpModel> AddSingleHead(int id, const std::string& name = "P71",
                                                            int maxFlow = 10) {
        auto model = std::make_shared<sim::SingleHeadPumpModel>(name, maxFlow);
        m_sim->AddUnit(id, model);
        return model;
    }

    std::shared_ptr<sim::TwoHeadPumpModel> AddTwoHead(int id, const std::string& name = "P84") {
        auto model = std::make_shared<sim::TwoHeadPumpModel>(name);
        m_sim->AddUnit(id, model);
        return model;
    }

    // What unit id received, once the simulator has handled everything sent so far.
    std::vector<std::string> Transcript(int id) const {
        m_sim->WaitIdle();
        return m_sim->Transcript(id);
    }

    // Forget the transcripts so far (the set-up commands of a test).
    void ClearTranscripts() {
        m_sim->WaitIdle();
        m_sim->ClearLogs();
    }

    // The buffered lines of unit id, without the "buffered " prefix.
    std::vector<std::string> BufferedLines(int id) const {
        std::vector<std::string> out;
        for (const std::string& line : Transcript(id)) {
            if (line.rfind("buffered ", 0) == 0) out.push_back(line.substr(9));
        }
        return out;
    }

    int Count(int id, const std::string& entry) const {
        auto lines = Transcript(id);
        return static_cast<int>(std::count(lines.begin(), lines.end(), entry));
    }

    std::unique_ptr<COstrelComms> m_bus;
    std::shared_ptr<sim::ContactUnit> m_contacts;
};

using Lines = std::vector<std::string>;

}  // namespace ostrel::test
