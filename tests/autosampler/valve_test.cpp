// The valve drivers against the simulated valve modules: state reads, refusals, already-there
// answers and the command patterns.
#include "autosampler/ostrel_v27.h"
#include "autosampler/ostrel_v28.h"
#include "autosampler/ostrel_v29.h"
#include "dilutor_valve_fixture.h"
#include "sim/valve_models.h"

namespace ostrel::test {
namespace {

// Runs the valve drivers over the fixture's bus against sim::ValveModule. A test registers a
// module at kValveId, attaches a driver to m_bus and issues operations. It then compares the
// driver's return value, the traffic and the states the module ends in.
class ValveTest : public DriverTest {
  protected:
    // model must be "v27", "v28" or "v29": each if fills the pointer for one of them, and Attach
    // is then called through it.
    std::unique_ptr<COstrelValve> Driver(const std::string& model) {
        std::unique_ptr<COstrelValve> driver;
        if (model == "v27") driver = std::make_unique<COstrelV27>();
        if (model == "v28") driver = std::make_unique<COstrelV28>();
        if (model == "v29") driver = std::make_unique<COstrelV29>();
        driver->Attach(m_bus.get(), "Ostrel " + model);
        return driver;
    }
};

TEST_F(ValveTest, OperationsSendThePatternOrNothing) {
    enum Op { Switch, Column, LoadPort };
    struct Case {
        const char* model;
        const char* state;
        int error;  // faulty valve, -1 none
        Op op;
        int argument;
        // 0 when a valve is faulty or the model lacks the operation. Valves already in place count
        // as success, so that gives 1 with no line sent.
        int result;
        std::vector<std::string> lines;
        const char* after;
    };
    // The first letter after V belongs to the first valve, and x leaves a valve alone, so
    // VIIIIxxxx turns LLLLLLLL into IIIILLLL. On v28 the injection switch looks at the first four
    // valves only, so LLLLIIII already counts as position 1; v29 switches all eight.
    const Case cases[] = {
        {"v27", "L", -1, Switch, 1, 1, {}, "L"},
        {"v27", "L", -1, Switch, 0, 1, {"VI"}, "I"},
        {"v27", "I", -1, Switch, 0, 1, {}, "I"},
        {"v27", "I", -1, Switch, 2, 1, {"VL"}, "L"},  // any other non-zero position loads
        {"v27", "L", 0, Switch, 0, 0, {}, "L"},
        {"v27", "L", -1, Column, 1, 0, {}, "L"},
        {"v27", "L", -1, LoadPort, 1, 0, {}, "L"},
        {"v28", "LLLLLLLL", -1, Switch, 0, 1, {"VIIIIxxxx"}, "IIIILLLL"},
        {"v28", "LLLLIIII", -1, Switch, 1, 1, {}, "LLLLIIII"},
        {"v28", "IIIILLLL", -1, Switch, 0, 1, {}, "IIIILLLL"},
        {"v28", "IIIIIIII", -1, Switch, 1, 1, {"VLLLLxxxx"}, "LLLLIIII"},
        {"v28", "LLLLLLLL", 2, Switch, 0, 0, {}, "LLLLLLLL"},
        {"v28", "LLLLLLLL", -1, Column, 2, 1, {"VxIxx"}, "LILLLLLL"},
        {"v28", "LLLLLLLL", -1, Column, 5, 1, {"Vxxxx"}, "LLLLLLLL"},
        {"v28", "LLLLLLLL", -1, LoadPort, 1, 0, {}, "LLLLLLLL"},
        {"v29", "LLLLLLLL", -1, Switch, 1, 1, {}, "LLLLLLLL"},
        {"v29", "LLLLLLLL", -1, Switch, 0, 1, {"VIIIIIIII"}, "IIIIIIII"},
        {"v29", "IIIIIIII", -1, Switch, 1, 1, {"VLLLLLLLL"}, "LLLLLLLL"},
        {"v29", "IIIIIIII", 5, Switch, 1, 0, {}, "IIIIIIII"},
        {"v29", "IIIIIIII", -1, LoadPort, 3, 1, {"VxxLxxxxx"}, "IILIIIII"},
        {"v29", "LLLLLLLL", -1, Column, 8, 1, {"VxxxxxxxI"}, "LLLLLLLI"},
        {"v29", "LLLLLLLL", 0, Column, 1, 0, {}, "LLLLLLLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.state + " op " + std::to_string(c.op) + " " +
                     std::to_string(c.argument));
        auto module = AddModel(kValveId, std::make_shared<sim::ValveModule>(c.model));
        ASSERT_TRUE(module->SetStates(c.state));
        module->SetError(c.error);
        auto driver = Driver(c.model);
        // Cleared after the set-up, so the counts below belong to this operation alone.
        ClearTranscripts();
        int result = c.op == Switch   ? driver->SwitchInjectionValve(c.argument)
                     : c.op == Column ? driver->SelectColumn(c.argument)
                                      : driver->SelectLoadPort(c.argument);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Lines(kValveId), c.lines);
        EXPECT_EQ(module->States(), c.after);
        // Zero for a faulty valve too: the driver stops at the state reply instead of sending a
        // command the module would refuse.
        EXPECT_EQ(Rejected(kValveId), 0);
        // Every operation of the model reads the state first; one it does not have sends nothing.
        const bool has = c.op == Switch || (c.op == Column && std::string(c.model) != "v27") ||
                         std::string(c.model) == "v29";
        EXPECT_EQ(Queries(kValveId, 'V'), has ? 1 : 0);
    }
}

TEST_F(ValveTest, V28WithoutAnEightCharacterReplyGivesUpAfter21Queries) {
    auto module = AddModel(kValveId, std::make_shared<sim::ValveModule>("v28"));
    sim::Faults cut;
    // One character short of the eight v28 needs, so no state read can succeed.
    cut.replyLength = 7;
    m_sim->SetFaults(kValveId, cut);
    COstrelV28 valve;
    valve.Attach(m_bus.get(), "Ostrel V28");
    EXPECT_EQ(valve.SwitchInjectionValve(0), 0);
    // Counted before SelectColumn, whose own state reads would add to the number.
    EXPECT_EQ(Queries(kValveId, 'V'), 21);
    EXPECT_EQ(valve.SelectColumn(1), 0);
    EXPECT_TRUE(Lines(kValveId).empty());
    EXPECT_EQ(module->States(), "LLLLLLLL");
    // A short state reply fails the operation only; the bus stays usable.
    EXPECT_EQ(m_bus->Fault(), 0);
}

TEST_F(ValveTest, EmptyStateReplyRefuses) {
    AddModel(kValveId, std::make_shared<sim::ValveModule>("v29"));
    EmptyRepliesTo<COstrelV27> v27("V");
    EmptyRepliesTo<COstrelV29> v29("V");
    v27.Attach(m_bus.get(), "Ostrel V27");
    v29.Attach(m_bus.get(), "Ostrel V29");
    EXPECT_EQ(v27.SwitchInjectionValve(1), 0);
    // The module starts with all valves at L, where a readable state would give 1 for this call.
    // The 0 therefore comes from the empty reply, which must not pass for "already there".
    EXPECT_EQ(v29.SwitchInjectionValve(1), 0);
    EXPECT_EQ(v29.SelectColumn(1), 0);
    EXPECT_EQ(v29.SelectLoadPort(1), 0);
    EXPECT_TRUE(Lines(kValveId).empty());
}

TEST(ValveModel, XLeavesAValveAndErrorsRefuseCommands) {
    sim::ValveModule module("v29");
    // nullopt means the module accepted the command; a value means it refused it.
    EXPECT_EQ(module.Buffered("VIxIxxxxx"), std::nullopt);
    EXPECT_EQ(module.States(), "ILILLLLL");
    EXPECT_EQ(module.Immediate('V'), "ILILLLLL");
    EXPECT_NE(module.Buffered("VLLLLLLLLL"), std::nullopt);  // more letters than valves
    EXPECT_NE(module.Buffered("VQ"), std::nullopt);
    module.SetError(1);
    // v29 answers a fault with a lone E, while v28 below puts the E in the faulty valve's place,
    // counted from 0.
    EXPECT_EQ(module.Immediate('V'), "E");
    EXPECT_NE(module.Buffered("VL"), std::nullopt);
    EXPECT_EQ(module.States(), "ILILLLLL");
    sim::ValveModule v28("v28");
    v28.SetError(2);
    EXPECT_EQ(v28.Immediate('V'), "LLELLLLL");
    // Of the four buffered commands sent to this module only the first was accepted, and only that
    // one counts.
    EXPECT_EQ(module.Commands(), 1);
}

}  // namespace
}  // namespace ostrel::test
