// The pumps on one bus feed one column: each reads the back pressure of their total flow, so a
// gradient at a constant total flow keeps its pressure whatever the shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/config_error.h"
#include "sim/master_port.h"
#include "sim/pump_models.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

using test::MasterPort;

class PumpColumnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_a = std::make_shared<SingleHeadPumpModel>("P71", 10);
        m_b = std::make_shared<SingleHeadPumpModel>("P71", 10);
        m_a->SetPressureOffset(2);  // each pump's own offset stays its own
        m_bus.AddUnit(1, m_a);
        m_bus.AddUnit(2, m_b);
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_port = std::make_unique<MasterPort>(m_bus.DevicePath());
        ASSERT_TRUE(m_port->IsOpen());
    }

    // Sets a pump's flow ("s", a fraction of its 10 ml/min head) and reads its pressure ("Q").
    void SetFlow(int id, double mlMin) {
        ASSERT_EQ(m_port->Connect(id), 128 + id);
        char line[16];
        std::snprintf(line, sizeof line, "s%d", static_cast<int>(mlMin * 1000 + 0.5));
        ASSERT_EQ(m_port->Buffered(line), "\n" + std::string(line) + "\r");
    }
    std::string ReadPressure(int id) {
        EXPECT_EQ(m_port->Connect(id), 128 + id);
        return m_port->Immediate('Q').reply;
    }

    ostrel::test::TempHome m_home;
    SimBus m_bus;
    std::shared_ptr<SingleHeadPumpModel> m_a, m_b;
    std::unique_ptr<MasterPort> m_port;
};

TEST_F(PumpColumnTest, AtAConstantTotalFlowThePressureStaysAsTheSharesChange) {
    // 1 ml/min in all, 20 bar per ml/min (the default) through the column.
    const double percentB[] = {0, 5, 50, 95, 100};
    for (double b : percentB) {
        SetFlow(1, (100 - b) / 100);
        SetFlow(2, b / 100);
        EXPECT_EQ(ReadPressure(1), "022") << b << " % B";
        EXPECT_EQ(ReadPressure(2), "020") << b << " % B";
        EXPECT_DOUBLE_EQ(m_a->ColumnFlowMlMin(), 1.0) << b << " % B";
    }
    EXPECT_DOUBLE_EQ(m_b->FlowMlMin(), 1.0);  // its own flow is still its own
}

TEST_F(PumpColumnTest, PumpsOnSeparateColumnsReadOnlyTheirOwnFlow) {
    auto c = std::make_shared<SingleHeadPumpModel>("P71", 10);
    c->SetColumn("second");
    m_bus.AddUnit(3, c);
    SetFlow(1, 0.5);
    SetFlow(2, 0.5);
    SetFlow(3, 2.0);
    EXPECT_EQ(ReadPressure(1), "022");
    EXPECT_EQ(ReadPressure(3), "040");
    EXPECT_DOUBLE_EQ(c->ColumnFlowMlMin(), 2.0);
}

TEST_F(PumpColumnTest, APumpThatLeavesTheBusTakesItsFlowWithIt) {
    SetFlow(1, 0.5);
    SetFlow(2, 0.5);
    m_bus.RemoveUnit(2);
    EXPECT_EQ(ReadPressure(1), "012");
    EXPECT_DOUBLE_EQ(m_b->ColumnFlowMlMin(), 0.5);  // alone now, on a column of its own
    EXPECT_DOUBLE_EQ(m_b->Pressure(), 10.0);
}

TEST_F(PumpColumnTest, TheColumnIsAnOptionOfTheConfiguration) {
    const auto path = m_home.Path() / "columns.json";
    std::ofstream(path) << R"({"units": [
        {"id": 1, "model": "P71", "options": {"back_pressure": 30}},
        {"id": 2, "model": "P84", "options": {"back_pressure": 30, "column": "main"}},
        {"id": 3, "model": "P71", "options": {"column": "other"}}]})";
    auto bus = SimBus::FromConfig(path.string());
    auto p84 = bus->Unit<TwoHeadPumpModel>(2);
    ASSERT_TRUE(p84);
    EXPECT_EQ(p84->Column(), "main");
    EXPECT_EQ(bus->Unit<PumpModel>(3)->Column(), "other");
    ASSERT_TRUE(bus->Start());
    MasterPort port(bus->DevicePath());
    ASSERT_EQ(port.Connect(1), 129);
    port.Buffered("s500");  // 0.5 ml/min
    ASSERT_EQ(port.Connect(2), 130);
    port.Buffered("FBF5000,0,0,0,0");  // 0.5 ml/min on both heads
    ASSERT_EQ(port.Connect(3), 131);
    port.Buffered("s1000");
    ASSERT_EQ(port.Connect(2), 130);
    EXPECT_EQ(port.Immediate('Q').reply, "b30");
    ASSERT_EQ(port.Connect(3), 131);
    EXPECT_EQ(port.Immediate('Q').reply, "020");
}

TEST(PumpColumnOptions, AnEmptyColumnNameIsRefused) {
    EXPECT_THROW(SingleHeadPumpModel::FromOptions("P71", nlohmann::json{{"column", ""}}), ConfigError);
}

}  // namespace
}  // namespace ostrel::sim
