// A two-head pump used as one pump position beside a single-head pump, end to end through the
// controller and the simulator: the flow commands on the wire and the flows read back, for a
// single head, for both heads as one pump, during a gradient run, and for a position whose
// configured head is one of the single-head pumps (which a two-head driver cannot use).
#include <algorithm>
#include <chrono>

#include "control_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// 1 ml/min, 95 % A and 5 % B, pressure watched with a limit the column always meets.
constexpr const char* kFlatMethod = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 5, "percentA": 95, "percentB": 5},
  "pressure": {"lowerLimit": 0, "upperLimit": 300, "monitoring": true}})";

// Pump A a P84 on ID 11, pump B a P71 with a 10 ml/min head on ID 12, as in the example
// simulator configuration.
class PumpControlP84AsPumpA : public PumpControlTest {
  protected:
    void SetUp() override {
        PumpControlTest::SetUp();
        m_p84 = std::make_shared<sim::TwoHeadPumpModel>("P84");
        m_p84->SetBackPressure(80);
        m_p84->SetPressureOffset(5);
        m_p71 = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
        m_sim->AddUnit(11, m_p84);
        m_sim->AddUnit(12, m_p71);
    }

    void ConfigureHeads(const std::string& headA, const std::string& headB = "10M1") {
        Configure({{"OstrelP84", headA, 11}, {"OstrelP71", headB, 12}});
    }

    // Initialises, loads the flat method, switches the pumps on and reads the status once.
    CInletSystemStatus StartAndRead() {
        COstrelControlPump& pump = Controller();
        pump.Initialise();
        EXPECT_EQ(pump.LoadMethod(WriteMethod("flat", kFlatMethod)), 1);
        m_sim->ClearLogs();
        EXPECT_EQ(pump.SwitchPump(SWITCH_ON), 1);
        CInletSystemStatus status;
        EXPECT_EQ(pump.ReadStatus(status), 1);
        return status;
    }

    // The flow commands ("F...") pump A's body received.
    std::vector<std::string> FlowCommands() const {
        std::vector<std::string> out;
        for (const std::string& line : Buffered(11))
            if (!line.empty() && line[0] == 'F') out.push_back(line);
        return out;
    }

    std::shared_ptr<sim::TwoHeadPumpModel> m_p84;
    std::shared_ptr<sim::SingleHeadPumpModel> m_p71;
};

TEST_F(PumpControlP84AsPumpA, ARightHeadDeliversPumpAsShareAndReadsItBack) {
    ConfigureHeads("T1");
    CInletSystemStatus status = StartAndRead();

    // Start sends the stored flow on the right head, proportions 0; no pressure read yet: 10.
    EXPECT_EQ(FlowCommands(), std::vector<std::string>{"FRF9500,10,0,0,0"});
    EXPECT_EQ(FlowValues(12), std::vector<int>{50});
    EXPECT_EQ(m_p84->HeadFlow(sim::TwoHeadPumpModel::RIGHT), 9500);
    EXPECT_EQ(m_p84->HeadFlow(sim::TwoHeadPumpModel::LEFT), 0);

    // The status read asks the body for the right head's flow (parameter 68).
    const std::vector<std::string> transcript = m_sim->Transcript(11);
    for (const char* entry : {"immediate ?", "immediate F", "buffered E68", "immediate E", "immediate Q"})
        EXPECT_NE(std::find(transcript.begin(), transcript.end(), entry), transcript.end()) << entry;
    EXPECT_NEAR(status.GetFlow(), 1.0f, 1e-4);
    EXPECT_NEAR(status.GetPercentA(), 95.0f, 1e-2);
    EXPECT_NEAR(status.GetPercentB(), 5.0f, 1e-2);
    EXPECT_EQ(status.GetPumpOn(), 1);
    EXPECT_NEAR(status.GetHighPressure(), 5 + 80 * 1.0f, 1.0);  // both pumps' flow through the column
    EXPECT_NEAR(Controller().PumpA()->GetFlow(), 0.95f, 1e-4);
    EXPECT_NEAR(Controller().PumpB()->GetFlow(), 0.05f, 1e-4);
}

