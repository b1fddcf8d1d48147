#pragma once
// End-to-end set-up of the sampler suites: the bus fixture's temporary OSTREL_HOME and simulator,
// a bus master on the simulator's port, a simulated arm at the sampler's unit ID, the arm
// positions of a configured installation, and a small bed with one rack whose vial depth is
// 350.7.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "autosampler/sampler_installation.h"
#include "bus/bus_fixture.h"
#include "host/exceptions.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "platform/clock.h"
#include "sim/sampler_models.h"

namespace ostrel::test {

inline constexpr int kSamplerId = 2;

inline void RemovePosition(const std::string& name) {
    RegistryStore::Machine().DeleteValue(kPositionsKey, name);
}

// The commands a unit received, without the "immediate"/"buffered " prefixes split off.
inline std::vector<std::string> BufferedLines(const std::vector<std::string>& transcript) {
    std::vector<std::string> lines;
    for (const std::string& t : transcript)
        if (t.rfind("buffered ", 0) == 0) lines.push_back(t.substr(9));
    return lines;
}

inline int CountEntries(const std::vector<std::string>& transcript, const std::string& entry) {
    return static_cast<int>(std::count(transcript.begin(), transcript.end(), entry));
}

template <class Model>
class SamplerTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        SetNumber(kSamplerConfigKey, "SamplerID", kSamplerId);
        SetNumber(kSamplerConfigKey, "Travel Height", 619);
        SetNumber(kSamplerConfigKey, "Needle Height", 1250);
        WritePositions();
        WriteSamplerBed();
        m_model = MakeModel();
        m_model->SetSpeed(0);  // moves complete at once unless a test slows the arm down
        m_sim->AddUnit(kSamplerId, m_model);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    }

    void TearDown() override {
        m_bus.reset();
        BusTest::TearDown();
    }

    virtual std::shared_ptr<Model> MakeModel() {
        if constexpr (std::is_default_constructible_v<Model>) {
            return std::make_shared<Model>();
        } else {
            return nullptr;  // the suite's own MakeModel builds it
        }
    }

    // What the sampler unit received.
    std::vector<std::string> Transcript() const {
        m_sim->WaitIdle();
        return m_sim->Transcript(kSamplerId);
    }
    std::vector<std::string> Lines() const { return BufferedLines(Transcript()); }
    void ClearTranscript() {
        m_sim->WaitIdle();
        m_sim->ClearLogs();
    }

    std::unique_ptr<COstrelComms> m_bus;
    std::shared_ptr<Model> m_model;
};

// Runs f and returns the code of the CCommException it raises (0 when none, -1 for another
// exception), with its detail in detail.
template <class F>
int CommCode(F&& f, int* detail = nullptr) {
    try {
        f();
    } catch (CCommException& e) {
        if (detail) *detail = e.GetDetail();
        return e.GetCode();
    } catch (...) {
        return -1;
    }
    return 0;
}

}  // namespace ostrel::test
