#pragma once
// Shared set-up of the bus suites: a temporary OSTREL_HOME with the port settings of a configured
// installation ("\Comms Delay" 0, "\Timeout" 100 ms, tracing on), a scripted user interface that
// records every box, and a started simulator whose device path is the configured port.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus/comms_objects.h"
#include "bus/ostrel.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/user_interface.h"
#include "sim/contact_unit.h"
#include "sim/scripted_unit.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::test {

inline constexpr const char* kSamplerConfigKey = keys::kAutoSamplerConfiguration;
inline constexpr const char* kPumpConfigKey = keys::kPumpConfiguration;
inline constexpr const char* kUVConfigKey = keys::kUVConfiguration;

inline void SetNumber(const std::string& key, const std::string& name, uint32_t value) {
    RegistryStore::Machine().SetValue(key, name, RegValue{value});
}
inline void SetText(const std::string& key, const std::string& name, const std::string& value) {
    RegistryStore::Machine().SetValue(key, name, RegValue{value});
}

// The values the configuration step writes, with the fast line of the suites.
inline void WritePortSettings(const std::string& port, int timeoutMs = 100, int commsDelay = 0) {
    SetText(kCommsKey, "Comm Port", port);
    SetNumber(kCommsKey, "Baud Rate", 19200);
    SetNumber(kCommsKey, "Parity", 2);
    SetNumber(kCommsKey, "Stop Bits", 2);
    SetNumber(kCommsKey, "Byte Size", 8);
    SetNumber(kCommsKey, "Binary Mode", 1);
    SetNumber(kCommsKey, "Enable Parity Checking", 1);
    SetNumber(kCommsKey, "Enable Null Stripping", 1);
    SetNumber(kCommsKey, "RTS Control", 3);
    SetNumber(kCommsKey, "End Of Data", 26);
    SetNumber(kCommsKey, "Error Char", 0);
    SetNumber(kCommsKey, "Abort On Error", 0);
    SetNumber(kCommsKey, "Timeout", static_cast<uint32_t>(timeoutMs));
    SetNumber(kCommsKey, "Comms Delay", static_cast<uint32_t>(commsDelay));
}

// Lines of the trace file with the time stamp and " - " removed. A line that does not end with a
// new line runs on into the next, as in the file.
inline std::vector<std::string> TraceLines() {
    std::ifstream in(CommsTracePath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        auto sep = line.find(" - ");
        lines.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
    }
    return lines;
}

// The whole trace file.
inline std::string TraceText() {
    std::ifstream in(CommsTracePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_ui = std::make_shared<platform::ScriptedUserInterface>();
        m_oldUi = platform::SetUserInterface(m_ui);
        ResetCommsTraceState();
        m_sim = std::make_unique<sim::SimBus>();
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        WritePortSettings(m_sim->DevicePath());
        SetText(kCommsKey, "Trace", "TRUE");
    }

    void TearDown() override {
        m_sim.reset();
        platform::SetUserInterface(m_oldUi);
        ResetCommsTraceState();
    }

    // A scripted unit at id.
    std::shared_ptr<sim::ScriptedUnit> AddScripted(int id) {
        auto unit = std::make_shared<sim::ScriptedUnit>();
        m_sim->AddUnit(id, unit);
        return unit;
    }

    std::string Port() const { return m_sim->DevicePath(); }

    // Boxes shown so far (texts).
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& asked : m_ui->Log()) {
            if (asked.kind == "box") out.push_back(asked.text);
        }
        return out;
    }

    std::vector<uint8_t> FromMaster() const {
        m_sim->WaitIdle();
        return m_sim->BytesFromMaster();
    }

    TempHome m_home;
    std::shared_ptr<platform::ScriptedUserInterface> m_ui;
    std::shared_ptr<platform::UserInterface> m_oldUi;
    std::unique_ptr<sim::SimBus> m_sim;
};

inline const std::string kFaultBox =
    "RS-232 Communications fault. The control failed to communicate with the Ostrel TALBUS.\n"
    "Select Reset Communications from the LC menu before attempting any other operation.";

}  // namespace ostrel::test
