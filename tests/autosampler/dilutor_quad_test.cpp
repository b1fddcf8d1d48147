// The four-syringe Quad dilutor against the simulator: syringe modes, the motor and valve checks
// with their fault codes, the all-four commands and the valve moves.
#include "autosampler/ostrel_quad_dilutor.h"
#include "dilutor_valve_fixture.h"
#include "sim/dilutor_models.h"

namespace ostrel::test {
namespace {

// Drives the four-syringe driver against its simulated instrument and compares results, sent
// lines, valve letters and held volumes. The command builders come first, without a bus: a command
// has one place per syringe, and an empty place or an x leaves that syringe alone. A stroke's mode
// picks the place: 3 to 6 mean one syringe each, 7 means all four and 0 the syringe chosen by
// probe letter. The instrument starts uninitialised, so strokes and valve moves need the
// Initialise helper first.
TEST(QuadCommands, ProbeModesAndCommandTexts) {
    struct Mode {
        char probe;
        int mode;
    };
    // An unknown letter such as z falls back to mode 6, the same as probe d.
    for (const Mode& m :
         {Mode{'a', 3}, Mode{'b', 4}, Mode{'c', 5}, Mode{'d', 6}, Mode{'e', 7}, Mode{'z', 6}}) {
        EXPECT_EQ(QuadModeForProbe(m.probe), m.mode) << m.probe;
    }
    // Syringes count from 0 and the number equals the commas before the volume: 1 gives one comma,
    // 3 gives three. The total stays at three commas, since the position alone tells the
    // instrument which syringe is meant.
    EXPECT_EQ(QuadSingleStrokeCommand('A', 1, 100.0f), "A,100.00,,");
    EXPECT_EQ(QuadSingleStrokeCommand('A', 3, 50.0f), "A,,,50.00");
    EXPECT_EQ(QuadSingleStrokeCommand('D', 0, 5.5f), "D5.50,,,");
    EXPECT_EQ(QuadAllStrokeCommand('A', 100.0f), "A100.00,100.00,100.00,100.00");
    EXPECT_EQ(QuadFlowCommand(1.5f), "S1.50,1.50,1.50,1.50");
    // Index 4 stands for all four valves, while 0 to 3 name one place, so 2 writes the third
    // letter.
    EXPECT_EQ(QuadValveCommand(1, 4), "VNNNN");
    EXPECT_EQ(QuadValveCommand(0, 4), "VRRRR");
    EXPECT_EQ(QuadValveCommand(1, 2), "VxxNx");
}

class QuadTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_model = AddModel(kDilutorId, std::make_shared<sim::QuadDilutorModel>(false));
        ASSERT_EQ(m_dilutor.Attach(m_bus.get(), "Ostrel L64 Quad Dilutor"), 1);
    }
    // Clears the homing and size lines too, so that tests can compare the transcript with their
    // own commands only. The size is now 500, and strokes passing 500 do not send it again.
    void Initialise() {
        ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
        ClearTranscripts();
    }
    // Syringe 0 comes first, so NNNR means that only the fourth valve is at the reservoir.
    std::string Valves() const {
        std::string v;
        for (int k = 0; k < 4; ++k) v += m_model->Valve(k);
        return v;
    }
    std::shared_ptr<sim::QuadDilutorModel> m_model;
    COstrelQuadDilutor m_dilutor;
};

TEST_F(QuadTest, InitialiseHomesAndSetsTheSize) {
    EXPECT_EQ(m_dilutor.SyringeMode(), 6);
    EXPECT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"O", "P500"}));
    EXPECT_TRUE(m_model->Initialised());
    EXPECT_EQ(m_model->Size(), 500);
    // The driver remembers the size it sent; strokes compare against it to decide whether a new P
    // command is needed.
    EXPECT_EQ(m_dilutor.SyringeSizeSet(), 500);
}

