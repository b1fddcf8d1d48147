// The pump controller against the simulator: drivers from the configuration (single-head pumps,
// partnered two-head pumps, dummies, inherited heads), opening and closing the shared port,
// loading methods, status reads, switching, closing down.
#include "control_fixture.h"
#include "host/exp_record.h"
#include "host/host_windows.h"
#include "pumps/dummy_pump.h"
#include "pumps/ostrel_single_head_pump.h"

namespace ostrel::test {
namespace {

// The 70/30 split of 2.0 ml/min gives pump A 1.4 and pump B 0.6 ml/min, which the cases below
// expect on the wire as s1400 and s600. Pump B has a refill time but no compressibility, and C and
// D are not named, so the method also covers pump entries that are partly or wholly absent.
constexpr const char* kFlatMethod = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 2.0, "stopTime": 5, "percentA": 70, "percentB": 30},
  "pumps": {"A": {"refillTime": 250, "compressibility": 45}, "B": {"refillTime": 300}},
  "pressure": {"lowerLimit": 0, "upperLimit": 300, "monitoring": true}})";

using PumpControlSetUp = PumpControlTest;

// Nothing is configured first: construction only takes the window and the bus, and the drivers
// come later with Initialise, which is why PumpA is still null at the end of the first block.
TEST_F(PumpControlSetUp, ConstructionMakesTheHiddenWindowAndTakesTheSharedBus) {
    COstrelControlPump& pump = Controller();
    EXPECT_TRUE(platform::IsWindow(pump.GetSafeHwnd()));
    EXPECT_EQ(pump.GetClassName(), kPumpWindowClass);
    EXPECT_EQ(pump.GetWindowText(), kPumpWindowClass);
    EXPECT_TRUE(IsWndClassRegistered(kPumpWindowClass));
    EXPECT_EQ(pump.Machine(), ReregisterCommsObject());
    EXPECT_EQ(SerialCommsClients(), std::vector<HWND>{pump.GetSafeHwnd()});
    EXPECT_EQ(pump.PumpStopOnExit(), 1);
    EXPECT_EQ(pump.AutosamplerReady(), 1);
    EXPECT_EQ(pump.LowerLimit(), 0);
    EXPECT_EQ(pump.UpperLimit(), 100);
    EXPECT_EQ(pump.PumpA(), nullptr);

    // The handle is copied before the reset because the reference `pump` dangles once the
    // controller is gone. The reference count of 0 shows that the destructor also gave up the
    // window's registration on the shared bus.
    HWND window = pump.GetSafeHwnd();
    m_controller.reset();
    EXPECT_FALSE(platform::IsWindow(window));
    EXPECT_EQ(SerialCommsReferenceCount(), 0);
}

TEST_F(PumpControlSetUp, InitialiseOpensThePortAndLocksTheKeypads) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    EXPECT_EQ(pump.Initialise(), 1);
    EXPECT_TRUE(pump.Machine()->IsPortOpen());
    EXPECT_EQ(pump.Machine()->OpenedBy(), COstrelComms::kOpenedByPump);
    EXPECT_EQ(Buffered(1), std::vector<std::string>{"L"});
    EXPECT_EQ(Buffered(2), std::vector<std::string>{"L"});
    EXPECT_TRUE(m_pumpA->Locked());

    // A second opening finds flag 2 set and sends nothing.
    EXPECT_EQ(pump.OpenConnection(), 1);
    EXPECT_EQ(Buffered(1).size(), 1u);
}

