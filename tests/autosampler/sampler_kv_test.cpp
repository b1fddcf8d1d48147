// The KV-series drivers (S56 to S59) against the simulated KV arms: attach per model, homing with
// parameters 33 and 34, the choice of rinse station, eight contacts and the timed pulse, the
// built-in valve, the S59's two ports, and the height polling of every Z move.
#include <gtest/gtest.h>

#include <functional>

#include "autosampler/ostrel_kv_models.h"
#include "platform/format.h"
#include "sampler_fixture.h"

namespace ostrel::test {
namespace {

using sim::ArmFault;
using sim::KVSamplerModel;

// Any name other than S56, S57 and S59, a misspelt one included, yields an S58 driver, so a typo
// in a case table shows up as S58 behaviour and not as a null driver.
std::unique_ptr<COstrelKV> MakeDriver(const std::string& model) {
    if (model == "S56") return std::make_unique<COstrelS56>();
    if (model == "S57") return std::make_unique<COstrelS57>();
    if (model == "S59") return std::make_unique<COstrelS59>();
    return std::make_unique<COstrelS58>();
}

// Every test starts with an S58 arm and an attached S58 driver. A test that needs another model,
// or changed arm positions, calls Use again, because the driver takes the positions when it
// attaches.
class KVTest : public SamplerTest<KVSamplerModel> {
  protected:
    void SetUp() override {
        // The base set-up has to run first: it writes the positions and opens the bus that Use
        // attaches to.
        SamplerTest::SetUp();
        Use("S58");
    }
    // The base set-up puts this arm on the bus before Use runs; the Use call in SetUp then puts a
    // fresh one in its place.
    std::shared_ptr<KVSamplerModel> MakeModel() override { return std::make_shared<KVSamplerModel>("S58"); }

    // Puts a simulated arm of this model on the bus and attaches its driver.
    void Use(const std::string& model, const nlohmann::json& options = nullptr) {
        m_model = KVSamplerModel::FromOptions(model, options);
        // The speed belongs to the arm object, so the zero set by the base set-up does not carry
        // over to this new one.
        m_model->SetSpeed(0);
        // The tests read positions, outputs and valves from m_model, so the unit that answers at
        // kSamplerId must be this same object.
        m_sim->AddUnit(kSamplerId, m_model);
        m_driver = MakeDriver(model);
        ASSERT_EQ(m_driver->Attach(m_bus.get(), model), 1);
        // Drops whatever attaching put in the transcript, so a test sees its own commands only.
        ClearTranscript();
    }

