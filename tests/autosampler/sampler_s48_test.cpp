// The S48 driver against the simulated S48 arm: attach, homing, axis and XY moves, motor status,
// contacts, display, depths with the needle-length correction, and the faults the arm reports.
#include <gtest/gtest.h>

#include "autosampler/ostrel_s48.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"
#include "sampler_fixture.h"

namespace ostrel::test {
namespace {

using sim::ArmFault;
using sim::S48Model;

// Checks the S48 driver by the commands that reach a simulated arm, the state the arm ends in and
// the driver's results and trace lines. SetUp attaches m_driver with the fixture's settings; a
// test that changes positions, needle height or travel height attaches a second driver, because
// Attach reads them. Home sets the park position of 100/700 that single-axis X and Y moves
// subtract, then clears the log, so tests of such moves call it first. Unlike the KV drivers, this
// one sends no W line after a move.
class S48Test : public SamplerTest<S48Model> {
  protected:
    void SetUp() override {
        SamplerTest::SetUp();
        ASSERT_EQ(m_driver.Attach(m_bus.get(), "S48"), 1);
    }
    void Home() {
        ASSERT_EQ(m_driver.HomeArm(), 1);
        ClearTranscript();
    }
    COstrelS48 m_driver;
};

TEST_F(S48Test, AttachReadsPositionsNeedleAndTravelHeight) {
    SetNumber(kSamplerConfigKey, "Needle Height", 1300);
    SetNumber(kSamplerConfigKey, "Travel Height", 900);
    // A second driver is needed, as m_driver has already read 1250 and 619 in SetUp. The positions
    // key also holds a travel height of 619, so getting 900 shows that the configuration key is
    // the one used.
    COstrelS48 driver;
    ASSERT_EQ(driver.Attach(m_bus.get(), "S48"), 1);
    EXPECT_EQ(driver.Bus(), m_bus.get());
    EXPECT_EQ(driver.Name(), "S48");
    EXPECT_EQ(driver.InjectorX(), 4000);
    EXPECT_EQ(driver.InjectorY(), 600);
    EXPECT_EQ(driver.InjectorZ(), 400);
    EXPECT_EQ(driver.RinseInsideX(), 100);
    EXPECT_EQ(driver.RinseMiddleX(), 150);
    EXPECT_EQ(driver.RinseOutsideX(), 200);
    EXPECT_EQ(driver.RinseY(), 700);
    EXPECT_EQ(driver.RinseZ(), 300);
    EXPECT_EQ(driver.NeedleHeight(), 1300);
    EXPECT_EQ(driver.TravelHeight(), 900);
}

// All eight values are required. The full set is written again for each name, so that one value is
// missing at a time, and a refused Attach leaves the bus pointer null.
TEST_F(S48Test, AttachFailsWithoutAttachingAtAnAbsentPosition) {
    for (const char* name :
         {"Right Inj X", "Right Inj Y", "Right Inj Z", "Left Rinse inside", "Left Rinse middle",
          "Left Rinse outside", "Left Rinse yOffset", "Left Rinse zOffset"}) {
        SCOPED_TRACE(name);
        WritePositions();
        RemovePosition(name);
        COstrelS48 driver;
        EXPECT_EQ(driver.Attach(m_bus.get(), "S48"), 0);
        EXPECT_EQ(driver.Bus(), nullptr);
        // -1 counts as absent too.
        SetNumber(kPositionsKey, name, 0xFFFFFFFFu);
        EXPECT_EQ(driver.Attach(m_bus.get(), "S48"), 0);
    }
}

// HomeArm asks for the position, sends H if the reply does not start with a number, and asks again
// until it gets one. The park position is then the inside rinse well, 100/700.
TEST_F(S48Test, HomingSendsHWhenThePositionHasNoLeadingNumber) {
    ASSERT_FALSE(m_model->Homed());
    EXPECT_EQ(m_driver.HomeArm(), 1);
    const auto transcript = Transcript();
    // The number of position queries after H is not fixed, so just the first two entries and the
    // last are compared.
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ(transcript[0], "immediate X");
    EXPECT_EQ(transcript[1], "buffered H");
    EXPECT_EQ(transcript.back(), "immediate X");
    EXPECT_TRUE(m_model->Homed());
    EXPECT_EQ(m_driver.ParkX(), 100);  // the inside rinse well
    EXPECT_EQ(m_driver.ParkY(), 700);
}

// The first query already returns a number, so it is the whole exchange.
TEST_F(S48Test, HomingAnArmAlreadyHomedSendsNoH) {
    Home();
    EXPECT_EQ(m_driver.HomeArm(), 1);
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"immediate X"}));
    EXPECT_EQ(m_driver.ParkX(), 100);
}

