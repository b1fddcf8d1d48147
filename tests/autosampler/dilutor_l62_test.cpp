// The L62 and its twin against the simulated two-syringe dilutor: syringe letters, the ready,
// syringe and valve states, flow limits, speed codes and the twin's valve rules.
#include "autosampler/ostrel_l62.h"
#include "autosampler/ostrel_l62_twin.h"
#include "dilutor_valve_fixture.h"
#include "sim/dilutor_models.h"

namespace ostrel::test {
namespace {

// Checks the L62 driver and its twin through three results of each call: the return value, the
// exact command lines the simulated instrument received, and the state the model ends in. The size
// tables are tested first without a bus. The fixtures then attach a driver to a model, and the
// twin's fixture builds on the plain one, so both drivers face the same kind of instrument. A
// syringe has to be initialised before it can stroke, and that call also selects it for later
// strokes. Transcripts are cleared between set-up and action, so expected lines hold the action
// alone.
TEST(L62Tables, LettersFlowLimitsAndSpeedCodes) {
    EXPECT_EQ(L62SyringeLetter(0), 'L');
    EXPECT_EQ(L62SyringeLetter(1), 'R');
    EXPECT_EQ(L62SyringeLetter(2), 'B');
    struct Case {
        int size;
        float maxFlow;
        int speedCode;
    };
    // Up to size 1000 the flow limit is 0.06 times the size, so 250 gives 15; larger syringes stay
    // below that rule, 5000 giving 120 rather than 300. A size outside the table, such as 300,
    // gives -1 from both lookups.
    const Case cases[] = {{100, 6.0f, 500},   {250, 15.0f, 500},   {500, 30.0f, 450},   {1000, 60.0f, 250},
                          {5000, 120.0f, 50}, {10000, 240.0f, 18}, {25000, 240.0f, 10}, {300, -1.0f, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_FLOAT_EQ(L62MaximumFlow(c.size), c.maxFlow);
        EXPECT_EQ(L62SpeedCode(c.size), c.speedCode);
    }
}

class L62Test : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // One busy answer after a command, and no syringe initialised yet: a test that strokes
        // must call InitialiseSyringe first.
        m_model = AddModel(kDilutorId, std::make_shared<sim::L62Model>(1, false));
        ASSERT_EQ(m_dilutor.Attach(m_bus.get(), "Ostrel L62Dilutor"), 1);
    }

    // Kept beside the driver so that tests can read plunger and valve state and inject motor
    // faults behind the driver's back.
    std::shared_ptr<sim::L62Model> m_model;
    COstrelL62 m_dilutor;
};

TEST_F(L62Test, InitialiseSelectsTheSyringeAndSendsItsSetUp) {
    struct Case {
        int index, size;
        std::vector<std::string> lines;
        int speedCode;
    };
    // The syringe letter follows the command letter and the speed code comes from the size table:
    // index 1 with size 100 gives R and 500, hence PR100 and YR500.
    const Case cases[] = {
        {0, 500, {"PL500", "OL", "XL150", "YL450"}, 450},
        {1, 100, {"PR100", "OR", "XR150", "YR500"}, 500},
    };
    for (const Case& c : cases) {
        ClearTranscripts();
        EXPECT_EQ(m_dilutor.InitialiseSyringe(c.size, c.index), 1);
        EXPECT_EQ(m_dilutor.SelectedSyringe(), c.index);
        EXPECT_EQ(Lines(kDilutorId), c.lines);
        EXPECT_TRUE(m_model->Initialised(c.index));
        EXPECT_EQ(m_model->Size(c.index), c.size);
        EXPECT_EQ(m_model->SpeedCode(c.index), c.speedCode);
    }
}

// The speed code is looked up last. Size 300 has none, so the call returns 0 although the size,
// homing and X commands have already gone out.
TEST_F(L62Test, InitialiseWithAnUnknownSizeStopsBeforeTheSpeedCode) {
    EXPECT_EQ(m_dilutor.InitialiseSyringe(300, 0), 0);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"PL300", "OL", "XL150"}));
    EXPECT_GE(CountLines(TraceLines(), "Unrecognised syringe size."), 1);
}