// The bus keeps one flag for each kind of controller that has opened it. The UV window opens the
// port first, so Initialise must add the pump flag to the open port and still lock the keypads, a
// step that does not depend on who opened the port.
TEST_F(PumpControlSetUp, APortAlreadyOpenedByAnotherControllerIsSharedNotReopened) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    CWnd uv;
    uv.CreateEx("UV", "uv");
    COstrelComms* bus = GetSerialComms(uv.GetSafeHwnd());
    ASSERT_EQ(bus, pump.Machine());
    ASSERT_EQ(OpenSharedPort(bus, &uv, COstrelComms::kOpenedByUV), 1);

    EXPECT_EQ(pump.Initialise(), 1);
    EXPECT_EQ(bus->OpenedBy(), COstrelComms::kOpenedByUV | COstrelComms::kOpenedByPump);
    EXPECT_EQ(Buffered(1), std::vector<std::string>{"L"});  // locked all the same

    // Closing clears only the pump's own flag. The port stays open while the UV flag is left and
    // closes when CloseSharedPort clears that last one.
    EXPECT_EQ(pump.CloseConnection(), 1);
    EXPECT_EQ(bus->OpenedBy(), COstrelComms::kOpenedByUV);
    EXPECT_TRUE(bus->IsPortOpen());
    CloseSharedPort(bus, COstrelComms::kOpenedByUV);
    EXPECT_FALSE(bus->IsPortOpen());
    ReleaseSerialComms(uv.GetSafeHwnd());
}

// InitialisePumps reports the failed opening with 0, while Initialise returns 1 all the same, so a
// caller cannot tell from Initialise that the port is closed. The failure leaves no open flag and
// no bus fault behind, so a later attempt starts from a clean state.
TEST_F(PumpControlSetUp, APortThatCannotOpenLeavesInitialiseSucceedingAndSendsNothing) {
    ConfigureTwoP71();
    SetText(kCommsKey, "Comm Port", (m_home.Path() / "no-such-device").string());
    COstrelControlPump& pump = Controller();
    EXPECT_EQ(pump.InitialisePumps(), 0);
    EXPECT_EQ(pump.Initialise(), 1);
    EXPECT_EQ(pump.Machine()->OpenedBy(), 0u);
    EXPECT_EQ(pump.Machine()->Fault(), 0);
    EXPECT_TRUE(m_sim->Transcript(1).empty());
}

// Type names are matched with their case: "ostrelp71" in position D gives a dummy although
// OstrelP71 is a known type. A dummy still carries the unit of its position, and its configured ID
// is not addressed, as the empty transcript of ID 2 shows.
TEST_F(PumpControlSetUp, PositionsWithoutAKnownTypeBecomeDummies) {
    Configure({{"OstrelP72", "25M1", 1},
               {"Dummy", "", 2},
               {"UNKNOWNPUMP", "UNKNOWNPISTON", 3},
               {"ostrelp71", "5M1", 4}});
    m_pumpA = std::make_shared<sim::SingleHeadPumpModel>("P72", 25);
    m_sim->AddUnit(1, m_pumpA);
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    EXPECT_NE(dynamic_cast<COstrelP72*>(pump.PumpA()), nullptr);
    for (int i = 1; i < 4; ++i) EXPECT_NE(dynamic_cast<CDummyPump*>(pump.Pump(i)), nullptr) << i;
    EXPECT_EQ(pump.PumpA()->m_unit, PUMPA);
    EXPECT_EQ(pump.PumpA()->Name(), "OstrelP72");
    EXPECT_EQ(pump.PumpD()->m_unit, PUMPD);
    EXPECT_TRUE(m_sim->Transcript(2).empty());
}

// One row of the head table: the head text written for each position and the maximum flow expected
// from the piston its driver ends up with.
struct HeadCase {
    std::vector<std::string> heads;  // A to D
    std::vector<int> maxFlows;       // of the drivers' pistons, 0 for none
};

class PumpControlHeads : public PumpControlTest, public ::testing::WithParamInterface<HeadCase> {};