// A missing position reply is not taken as an unhomed arm: the driver gives up after 21 queries
// and does not send H.
TEST_F(S48Test, HomingFailsWhenNoPositionReplyComes) {
    m_sim->SetFaults(kSamplerId, sim::Faults{.replyLength = 5});
    EXPECT_EQ(m_driver.HomeArm(), 0);
    EXPECT_EQ(CountEntries(Transcript(), "immediate X"), 21);
    EXPECT_EQ(CountEntries(Transcript(), "buffered H"), 0);
}

// X and Y are sent relative to the park position: 350 - 100 gives x250 and 1000 - 700 gives y300,
// while 50 - 100 is raised to x0. Z is sent as it is, with -5 raised to 0.
TEST_F(S48Test, SingleAxisMovesSubtractTheParkPositionAndNeverGoNegative) {
    Home();
    struct Case {
        int axis, position;
        const char* command;
    } const cases[] = {
        {AXIS_X, 50, "x0"},     {AXIS_X, 350, "x250"}, {AXIS_Y, 10, "y0"},
        {AXIS_Y, 1000, "y300"}, {AXIS_Z, 500, "Z500"}, {AXIS_Z, -5, "Z0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ClearTranscript();
        EXPECT_EQ(m_driver.MoveAxis(c.axis, c.position), 1);
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.command}));
    }
    // An axis number past Z is refused before anything is sent, so the height is still the 0 of
    // the last case.
    ClearTranscript();
    EXPECT_EQ(m_driver.MoveAxis(3, 100), 0);
    EXPECT_TRUE(Transcript().empty());
    EXPECT_EQ(m_model->Position(2), 0);
}

// XY targets are absolute, so the park position is not subtracted here. Another mode fails without
// any traffic.
TEST_F(S48Test, XYMoveOnlyInModeThree) {
    Home();
    EXPECT_EQ(m_driver.MoveXY(2, SamplerPoint{500, 600}), 0);
    EXPECT_TRUE(Transcript().empty());
    EXPECT_EQ(m_driver.MoveXY(kXYMode, SamplerPoint{500, 600}), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"X500/600"}));
    // The driver ends the move by reading the position back.
    EXPECT_EQ(Transcript().back(), "immediate X");
    EXPECT_EQ(m_model->Position(0), 500);
    EXPECT_EQ(m_model->Position(1), 600);
}

// This driver waits for an XY move to end, whereas the KV drivers return at once. It repeats the
// motor status query until nothing runs, so the position can be checked straight after the call.
TEST_F(S48Test, XYMoveWaitsForTheArmToArrive) {
    Home();
    m_model->SetSpeed(20000);  // 10000 units take half a second
    EXPECT_EQ(m_driver.MoveXY(kXYMode, SamplerPoint{10000, 5000}), 1);
    EXPECT_FALSE(m_model->Moving());
    EXPECT_EQ(m_model->Position(0), 10000);
    EXPECT_EQ(m_model->Position(1), 5000);
    EXPECT_GT(CountEntries(Transcript(), "immediate M"), 1);
    EXPECT_EQ(m_driver.ReadX(), 10000);
}