TEST_F(QuadTest, StrokesByMode) {
    Initialise();
    struct Case {
        int mode;
        char letter;
        float volume;
        int result;
        std::vector<std::string> lines;
        std::array<double, 4> held;
    };
    // Volumes carry over from row to row, so the order matters: mode 7 adds 10 to each syringe and
    // turns 100, 20, 0, 50 into 110, 30, 10, 60. Modes 1 and 2 are refused with 0 before anything
    // is sent.
    const Case cases[] = {
        {6, 'A', 50.0f, 1, {"A,,,50.00", "S1.50,1.50,1.50,1.50", "B"}, {0, 0, 0, 50}},
        {3, 'A', 100.0f, 1, {"A100.00,,,", "S1.50,1.50,1.50,1.50", "B"}, {100, 0, 0, 50}},
        {4, 'A', 20.0f, 1, {"A,20.00,,", "S1.50,1.50,1.50,1.50", "B"}, {100, 20, 0, 50}},
        {7, 'A', 10.0f, 1, {"A10.00,10.00,10.00,10.00", "S1.50,1.50,1.50,1.50", "B"}, {110, 30, 10, 60}},
        {2, 'A', 10.0f, 0, {}, {110, 30, 10, 60}},
        {1, 'D', 10.0f, 0, {}, {110, 30, 10, 60}},
        {6, 'D', 60.0f, 1, {"D,,,60.00", "S1.50,1.50,1.50,1.50", "B"}, {110, 30, 10, 0}},
        {7, 'D', 10.0f, 1, {"D10.00,10.00,10.00,10.00", "S1.50,1.50,1.50,1.50", "B"}, {100, 20, 0, -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.letter);
        ClearTranscripts();
        // A negative volume in the last place marks the row that must fail, here 0 - 10. The
        // instrument's refusal arrives as an exception, so there is no return value to compare.
        if (c.held[3] < 0) {
            // Syringe 3 is empty: the all-four dispense would drive it past empty.
            EXPECT_TRUE(RaisesCode([&] { m_dilutor.DispenseMode(500, c.volume, 1.5f, c.mode); },
                                   CCommException::kDilutorDefective));
            EXPECT_EQ(m_model->Overruns(), 1);
            continue;
        }
        const int result = c.letter == 'A' ? m_dilutor.AspirateMode(500, c.volume, 1.5f, c.mode)
                                           : m_dilutor.DispenseMode(500, c.volume, 1.5f, c.mode);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Lines(kDilutorId), c.lines);
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(m_model->Volume(k), c.held[static_cast<size_t>(k)]) << k;
    }
}

TEST_F(QuadTest, ModeZeroAndPlainStrokesUseTheSelectedProbe) {
    Initialise();
    m_dilutor.SelectSyringeForProbe('b');
    EXPECT_EQ(m_dilutor.SyringeMode(), 4);
    // Probe b selects mode 4, which is syringe 1, so the volume takes the second place. The flow
    // command still sets all four speeds.
    EXPECT_EQ(m_dilutor.AspirateMode(500, 30.0f, 2.0f, 0), 1);
    EXPECT_EQ(m_dilutor.Dispense(500, 30.0f, 2.0f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"A,30.00,,", "S2.00,2.00,2.00,2.00", "B",
                                                           "D,30.00,,", "S2.00,2.00,2.00,2.00", "B"}));
}

TEST_F(QuadTest, ANewSyringeSizeIsSentOnce) {
    Initialise();
    // Differs from the 500 set by Initialise, so P250 goes out ahead of the stroke; the dispense
    // then finds 250 already set.
    EXPECT_EQ(m_dilutor.Aspirate(250, 10.0f, 1.0f), 1);
    EXPECT_EQ(m_dilutor.Dispense(250, 10.0f, 1.0f), 1);
    const auto lines = Lines(kDilutorId);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "P250"), 1);
    EXPECT_EQ(lines.front(), "P250");
}

TEST_F(QuadTest, StrokeAboveTheSyringeSizeIsRefused) {
    Initialise();
    EXPECT_EQ(m_dilutor.AspirateMode(500, 600.0f, 1.0f, 3), 0);
    EXPECT_EQ(m_dilutor.AspirateAll(500, 600.0f, 1.0f), 0);
    EXPECT_TRUE(Lines(kDilutorId).empty());
    // The driver itself stops 600 against a size of 500, so the instrument never sees a stroke to
    // refuse.
    EXPECT_EQ(m_model->Overruns(), 0);
}

