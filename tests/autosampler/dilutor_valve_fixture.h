#pragma once
// End-to-end set-up of the dilutor and valve suites: the bus suites' temporary home, port
// settings and scripted user interface, an open bus master, the dilutor at ID 2 and the valve at
// ID 4, and simulated time running fast so that syringe strokes take milliseconds.
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "host/exceptions.h"
#include "platform/clock.h"

namespace ostrel::test {

inline constexpr int kDilutorId = 2;
inline constexpr int kValveId = 4;

class DriverTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_oldScale = platform::Clock::TimeScale();
        platform::Clock::SetTimeScale(500.0);
        SetNumber(kSamplerConfigKey, "DilutorID", kDilutorId);
        SetNumber(kSamplerConfigKey, "ValveID", kValveId);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    }
    void TearDown() override {
        m_bus.reset();
        platform::Clock::SetTimeScale(m_oldScale);
        BusTest::TearDown();
    }

    template <class Model>
    std::shared_ptr<Model> AddModel(int id, std::shared_ptr<Model> model) {
        m_sim->AddUnit(id, model);
        return model;
    }

    // The buffered lines a unit received (without the immediate queries), in order.
    std::vector<std::string> Lines(int id) const {
        m_sim->WaitIdle();
        std::vector<std::string> lines;
        for (const std::string& entry : m_sim->Transcript(id)) {
            if (entry.rfind("buffered ", 0) == 0) lines.push_back(entry.substr(9));
        }
        return lines;
    }
    // How often a unit received the immediate command c.
    int Queries(int id, char c) const {
        m_sim->WaitIdle();
        int n = 0;
        for (const std::string& entry : m_sim->Transcript(id))
            if (entry == std::string("immediate ") + c) ++n;
        return n;
    }
    // Lines the unit refused ("rejected ...").
    int Rejected(int id) const {
        m_sim->WaitIdle();
        int n = 0;
        for (const std::string& entry : m_sim->Transcript(id))
            if (entry.rfind("rejected ", 0) == 0) ++n;
        return n;
    }
    void ClearTranscripts() {
        m_sim->WaitIdle();
        m_sim->ClearLogs();
    }

    std::unique_ptr<COstrelComms> m_bus;
    double m_oldScale = 1.0;
};

// A driver whose replies to the given immediate commands arrive empty. The bus never hands a
// driver an empty reply (a unit that only pads is read again until the line times out), so the
// drivers' empty-reply paths are reached through this.
template <class Driver>
class EmptyRepliesTo : public Driver {
  public:
    explicit EmptyRepliesTo(std::string commands) : m_commands(std::move(commands)) {}
    using Driver::SendImmediate;
    int SendImmediate(char command, BusUnit unit) override {
        m_last = command;
        return Driver::SendImmediate(command, unit);
    }
    std::string& TakeReply() override {
        std::string& reply = Driver::TakeReply();
        if (m_commands.find(m_last) == std::string::npos) return reply;
        m_empty.clear();
        return m_empty;
    }

  private:
    std::string m_commands;
    char m_last = 0;
    std::string m_empty;
};

// Runs f, expecting CCommException with the code; returns whether it was raised.
template <class F>
bool RaisesCode(F&& f, int code) {
    try {
        f();
    } catch (CCommException& e) {
        EXPECT_EQ(e.GetCode(), code);
        return e.GetCode() == code;
    }
    ADD_FAILURE() << "no CCommException " << code;
    return false;
}

}  // namespace ostrel::test