// The positions are worked through from A to D with one head carried along. A text that is not a
// known head, or none at all, leaves the carried head as it was, so a position can inherit from
// the one before it but not from a later one.
TEST_P(PumpControlHeads, OneHeadVariableServesThePositionsInOrder) {
    const HeadCase& c = GetParam();
    Configure({{"OstrelP71", c.heads[0], 1},
               {"OstrelP71", c.heads[1], 2},
               {"OstrelP73", c.heads[2], 3},
               {"OstrelP72", c.heads[3], 4}});
    COstrelControlPump& pump = Controller();
    // The port is pointed at a path that is not a device, so InitialisePumps builds the four
    // drivers and then fails to open. Its result is ignored because only the pistons matter here,
    // and no simulated pump is needed.
    SetText(kCommsKey, "Comm Port", (m_home.Path() / "closed").string());  // drivers only
    pump.InitialisePumps();
    for (int i = 0; i < 4; ++i) {
        auto* driver = dynamic_cast<COstrelSingleHeadPump*>(pump.Pump(i));
        ASSERT_NE(driver, nullptr);
        const CPiston* piston = driver->GetPiston();
        EXPECT_EQ(piston ? piston->GetMaxFlow() : 0, c.maxFlows[i]) << "position " << i;
    }
}

// In the second row A has nothing to inherit and gets 0, B sets 5, "bogus" keeps 5 for C, and D
// sets 200. In the third, "10m1" fails on its case and C keeps 50, while T1 is a two-head pump's
// head: it replaces the carried one, and the single-head driver in D is left without a piston.
INSTANTIATE_TEST_SUITE_P(Heads, PumpControlHeads,
                         ::testing::Values(HeadCase{{"10M1", "", "", ""}, {10, 10, 10, 10}},
                                           HeadCase{{"", "5M1", "bogus", "200M3"}, {0, 5, 5, 200}},
                                           HeadCase{{"25M3", "50M1", "10m1", "T1"}, {25, 50, 50, 0}},
                                           HeadCase{{"", "", "", ""}, {0, 0, 0, 0}}));

// ---- two-head pumps ----

class PumpControlTwoHead : public PumpControlTest {
  protected:
    // Only ID 1 has a simulated body. Position B is configured with ID 2 in some cases, but no
    // unit is there to answer.
    void SetUp() override {
        PumpControlTest::SetUp();
        m_body = std::make_shared<sim::TwoHeadPumpModel>("P84");
        m_sim->AddUnit(1, m_body);
    }
    std::shared_ptr<sim::TwoHeadPumpModel> m_body;
};

// "Connected Pumps" set to "AB" makes A and B the two heads of one body. Both drivers then carry
// unit PUMPA, and B's configured ID 2 is not used: everything goes to ID 1.
TEST_F(PumpControlTwoHead, PartneredHeadsShareOneBodyAndItsUnit) {
    Configure({{"OstrelP84", "T1", 1}, {"OstrelP84", "", 2}});
    SetText(kPumpConfigKey, "Connected Pumps", "AB");
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    auto* a = dynamic_cast<COstrelP84Head*>(pump.PumpA());
    auto* b = dynamic_cast<COstrelP84Head*>(pump.PumpB());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Head(), COstrelP84Head::RIGHT_HEAD);
    EXPECT_EQ(b->Head(), COstrelP84Head::LEFT_HEAD);
    EXPECT_TRUE(a->SharesBodyWith(*b));
    EXPECT_EQ(a->m_unit, PUMPA);
    EXPECT_EQ(b->m_unit, PUMPA);
    ASSERT_NE(b->GetPiston(), nullptr);  // inherited from A
    EXPECT_EQ(b->GetPiston()->GetMaxFlow(), 15);
    // One body, locked once: the keypad lock went out once to ID 1, nothing to ID 2.
    std::vector<std::string> lines = Buffered(1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "K="), 1);
    EXPECT_TRUE(m_body->Locked());
    EXPECT_TRUE(m_sim->Transcript(2).empty());
}

