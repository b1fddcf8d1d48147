// The four-probe Tetra S48 driver against the simulated Tetra arm: homing and its process-wide
// offsets, probe moves with their read-backs and tolerances, probe spacing, error numbers, the
// injection-port, rinse and vial depths, and the probe sequence.
#include <gtest/gtest.h>

#include "autosampler/ostrel_tetra_s48.h"
#include "host/inlet_utilities.h"
#include "platform/format.h"
#include "sampler_fixture.h"

namespace ostrel::test {
namespace {

using sim::ArmFault;
using sim::TetraS48Model;

// Runs the driver against a simulated arm on the fixture's bus and checks three things: the
// command lines that reached the arm, where the arm ended up, and the code raised when a move
// fails. SetUp attaches a driver but does not home it, so tests that depend on the offsets call
// Home first, which leaves X 1000 and Y 50 and an empty transcript. Those offsets belong to the
// process, not to one driver, so they are zeroed before and after each test.
class TetraTest : public SamplerTest<TetraS48Model> {
  protected:
    void SetUp() override {
        // Must come before the driver is built, because a new driver starts with the process-wide
        // offsets and would inherit those of an earlier test.
        COstrelTetraS48::SetProcessOffsets(0, 0);
        SamplerTest::SetUp();
        m_driver = std::make_unique<COstrelTetraS48>();
        ASSERT_EQ(m_driver->Attach(m_bus.get(), "Tetra S48"), 1);
    }
    void TearDown() override {
        // The driver goes first because it was attached with a plain pointer to the fixture's bus.
        m_driver.reset();
        SamplerTest::TearDown();
        COstrelTetraS48::SetProcessOffsets(0, 0);
    }
    // A fresh arm built from options, replacing the fixture's.
    void UseModel(const nlohmann::json& options) {
        // m_model has to follow the swap, since the tests read positions and set faults through
        // it. The new arm has not been homed, so Home comes after this call.
        m_model = TetraS48Model::FromOptions(options);
        m_model->SetSpeed(0);
        m_sim->AddUnit(kSamplerId, m_model);
    }
    // Clearing the transcript lets a test compare Lines() with its own commands alone, without the
    // homing sequence.
    void Home() {
        ASSERT_EQ(m_driver->HomeArm(), 1);
        ClearTranscript();
    }
    std::unique_ptr<COstrelTetraS48> m_driver;
};

TEST_F(TetraTest, ConstructionDefaults) {
    COstrelTetraS48 driver;
    EXPECT_EQ(driver.TravelHeight(), 619);
    EXPECT_EQ(driver.MaxProbeSpacing(), 180);
    EXPECT_EQ(driver.MinProbeSpacing(), 90);
    EXPECT_EQ(driver.InjectorWidth(), 900);
    EXPECT_EQ(driver.RinseWidth(), 900);
    EXPECT_EQ(driver.TetraNeedleHeight(), 1250);
    EXPECT_EQ(driver.XYTolerance(), 5);
    EXPECT_EQ(driver.ZTolerance(), 1);
    EXPECT_EQ(driver.ProbeBlockWidth(), 84);
    EXPECT_EQ(driver.CurrentProbe(), 'd');
}

TEST_F(TetraTest, HomingFindsTheOffsetsAndKeepsThemForTheProcess) {
    EXPECT_EQ(m_driver->HomeArm(), 1);  // probe 'a' homes at X 1042, Y 50
    // The X offset is 42 less than the homed X of probe 'a' (1042 gives 1000), while Y is taken as
    // it is.
    EXPECT_EQ(m_driver->XOffset(), 1000);
    EXPECT_EQ(m_driver->YOffset(), 50);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"e", "WHoming", "H", "W        "}));
    EXPECT_EQ(COstrelTetraS48::ProcessXOffset(), 1000);
    EXPECT_EQ(COstrelTetraS48::ProcessYOffset(), 50);

    m_driver.reset();  // the offsets outlive the driver
    COstrelTetraS48 next;
    // Already set before Attach: the constructor picks up the process's offsets.
    EXPECT_EQ(next.XOffset(), 1000);
    ASSERT_EQ(next.Attach(m_bus.get(), "Tetra S48"), 1);
    EXPECT_EQ(next.YOffset(), 50);
}

