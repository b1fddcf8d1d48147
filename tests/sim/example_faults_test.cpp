// The misbehaving units of examples/sim/faults.json against the real bus master: each one's
// fault is one the master's retries get through, as the example says.
#include <gtest/gtest.h>

#include <filesystem>

#include "bus/bus_fixture.h"
#include "host/exceptions.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFaultsExample = fs::path(OSTREL_SOURCE_DIR) / "examples" / "sim" / "faults.json";

class ExampleFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_sim = sim::SimBus::FromConfig(kFaultsExample.string());
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        // A read time-out a loaded machine cannot miss: the slow unit's late characters still arrive
        // within it, and the late one's refused attempts end on their own.
        WritePortSettings(m_sim->DevicePath(), 1000);
        SetNumber(kPumpConfigKey, "PumpAID", 1);
        SetNumber(kPumpConfigKey, "PumpBID", 2);
        SetNumber(kPumpConfigKey, "PumpCID", 4);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = m_sim->DevicePath();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        ASSERT_EQ(m_driver.Attach(m_bus.get(), "pump"), 1);
    }
    void TearDown() override {
        m_bus.reset();
        m_sim.reset();
    }

    TempHome m_home;
    std::unique_ptr<sim::SimBus> m_sim;
    std::unique_ptr<COstrelComms> m_bus;
    COstrel m_driver;
};

TEST_F(ExampleFaultsTest, NoisyUnitSpoilsTwoLinesThenTakesTheRetry) {
    ASSERT_EQ(m_sim->GetFaults(4).echoWrongAt, 1);
    ASSERT_EQ(m_sim->GetFaults(4).times, 2);
    EXPECT_NO_THROW(m_driver.SendBuffered("s1000", PUMPC));
    m_sim->WaitIdle();
    EXPECT_EQ(m_sim->Transcript(4), std::vector<std::string>{"buffered s1000"});
    EXPECT_EQ(m_sim->GetFaults(4).times, 0);
    // Once run out, the unit stays clean.
    EXPECT_NO_THROW(m_driver.SendBuffered("s2000", PUMPC));
    m_sim->WaitIdle();
    EXPECT_EQ(m_sim->Transcript(4), (std::vector<std::string>{"buffered s1000", "buffered s2000"}));
}

TEST_F(ExampleFaultsTest, EveryUnitButTheMutedOneAnswersItsIdentity) {
    const std::pair<BusUnit, const char*> cases[] = {{PUMPA, "LATE"}, {PUMPB, "SLOW"}, {PUMPC, "NOISY"}};
    for (const auto& [unit, identity] : cases) {
        EXPECT_EQ(m_driver.Identify(unit), 1) << identity;
        EXPECT_EQ(m_driver.TakeReply(), identity);
    }
}

}  // namespace
}  // namespace ostrel::test