// With mode 1 a single position drives both heads, so no partner position is needed. The mode is
// read when the drivers are built and has to be set before Initialise.
TEST_F(PumpControlTwoHead, PumpModeOneGivesBothHeads) {
    Configure({{"OstrelP84", "T2", 1}});
    SetNumber(kPumpConfigKey, "PumpAMode", 1);
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    auto* a = dynamic_cast<COstrelP84Head*>(pump.PumpA());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Head(), COstrelP84Head::BOTH_HEADS);
    EXPECT_EQ(a->m_unit, PUMPA);
}

// Two positions of the same two-head type are not paired by type alone. Without "Connected Pumps"
// each one gets its own body, its own unit and the right head.
TEST_F(PumpControlTwoHead, UnpartneredP85HeadsKeepTheRightHeadAndTheirOwnBody) {
    Configure({{"OstrelP85", "T1", 1}, {"OstrelP85", "T1", 2}});
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    auto* a = dynamic_cast<COstrelP85Head*>(pump.PumpA());
    auto* b = dynamic_cast<COstrelP85Head*>(pump.PumpB());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Head(), COstrelP84Head::RIGHT_HEAD);
    EXPECT_FALSE(a->SharesBodyWith(*b));
    EXPECT_EQ(b->m_unit, PUMPB);
    EXPECT_TRUE(Buffered(1).empty());  // the P85 has no keypad lock
}

// ---- methods ----

TEST_F(PumpControlSetUp, LoadMethodAppliesTheInitialConditionsAndLimits) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    m_sim->ClearLogs();
    std::string path = WriteMethod("flat", kFlatMethod);
    // The path is given without its extension and MethodFile reports it with ".json", so
    // LoadMethod accepts the short form and stores the full one.
    ASSERT_EQ(pump.LoadMethod((m_home.Path() / "flat").string()), 1);
    EXPECT_EQ(pump.MethodFile(), path);
    EXPECT_FLOAT_EQ(pump.StopTime(), 5.0f);
    EXPECT_EQ(pump.PressureMonitoring(), 1);
    EXPECT_EQ(pump.UpperLimit(), 300);
    EXPECT_EQ(pump.LowerLimit(), 0);
    // Pressure monitoring on, then the refill time; no flow is sent by loading.
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"QB", "L", "R250"}));
    EXPECT_EQ(Buffered(2), (std::vector<std::string>{"QB", "L", "R300"}));
    auto* a = dynamic_cast<COstrelSingleHeadPump*>(pump.PumpA());
    EXPECT_FLOAT_EQ(a->Flow(), 1.4f);
    EXPECT_FLOAT_EQ(a->CompressionFactor(), 0.1368f);
    EXPECT_FLOAT_EQ(dynamic_cast<COstrelSingleHeadPump*>(pump.PumpB())->Flow(), 0.6f);

    // The pumps were not delivering, so nothing started; switching on sends the stored flows.
    EXPECT_EQ(pump.SwitchPump(SWITCH_ON), 1);
    EXPECT_EQ(FlowValues(1), std::vector<int>{1400});
    EXPECT_EQ(FlowValues(2), std::vector<int>{600});
}

// LoadMethod sends flows only to pumps that are already delivering. The status read and the check
// of PumpOn therefore come before the second load; without them the case could pass or fail for
// the wrong reason.
TEST_F(PumpControlSetUp, LoadingIntoRunningPumpsStartsTheNewFlowsAtOnce) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    pump.LoadMethod(WriteMethod("flat", kFlatMethod));
    pump.SwitchPump(SWITCH_ON);
    CInletSystemStatus status;
    pump.ReadStatus(status);
    ASSERT_EQ(pump.PumpOn(), 1);
    m_sim->ClearLogs();
    ASSERT_EQ(pump.LoadMethod(WriteMethod("other", TwoPointMethod(1, 2))), 1);
    // The second method starts at 1.0 ml/min, all A. Pump B was delivering 0.6 ml/min and must be
    // sent an explicit 0, or it would go on at the old flow.
    EXPECT_EQ(FlowValues(1), std::vector<int>{1000});
    EXPECT_EQ(FlowValues(2), std::vector<int>{0});
}

