// The L61 dilutor against its simulated instrument: registry set-up, the step and speed arithmetic
// of its strokes, the content counter and the refusals that keep the plunger inside the syringe.
#include "autosampler/ostrel_l61.h"
#include "dilutor_valve_fixture.h"
#include "sim/dilutor_models.h"

namespace ostrel::test {
namespace {

// The model is added as already initialised, so strokes can be sent without homing first. The
// driver's content counter and the model's plunger both start at 0, and each test that makes a new
// driver has to bring the plunger back to 0 to keep the two in step.
class L61Test : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_model = AddModel(kDilutorId, std::make_shared<sim::L61Model>(true));
        ASSERT_EQ(m_dilutor.Attach(m_bus.get(), "Ostrel L61Dilutor"), 1);
    }
    // The five numbers all differ, so each line sent to the instrument shows which setting it came
    // from: 900000GM, 400000GA, 450000GF, 3000S and 25Z.
    void WriteSettings() {
        SetNumber(kL61DilutorKey, "Emergency Acceleration", 900000);
        SetNumber(kL61DilutorKey, "SpeedUp Acceleration", 400000);
        SetNumber(kL61DilutorKey, "Braking Acceleration", 450000);
        SetNumber(kL61DilutorKey, "Working Speed", 3000);
        SetNumber(kL61DilutorKey, "Zero Offset", 25);
    }

    std::shared_ptr<sim::L61Model> m_model;
    COstrelL61 m_dilutor;
};