// The reply has one character per motor in the order X, Y, Z, dilutor. An R makes the result 1. A
// U is traced but counts as not moving, and an E or an unknown character raises an exception. The
// item number in the trace counts from 1, so the E in PEPP is item 2.
TEST_F(S48Test, MotorStatusReplies) {
    struct Case {
        const char* reply;
        int result;  // -1: raises 10000
        const char* trace;
    } const cases[] = {
        {"PPPP", 0, nullptr},
        {"PPRP", 1, nullptr},
        {"PPUP", 0, "Z Motor unpowered"},
        {"UPPP", 0, "X Motor unpowered"},
        {"PPPU", 0, "Dilutor Motor unpowered"},
        {"PEPP", -1, "Error in status item 2"},
        {"PPXP", -1, "Invalid character in status return (X)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_model->SetStatusOverride(std::string(c.reply));
        if (c.result < 0) {
            EXPECT_EQ(CommCode([&] { m_driver.IsMoving(); }), CCommException::kUnspecified);
        } else {
            EXPECT_EQ(m_driver.IsMoving(), c.result);
        }
        if (c.trace) {
            EXPECT_EQ(TraceLines().back(), c.trace);
        }
    }
}

// A reply must have four characters. Five are not treated as an error in the end: each of the 21
// tries leaves a trace line, and the call still returns 0.
TEST_F(S48Test, MotorStatusOfWrongLengthIsRetriedAndTraced) {
    m_model->SetStatusOverride(std::string("PPPPP"));
    EXPECT_EQ(m_driver.IsMoving(), 0);  // the last reply is used after 21 tries
    EXPECT_EQ(CountEntries(Transcript(), "immediate M"), 21);
    EXPECT_EQ(CountLines(TraceLines(), "M status command returned with buffer (PPPPP) with length(5)"), 21);
}

// The arm keeps its outputs between cases, so the order of the rows matters: 0100 after contact 2
// goes on, 1100 after contact 1, and 1000 once contact 2 is off again. Contacts 0 and 5 lie
// outside 1 to 4 and change nothing.
TEST_F(S48Test, SetContactBuildsItsPattern) {
    struct Case {
        int contact, state, result;
        const char* command;  // nullptr: nothing sent
        const char* outputs;
    } const cases[] = {
        {2, 1, 1, "JX1XX", "0100"}, {3, 0, 1, "JXX0X", "0100"}, {1, 1, 1, "J1XXX", "1100"},
        {2, 0, 1, "JX0XX", "1000"}, {5, 1, 0, nullptr, "1000"}, {0, 1, 0, nullptr, "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.contact << "/" << c.state);
        ClearTranscript();
        EXPECT_EQ(m_driver.SetContact(c.contact, c.state), c.result);
        if (c.command) {
            EXPECT_EQ(Lines(), (std::vector<std::string>{c.command}));
        } else {
            EXPECT_TRUE(Transcript().empty());
            EXPECT_EQ(TraceLines().back(), "Invalid Contact number Sent.");
        }
        EXPECT_EQ(m_model->OutputStates(), c.outputs);
    }
}

TEST_F(S48Test, SetContactsSendsThePatternUnchanged) {
    EXPECT_EQ(m_driver.SetContacts("1X0X"), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"J1X0X"}));
    EXPECT_EQ(m_model->OutputStates(), "1000");
}

// The command is j, the contact and the width with nothing between them: contact 2 with 100 gives
// j2100, contact 1 with 5 gives j15. The arm times the pulse, so one command is enough here.
TEST_F(S48Test, PulseJoinsContactAndPulseWidth) {
    EXPECT_EQ(m_driver.PulseContact(2), 1);  // no "Pulse Width": 100
    // Picked up by the same driver without another Attach, since the width is read for each pulse.
    SetNumber(kSamplerConfigKey, "Pulse Width", 5);
    EXPECT_EQ(m_driver.PulseContact(1), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"j2100", "j15"}));
    EXPECT_EQ(m_model->Pulses(2), 1);
    EXPECT_EQ(m_model->LastPulseWidth(2), 100);
    EXPECT_EQ(m_model->LastPulseWidth(1), 5);
}

// Contacts count from 1, so the second character of 0100 belongs to contact 2. Numbers outside 1
// to 4 read as 0.
TEST_F(S48Test, ReadContactLooksAtItsCharacter) {
    m_model->SetInputs("0100");
    const int expected[] = {0, 0, 1, 0, 0, 0};  // inputs 0..5
    for (int n = 0; n <= 5; ++n) EXPECT_EQ(m_driver.ReadContact(n), expected[n]) << n;
}

TEST_F(S48Test, DisplaySucceedsOnItsEcho) {
    EXPECT_EQ(m_driver.Display("Rinsing"), 1);
    EXPECT_EQ(m_model->DisplayText(), "Rinsing");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"WRinsing"}));
}