// Two kinds of failure are covered: a file that is present but holds a negative flow, and a file
// that does not exist. The whole transcript is checked, not only the buffered lines, so even a
// query to pump A would be noticed.
TEST_F(PumpControlSetUp, AMethodThatCannotBeLoadedChangesNothing) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    m_sim->ClearLogs();
    WriteMethod("bad", R"({"format": "ostrel-method", "version": 1, "initial": {"flow": -1}})");
    EXPECT_EQ(pump.LoadMethod((m_home.Path() / "bad").string()), 0);
    EXPECT_EQ(pump.LoadMethod((m_home.Path() / "missing").string()), 0);
    EXPECT_EQ(pump.StartMethod((m_home.Path() / "missing").string()), 0);
    // A value no method here contains, so that a write to the output parameter on failure would
    // show.
    float minutes = 42;
    EXPECT_EQ(pump.GetMethodLength((m_home.Path() / "bad").string(), minutes), 0);
    EXPECT_EQ(minutes, 42);
    EXPECT_TRUE(m_sim->Transcript(1).empty());
    EXPECT_EQ(pump.MethodRunning(), 0);
}

// The length comes from the file alone: no pumps are configured, and neither Initialise nor
// LoadMethod is called first.
TEST_F(PumpControlSetUp, MethodLengthIsTheStopTime) {
    COstrelControlPump& pump = Controller();
    WriteMethod("flat", kFlatMethod);
    float minutes = 0;
    EXPECT_EQ(pump.GetMethodLength((m_home.Path() / "flat").string(), minutes), 1);
    EXPECT_FLOAT_EQ(minutes, 5.0f);
}

// The record is written from the method file named in the call, not from a loaded method. When
// that file cannot be read the record must stay empty, with no half-written section.
TEST_F(PumpControlSetUp, WriteExpRecordWritesThePumpSection) {
    COstrelControlPump& pump = Controller();
    WriteMethod("flat", kFlatMethod);
    CGenericExpRecord record;
    EXPECT_EQ(pump.WriteExpRecord(&record, (m_home.Path() / "flat").string()), 1);
    EXPECT_FALSE(record.GetText().empty());
    CGenericExpRecord untouched;
    EXPECT_EQ(pump.WriteExpRecord(&untouched, (m_home.Path() / "missing").string()), 0);
    EXPECT_TRUE(untouched.GetText().empty());
}

// ---- status ----

TEST_F(PumpControlSetUp, StatusReadReportsFlowsSharesAndPressure) {
    Configure({{"OstrelP71", "10M1", 1}, {"OstrelP71", "10M1", 2}, {"UNKNOWNPUMP", "", 3}});
    m_pumpA = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
    m_pumpB = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
    m_pumpA->SetBackPressure(40);
    m_sim->AddUnit(1, m_pumpA);
    m_sim->AddUnit(2, m_pumpB);
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    pump.LoadMethod(WriteMethod("flat", kFlatMethod));
    pump.SwitchPump(SWITCH_ON);

    CInletSystemStatus status;
    // The getters return references, so the case can plant a value in a field that belongs to
    // another device and check that the read leaves it as it was.
    status.GetLowPressure() = 7;  // not the pump's: left alone
    ASSERT_EQ(pump.ReadStatus(status), 1);
    EXPECT_NEAR(status.GetFlow(), 2.0f, 1e-4);
    EXPECT_NEAR(status.GetPercentA(), 70.0f, 1e-2);
    EXPECT_NEAR(status.GetPercentB(), 30.0f, 1e-2);
    EXPECT_EQ(status.GetPercentC(), 0.0f);
    EXPECT_EQ(status.GetPercentD(), 0.0f);
    EXPECT_EQ(status.GetPumpOn(), 1);
    EXPECT_EQ(status.GetRunning(), 0);
    EXPECT_EQ(status.GetError(), 0);
    EXPECT_EQ(status.GetNotReady(), 0);
    // The model's back pressure is 40 per ml/min, and the column sees the total of 1.4 and 0.6
    // ml/min, so A should read about 80 and not the 56 that its own flow would give.
    EXPECT_NEAR(status.GetHighPressure(), 2.0f * 40,
                1.0);  // both pumps' flow through the column, as A reads it
    EXPECT_EQ(status.GetLowPressure(), 7.0f);
    EXPECT_EQ(pump.PumpOn(), 1);
    // The compensation follows the pressure read.
    EXPECT_FALSE(m_pumpA->CompensationValues().empty());

    // Switching on again while the pumps deliver sends nothing.
    m_sim->ClearLogs();
    EXPECT_EQ(pump.SwitchPump(SWITCH_ON), 1);
    EXPECT_TRUE(Buffered(1).empty());
    // Off stops every pump.
    EXPECT_EQ(pump.SwitchPump(SWITCH_OFF), 1);
    EXPECT_EQ(FlowValues(1), std::vector<int>{0});
    pump.ReadStatus(status);
    EXPECT_EQ(status.GetPumpOn(), 0);
    // With no flow at all the shares have no total to be taken from; they are reported as 0.
    EXPECT_EQ(status.GetFlow(), 0.0f);
    EXPECT_EQ(status.GetPercentA(), 0.0f);
    EXPECT_EQ(status.GetPercentB(), 0.0f);
}