TEST(L61Arithmetic, StepsAndSpeedsFollowTheSizeTable) {
    struct Case {
        int size;
        float flow, volume;
        int speed, steps;
    };
    // The rows fit a full stroke a little under 32000 steps that depends on the size, with volume
    // in µl, flow in ml a minute and the result cut to a whole number. For size 500 it is 31840:
    // 31840 * 100 / 500 = 6368 steps, and 31840 * 1000 / 500 / 60 = 1061 steps a second.
    const Case cases[] = {
        {500, 1.0f, 100.0f, 1061, 6368},
        {1000, 2.0f, 250.0f, 1063, 7976},
        {5000, 5.0f, 1000.0f, 532, 6384},
        {10000, 10.0f, 5000.0f, 532, 15968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int factor = 0, braking = 0;
        ASSERT_TRUE(L61AspirateConstants(c.size, factor, braking));
        EXPECT_EQ(L61AspirateSpeed(c.size, factor, c.flow), c.speed);
        EXPECT_EQ(L61AspirateSteps(c.size, factor, c.volume), c.steps);
    }
    int factor = 0, braking = 0;
    EXPECT_FALSE(L61AspirateConstants(250, factor, braking));
    // Dispensing works on a full 32000 steps: 32000 * 2000 / 500 / 60 = 2133. The position is
    // absolute and comes from what stays in the syringe: 100 - 40 = 60 µl, and 60 * 32000 / 500 =
    // 3840.
    EXPECT_EQ(L61DispenseSpeed(500, 2.0f), 2133);
    EXPECT_EQ(L61DispensePosition(500, 100.0f, 40.0f), 3840);
}

TEST_F(L61Test, AspirateThenDispenseSendsTheTableCommands) {
    struct Case {
        int size;
        float volume, aspirateFlow, dispensed, dispenseFlow;
        std::vector<std::string> aspirate, dispense;
        int positionAfterAspirate, positionAfterDispense;
    };
    // An aspirate sends the braking value of its size, the speed, the target position and then D;
    // a dispense leaves the braking value out. The X number is a position and not a distance: for
    // size 1000, 250 µl less 100 µl leaves 150 µl, which is 4800.
    const Case cases[] = {
        {500,
         100.0f,
         1.0f,
         40.0f,
         2.0f,
         {"500000GF", "1061S", "6368X", "D"},
         {"2133S", "3840X", "D"},
         6368,
         3840},
        {1000,
         250.0f,
         2.0f,
         100.0f,
         1.0f,
         {"300000GF", "1063S", "7976X", "D"},
         {"533S", "4800X", "D"},
         7976,
         4800},
        {5000, 1000.0f, 5.0f, 1000.0f, 5.0f, {"70000GF", "532S", "6384X", "D"}, {"533S", "0X", "D"}, 6384, 0},
        {10000,
         5000.0f,
         10.0f,
         2500.0f,
         20.0f,
         {"20000GF", "532S", "15968X", "D"},
         {"1066S", "8000X", "D"},
         15968,
         8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A new driver for each size starts with a content of 0, while the model is shared by all
        // rows. That is why each pass has to end with the plunger at 0.
        COstrelL61 dilutor;
        dilutor.Attach(m_bus.get(), "Ostrel L61Dilutor");
        ClearTranscripts();
        ASSERT_EQ(dilutor.Aspirate(c.size, c.volume, c.aspirateFlow), 1);
        EXPECT_EQ(Lines(kDilutorId), c.aspirate);
        EXPECT_EQ(m_model->Position(), c.positionAfterAspirate);
        EXPECT_FLOAT_EQ(dilutor.Content(), c.volume);
        ClearTranscripts();
        ASSERT_EQ(dilutor.Dispense(c.size, c.dispensed, c.dispenseFlow), 1);
        EXPECT_EQ(Lines(kDilutorId), c.dispense);
        EXPECT_EQ(m_model->Position(), c.positionAfterDispense);
        EXPECT_FLOAT_EQ(dilutor.Content(), c.volume - c.dispensed);
        // Empty the syringe for the next size.
        if (dilutor.Content() > 0) {
            ASSERT_EQ(dilutor.Dispense(c.size, dilutor.Content(), 10.0f), 1);
        }
        EXPECT_EQ(m_model->Position(), 0);
    }
    EXPECT_EQ(m_model->Overruns(), 0);
    EXPECT_EQ(Rejected(kDilutorId), 0);
}

TEST_F(L61Test, ConsecutiveStrokesAddUpInsideTheSyringe) {
    ASSERT_EQ(m_dilutor.Aspirate(500, 20.0f, 1.0f), 1);   // air gap
    ASSERT_EQ(m_dilutor.Aspirate(500, 100.0f, 1.0f), 1);  // sample
    EXPECT_EQ(m_model->Position(), 7641);                 // 31840 * 120 / 500
    EXPECT_FLOAT_EQ(m_dilutor.Content(), 120.0f);
    // The target is worked out from the 20 µl that remain, 20 * 32000 / 500 = 1280. The same 20 µl
    // drawn in would have stood at 1273, so a position depends on the direction of the last stroke
    // as well as on the content.
    ASSERT_EQ(m_dilutor.Dispense(500, 100.0f, 1.0f), 1);
    EXPECT_EQ(m_model->Position(), 1280);  // 20 µl left on the 32000 scale
    ASSERT_EQ(m_dilutor.Dispense(500, 20.0f, 1.0f), 1);
    EXPECT_EQ(m_model->Position(), 0);
    EXPECT_EQ(m_model->Overruns(), 0);
}

TEST_F(L61Test, RefusalsSendNothingAndKeepThePlungerInside) {
    struct Case {
        const char* what;
        float preload;  // aspirated first
        bool aspirate;
        int size;
        float volume;
        int result;
    };
    // The limits apply to the content after the stroke: 400 µl held plus 200 µl more is 600, past
    // a 500 µl syringe, though 200 alone would fit. The 100 µl for size 250 would fit too, so that
    // row is refused for its size. Zero volume is a success that sends nothing.
    const Case cases[] = {
        {"zero volume is done at once", 0, true, 500, 0.0f, 1},
        {"volume above the syringe size", 0, true, 500, 600.0f, 0},
        {"unsupported syringe size", 0, true, 250, 100.0f, 0},
        {"second stroke past full", 400, true, 500, 200.0f, 0},
        {"dispense from an empty syringe", 0, false, 500, 10.0f, 0},
        {"dispense more than it holds", 100, false, 500, 150.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COstrelL61 dilutor;
        dilutor.Attach(m_bus.get(), "Ostrel L61Dilutor");
        if (c.preload > 0) {
            ASSERT_EQ(dilutor.Aspirate(500, c.preload, 5.0f), 1);
        }
        const int position = m_model->Position();
        // Cleared after the preload, so the empty transcript checked below is about the refused
        // stroke alone.
        ClearTranscripts();
        const int result =
            c.aspirate ? dilutor.Aspirate(c.size, c.volume, 1.0f) : dilutor.Dispense(c.size, c.volume, 1.0f);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(Lines(kDilutorId).empty());
        EXPECT_EQ(m_model->Position(), position);
        EXPECT_FLOAT_EQ(dilutor.Content(), c.preload);
        // The preload goes back out because the next row's driver starts from a content of 0 on
        // the same model.
        if (c.preload > 0) {
            ASSERT_EQ(dilutor.Dispense(500, c.preload, 5.0f), 1);
        }
    }
    EXPECT_EQ(m_model->Overruns(), 0);
    EXPECT_EQ(CountLines(TraceLines(), "Error : 250 Syringe size not supported."), 1);
}

TEST_F(L61Test, ModelRefusesAMovePastFull) {
    // What the driver's refusals prevent: the instrument itself never leaves its range.
    ASSERT_EQ(m_dilutor.SendBuffered("40000X"), 1);
    ASSERT_EQ(m_dilutor.SendBuffered("D"), 1);
    EXPECT_EQ(m_model->Overruns(), 1);
    EXPECT_EQ(m_model->Position(), 0);
    EXPECT_EQ(Rejected(kDilutorId), 1);
}

TEST_F(L61Test, InitialiseSendsTheRegistrySettingsAndHomes) {
    WriteSettings();
    auto fresh = AddModel(kDilutorId, std::make_shared<sim::L61Model>(false));
    // Gives the counter 50 µl to lose, so that the 0 checked after the homing comes from
    // InitialiseSyringe and not from a driver that was still new.
    ASSERT_EQ(m_dilutor.Aspirate(500, 50.0f, 1.0f), 1);
    ClearTranscripts();
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), (std::vector<std::string>{"900000GM", "400000GA", "450000GF", "3000S",
                                                           "200X5T1MD", "25Z", "D", "0X5T1MD"}));
    EXPECT_TRUE(fresh->Initialised());
    EXPECT_EQ(fresh->Position(), 0);
    EXPECT_EQ(fresh->Acceleration("GM"), 900000);
    EXPECT_EQ(fresh->ZeroOffset(), 25);
    EXPECT_FLOAT_EQ(m_dilutor.Content(), 0.0f);  // the plunger went home

    // Initialised already: no preliminary move.
    ClearTranscripts();
    ASSERT_EQ(m_dilutor.InitialiseSyringe(500, 0), 1);
    EXPECT_EQ(Lines(kDilutorId),
              (std::vector<std::string>{"900000GM", "400000GA", "450000GF", "3000S", "25Z", "D", "0X5T1MD"}));
}

TEST_F(L61Test, InitialiseOfTheSecondIndexIsDoneAtOnce) {
    EXPECT_EQ(m_dilutor.InitialiseSyringe(500, 1), 1);
    // Waits for the line to fall quiet before the transcript is read, so a command still on its
    // way would be seen.
    m_sim->WaitIdle();
    EXPECT_TRUE(m_sim->Transcript(kDilutorId).empty());
}

TEST_F(L61Test, InitialiseStopsAtAnAbsentSetting) {
    struct Case {
        const char* missing;
        std::vector<std::string> sent;
    };
    // The settings are fetched and sent one at a time, so those ahead of the absent one have
    // already reached the instrument when the call returns 0. With the braking value gone, GM and
    // GA are sent and nothing after them.
    const Case cases[] = {
        {"Emergency Acceleration", {}},
        {"Braking Acceleration", {"900000GM", "400000GA"}},
        {"Working Speed", {"900000GM", "400000GA", "450000GF"}},
        {"Zero Offset", {"900000GM", "400000GA", "450000GF", "3000S"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // Written again on each pass to put back the value that the pass before removed or
        // spoiled.
        WriteSettings();
        if (std::string(c.missing) == "Working Speed")
            SetNumber(kL61DilutorKey, c.missing, 0xFFFFFFFFu);  // -1 counts as absent
        else
            RegistryStore::Machine().DeleteValue(kL61DilutorKey, c.missing);
        ClearTranscripts();
        EXPECT_EQ(m_dilutor.InitialiseSyringe(500, 0), 0);
        EXPECT_EQ(Lines(kDilutorId), c.sent);
    }
}

TEST_F(L61Test, ValveMovesOnlyWhenNotThereAlready) {
    // The first call below is expected to send nothing, which holds only if the model starts at R,
    // the position that SetValve(0, 0) asks for.
    ASSERT_EQ(m_model->Valve(), 'R');
    EXPECT_EQ(m_dilutor.SetValve(0, 0), 1);
    EXPECT_TRUE(Lines(kDilutorId).empty());
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), std::vector<std::string>{"A"});
    EXPECT_EQ(m_model->Valve(), 'N');
    ClearTranscripts();
    EXPECT_EQ(m_dilutor.SetValve(1, 0), 1);
    EXPECT_TRUE(Lines(kDilutorId).empty());
    EXPECT_EQ(m_dilutor.SetValve(0, 0), 1);
    EXPECT_EQ(Lines(kDilutorId), std::vector<std::string>{"R"});
    EXPECT_EQ(m_model->Valve(), 'R');
}

TEST_F(L61Test, FlushGoesReservoirDrawNeedlePush) {
    m_model->SetMotorFault(sim::MotorFault::None);
    ASSERT_EQ(m_dilutor.Flush(500, 100.0f, 1.0f, 2.0f), 1);
    // No R is sent first because the valve already stands there. The stroke in uses the first flow
    // (1061) and the stroke out the second (2133), down to 0. The valve is left at N, so a
    // following aspirate from the reservoir has to turn it back.
    EXPECT_EQ(Lines(kDilutorId),
              (std::vector<std::string>{"500000GF", "1061S", "6368X", "D", "A", "2133S", "0X", "D"}));
    EXPECT_EQ(m_model->Valve(), 'N');
    EXPECT_EQ(m_model->Position(), 0);
}

TEST_F(L61Test, EmptyStatusWhileTheValveTurnsRaises10000) {
    EmptyRepliesTo<COstrelL61> dilutor("E");
    dilutor.Attach(m_bus.get(), "Ostrel L61Dilutor");
    // The exception comes after the A command has gone out, so a caller that catches it cannot
    // take the valve to be where it was. The bus reports no fault: the error is the driver's own
    // reading of the empty reply.
    EXPECT_TRUE(RaisesCode([&] { dilutor.SetValve(1, 0); }, CCommException::kUnspecified));
    EXPECT_EQ(Lines(kDilutorId), std::vector<std::string>{"A"});
    EXPECT_EQ(m_bus->Fault(), 0);
    // For the plunger an empty status only means not busy.
    EXPECT_FALSE(dilutor.IsBusy());
}

TEST_F(L61Test, ShortStatusRepliesMeanStillAndNotThere) {
    m_model->SetMotorFault(sim::MotorFault::ShortStatus);
    // A reply too short to hold the wanted character gives a default instead of an exception: not
    // busy, not moving, digit 0. Callers cannot tell this from a real answer of the same value.
    EXPECT_FALSE(m_dilutor.IsBusy());
    EXPECT_FALSE(m_dilutor.IsValveMoving());
    EXPECT_EQ(m_dilutor.ConfigurationDigit(3), 0);
}

}  // namespace
}  // namespace ostrel::test