    // Attached to the fixture's bus but not owning it; TearDown resets m_bus while this driver
    // still exists.
    std::unique_ptr<COstrelKV> m_driver;
};

TEST_F(KVTest, EachModelReadsItsOwnPositions) {
    struct Case {
        const char* absent;
        // Expected Attach result per model when the named value is absent: 0 means the model needs
        // it, 1 that it attaches without it. "Left Inj X", for example, is needed by the S59
        // alone.
        int s56, s57, s58, s59;
    } const cases[] = {
        {"Left Rinse inside", 0, 0, 0, 0},  {"Left Rinse zOffset", 0, 0, 0, 0},  {"Right Inj Z", 0, 0, 0, 0},
        {"Right Rinse middle", 0, 1, 0, 0}, {"Right Rinse zOffset", 0, 1, 0, 0}, {"Left Inj X", 1, 1, 1, 0},
        {"Left Inj Z", 1, 1, 1, 0},         {"Rinse Width", 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const int expected[] = {c.s56, c.s57, c.s58, c.s59};
        const char* models[] = {"S56", "S57", "S58", "S59"};
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(testing::Message() << models[m] << " without " << c.absent);
            // Restores the value removed in the previous pass, so exactly one position is missing
            // at a time.
            WritePositions();
            RemovePosition(c.absent);
            auto driver = MakeDriver(models[m]);
            EXPECT_EQ(driver->Attach(m_bus.get(), models[m]), expected[m]);
            // A refused attach must also leave the driver without a bus.
            EXPECT_EQ(driver->Bus() != nullptr, expected[m] == 1);
        }
    }
}

TEST_F(KVTest, AttachKeepsBothStationsAndThePorts) {
    WritePositions();
    COstrelS59 driver;
    ASSERT_EQ(driver.Attach(m_bus.get(), "S59"), 1);
    EXPECT_EQ(driver.RightRinseInsideX(), 2050);
    EXPECT_EQ(driver.RightRinseMiddleX(), 2100);
    EXPECT_EQ(driver.RightRinseOutsideX(), 2150);
    EXPECT_EQ(driver.RightRinseY(), 710);
    EXPECT_EQ(driver.RightRinseZ(), 310);
    EXPECT_EQ(driver.LeftInjectorX(), 3000);
    EXPECT_EQ(driver.RightInjectorZ(), 400);
    // Attaching chooses no station; that happens in MoveToRinse.
    EXPECT_EQ(driver.Station(), COstrelKV::NO_STATION);
    EXPECT_EQ(driver.TravelHeight(), 619);
}

TEST_F(KVTest, HomingSetsTheOffsetParametersAndParks) {
    // The offsets are written after SetUp has attached the driver and still show up in the
    // commands below, so homing reads them itself.
    SetNumber(kSamplerConfigKey, "X Offset", 120);
    SetNumber(kSamplerConfigKey, "Y Offset", 30);
    EXPECT_EQ(m_driver->HomeArm(), 1);
    // Each offset is written and then read back, and the arm rises to travel height before it
    // moves across to the park position.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"@33=120", "@33", "@34=30", "@34", "Z619", "W", "X120/0", "W"}));
    // One immediate "@" for each of the two parameters read.
    EXPECT_EQ(CountEntries(Transcript(), "immediate @"), 2);
    EXPECT_EQ(m_driver->ParkX(), 120);
    // The Y offset of 30 goes into parameter 34 only; the park position keeps Y at 0, while its X
    // is the value of parameter 33.
    EXPECT_EQ(m_driver->ParkY(), 0);
    EXPECT_EQ(m_model->Parameter(33), 120);
    EXPECT_EQ(m_model->Parameter(34), 30);
    EXPECT_EQ(m_model->Position(0), 120);
    EXPECT_EQ(m_model->Position(2), 619);
}

TEST_F(KVTest, HomingWithoutOffsetsStillReadsParameter33) {
    // The arm brings its own X offset of 77 and the configuration gives none, so homing writes no
    // parameter and parks at the value it reads.
    Use("S57", {{"x_offset", 77}});
    EXPECT_EQ(m_driver->HomeArm(), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"@33", "@34", "Z619", "W", "X77/0", "W"}));
    EXPECT_EQ(m_driver->ParkX(), 77);
    // Single-axis X moves count from the offset, on the driver's side and the arm's.
    ClearTranscript();
    EXPECT_EQ(m_driver->MoveAxis(AXIS_X, 500), 1);
    // 500 - 77 = 423 is sent; the arm adds its 77 again and ends at 500.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x423", "W"}));
    EXPECT_TRUE(WaitFor([&] { return m_model->Position(0) == 500; }));
}

TEST_F(KVTest, RinseStationChoice) {
    // Puts the left middle at 100, which makes the halfway limit (2100 - 100) / 2 = 1000. Use must
    // follow, since the attached driver still holds the old position.
    SetNumber(kPositionsKey, "Left Rinse middle", 100);
    Use("S58");
    struct Case {
        // Side 0 asks for the left station, 1 for the right and 2 for a choice by the arm's X;
        // left and right tell which stations exist. A side whose station is absent falls back to
        // the other one, as in 0,1,0,1, which goes right.
        int side, position, left, right;
        int armX;
        int station;
        const char* move;
    } const cases[] = {
        {2, 1, 1, 1, 1500, COstrelKV::RIGHT_STATION, "X2100/710"},  // 1500 >= (2100 - 100) / 2
        {2, 1, 1, 1, 1000, COstrelKV::RIGHT_STATION, "X2100/710"},
        {2, 1, 1, 1, 999, COstrelKV::LEFT_STATION, "X100/700"},
        {0, 0, 1, 1, 1500, COstrelKV::LEFT_STATION, "X100/700"},
        {1, 2, 1, 1, 10, COstrelKV::RIGHT_STATION, "X2150/710"},
        {0, 1, 0, 1, 10, COstrelKV::RIGHT_STATION, "X2100/710"},
        {1, 1, 1, 0, 3000, COstrelKV::LEFT_STATION, "X100/700"},
        {1, 2, 1, 0, 3000, COstrelKV::LEFT_STATION, "X200/700"},
        {0, 3, 1, 0, 3000, COstrelKV::LEFT_STATION, "X0/700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.side << "," << c.position << "," << c.left << "," << c.right << " at " << c.armX);
        ASSERT_EQ(m_driver->MoveXY(kXYMode, SamplerPoint{c.armX, 100}), 1);
        ClearTranscript();
        EXPECT_EQ(m_driver->MoveToRinse(c.side, c.position, c.left, c.right), 1);
        EXPECT_EQ(m_driver->Station(), c.station);
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.move, "W"}));
        // The arm is asked for its X only when the choice depends on it: side 2 with both stations
        // present.
        EXPECT_EQ(CountEntries(Transcript(), "immediate x"), c.side == 2 && c.left && c.right ? 1 : 0);
    }
}

