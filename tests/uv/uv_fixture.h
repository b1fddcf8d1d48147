#pragma once
// Set-up of the UV suites: the bus fixture (temporary OSTREL_HOME, fast port settings, scripted
// user interface, started simulator) plus a simulated U46 on its configured unit ID and method
// files written on the fly.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/comms_objects.h"
#include "host/exceptions.h"
#include "sim/uv_model.h"
#include "uv/ostrel_control_uv_detector.h"

namespace ostrel::test {

inline constexpr int kUVId = 10;

class UVTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        SetNumber(kUVConfigKey, "UV DetectorID", kUVId);
        m_uv = std::make_shared<sim::U46Model>();
        m_sim->AddUnit(kUVId, m_uv);
    }

    void TearDown() override {
        m_controller.reset();
        // No shared bus survives a case.
        for (HWND w : SerialCommsClients()) ReleaseSerialComms(w);
        BusTest::TearDown();
    }

    COstrelControlUVDetector& Controller() {
        if (!m_controller) m_controller = std::make_unique<COstrelControlUVDetector>(0, 1);
        return *m_controller;
    }

    // Writes a method file below OSTREL_HOME; returns its path without the extension.
    std::string WriteMethod(const std::string& name, const std::string& json) {
        const std::string stem = (m_home.Path() / name).string();
        std::ofstream(stem + ".json") << json;
        return stem;
    }

    static std::string UVMethod(int wavelength, double p1, double p3) {
        return R"({"format": "ostrel-method", "version": 1, "uv": {"wavelength": )" +
               std::to_string(wavelength) + R"(, "p1": )" + std::to_string(p1) + R"(, "p3": )" +
               std::to_string(p3) + "}}";
    }

    // The buffered lines the detector received (without the "buffered " prefix), in order.
    std::vector<std::string> Buffered() const {
        m_sim->WaitIdle();
        std::vector<std::string> out;
        for (const std::string& entry : m_sim->Transcript(kUVId)) {
            if (entry.rfind("buffered ", 0) == 0) out.push_back(entry.substr(9));
        }
        return out;
    }

    // Everything the detector received, rejections included.
    std::vector<std::string> Transcript() const {
        m_sim->WaitIdle();
        return m_sim->Transcript(kUVId);
    }

    size_t WireBytes() const {
        m_sim->WaitIdle();
        return m_sim->WireLog().size();
    }

    std::shared_ptr<sim::U46Model> m_uv;
    std::unique_ptr<COstrelControlUVDetector> m_controller;
};

using Lines = std::vector<std::string>;

}  // namespace ostrel::test