// The needle goes to the travel height, dips and comes back. Below the travel height the dip
// covers a quarter of the distance: 1000 - 800 / 4 = 800, and 619 - 519 / 4 = 490 in whole
// numbers. At or above it the target is a quarter of the excess: 400 / 4 = 100 for 1400, and 0 for
// equal heights.
TEST_F(S48Test, NeedleDipsFromTheTravelHeight) {
    struct Case {
        int travel, height;
        std::vector<std::string> commands;
    } const cases[] = {
        {1000, 200, {"Z1000", "Z800", "Z1000"}},
        {1000, 1400, {"Z1000", "Z100", "Z1000"}},
        {619, 619, {"Z619", "Z0", "Z619"}},
        {619, 100, {"Z619", "Z490", "Z619"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.travel << "/" << c.height);
        SetNumber(kSamplerConfigKey, "Travel Height", static_cast<uint32_t>(c.travel));
        COstrelS48 driver;
        ASSERT_EQ(driver.Attach(m_bus.get(), "S48"), 1);
        ClearTranscript();
        EXPECT_EQ(driver.MoveNeedleToHeight(c.height), 1);
        EXPECT_EQ(Lines(), c.commands);
        // Compares DipHeight with the number in the middle command, so the function and what is
        // sent cannot drift apart.
        EXPECT_EQ(COstrelSampler::DipHeight(c.travel, c.height), std::stoi(c.commands[1].substr(1)));
    }
}

// A needle of 1250 needs no correction, and a longer one goes down less by the difference. With
// 1300 the vial depth of 350 becomes 300, the injector's 400 becomes 350 and the rinse depth of
// 300 becomes 250; with 1200 each grows by 50.
TEST_F(S48Test, DepthsAreCorrectedForTheNeedleLength) {
    struct Case {
        int needle;
        const char* vial;
        const char* inject;
        const char* rinse;
    } const cases[] = {
        {1300, "Z300", "Z350", "Z250"},  // vial depth 350.7, injector Z 400, rinse Z 300
        {1250, "Z350", "Z400", "Z300"},
        {1200, "Z400", "Z450", "Z350"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle);
        SetNumber(kSamplerConfigKey, "Needle Height", static_cast<uint32_t>(c.needle));
        COstrelS48 driver;
        ASSERT_EQ(driver.Attach(m_bus.get(), "S48"), 1);
        ClearTranscript();
        EXPECT_EQ(driver.LowerIntoVial("1:A1"), 1);
        EXPECT_EQ(driver.LowerIntoInjectPort(0), 1);
        EXPECT_EQ(driver.LowerIntoRinse(), 1);
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.vial, c.inject, c.rinse}));
    }
    const auto trace = TraceText();
    EXPECT_NE(trace.find("Rack Reference 1 \n"), std::string::npos);
    EXPECT_NE(trace.find("Rack Column 1 and Rack Row 1"), std::string::npos);
    EXPECT_NE(trace.find(" Rack Name : Deep \n"), std::string::npos);
}

TEST_F(S48Test, LowerIntoVialRefusesReferencesWithoutARack) {
    EXPECT_EQ(m_driver.LowerIntoVial("1A1"), 0);   // no colon
    EXPECT_EQ(m_driver.LowerIntoVial("2:A1"), 0);  // no rack in column 2
    EXPECT_EQ(TraceLines().back(), "Error : Invalid Rack.");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(S48Test, MoveToVialGoesToTheResolvedWell) {
    PlateResolution resolved;
    // The expected target comes from the same lookup the driver relies on, so this test checks how
    // the driver uses the result and not the layout arithmetic.
    ASSERT_EQ(ResolvePlateReference("1:B2", resolved), 1);
    EXPECT_EQ(m_driver.MoveToVial("1:B2"), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Format("X%d/%d", resolved.x, resolved.y)}));
    EXPECT_EQ(m_model->Position(0), resolved.x);
    EXPECT_EQ(TraceLines().size() > 0, true);
    EXPECT_NE(TraceText().find(Format("Rack Offset x = %d , y = %d \n", resolved.rackX, resolved.rackY)),
              std::string::npos);

    ClearTranscript();
    EXPECT_EQ(m_driver.MoveToVial("1:Z9"), 0);  // not a well of the plate
    EXPECT_EQ(TraceLines().back(), "Invalid referenc for plate.");
    EXPECT_TRUE(Transcript().empty());
}