TEST_F(PumpControlP84AsPumpA, BothHeadsAsOnePumpSplitTheFlowAndReadBackTheirSum) {
    ConfigureHeads("T2");
    SetNumber(kPumpConfigKey, "PumpAMode", 1);
    CInletSystemStatus status = StartAndRead();

    EXPECT_EQ(FlowCommands(), std::vector<std::string>{"FBF9500,10,0,0,0"});
    EXPECT_EQ(m_p84->HeadFlow(sim::TwoHeadPumpModel::LEFT) + m_p84->HeadFlow(sim::TwoHeadPumpModel::RIGHT),
              9500);
    const std::vector<std::string> transcript = m_sim->Transcript(11);
    for (const char* entry : {"buffered E68", "buffered E69"})
        EXPECT_NE(std::find(transcript.begin(), transcript.end(), entry), transcript.end()) << entry;
    EXPECT_NEAR(status.GetFlow(), 1.0f, 1e-4);
    EXPECT_NEAR(status.GetPercentA(), 95.0f, 1e-2);
    EXPECT_NEAR(status.GetPercentB(), 5.0f, 1e-2);
}

TEST_F(PumpControlP84AsPumpA, AGradientRunSendsPumpAsShareWithTheLastPressure) {
    ConfigureHeads("T1");
    Clock::SetTimeScale(60);
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    ASSERT_EQ(pump.LoadMethod(WriteMethod("gradient", R"({"format": "ostrel-method", "version": 1,
      "initial": {"flow": 1.0, "stopTime": 0.1, "percentA": 95, "percentB": 5},
      "gradient": [{"time": 0, "flow": 1.0, "percentA": 95, "percentB": 5}],
      "pressure": {"lowerLimit": 0, "upperLimit": 300, "monitoring": true}})")),
              1);
    ASSERT_EQ(pump.SwitchPump(SWITCH_ON), 1);
    CInletSystemStatus status;
    ASSERT_EQ(pump.ReadStatus(status), 1);  // reads the pressure that the next flow command carries
    const int pressure = pump.PumpA()->GetPressure();  // the last one, nothing reads it during the run
    ASSERT_GT(pressure, 10);
    m_sim->ClearLogs();
    ASSERT_EQ(pump.StartMethod(), 1);
    ASSERT_TRUE(WaitFor([&] { return !pump.GradientThreadAlive() && !pump.MethodRunning(); }, 30s));

    // The run's first flow goes out with proportions 100, 0, 0; its end restarts the stored flow.
    const std::vector<std::string> flows = FlowCommands();
    ASSERT_GE(flows.size(), 2u);
    EXPECT_EQ(flows.front(), "FRF9500," + std::to_string(pressure) + ",1000,0,0");
    EXPECT_EQ(flows.back(), "FRF9500," + std::to_string(pressure) + ",0,0,0");
    ASSERT_EQ(pump.ReadStatus(status), 1);
    EXPECT_NEAR(status.GetFlow(), 1.0f, 1e-4);
    EXPECT_NEAR(status.GetPercentA(), 95.0f, 1e-2);
}

TEST_F(PumpControlP84AsPumpA, ASingleHeadPumpsHeadLeavesTheTwoHeadPumpWithoutFlow) {
    // The P84 driver knows only the heads T1 and T2; with 10M1 it has no head, so it sends no
    // flow command, and the body reports no flow: only pump B's 5 % is delivered. Both heads as
    // one pump change nothing about that.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ConfigureHeads("10M1");
        SetNumber(kPumpConfigKey, "PumpAMode", static_cast<uint32_t>(mode));
        m_controller.reset();
        CInletSystemStatus status = StartAndRead();
        EXPECT_TRUE(FlowCommands().empty());
        EXPECT_EQ(FlowValues(12), std::vector<int>{50});
        EXPECT_EQ(m_p84->HeadFlow(sim::TwoHeadPumpModel::LEFT), 0);
        EXPECT_EQ(m_p84->HeadFlow(sim::TwoHeadPumpModel::RIGHT), 0);
        EXPECT_NEAR(status.GetFlow(), 0.05f, 1e-4);
        EXPECT_EQ(status.GetPercentA(), 0.0f);
        EXPECT_NEAR(status.GetPercentB(), 100.0f, 1e-2);
        auto* a = dynamic_cast<COstrelP84Head*>(Controller().PumpA());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetPiston(), nullptr);
    }
}

}  // namespace
}  // namespace ostrel::test