TEST_F(L62Test, StrokesSendFlowSizeVolumeAndStart) {
    struct Case {
        int syringe, size;
        bool aspirate;
        float volume, flow;
        std::vector<std::string> lines;
        double held;
    };
    // Rows build on each other: the left syringe draws 100, then gives back 40 and holds 60.
    // Volumes are sent as whole numbers with the fraction cut off, so 100.6 goes out as AL100,
    // while flows keep two decimals.
    const Case cases[] = {
        {0, 500, true, 100.6f, 1.5f, {"SL1.50", "PL500", "AL100", "BL"}, 100},
        {0, 500, false, 40.0f, 3.0f, {"SL3.00", "PL500", "DL40", "BL"}, 60},
        {1, 100, true, 20.0f, 0.5f, {"SR0.50", "PR100", "AR20", "BR"}, 20},
        {1, 100, false, 20.0f, 6.0f, {"SR6.00", "PR100", "DR20", "BR"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[2]);
        // Initialises only when the row changes to another syringe, so a dispense row starts with
        // the volume the aspirate row before it left.
        if (m_dilutor.SelectedSyringe() != c.syringe || !m_model->Initialised(c.syringe)) {
            ASSERT_EQ(m_dilutor.InitialiseSyringe(c.size, c.syringe), 1);
        }
        ClearTranscripts();
        const int result = c.aspirate ? m_dilutor.Aspirate(c.size, c.volume, c.flow)
                                      : m_dilutor.Dispense(c.size, c.volume, c.flow);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Lines(kDilutorId), c.lines);
        EXPECT_DOUBLE_EQ(m_model->Volume(c.syringe), c.held);
    }
    EXPECT_EQ(m_model->Overruns(), 0);
}

TEST_F(L62Test, RefusalsReturnZero) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(100, 1), 1);
    struct Case {
        const char* what;
        float volume, flow;
        std::vector<std::string> sent;
    };
    // The two limits are checked at different moments. A flow of 7 against the maximum of 6 stops
    // before anything is sent; a volume of 150 in a syringe of 100 is noticed only after the speed
    // has gone out.
    const Case cases[] = {
        {"flow above the syringe's maximum", 20.0f, 7.0f, {}},
        {"volume above the syringe size", 150.0f, 1.0f, {"SR1.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearTranscripts();
        EXPECT_EQ(m_dilutor.Aspirate(100, c.volume, c.flow), 0);
        EXPECT_EQ(Lines(kDilutorId), c.sent);
    }
    // Both syringes together take no volume or flow.
    ASSERT_EQ(m_dilutor.InitialiseSyringe(100, 2), 1);
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.Aspirate(100, 10.0f, 1.0f), 0);
    EXPECT_EQ(m_dilutor.Dispense(100, 10.0f, 1.0f), 0);
    EXPECT_TRUE(Lines(kDilutorId).empty());
    EXPECT_DOUBLE_EQ(m_model->Volume(1), 0.0);
}

TEST_F(L62Test, AStrokePastFullIsRefusedByTheInstrumentAndFails) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(100, 0), 1);
    ASSERT_EQ(m_dilutor.Aspirate(100, 80.0f, 5.0f), 1);
    // Each stroke fits the syringe, the sum does not: the instrument refuses and is not ready.
    EXPECT_EQ(m_dilutor.Aspirate(100, 80.0f, 5.0f), 0);
    EXPECT_EQ(m_model->Overruns(), 1);
    // The refused stroke moves nothing: 80 + 80 would be 160 in a syringe of 100, so the plunger
    // stays at 80.
    EXPECT_DOUBLE_EQ(m_model->Volume(0), 80.0);
    // Not ready: nothing more is sent until it is initialised again.
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.Dispense(100, 80.0f, 5.0f), 0);
    EXPECT_TRUE(Lines(kDilutorId).empty());
}

TEST_F(L62Test, ValveMovesOnlyWhenNotThereAlready) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 1), 1);
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.SetValve(0, 0), 1);  // at the reservoir already
    EXPECT_TRUE(Lines(kDilutorId).empty());
    // The plain driver goes by the selected syringe, not by the second argument: 0 is passed here,
    // yet the right valve moves and the left one stays.
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), std::vector<std::string>{"VRN"});
    EXPECT_EQ(m_model->Valve(1), 'N');
    EXPECT_EQ(m_model->Valve(0), 'R');
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.SetValve(5, 0), 1);  // any positive position is the needle
    EXPECT_TRUE(Lines(kDilutorId).empty());
}

TEST_F(L62Test, BusyReadyRepliesAreAskedAgain) {
    // Takes over the fixture model's id, so the checks below read this model and not m_model.
    auto busy = AddModel(kDilutorId, std::make_shared<sim::L62Model>(3, true));
    ClearTranscripts();
    // No syringe was initialised, so the default selection, syringe 0, is the one that moves.
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);
    EXPECT_EQ(busy->Valve(0), 'N');
    EXPECT_GE(Queries(kDilutorId, 'S'), 4);  // three "10" answers after the command, then ready
}