TEST_F(TetraTest, HomingWritesANewTravelHeightBack) {
    UseModel({{"home_z", 700}});
    EXPECT_EQ(m_driver->HomeArm(), 1);
    EXPECT_EQ(m_driver->TravelHeight(), 700);
    EXPECT_EQ(ReadRegistryNumber(std::string(kPositionsKey) + "\\Travel Height", -1), 700);
}

TEST_F(TetraTest, HomingFailsWhenTheProbePositionsCannotBeRead) {
    // A full X reply has 23 characters, four fields of five and three commas, so 22 is one short.
    // The driver asks 21 times before HomeArm gives up with 0.
    m_sim->SetFaults(kSamplerId, sim::Faults{.replyLength = 22});
    EXPECT_EQ(m_driver->HomeArm(), 0);
    EXPECT_EQ(CountEntries(Transcript(), "immediate X"), 21);
}

TEST_F(TetraTest, AnAbsentPositionFailsTheAttachButLeavesTheDriverAttached) {
    for (const char* name :
         {"Right Inj X", "Left Rinse zOffset", "Rinse Width", "Injector Width", "Travel Height"}) {
        SCOPED_TRACE(name);
        // Restores the value removed in the previous pass, so that exactly one is absent each
        // time.
        WritePositions();
        RemovePosition(name);
        COstrelTetraS48 driver;
        EXPECT_EQ(driver.Attach(m_bus.get(), "Tetra S48"), 0);
        EXPECT_EQ(driver.Bus(), m_bus.get());
    }
}

TEST_F(TetraTest, AttachCopiesTheNeedleHeightAndTheWidths) {
    SetNumber(kSamplerConfigKey, "Needle Height", 1300);
    SetNumber(kPositionsKey, "Rinse Width", 120);
    SetNumber(kPositionsKey, "Injector Width", 150);
    SetNumber(kPositionsKey, "Travel Height", 640);
    // The fixture's driver was attached before these values were written, so a new one is needed
    // to read them.
    COstrelTetraS48 driver;
    ASSERT_EQ(driver.Attach(m_bus.get(), "Tetra S48"), 1);
    EXPECT_EQ(driver.TetraNeedleHeight(), 1300);
    EXPECT_EQ(driver.RinseWidth(), 120);
    EXPECT_EQ(driver.InjectorWidth(), 150);
    EXPECT_EQ(driver.TravelHeight(), 640);  // the "Positions" value replaces "Configuration"'s
}