TEST_F(KVTest, NoRinseStationLeavesTheChoiceAsItWas) {
    ASSERT_EQ(m_driver->MoveToRinse(1, 0, 1, 1), 1);
    ClearTranscript();
    // With neither station present the call fails before anything is sent, and the right station
    // chosen above stays in force.
    EXPECT_EQ(m_driver->MoveToRinse(0, 1, 0, 0), 0);
    EXPECT_EQ(m_driver->Station(), COstrelKV::RIGHT_STATION);
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(KVTest, LowerIntoRinseNeedsAStation) {
    EXPECT_EQ(m_driver->LowerIntoRinse(), 0);
    EXPECT_EQ(TraceLines().back(), " Error : Position Unknown in MoveToRinseDepth");
    EXPECT_TRUE(Transcript().empty());
    ASSERT_EQ(m_driver->MoveToRinse(0, 0, 1, 1), 1);
    // The depth follows the station of the latest MoveToRinse, 300 on the left and 310 on the
    // right, so the two calls go in pairs.
    EXPECT_EQ(m_driver->LowerIntoRinse(), 1);
    ASSERT_EQ(m_driver->MoveToRinse(1, 0, 1, 1), 1);
    EXPECT_EQ(m_driver->LowerIntoRinse(), 1);
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Z300"), 1);  // left, no needle correction
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Z310"), 1);  // right
    EXPECT_EQ(m_model->Position(2), 310);
}

TEST_F(KVTest, EightContacts) {
    struct Case {
        int contact, state, result;
        const char* command;
        // Outputs add up from case to case, because an X in the command leaves that contact alone:
        // contact 8 on gives 00000001, then contact 1 on gives 10000001. The cases therefore
        // depend on their order.
        const char* outputs;
    } const cases[] = {
        {8, 1, 1, "JXXXXXXX1", "00000001"}, {1, 1, 1, "J1XXXXXXX", "10000001"},
        {8, 0, 1, "JXXXXXXX0", "10000000"}, {5, 1, 1, "JXXXX1XXX", "10001000"},
        {9, 1, 0, nullptr, "10001000"},     {0, 0, 0, nullptr, "10001000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.contact << "/" << c.state);
        ClearTranscript();
        EXPECT_EQ(m_driver->SetContact(c.contact, c.state), c.result);
        if (c.command) {
            EXPECT_EQ(Lines(), (std::vector<std::string>{c.command}));
        } else {
            EXPECT_TRUE(Transcript().empty());
            EXPECT_EQ(TraceLines().back(), "Invalid Contact number Sent.");
        }
        EXPECT_EQ(m_model->OutputStates(), c.outputs);
    }
    ClearTranscript();
    // A pattern shorter than eight contacts goes out as given, without padding.
    EXPECT_EQ(m_driver->SetContacts("0X1"), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"J0X1"}));
    m_model->SetInputs("00100000");
    EXPECT_EQ(m_driver->ReadContact(3), 1);
    EXPECT_EQ(m_driver->ReadContact(2), 0);
    // A contact number out of range reads as 0, the same as a contact that is off.
    EXPECT_EQ(m_driver->ReadContact(9), 0);
}

TEST_F(KVTest, PulseIsOnOffOnTwoPulseWidthsApart) {
    SetNumber(kSamplerConfigKey, "Pulse Width", 5);  // tenths of a second
    const double scale = Clock::TimeScale();
    // The scale is shared by the whole process, so it is put back before the first expectation.
    // The log counts simulated seconds, which is why the gaps below still compare with the 0.5 s
    // pulse width.
    Clock::SetTimeScale(10);
    const int result = m_driver->PulseContact(2);
    Clock::SetTimeScale(scale);
    EXPECT_EQ(result, 1);
    // The contact is left on after the pulse.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"JX1XXXXXX", "JX0XXXXXX", "JX1XXXXXX"}));
    const auto log = m_model->OutputLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].states, "01000000");
    EXPECT_EQ(log[1].states, "00000000");
    EXPECT_EQ(log[2].states, "01000000");
    EXPECT_GE(log[1].simSeconds - log[0].simSeconds, 0.49);
    EXPECT_GE(log[2].simSeconds - log[1].simSeconds, 0.49);
}

