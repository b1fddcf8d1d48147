// The simulated pumps as configuration files name them: registry names, options and their
// checks, and the two-pump example serving both pump drivers.
#include "sim/pump_models.h"

#include <filesystem>

#include "pump_fixture.h"
#include "pumps/ostrel_p84_head.h"
#include "pumps/ostrel_single_head_pump.h"
#include "sim/config_error.h"
#include "sim/model_registry.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
// Tests the pump models on three levels: created by name with JSON options, driven directly by
// command, and loaded from an example configuration behind the real drivers. Buffered() takes a
// command line and returns std::nullopt when it accepts it, a value when it refuses it;
// Immediate() takes one character and returns the reply. The plain tests need no bus and move time
// on with Tick(), while the last one starts a simulator and lets two drivers share one bus master.
const fs::path kExamples = fs::path(OSTREL_SOURCE_DIR) / "examples" / "sim";

TEST(PumpModelsTest, EveryPumpModelIsRegisteredByName) {
    const auto& registry = sim::ModelRegistry::Builtin();
    for (const char* name : {"P71", "P72", "P73", "P84", "P85"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(registry.Has(name));
        auto model = registry.Create(name, nullptr);
        EXPECT_EQ(model->ModelName(), name);
        EXPECT_EQ(model->Immediate('%'), std::string(name) + " V1.0");
    }
    // The cast doubles as a check that P85 is built as a two-head pump: it gives null for another
    // class.
    auto p85 = std::dynamic_pointer_cast<sim::TwoHeadPumpModel>(registry.Create("P85", nullptr));
    ASSERT_TRUE(p85);
    EXPECT_FALSE(p85->HasKeypad());
    EXPECT_TRUE(p85->Buffered("K=").has_value());
}

TEST(PumpModelsTest, OptionsSetTheColumnAndTheFaults) {
    const auto& registry = sim::ModelRegistry::Builtin();
    auto p84 = std::dynamic_pointer_cast<sim::TwoHeadPumpModel>(
        registry.Create("P84", nlohmann::json{{"back_pressure", 50},
                                              {"pressure_offset", 3},
                                              {"pressure_unit", "p"},
                                              {"head_error", "right"},
                                              {"motor_jammed", true},
                                              {"alarm", "low"}}));
    ASSERT_TRUE(p84);
    EXPECT_EQ(p84->Buffered("FLF20000,10,1000,0,0"), std::nullopt);
    // The command sets 2 ml/min, so the pressure is offset + back pressure * flow = 3 + 50 * 2 =
    // 103. With the unit "p" the same pressure reads as a tenth of that number.
    EXPECT_DOUBLE_EQ(p84->Pressure(), 103.0);
    EXPECT_EQ(p84->Immediate('Q'), "p10.3");
    EXPECT_EQ(p84->Immediate('?'), "RL--E");
    EXPECT_EQ(p84->Immediate('F'), "SEE");

    auto p73 = std::dynamic_pointer_cast<sim::SingleHeadPumpModel>(registry.Create(
        "P73",
        nlohmann::json{{"max_flow", 25}, {"pressure", 420}, {"pump_error", true}, {"empty_replies", "s"}}));
    ASSERT_TRUE(p73);
    EXPECT_EQ(p73->MaxFlow(), 25);
    EXPECT_EQ(p73->Immediate('Q'), "420");
    EXPECT_EQ(p73->Immediate('?'), "SUE");
    // The expected reply is a single NUL character; the literal "\0" would compare as an empty
    // string instead.
    EXPECT_EQ(p73->Immediate('s'), std::string(1, '\0'));
}

TEST(PumpModelsTest, BadOptionsNameTheOption) {
    struct Case {
        const char* model;
        nlohmann::json options;
        const char* field;
    };
    // Values out of range, unknown choices and options the model does not have must all be
    // reported under the option's own name, so the misspelt "backpressure" is expected back as
    // written.
    const Case cases[] = {
        {"P71", {{"max_flow", 0}}, "max_flow"},
        {"P71", {{"pressure_unit", "b"}}, "pressure_unit"},  // a two-head option
        {"P84", {{"pressure_unit", "psi"}}, "pressure_unit"},
        {"P84", {{"head_error", "middle"}}, "head_error"},
        {"P85", {{"alarm", "loud"}}, "alarm"},
        {"P72", {{"back_pressure", -1}}, "back_pressure"},
        {"P84", {{"lag_seconds", -2}}, "lag_seconds"},
        {"P73", {{"backpressure", 1}}, "backpressure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        try {
            sim::ModelRegistry::Builtin().Create(c.model, c.options);
            ADD_FAILURE() << "accepted";
        } catch (sim::ConfigError& e) {
            EXPECT_EQ(e.Field(), c.field) << e.what();
        }
    }
}

TEST(PumpModelsTest, ModelsRejectMalformedCommands) {
    sim::SingleHeadPumpModel p71("P71");
    sim::TwoHeadPumpModel p84("P84");
    // s5000 stands for 5 ml/min in the lag test, so s10001 asks for 10.001 ml/min, one step beyond
    // a 10 ml/min head.
    for (const char* line : {"s", "s-1", "s10001", "sx", "R", "z1.5", "X", ""}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(p71.Buffered(line).has_value());
    }
    // FLF takes five values, so four and six are both refused. Q is refused here because it is an
    // immediate command.
    for (const char* line : {"E", "Ex=1", "E15=x", "FXF1,2,3,4,5", "FLF1,2,3,4", "FLF1,2,3,4,5,6", "MX", "K+",
                             "W6=x", "JXX", "JXXXA", "Q"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(p84.Buffered(line).has_value());
    }
    // The refused E15=x above must not have selected parameter 15 either.
    EXPECT_EQ(p84.Immediate('E'), "E?");  // no parameter selected yet: no "=" in the reply
    EXPECT_EQ(p84.Buffered("E15=2"), std::nullopt);
    EXPECT_EQ(p84.Buffered("E15"), std::nullopt);
    EXPECT_EQ(p84.Immediate('E'), "15=2");
    EXPECT_EQ(p84.Immediate('F'), "DOK");
}

TEST(PumpModelsTest, LaggedPressureApproachesTheTarget) {
    sim::SingleHeadPumpModel p72("P72", 10);
    p72.SetBackPressure(10);
    p72.SetLag(1.0);
    ASSERT_EQ(p72.Buffered("s5000"), std::nullopt);  // 5 ml/min: 50 bar
    EXPECT_DOUBLE_EQ(p72.Pressure(), 0.0);
    p72.Tick(1.0);
    // One time constant covers 1 - 1/e of the way: 50 * 0.632 = 31.6 bar.
    EXPECT_NEAR(p72.Pressure(), 50 * (1 - std::exp(-1.0)), 1e-9);
    for (int i = 0; i < 20; ++i) p72.Tick(1.0);
    // After 21 s in all, the gap is 50 * e^-21, about 4e-8 bar: within the tolerance but still
    // below 50, hence the 049.
    EXPECT_NEAR(p72.Pressure(), 50, 1e-6);
    EXPECT_EQ(p72.Immediate('Q'), "049");  // truncated
}

class TwoPumpsExampleTest : public PumpTest {
  protected:
    void SetUp() override {
        // Goes past PumpTest::SetUp(), which would add the contact unit to the simulator replaced
        // below and open the master on its port.
        BusTest::SetUp();
        // Replace the fixture's simulator with the example's.
        m_sim = sim::SimBus::FromConfig((kExamples / "two_pumps.json").string());
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        // The settings must name the example's device before the master opens the port.
        WritePortSettings(m_sim->DevicePath());
        SetNumber(kPumpConfigKey, "PumpAID", 11);
        SetNumber(kPumpConfigKey, "PumpBID", 12);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    }
};

TEST_F(TwoPumpsExampleTest, ExampleServesAHeadDriverAndASingleHeadDriver) {
    COstrelP84Head a(PISTON_T2, COstrelP84Head::BOTH_HEADS);
    a.m_unit = PUMPA;
    a.Attach(m_bus.get(), "A");
    COstrelP71 b(PISTON_10M1);
    b.m_unit = PUMPB;
    b.Attach(m_bus.get(), "B");

    PumpSetup setup;
    setup.m_flow = 2.0f;
    a.Configure(setup);
    a.SetMaxPressure(400);
    a.Start();
    b.Configure(1.0f, 200, 46);
    b.Start();
    a.SetContact(2, 0);
    b.SetContact(2, 0);
    EXPECT_FLOAT_EQ(a.GetFlow(), 2.0f);
    EXPECT_FLOAT_EQ(b.GetFlow(), 1.0f);
    // With the lag, both pressures climb towards offset + back pressure * flow.
    EXPECT_TRUE(WaitFor([&] { return a.GetPressure() >= 50; }));
    EXPECT_TRUE(WaitFor([&] { return b.GetPressure() >= 10; }));

    auto p84 = m_sim->Unit<sim::TwoHeadPumpModel>(11);
    auto p71 = m_sim->Unit<sim::SingleHeadPumpModel>(12);
    ASSERT_TRUE(p84 && p71);
    EXPECT_EQ(p84->Immediate('%'), "P84 V2.1");
    // The pressure limit set through the driver arrives as parameter 56.
    EXPECT_EQ(p84->Parameter(56), 400);
    EXPECT_TRUE(p84->ContactClosed(2));
    EXPECT_EQ(p71->FlowValue(), 1000);
    EXPECT_TRUE(p71->Locked());
    // The P84 reports its contact itself; the P71's contact 2 is found on the contact unit, 63.
    EXPECT_TRUE(m_sim->Unit<sim::ContactUnit>(63)->Closed(2));
}

}  // namespace
}  // namespace ostrel::test