TEST_F(TetraTest, XYMovesAddTheOffsets) {
    Home();
    EXPECT_EQ(m_driver->MoveXYProbe('a', kXYMode, SamplerPoint{200, 300}), 1);
    // 200 + 1000 and 300 + 50: XY targets are given without the offsets and sent with them.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Xa1200/350"}));
    EXPECT_EQ(m_model->ProbeX('a'), 1200);
    EXPECT_EQ(m_model->Position(1), 350);

    ClearTranscript();  // all probes move as probe 'd'; the current probe is 'd'
    EXPECT_EQ(m_driver->MoveXYProbe('e', kXYMode, SamplerPoint{800, 300}), 1);
    EXPECT_EQ(m_driver->MoveXY(kXYMode, SamplerPoint{900, 300}), 1);
    // An unknown mode returns 0 and sends nothing, so it has no line below.
    EXPECT_EQ(m_driver->MoveXYProbe('a', 2, SamplerPoint{900, 300}), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Xd1800/350", "Xd1900/350"}));
    EXPECT_EQ(m_model->ProbeX('d'), 1900);
}

TEST_F(TetraTest, SingleAxisMovesSubtractTheOffsets) {
    Home();
    EXPECT_EQ(m_driver->MoveAxisProbe('b', AXIS_X, 2200), 1);
    EXPECT_EQ(m_driver->MoveAxisProbe('a', AXIS_Y, 350), 1);
    EXPECT_EQ(m_driver->MoveAxisProbe('c', AXIS_Z, 500), 1);
    EXPECT_EQ(m_driver->MoveAxisProbe('e', AXIS_Z, 450), 1);
    EXPECT_EQ(m_driver->MoveAxisProbe('e', AXIS_Y, 360), 1);
    EXPECT_EQ(m_driver->MoveAxisProbe('e', AXIS_X, 2200), 0);
    EXPECT_EQ(m_driver->MoveAxisProbe('a', 3, 10), 0);
    // Here the caller's X and Y include the offsets: 2200 - 1000 = 1200, 350 - 50 = 300 and 360 -
    // 50 = 310. Heights have no offset. An X move carries the current Y, 50, along. The two
    // refused calls, X for all probes and axis 3, leave no line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Xb1200/50", "Y300", "Zc500", "Z450", "Y310"}));
    EXPECT_EQ(m_model->ProbeX('b'), 1200);
    EXPECT_EQ(m_model->ProbeZ('c'), 450);
}

TEST_F(TetraTest, ProbesLeftOfTheirMinimumAreRefusedBeforeAnythingIsSent) {
    Home();
    // The limits rise by the probe spacing of 90 from 5 for probe 'a': 'c' may go to 5 + 180 = 185
    // and 'd' to 5 + 270 = 275, but not to 274. The detail is the refused probe's number, counted
    // from 1 for 'a'.
    struct Case {
        char probe;
        int x;
        int detail;  // 0: allowed
    } const cases[] = {
        {'c', 180, 3}, {'c', 185, 0}, {'a', 4, 1}, {'a', 5, 0}, {'b', 94, 2}, {'d', 274, 4}, {'d', 275, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.probe << " " << c.x);
        // Emptied for each case, as an allowed case before it has sent a move.
        ClearTranscript();
        int detail = 0;
        const int code = CommCode(
            [&] {
                m_driver->MoveXYProbe(c.probe, kXYMode, SamplerPoint{c.x, 100});
            },
            &detail);
        if (c.detail) {
            EXPECT_EQ(code, CCommException::kUnreachable);
            EXPECT_EQ(detail, c.detail);
            EXPECT_TRUE(Transcript().empty());
        } else {
            EXPECT_EQ(code, 0);
        }
    }
}

TEST_F(TetraTest, AllProbesMustReachTheirHeight) {
    Home();
    EXPECT_EQ(m_driver->MoveAllProbesZ(1000), 1);
    EXPECT_EQ(Lines().front(), "Z1000");
    for (char p = 'a'; p <= 'd'; ++p) EXPECT_EQ(m_model->ProbeZ(p), 1000);

    m_model->SetProbeStopShort('c', 1);  // 1000,1000,0999,1000 is not good enough
    EXPECT_EQ(CommCode([&] { m_driver->MoveAllProbesZ(619); }), CCommException::kArmPositionError);
    // Coming down from 1000, the probe stops one above 619. A move of one probe accepts the same
    // shortfall, as ReadBackTolerances shows.
    EXPECT_EQ(m_model->ProbeZ('c'), 620);
}

TEST_F(TetraTest, ReadBackTolerances) {
    Home();
    struct Case {
        const char* what;
        // Picks the kind of move, not a driver axis: 0 is one probe's Z, 1 an XY move, 2 a single
        // X move.
        int axis;
        int shortBy;
        int code;
    } const cases[] = {
        {"one probe Z 1 short", 0, 1, 0}, {"one probe Z 2 short", 0, 2, CCommException::kArmPositionError},
        {"XY 5 short", 1, 5, 0},          {"XY 6 short", 1, 6, CCommException::kArmPositionError},
        {"single X 5 short", 2, 5, 0},    {"single X 6 short", 2, 6, CCommException::kArmPositionError},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a new target. A repeated one would leave the arm nothing to travel and
        // so nothing to stop short of.
        ++step;
        int code = 0;
        if (c.axis == 0) {
            m_model->SetProbeStopShort('b', c.shortBy);
            code = CommCode([&] { m_driver->MoveAxisProbe('b', AXIS_Z, 300 + 50 * step); });
            m_model->SetProbeStopShort('b', 0);
        } else {
            m_model->SetStopShort(0, c.shortBy);
            const int x = 500 + 100 * step;
            // The single X move gets x + 1000 because the driver takes the offset off again; both
            // kinds send the arm to the same x.
            code = c.axis == 1 ? CommCode([&] {
                m_driver->MoveXYProbe('a', kXYMode, SamplerPoint{x, 100});
            })
                               : CommCode([&] { m_driver->MoveAxisProbe('a', AXIS_X, x + 1000); });
            m_model->SetStopShort(0, 0);
        }
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(TetraTest, ErrorNumbersMapToCodes) {
    struct Case {
        // Negative numbers count as no error. 23 and 30 lie just outside the tested numbers 24 to
        // 29 that mean unreachable, and fall back to the unspecified code.
        int number, code;  // code 0: CheckError returns 1
    } const cases[] = {
        {0, 0},
        {-3, 0},
        {24, CCommException::kUnreachable},
        {27, CCommException::kUnreachable},
        {29, CCommException::kUnreachable},
        {41, CCommException::kNoText},
        {45, CCommException::kDilutorLostSteps},
        {23, CCommException::kUnspecified},
        {30, CCommException::kUnspecified},
        {7, CCommException::kUnspecified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        m_model->SetErrorNumber(c.number);
        // Stays 0 when CheckError throws, so it is compared only in the cases without a code.
        int result = 0;
        EXPECT_EQ(CommCode([&] { result = m_driver->CheckError(); }), c.code);
        if (!c.code) {
            EXPECT_EQ(result, 1);
        }
    }
}

TEST_F(TetraTest, AnErrorNumberAfterAMoveRaisesItsCode) {
    Home();
    m_model->SetErrorNumber(45);
    EXPECT_EQ(CommCode([&] { m_driver->MoveAxisProbe('a', AXIS_Z, 500); }),
              CCommException::kDilutorLostSteps);
    // The error surfaces after the move: the probe has reached its height although the call threw.
    EXPECT_EQ(m_model->ProbeZ('a'), 500);
}

TEST_F(TetraTest, FaultyMotorsEndTheWait) {
    Home();
    struct Case {
        const char* what;
        int motor;
        ArmFault fault;
        // With 0 the motor's state alone must end the wait, with the unspecified code; a number
        // such as 41 decides the code instead.
        int errorNumber;
        int code;
    } const cases[] = {
        {"X error", 0, ArmFault::Error, 0, CCommException::kUnspecified},
        {"Z unpowered", 2, ArmFault::Unpowered, 0, CCommException::kUnspecified},
        {"Z error with error 41", 2, ArmFault::Error, 41, CCommException::kNoText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_model->SetMotorFault(c.motor, c.fault);
        m_model->SetErrorNumber(c.errorNumber);
        EXPECT_EQ(CommCode([&] { m_driver->WaitProbesIdle(); }), c.code);
        // Both are reset so that the next case sees only its own fault.
        m_model->SetMotorFault(c.motor, ArmFault::None);
        m_model->SetErrorNumber(0);
    }
}

TEST_F(TetraTest, AHeightReplyInErrorRaisesCode10000) {
    Home();
    m_model->SetPositionError(true);
    EXPECT_EQ(CommCode([&] { m_driver->ReadProbeZ('a'); }), CCommException::kUnspecified);
    EXPECT_EQ(CommCode([&] { m_driver->MoveAllProbesZ(619); }), CCommException::kUnspecified);
}

TEST_F(TetraTest, ProbeSpacingIsSetAndCheckedBack) {
    Home();
    EXPECT_EQ(m_driver->SetProbeSpacing(120), 1);
    EXPECT_EQ(m_driver->ReadProbeSpacing(), 120);
    EXPECT_EQ(m_model->Spacing(), 120);
    EXPECT_EQ(m_model->ProbeX('b') - m_model->ProbeX('a'), 120);
    // The arm cannot take a spacing below its probe block: refused, reported as unreachable.
    EXPECT_EQ(CommCode([&] { m_driver->SetProbeSpacing(50); }), CCommException::kUnreachable);
    // The number that ErrorNumbersMapToCodes ties to kUnreachable.
    EXPECT_EQ(m_model->ErrorNumber(), 24);
}

TEST_F(TetraTest, InjectionPortsUseTheInjectorWidth) {
    // At a width of 900 probe 'a' stands 2700 left of 'd'. With 'd' at 1400 for port 0 that is
    // -1300, so the arm needs travel below zero.
    UseModel({{"x_min", -5000}});
    Home();
    struct Case {
        int port;
        const char* move;
        int probeD;
    } const cases[] = {
        {0, "Xd1400/650", 400 + 1000}, {1, "Xd5000/650", 4000 + 1000}, {2, "Xd5000/650", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ClearTranscript();
        EXPECT_EQ(m_driver->MoveToInjectPort(c.port), 1);
        // The width is sent before every move, even when the arm already has it. Ports 1 and 2
        // lead to the same place.
        EXPECT_EQ(Lines(), (std::vector<std::string>{"w900", c.move}));
        EXPECT_EQ(m_model->ProbeX('d'), c.probeD);
    }
}

TEST_F(TetraTest, DepthsCountFromTheTravelHeight) {
    Home();
    EXPECT_EQ(m_driver->LowerIntoInjectPort(0), 1);    // 619 - 400
    EXPECT_EQ(m_driver->LowerAllIntoInjectPort(), 1);  // the same
    EXPECT_EQ(m_driver->LowerIntoRinse(), 1);          // 619 - 300, then the display cleared
    EXPECT_EQ(m_driver->LowerProbeIntoRinse('b'), 1);  // rinse Z - 100
    EXPECT_EQ(m_driver->LowerProbeIntoRinse('e'), 1);  // as LowerIntoRinse
    EXPECT_EQ(m_driver->RaiseProbe('c'), 1);
    EXPECT_EQ(m_driver->RaiseToTravelHeight(), 1);
    // The rinse for all probes ends with "W", also when reached through probe 'e'; the one for a
    // single probe does not. Zb200 is 300 - 100, not counted from the travel height.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Z219", "Z219", "Z319", "W", "Zb200", "Z319", "W", "Zc619", "Z619"}));
}

TEST_F(TetraTest, VialDepthsCountUpFromTheTravelHeight) {
    Home();
    // 1250 + 619 + trunc(350.7) - 2500
    EXPECT_EQ(m_driver->LowerIntoVialProbe("1:A1", 'b'), 1);
    EXPECT_EQ(m_driver->LowerIntoVialProbe("1:A1", 'e'), 1);
    EXPECT_EQ(m_driver->LowerIntoVial("1:A2"), 1);  // the current probe, 'd'
    EXPECT_EQ(m_driver->MoveToDepth(100), 1);
    EXPECT_EQ(m_driver->LowerIntoVialProbe("1A1", 'a'), 0);
    EXPECT_EQ(m_driver->LowerIntoVialProbe("3:A1", 'a'), 0);
    // The fraction is dropped: 1250 + 619 + 350 - 2500 = -281, and depth 100 gives -531. Probe 'e'
    // sends Z without a letter. The two references that do not resolve return 0 and leave no line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Zb-281", "Z-281", "Zd-281", "Zd-531"}));
    EXPECT_EQ(m_model->ProbeZ('d'), -531);
    EXPECT_EQ(m_driver->ReadZ(), -531);
}

TEST_F(TetraTest, GoHomeAndRinseGoToTheInsideRinseWellWithProbeA) {
    Home();
    EXPECT_EQ(m_driver->MoveToRinse(0, 2, 1, 0), 1);
    EXPECT_EQ(m_driver->GoHome(), 1);
    // The first three lines come from MoveToRinse. GoHome raises the probes before it travels,
    // then clears the display.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"WRinsing", "w900", "Xa1100/750", "Z619", "Xa1100/750", "W"}));
    EXPECT_EQ(m_model->ProbeX('a'), 1100);
    EXPECT_EQ(m_model->DisplayText(), "");
}

TEST_F(TetraTest, VialMovesAreLeftToTheBatchAndSendNothing) {
    Home();
    // These calls return 1 although the arm does not move, so the result does not tell a caller
    // that a probe is over the vial.
    EXPECT_EQ(m_driver->MoveToVial("1:A1"), 1);
    EXPECT_EQ(m_driver->MoveToVialProbe("1:A1", 'a'), 1);
    EXPECT_EQ(m_driver->ProbeHook(1, 2), 1);
    EXPECT_EQ(m_driver->MoveToWellDepthProbe(1, 2), 1);
    EXPECT_EQ(TraceLines().back(), "Info : Cannot move to Well Depth.");
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(TetraTest, ReadsByProbe) {
    Home();
    ASSERT_EQ(m_driver->SetProbeSpacing(100), 1);
    SamplerPoint pair;
    EXPECT_EQ(m_driver->ReadProbeXY('c', pair), 1);
    // Probe 'a' is still at its homed 1042, so 'c' is two spacings on, 1042 + 200. Probe 'e'
    // stands for all four and has no single position: reading it gives 0.
    EXPECT_EQ(pair.x, 1242);
    EXPECT_EQ(pair.y, 50);
    EXPECT_EQ(m_driver->ReadProbeXY('e', pair), 0);
    EXPECT_EQ(m_driver->ReadProbeX('e'), 0);
    m_driver->SelectProbe('b');
    EXPECT_EQ(m_driver->ReadX(), 1142);
}

TEST(TetraProbeField, SplitsAtCommasAndReadsNegatives) {
    const std::string reply = "01042,-0042,00300,00400";
    EXPECT_EQ(COstrelTetraS48::ProbeField(reply, 'a'), 1042);
    EXPECT_EQ(COstrelTetraS48::ProbeField(reply, 'b'), -42);
    EXPECT_EQ(COstrelTetraS48::ProbeField(reply, 'c'), 300);
    EXPECT_EQ(COstrelTetraS48::ProbeField(reply, 'd'), 400);
    // 'e' reads the first field, as 'a' does; a field that is not there reads as 0.
    EXPECT_EQ(COstrelTetraS48::ProbeField(reply, 'e'), 1042);
    EXPECT_EQ(COstrelTetraS48::ProbeField("1,2,3,4,5", 'd'), 4);  // everything after the third comma
    EXPECT_EQ(COstrelTetraS48::ProbeField("12", 'c'), 0);
}

TEST(TetraNextProbe, StepsDownToA) {
    COstrelTetraS48 driver;
    // NextProbe steps first and the probe is recorded afterwards, so the starting 'd' is missing
    // from "cba". A loop like this must deal with 'd' before the first call.
    std::string seen;
    while (driver.NextProbe()) seen += driver.CurrentProbe();
    EXPECT_EQ(seen, "cba");
    EXPECT_EQ(driver.CurrentProbe(), 'a');
    EXPECT_EQ(driver.NextProbe(), 0);
    EXPECT_EQ(driver.CurrentProbe(), 'a');
    driver.SelectProbe('e');
    EXPECT_EQ(driver.NextProbe(), 0);
    EXPECT_EQ(driver.CurrentProbe(), 'e');
}

}  // namespace
}  // namespace ostrel::test