// Positions 0, 1 and 2 give the inside, middle and outside wells, and 3 falls through to X 0. Y is
// 700 throughout.
TEST_F(S48Test, RinseAndInjectionPortMoves) {
    Home();
    const int expectedX[] = {100, 150, 200, 0};
    for (int position = 0; position < 4; ++position) {
        ClearTranscript();
        EXPECT_EQ(m_driver.MoveToRinse(0, position, 1, 0), 1);
        EXPECT_EQ(Lines(), (std::vector<std::string>{Format("X%d/700", expectedX[position])}));
    }
    ClearTranscript();
    EXPECT_EQ(m_driver.MoveToInjectPort(1), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"X4000/600"}));
    // Well depth is not supported on this model: the call leaves a trace line and still reports
    // success.
    EXPECT_EQ(m_driver.MoveToWellDepth(10), 1);
    EXPECT_EQ(TraceLines().back(), "Info : Cannot move to Well Depth.");
}

// The order matters: the needle has to be up at 619 before the arm crosses to the park position,
// or it would travel lowered.
TEST_F(S48Test, GoHomeRaisesThenParks) {
    Home();
    ASSERT_EQ(m_driver.MoveXY(kXYMode, SamplerPoint{3000, 3000}), 1);
    ClearTranscript();
    EXPECT_EQ(m_driver.GoHome(), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Z619", "X100/700"}));
    EXPECT_EQ(m_model->Position(2), 619);
    EXPECT_EQ(m_model->Position(0), 100);
}

TEST_F(S48Test, ReadZReportsTheHeightOrRaisesOnAPositionError) {
    ASSERT_EQ(m_driver.MoveAxis(AXIS_Z, 250), 1);
    EXPECT_EQ(m_driver.ReadZ(), 250);
    m_model->SetPositionError(true);
    EXPECT_EQ(CommCode([&] { m_driver.ReadZ(); }), CCommException::kUnspecified);
}

// Both faults surface through the motor status that MoveXY polls. Motors count from 0 and status
// items from 1, so motor 2 is reported as item 3.
TEST_F(S48Test, InstrumentFaultsRaiseCode10000) {
    Home();
    struct Case {
        const char* what;
        int motor;
        ArmFault fault;
    } const cases[] = {{"X motor error", 0, ArmFault::Error}, {"Z motor error", 2, ArmFault::Error}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_model->SetMotorFault(c.motor, c.fault);
        EXPECT_EQ(CommCode([&] {
                      m_driver.MoveXY(kXYMode, SamplerPoint{500, 500});
                  }),
                  CCommException::kUnspecified);
        EXPECT_EQ(TraceLines().back(), Format("Error in status item %d", c.motor + 1));
        // All cases share one arm, so the fault has to be cleared before the next one is set.
        m_model->SetMotorFault(c.motor, ArmFault::None);
    }
}

// An unpowered motor does not stop the call, which returns 1 although Y never left 0. The trace
// line can appear several times because the status is polled, so at least one is asked for.
TEST_F(S48Test, AnUnpoweredMotorIsTracedAndTheMoveGoesOn) {
    Home();
    m_model->SetMotorFault(1, ArmFault::Unpowered);
    EXPECT_EQ(m_driver.MoveXY(kXYMode, SamplerPoint{500, 500}), 1);
    EXPECT_GE(CountLines(TraceLines(), "Y Motor unpowered"), 1);
    EXPECT_EQ(m_model->Position(0), 500);
    EXPECT_EQ(m_model->Position(1), 0);  // the unpowered motor did not run
}

// The arm refuses X 30000 and flags a motor error, which the driver meets at its next status query
// and raises as an exception.
TEST_F(S48Test, ATargetOutsideTheTravelIsRefusedAndReportedAsAMotorError) {
    Home();
    EXPECT_EQ(CommCode([&] {
                  m_driver.MoveXY(kXYMode, SamplerPoint{30000, 500});
              }),
              CCommException::kUnspecified);
    ASSERT_EQ(m_model->Refusals().size(), 1u);
    EXPECT_EQ(m_model->Refusals()[0], "X30000/500: X outside travel 0..20000");
    // The next accepted move on that axis clears the error.
    EXPECT_EQ(m_driver.MoveXY(kXYMode, SamplerPoint{3000, 500}), 1);
}

// ResetUnit leaves its reply for TakeReply to collect. SelectUnit succeeds without adding an entry
// to the transcript.
TEST_F(S48Test, ResetAndSelectGoToTheSamplerUnit) {
    EXPECT_EQ(m_driver.ResetUnit(), 1);
    EXPECT_EQ(m_driver.TakeReply(), "$");
    EXPECT_EQ(m_driver.SelectUnit(), 1);
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"immediate $"}));
}

}  // namespace
}  // namespace ostrel::test