TEST_F(KVTest, ValveCommandsByModel) {
    struct Case {
        const char* model;
        int first, second;
        std::vector<std::string> lines;
        // -1 marks a valve that no command has set. On the S59 a second argument of 0 leaves valve
        // 1 at -1 ("I1/"), while 1,1 sets both with "I1". The S57 and S58 follow the first
        // argument only, and the S56 sends nothing yet reports success.
        int valve0, valve1;
    } const cases[] = {
        {"S56", 1, 0, {}, -1, -1},     {"S57", 0, 1, {"I0"}, 0, -1},  {"S57", 1, 0, {"I1"}, 1, -1},
        {"S58", 1, 1, {"I1"}, 1, -1},  {"S59", 1, 0, {"I1/"}, 1, -1}, {"S59", 1, 1, {"I1"}, 1, 1},
        {"S59", 0, 0, {"I0/"}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.first << "," << c.second);
        // A new arm for each case, so no valve position is left over from the case before.
        Use(c.model);
        EXPECT_EQ(m_driver->SwitchValve(c.first, c.second), 1);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(m_model->ValvePosition(0), c.valve0);
        EXPECT_EQ(m_model->ValvePosition(1), c.valve1);
    }
}

TEST_F(KVTest, InjectionPortsByModel) {
    struct Case {
        const char* model;
        // Only the S59 tells ports apart: 0 is the left one and any other number, 7 included, the
        // right one. The other models go to the right port whatever the number.
        int port;
        const char* move;
        const char* lower;
    } const cases[] = {
        {"S59", 0, "X3000/620", "Z420"}, {"S59", 1, "X4000/600", "Z400"}, {"S59", 7, "X4000/600", "Z400"},
        {"S56", 0, "X4000/600", "Z400"}, {"S56", 1, "X4000/600", "Z400"}, {"S58", 0, "X4000/600", "Z400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " port " << c.port);
        Use(c.model);
        EXPECT_EQ(m_driver->MoveToInjectPort(c.port), 1);
        EXPECT_EQ(m_driver->LowerIntoInjectPort(c.port), 1);
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.move, "W", c.lower, "W"}));
    }
}

TEST_F(KVTest, ZMovesPollTheHeightUntilTheArmIsThere) {
    m_model->SetSpeed(2000);  // 1000 units in half a second
    EXPECT_EQ(m_driver->MoveAxis(AXIS_Z, 1000), 1);
    EXPECT_EQ(m_model->Position(2), 1000);
    EXPECT_FALSE(m_model->Moving());
    // More than one height query shows that the driver kept asking while the arm was still moving.
    EXPECT_GT(CountEntries(Transcript(), "immediate z"), 1);
}

TEST_F(KVTest, TheArmHoldsCommandsUntilItsMotionEnds) {
    // 10000 units at this speed take half a second, long enough for the Z command to arrive during
    // the XY move.
    m_model->SetSpeed(20000);
    // The XY move returns at once: the instrument waits by itself.
    ASSERT_EQ(m_driver->MoveXY(kXYMode, SamplerPoint{10000, 0}), 1);
    // The arm holds this command until the XY move is over, and the driver returns only once the
    // height is reached, so both axes are at rest afterwards.
    EXPECT_EQ(m_driver->MoveAxis(AXIS_Z, 500), 1);
    // The height was reached after the XY move had ended.
    EXPECT_EQ(m_model->Position(0), 10000);
    EXPECT_EQ(m_model->Position(2), 500);
    EXPECT_FALSE(m_model->Holding());
}

TEST_F(KVTest, HeightFaultsRaiseCode10000) {
    struct Case {
        const char* what;
        std::function<void()> inject;
        int z;
    } const cases[] = {
        {"position error", [&] { m_model->SetPositionError(true); }, 500},
        {"Z unpowered", [&] { m_model->SetMotorFault(2, ArmFault::Unpowered); }, 500},
        {"Z motor error", [&] { m_model->SetMotorFault(2, ArmFault::Error); }, 500},
        {"target outside the travel", [] {}, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use("S58");
        // The fault goes in after Use, because the lambdas act on whatever arm m_model points to
        // at that moment, and Use has just replaced it.
        c.inject();
        // CommCode gives 0 when nothing is raised and -1 for a foreign exception, so a move that
        // quietly succeeds fails here too.
        EXPECT_EQ(CommCode([&] { m_driver->MoveAxis(AXIS_Z, c.z); }), CCommException::kUnspecified);
    }
}

TEST_F(KVTest, DepthsAndTheRest) {
    EXPECT_EQ(m_driver->LowerIntoVial("1:A1"), 1);  // 350.7 as a float, truncated
    EXPECT_EQ(m_driver->MoveToWellDepth(250), 1);
    EXPECT_EQ(m_driver->RaiseToTravelHeight(), 1);
    EXPECT_EQ(m_driver->Display("ignored"), 1);
    // The division is in whole numbers: 419 / 4 gives 104, hence 619 - 104 = 515. The needle dips
    // to that height and comes back up to 619.
    EXPECT_EQ(m_driver->MoveNeedleToHeight(200), 1);  // 619 - (619 - 200) / 4
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Z350", "W", "Z250", "W", "Z619", "W", "Z619", "W", "Z515",
                                                 "W", "Z619", "W"}));
}

}  // namespace
}  // namespace ostrel::test