TEST_F(PumpControlSetUp, AnEmptyReplyReportsTheLastGoodStatus) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    pump.LoadMethod(WriteMethod("flat", kFlatMethod));
    pump.SwitchPump(SWITCH_ON);
    CInletSystemStatus good;
    pump.ReadStatus(good);
    ASSERT_NEAR(good.GetFlow(), 2.0f, 1e-4);

    // The pumps are switched off after the good read, so a fresh status would show no flow.
    // Getting back 2.0 ml/min, and every other field equal to the earlier read, proves that the
    // stored status was reported; the -1 planted below shows that it was really copied out.
    pump.SwitchPump(SWITCH_OFF);
    m_pumpB->SetEmptyReplies("s");
    CInletSystemStatus status;
    status.GetFlow() = -1;
    EXPECT_EQ(pump.ReadStatus(status), 1);
    EXPECT_EQ(status, good);
}

// Without Initialise there are no drivers. ReadStatusData reports that with 0, but ReadStatus
// still returns 1, so its result alone does not tell a caller that the status was filled in.
TEST_F(PumpControlSetUp, StatusReadWithoutDriversLeavesTheStatusAlone) {
    COstrelControlPump& pump = Controller();
    CInletSystemStatus status;
    status.GetFlow() = 3;
    EXPECT_EQ(pump.ReadStatusData(status), 0);
    EXPECT_EQ(pump.ReadStatus(status), 1);
    EXPECT_EQ(status.GetFlow(), 3.0f);
    EXPECT_EQ(pump.StartPump(), 0);
    EXPECT_EQ(pump.LockPump(), 0);
    EXPECT_EQ(pump.SendRemoteStart(), 0);
}

// ---- closing down ----

TEST_F(PumpControlSetUp, AControllerDestroyedWithoutCloseDownLeavesThePortToTheOthers) {
    ConfigureTwoP71();
    CWnd uv;
    uv.CreateEx("UV", "uv");
    COstrelComms* bus = GetSerialComms(uv.GetSafeHwnd());
    {
        COstrelControlPump& pump = Controller();
        ASSERT_EQ(bus, pump.Machine());
        ASSERT_EQ(pump.Initialise(), 1);
        ASSERT_EQ(OpenSharedPort(bus, &uv, COstrelComms::kOpenedByUV), 1);
        ASSERT_EQ(bus->OpenedBy(), COstrelComms::kOpenedByUV | COstrelComms::kOpenedByPump);
        // The destructor must take back the pump's open flag by itself, since CloseDownComms was
        // not called. `pump` dangles from here on, hence the inner scope, while `bus` is still
        // held by the UV window's registration.
        m_controller.reset();
    }
    EXPECT_EQ(bus->OpenedBy(), COstrelComms::kOpenedByUV);
    EXPECT_TRUE(bus->IsPortOpen());
    // The last holder can now close the port.
    CloseSharedPort(bus, COstrelComms::kOpenedByUV);
    EXPECT_FALSE(bus->IsPortOpen());
    ReleaseSerialComms(uv.GetSafeHwnd());
}

