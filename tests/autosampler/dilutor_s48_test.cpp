// The S48's built-in dilutor and the no-dilutor driver against the simulator: motion and valve
// queries, strokes, and the eight-valve column patterns.
#include "autosampler/ostrel_no_dilutor.h"
#include "autosampler/ostrel_s48_dilutor.h"
#include "dilutor_valve_fixture.h"
#include "sim/dilutor_models.h"

namespace ostrel::test {
namespace {

// Covers the S48's own dilutor and the driver that stands in when there is none. Command texts are
// checked first on their own; the fixture then compares sent lines with the plunger volume, valve
// letter and eight column valves of the model. A stroke names the valve position the driver finds,
// so SetValve must come before the stroke it is meant for, and the syringe must be initialised
// before both. The no-dilutor driver has to report success while the bus stays silent.
TEST(S48DilutorCommands, ColumnAndSingleValvePatterns) {
    struct Case {
        int column;
        const char* command;
    };
    // The column number is the place of the single N, counted from 1: column 3 gives RRNRRRRR.
    // Column 0 matches no place, so all eight go to the reservoir.
    for (const Case& c :
         {Case{1, "VNRRRRRRR"}, Case{3, "VRRNRRRRR"}, Case{8, "VRRRRRRRN"}, Case{0, "VRRRRRRRR"}}) {
        EXPECT_EQ(S48ColumnValveCommand(c.column), c.command);
    }
    struct Single {
        int number, needle;
        const char* command;
    };
    // X leaves a valve as it is, so only the numbered place changes, whereas a column pattern sets
    // all eight.
    for (const Single& c :
         {Single{2, 1, "VXNXXXXXX"}, Single{5, 0, "VXXXXRXXX"}, Single{8, 1, "VXXXXXXXN"}}) {
        EXPECT_EQ(S48SingleValveCommand(c.number, c.needle), c.command);
    }
    // The letter is the valve position and the sign is the direction: positive draws, negative
    // pushes.
    EXPECT_EQ(S48StrokeCommand('N', 100.0f, 1.5f), "DN100.00,1.50");
    EXPECT_EQ(S48StrokeCommand('N', -100.0f, 1.5f), "DN-100.00,1.50");
}

class S48DilutorTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_model = AddModel(kDilutorId, std::make_shared<sim::S48DilutorModel>(false));
        ASSERT_EQ(m_dilutor.Attach(m_bus.get(), "Ostrel S48"), 1);
    }
    std::shared_ptr<sim::S48DilutorModel> m_model;
    COstrelS48Dilutor m_dilutor;
};

TEST_F(S48DilutorTest, InitialiseSetsTheSizeAndHomes) {
    EXPECT_EQ(m_dilutor.InitialiseSyringe(250, 1), 1);  // the second index has nothing to do
    EXPECT_TRUE(Lines(kDilutorId).empty());
    EXPECT_EQ(m_dilutor.InitialiseSyringe(250, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"@4=250", "d"}));
    EXPECT_TRUE(m_model->Initialised());
    EXPECT_EQ(m_model->Size(), 250);
}

TEST_F(S48DilutorTest, StrokesUseTheValveTheyFind) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.Aspirate(500, 100.0f, 1.5f), 1);
    // Sent as DN0, a stroke of zero volume that turns the valve without moving the plunger. The
    // dispense after it therefore carries N, where the aspirate carried R.
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);  // there already: nothing sent
    EXPECT_EQ(m_dilutor.Dispense(500, 100.0f, 1.5f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"DR100.00,1.50", "DN0", "DN-100.00,1.50"}));
    EXPECT_DOUBLE_EQ(m_model->Volume(), 0.0);
    EXPECT_EQ(m_model->Valve(), 'N');
}

TEST_F(S48DilutorTest, FlushGoesReservoirDrawNeedlePush) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    // Starts Flush from the needle side, so it has to send DR0 before it can draw.
    ASSERT_EQ(m_dilutor.SetValve(1, 0), 1);
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.Flush(500, 50.0f, 1.0f, 2.0f), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"DR0", "DR50.00,1.00", "DN0", "DN-50.00,2.00"}));
}