TEST_F(L62Test, NotReadyInstrumentGetsNoCommands) {
    // These states can be read from the reply, so they end in a plain 0; only a reply too short to
    // read raises an exception.
    for (sim::MotorFault fault : {sim::MotorFault::Locked, sim::MotorFault::NotInitialised}) {
        m_model->SetMotorFault(fault);
        ClearTranscripts();
        EXPECT_EQ(m_dilutor.InitialiseSyringe(500, 0), 0);
        EXPECT_EQ(m_dilutor.SetValve(1, 0), 0);
        EXPECT_TRUE(Lines(kDilutorId).empty());
    }
}

TEST_F(L62Test, ShortStatusRaises10000) {
    // Has to come before the fault is set, since initialising needs readable replies as well.
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 1), 1);
    m_model->SetMotorFault(sim::MotorFault::ShortStatus);
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.Aspirate(500, 10.0f, 1.0f); }, CCommException::kUnspecified));
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValve(1, 0); }, CCommException::kUnspecified));
    EmptyRepliesTo<COstrelL62> empty("M");
    empty.Attach(m_bus.get(), "Ostrel L62Dilutor");
    // With the model healthy again, the exception below can come only from the emptied M replies.
    m_model->SetMotorFault(sim::MotorFault::None);
    EXPECT_TRUE(RaisesCode([&] { empty.InitialiseSyringe(500, 0); }, CCommException::kUnspecified));
}

// Inherits m_model and the bus from L62Test, but the tests drive m_twin alone.
class L62TwinTest : public L62Test {
  protected:
    void SetUp() override {
        L62Test::SetUp();
        ASSERT_EQ(m_twin.Attach(m_bus.get(), "Ostrel L622Dilutor"), 1);
    }
    COstrelL62Twin m_twin;
};

TEST_F(L62TwinTest, ValveIndexOneActsOnTheLeftSyringe) {
    // Index 1 means the left valve here, so the command is VLN and the right valve keeps its
    // reservoir position.
    EXPECT_EQ(m_twin.SetValve(1, 1), 1);
    EXPECT_EQ(Lines(kDilutorId), std::vector<std::string>{"VLN"});
    EXPECT_EQ(m_model->Valve(0), 'N');
    EXPECT_EQ(m_model->Valve(1), 'R');
}

TEST_F(L62TwinTest, InitialiseFirstPutsTheLeftValveToTheNeedle) {
    EXPECT_EQ(m_twin.InitialiseSyringe(250, 1), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"VLN", "PR250", "OR", "XR150", "YR500"}));
    EXPECT_EQ(m_twin.SelectedSyringe(), 1);
}

TEST_F(L62TwinTest, RightSyringeStrokesTurnTheLeftValveToTheReservoir) {
    ASSERT_EQ(m_twin.InitialiseSyringe(250, 1), 1);  // left valve at the needle now
    ClearTranscripts();
    EXPECT_EQ(m_twin.Aspirate(250, 50.0f, 2.0f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"VLR", "SR2.00", "PR250", "AR50", "BR"}));
    ClearTranscripts();
    // No VLR this time: the aspirate already left the left valve at the reservoir.
    EXPECT_EQ(m_twin.Dispense(250, 50.0f, 2.0f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"SR2.00", "PR250", "DR50", "BR"}));
    EXPECT_DOUBLE_EQ(m_model->Volume(1), 0.0);
}

TEST_F(L62TwinTest, FlushUsesTheLeftSyringeAndRestoresTheSelection) {
    ASSERT_EQ(m_twin.InitialiseSyringe(250, 0), 1);
    // Initialised second so that the right syringe is the selected one when Flush starts. This
    // also leaves the left valve at the needle, which is why Flush has to open with VLR. It then
    // draws at the first flow, turns to the needle and pushes at the second.
    ASSERT_EQ(m_twin.InitialiseSyringe(250, 1), 1);
    ClearTranscripts();
    EXPECT_EQ(m_twin.Flush(250, 100.0f, 3.0f, 4.0f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"VLR", "SL3.00", "PL250", "AL100", "BL", "VLN",
                                                           "SL4.00", "PL250", "DL100", "BL"}));
    EXPECT_EQ(m_twin.SelectedSyringe(), 1);
    EXPECT_DOUBLE_EQ(m_model->Volume(0), 0.0);
    EXPECT_EQ(m_model->Overruns(), 0);
}

}  // namespace
}  // namespace ostrel::test