TEST_F(PumpControlSetUp, CloseDownCommsStopsUnlocksAndClosesThePort) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    pump.LoadMethod(WriteMethod("flat", kFlatMethod));
    pump.SwitchPump(SWITCH_ON);
    m_sim->ClearLogs();
    EXPECT_EQ(pump.CloseDownComms(), 1);
    // The order matters: the flow is set to 0 while the keypad is still locked, and the keypad is
    // released last.
    EXPECT_EQ(Buffered(1), (std::vector<std::string>{"s0", "U"}));
    EXPECT_EQ(Buffered(2), (std::vector<std::string>{"s0", "U"}));
    EXPECT_FALSE(pump.Machine()->IsPortOpen());
    EXPECT_EQ(pump.Machine()->OpenedBy(), 0u);
    EXPECT_FALSE(m_pumpA->Locked());
}

TEST_F(PumpControlSetUp, CloseDownCommsOnAFaultedBusOnlyClosesThePort) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    m_sim->ClosePort();
    // The bus learns of the dead line only when a command fails on it. This first command raises
    // the fault that the status read and the close-down then meet.
    EXPECT_THROW(pump.SwitchPump(SWITCH_OFF), CCommunicationsException);
    ASSERT_EQ(pump.Machine()->Fault(), 1);
    // Caught by hand because the code and the text are checked as well as the type. ADD_FAILURE
    // covers the path on which nothing is thrown.
    try {
        CInletSystemStatus status;
        pump.ReadStatus(status);
        ADD_FAILURE() << "no exception";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetText(), kPumpStatusFaultText);
    }
    // Close-down must not throw here: on a faulted bus it skips the stop and unlock commands, but
    // still clears the pump's flag and closes the port.
    EXPECT_EQ(pump.CloseDownComms(), 1);
    EXPECT_EQ(pump.Machine()->OpenedBy(), 0u);
    EXPECT_FALSE(pump.Machine()->IsPortOpen());
}

TEST_F(PumpControlSetUp, AfterResetCommunicationsTheControllerUsesTheNewBus) {
    ConfigureTwoP71();
    COstrelControlPump& pump = Controller();
    pump.Initialise();
    // Kept only to be compared with the new bus. DeleteCommsObjects ends the old object, so this
    // pointer must not be followed afterwards.
    COstrelComms* old = pump.Machine();
    m_sim->ClosePort();
    EXPECT_THROW(pump.SwitchPump(SWITCH_OFF), CCommunicationsException);

    // A fresh line and "Reset Communications".
    m_sim = std::make_unique<sim::SimBus>();
    ASSERT_TRUE(m_sim->Start());
    // The new simulator has its own device path, known once it has started, and the settings must
    // name it before Initialise opens the port. The old pump models went with the old line, so
    // both IDs get new ones; m_pumpB still points to the old model.
    WritePortSettings(m_sim->DevicePath());
    m_pumpA = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
    m_sim->AddUnit(1, m_pumpA);
    m_sim->AddUnit(2, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
    DeleteCommsObjects();
    EXPECT_EQ(pump.Initialise(), 1);
    EXPECT_NE(pump.Machine(), old);
    EXPECT_EQ(pump.Machine(), ReregisterCommsObject());
    EXPECT_EQ(Buffered(1), std::vector<std::string>{"L"});
    CInletSystemStatus status;
    EXPECT_EQ(pump.ReadStatus(status), 1);
}

}  // namespace
}  // namespace ostrel::test