TEST_F(S48DilutorTest, ColumnValvesFollowThePatterns) {
    EXPECT_EQ(m_dilutor.SetValveForColumn(3, 0), 1);
    EXPECT_EQ(m_model->ColumnValves(), "RRNRRRRR");
    EXPECT_EQ(m_dilutor.SetValveForColumn(8, 0), 1);
    EXPECT_EQ(m_model->ColumnValves(), "RRRRRRRN");
    // Changes the second valve only; the eighth keeps the N that the column 8 pattern gave it.
    EXPECT_EQ(m_dilutor.SetSingleValve(2, 1), 1);
    EXPECT_EQ(m_model->ColumnValves(), "RNRRRRRN");
    EXPECT_EQ(m_dilutor.SetSingleValve(8, 0), 1);
    EXPECT_EQ(m_model->ColumnValves(), "RNRRRRRR");
    EXPECT_EQ(Lines(kDilutorId),
              (std::vector<std::string>{"VRRNRRRRR", "VRRRRRRRN", "VXNXXXXXX", "VXXXXXXXR"}));
}

TEST_F(S48DilutorTest, StrokeAboveTheSyringeSizeIsRefused) {
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    ClearTranscripts();
    // 600 exceeds the size of 500, so the driver refuses before sending and the model counts no
    // overrun.
    EXPECT_EQ(m_dilutor.Aspirate(500, 600.0f, 1.0f), 0);
    EXPECT_EQ(m_dilutor.Dispense(500, 600.0f, 1.0f), 0);
    EXPECT_TRUE(Lines(kDilutorId).empty());
    EXPECT_EQ(m_model->Overruns(), 0);
}

TEST_F(S48DilutorTest, InstrumentFaultsRaise10000) {
    // A stroke past full: the instrument refuses it and shows its error state.
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    ASSERT_EQ(m_dilutor.Aspirate(500, 300.0f, 5.0f), 1);
    // Each stroke of 300 passes the driver's size check, but 300 + 300 is more than 500, so the
    // instrument refuses the second one. Here that raises an exception rather than returning 0.
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.Aspirate(500, 300.0f, 5.0f); }, CCommException::kUnspecified));
    EXPECT_EQ(m_model->Overruns(), 1);
    EXPECT_DOUBLE_EQ(m_model->Volume(), 300.0);

    // Clears the error left by the refused stroke and takes the pending reply, so that the next
    // exception stems from the locked motor.
    m_dilutor.ResetUnit();
    m_dilutor.TakeReply();
    m_model->SetMotorFault(sim::MotorFault::Locked);
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValveForColumn(2, 0); }, CCommException::kUnspecified));

    // No six-character valve reply in 21 tries.
    m_model->SetMotorFault(sim::MotorFault::ShortStatus);
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetValve(1, 0); }, CCommException::kUnspecified));
    // Valve commands insist on a motion reply; strokes take a short one as idle.
    EXPECT_TRUE(RaisesCode([&] { m_dilutor.SetSingleValve(1, 1); }, CCommException::kUnspecified));
    EXPECT_FALSE(m_dilutor.IsMoving(false));
}

TEST_F(DriverTest, NoDilutorSucceedsWithoutSending) {
    COstrelNoDilutor none;
    ASSERT_EQ(none.Attach(m_bus.get(), "No Ostrel Dilutor"), 1);
    EXPECT_EQ(none.InitialiseSyringe(500, 0), 1);
    EXPECT_EQ(none.Aspirate(500, 100.0f, 1.0f), 1);
    EXPECT_EQ(none.Dispense(500, 100.0f, 1.0f), 1);
    EXPECT_EQ(none.Flush(500, 100.0f, 1.0f, 1.0f), 1);
    EXPECT_EQ(none.SetValve(1, 0), 1);
    EXPECT_EQ(none.SetValveForColumn(3, 0), 1);
    EXPECT_EQ(none.SetSingleValve(2, 1), 1);
    // Waits until the simulator has handled what was sent, so late bytes cannot be missed. Looking
    // at raw bytes also catches queries, not just command lines.
    m_sim->WaitIdle();
    EXPECT_TRUE(m_sim->BytesFromMaster().empty());
}

}  // namespace
}  // namespace ostrel::test