TEST_F(QuadTest, ValveMovesByIndex) {
    Initialise();
    struct Case {
        int position, index, result;
        std::vector<std::string> lines;
        const char* valves;
    };
    // Each row starts from the valves the previous one left. For 3 to 6 the syringe is the index
    // minus 3, so 6 moves syringe 3. The all-four move goes out even when some valves are already
    // in place: from RNNR it still sends VRRRR.
    const Case cases[] = {
        {0, 0, 1, {}, "RRRR"},         // there already
        {1, 0, 1, {"VNNNN"}, "NNNN"},  // 0, 1 and 7 mean all four
        {0, 6, 1, {"VxxxR"}, "NNNR"},  // 3 to 6: one syringe
        {0, 3, 1, {"VRxxx"}, "RNNR"}, {0, 7, 1, {"VRRRR"}, "RRRR"},
        {1, 1, 1, {"VNNNN"}, "NNNN"}, {0, 2, 0, {}, "NNNN"},  // refused
        {0, 8, 0, {}, "NNNN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ClearTranscripts();
        EXPECT_EQ(m_dilutor.SetValve(c.position, c.index), c.result);
        EXPECT_EQ(Lines(kDilutorId), c.lines);
        EXPECT_EQ(Valves(), c.valves);
    }
}

TEST_F(QuadTest, ValveForColumnMovesEachSyringe) {
    Initialise();
    // Puts all valves to the needle first, so that the moves back to the reservoir show up as
    // commands.
    ASSERT_EQ(m_dilutor.SetValve(1, 7), 1);
    ClearTranscripts();
    // Columns count from 1, so column 2 keeps syringe 1 at the needle. It is there already and
    // gets no command; the other three are turned one by one.
    EXPECT_EQ(m_dilutor.SetValveForColumn(2, 3), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"VRxxx", "VxxRx", "VxxxR"}));
    EXPECT_EQ(Valves(), "RNRR");

    EXPECT_EQ(m_dilutor.SetValveForColumn(5, 3), 0);
    EXPECT_EQ(m_dilutor.SetValveForColumn(1, 7), 1);  // index 7: all to the needle
    EXPECT_EQ(Valves(), "NNNN");
    m_dilutor.SelectSyringeForProbe('c');
    // Probe c stands for syringe 2, so that valve stays at the needle and the rest turn to the
    // reservoir.
    EXPECT_EQ(m_dilutor.SetValveForColumn(-1, 0), 1);  // the selected syringe decides
    EXPECT_EQ(Valves(), "RRNR");
    // Valve numbers count from 1: 4 moves syringe 3, and 5 is refused.
    EXPECT_EQ(m_dilutor.SetSingleValve(4, 1), 1);
    EXPECT_EQ(Valves(), "RRNN");
    EXPECT_EQ(m_dilutor.SetSingleValve(5, 1), 0);
}

TEST_F(QuadTest, FlushGoesThroughAllFour) {
    Initialise();
    // The valves are at the reservoir already, so the draw starts without a valve line. The first
    // flow is for the draw, the second for the push, and the valves stay at the needle afterwards.
    EXPECT_EQ(m_dilutor.Flush(500, 100.0f, 1.0f, 2.0f), 1);
    EXPECT_EQ(Lines(kDilutorId),
              (std::vector<std::string>{"A100.00,100.00,100.00,100.00", "S1.00,1.00,1.00,1.00", "B", "VNNNN",
                                        "D100.00,100.00,100.00,100.00", "S2.00,2.00,2.00,2.00", "B"}));
    EXPECT_EQ(Valves(), "NNNN");
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(m_model->Volume(k), 0.0);
}

TEST_F(QuadTest, MotorAndValveFaultsRaiseTheirCodes) {
    struct Case {
        sim::MotorFault fault;
        int motorCode;  // InitialiseSyringe
        int valveCode;  // SetValve
    };
    // The code depends on which check meets the fault: a locked motor is kDilutorDefective when
    // initialising, but kNoText when moving a valve.
    const Case cases[] = {
        {sim::MotorFault::LostSteps, CCommException::kDilutorLostSteps, CCommException::kDilutorLostSteps},
        {sim::MotorFault::Locked, CCommException::kDilutorDefective, CCommException::kNoText},
    };
    for (const Case& c : cases) {
        m_model->SetMotorFault(c.fault);
        EXPECT_TRUE(RaisesCode([&] { m_dilutor.InitialiseSyringe(500, 0); }, c.motorCode));
        EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValve(1, 0); }, c.valveCode));
    }
    m_model->SetMotorFault(sim::MotorFault::NotInitialised);
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValve(1, 0); }, CCommException::kDilutorNotInitialised));
    // A fresh instrument has not been initialised either.
    m_model->SetMotorFault(sim::MotorFault::None);
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValve(1, 0); }, CCommException::kDilutorNotInitialised));
    // Covers all the failed calls above: the checks run before the first command, so a fault
    // leaves the transcript empty.
    EXPECT_TRUE(Lines(kDilutorId).empty());
}

TEST_F(QuadTest, NoValveReplyRaises10004) {
    EmptyRepliesTo<COstrelQuadDilutor> dilutor("V");
    dilutor.Attach(m_bus.get(), "Ostrel L64 Quad Dilutor");
    EXPECT_TRUE(RaisesCode([&] { dilutor.SetValve(1, 0); }, CCommException::kWriteImmediate));
    // No motor reply at all: the motor check passes.
    EmptyRepliesTo<COstrelQuadDilutor> silent("M");
    silent.Attach(m_bus.get(), "Ostrel L64 Quad Dilutor");
    // A missing motor reply is not an error here, unlike a missing valve reply: the check returns
    // the empty text.
    EXPECT_EQ(silent.MotorCheck(), "");
    // The question is repeated until 21 queries have gone out. They do reach the instrument, as
    // only the replies are emptied.
    EXPECT_EQ(Queries(kDilutorId, 'M'), 21);
}

}  // namespace
}  // namespace ostrel::test
