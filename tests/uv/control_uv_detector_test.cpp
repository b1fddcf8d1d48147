// The UV controller against the simulated U46: construction, opening the shared port (alone,
// after a pump controller or another holder, or not at all), the lamp, methods, status without
// bus traffic, closing down with the port kept for the last holder, and bus failures.
#include "host/host_windows.h"
#include "pumps/ostrel_control_pump.h"
#include "sim/pump_models.h"
#include "uv_fixture.h"

namespace ostrel::test {
namespace {

using UVControl = UVTest;

// A new controller is already a client of the shared bus, registered by its window handle, yet the
// port is still closed. The lamp reads 1 although no command has been sent, and InitialiseComms
// succeeds without opening anything.
TEST_F(UVControl, ConstructionMakesTheHiddenWindowAndTakesTheSharedBus) {
    auto uv = std::make_unique<COstrelControlUVDetector>(3, 7);
    EXPECT_TRUE(platform::IsWindow(uv->GetSafeHwnd()));
    EXPECT_EQ(uv->GetClassName(), kUVWindowClass);
    EXPECT_EQ(uv->GetWindowText(), kUVWindowClass);
    EXPECT_TRUE(IsWndClassRegistered(kUVWindowClass));
    EXPECT_EQ(uv->FirstConstruction(), 3);
    EXPECT_EQ(uv->DetectorNumber(), 7);
    EXPECT_EQ(uv->Machine(), ReregisterCommsObject());
    EXPECT_EQ(SerialCommsClients(), std::vector<HWND>{uv->GetSafeHwnd()});
    EXPECT_EQ(uv->Detector(), nullptr);
    EXPECT_EQ(uv->LampOn(), 1);
    EXPECT_EQ(uv->InitialiseComms(), 1);
    EXPECT_FALSE(uv->Machine()->IsPortOpen());

    // The handle is copied first because the controller is gone after reset. Destruction has to
    // end both the window and the bus registration, or a later reference count would include a
    // dead client.
    HWND window = uv->GetSafeHwnd();
    uv.reset();
    EXPECT_FALSE(platform::IsWindow(window));
    EXPECT_EQ(SerialCommsReferenceCount(), 0);
    EXPECT_TRUE(FromMaster().empty());
}

TEST_F(UVControl, InitialiseOpensThePortSendsParameter31AndSwitchesTheLampOn) {
    COstrelControlUVDetector& uv = Controller();
    EXPECT_EQ(uv.Initialise(), 1);
    ASSERT_NE(uv.Detector(), nullptr);
    EXPECT_EQ(uv.Detector()->m_unit, UVDETECTOR);
    EXPECT_EQ(uv.Detector()->Name(), "OstrelU46");
    EXPECT_EQ(uv.Detector()->Bus(), uv.Machine());
    EXPECT_TRUE(uv.Machine()->IsPortOpen());
    EXPECT_EQ(uv.Machine()->OpenedBy(), COstrelComms::kOpenedByUV);
    // The order matters: the parameter belongs to opening the connection, the lamp command follows
    // it. LampOn is then checked on both sides, the simulated unit and the controller's own
    // record.
    EXPECT_EQ(Buffered(), (Lines{"P31=16", "L1"}));
    EXPECT_TRUE(m_uv->LampOn());
    EXPECT_EQ(uv.LampOn(), 1);

    // Flag 4 is set: a second opening sends nothing.
    EXPECT_EQ(uv.OpenConnection(), 1);
    EXPECT_EQ(Buffered().size(), 2u);
}

// InitialiseUV is the part of Initialise without the lamp. The second call finds the port already
// held by the UV, so P31=16 appears once, not twice: it goes with the opening, not with making the
// driver.
TEST_F(UVControl, InitialiseUVReplacesTheDriverAndKeepsAnOpenPort) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.InitialiseUV(), 1);
    EXPECT_EQ(uv.InitialiseUV(), 1);
    EXPECT_NE(uv.Detector(), nullptr);
    EXPECT_EQ(Buffered(), Lines{"P31=16"});  // the lamp is left alone
    EXPECT_FALSE(m_uv->LampOn());
}

// Another holder of the port: the real pump controller, or a window that opens it with the pump's
// flag as the pump controller does.
enum class OtherHolder { PumpController, PumpFlag, AutosamplerFlag };

// Every TEST_P below runs once per OtherHolder. With PumpController a real controller shares the
// bus; otherwise m_holder stands in for it and m_pumpController stays null, which is how OpenOther
// and CloseOther tell the cases apart.
class UVSharedPort : public UVTest, public ::testing::WithParamInterface<OtherHolder> {
  protected:
    // The base runs first because the code below uses its simulated bus. The pump's settings and
    // its simulated unit are then in place before the pump controller is constructed.
    void SetUp() override {
        UVTest::SetUp();
        if (GetParam() == OtherHolder::PumpController) {
            SetNumber(kPumpConfigKey, "Configured Pumps", 1);
            SetText(kPumpConfigKey, "PumpAType", "OstrelP71");
            SetText(kPumpConfigKey, "PumpAPiston", "10M1");
            SetNumber(kPumpConfigKey, "PumpAID", 1);
            // Only pump A is a real entry; B, C and D are written explicitly as unknown with ID 0.
            for (const char* p : {"B", "C", "D"}) {
                SetText(kPumpConfigKey, std::string("Pump") + p + "Type", "UNKNOWNPUMP");
                SetNumber(kPumpConfigKey, std::string("Pump") + p + "ID", 0);
            }
            m_pump = std::make_shared<sim::SingleHeadPumpModel>("P71", 10);
            // Unit 1 has to match PumpAID above, or the controller would address a unit that is
            // not on the bus.
            m_sim->AddUnit(1, m_pump);
            m_pumpController = std::make_unique<COstrelControlPump>();
        } else {
            // The window must exist before GetSerialComms, which takes its handle. This only
            // obtains the bus; the port is opened later, by OpenOther.
            m_holder.CreateEx("holder", "holder");
            ASSERT_NE(GetSerialComms(m_holder.GetSafeHwnd()), nullptr);
        }
    }
    void TearDown() override {
        // The pump controller goes before the base is torn down, the reverse of SetUp, so it never
        // outlives the fixture it was built on.
        m_pumpController.reset();
        UVTest::TearDown();
    }

    // The bit expected in OpenedBy for the other holder. The real pump controller and the plain
    // window with the pump's flag share one value; only the autosampler case differs.
    unsigned Flag() const {
        return GetParam() == OtherHolder::AutosamplerFlag ? COstrelComms::kOpenedByAutosampler
                                                          : COstrelComms::kOpenedByPump;
    }
    COstrelComms* Bus() const { return ReregisterCommsObject(); }
    // Counts the trace lines that begin with WARNING; rfind with position 0 matches at the start
    // only, so the word further along a line does not count. Callers compare two readings, since
    // the trace is not cleared in between.
    static size_t TraceWarnings() {
        size_t n = 0;
        for (const std::string& line : TraceLines())
            if (line.rfind("WARNING", 0) == 0) ++n;
        return n;
    }
    int OpenOther() {
        if (m_pumpController) return m_pumpController->OpenConnection();
        return OpenSharedPort(Bus(), &m_holder, Flag());
    }
    int CloseOther() {
        if (m_pumpController) return m_pumpController->CloseConnection();
        return CloseSharedPort(Bus(), Flag());
    }

    CWnd m_holder;
    std::shared_ptr<sim::SingleHeadPumpModel> m_pump;
    std::unique_ptr<COstrelControlPump> m_pumpController;
};

TEST_P(UVSharedPort, InitialiseOnAPortHeldByAnotherSetsFlag4WithoutReopening) {
    ASSERT_EQ(OpenOther(), 1);
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.Machine(), Bus());
    // The other holder's opening may have put traffic on the line. Waiting for idle before
    // clearing keeps late bytes out of the fresh log, so what is checked below comes from the UV's
    // Initialise alone.
    m_sim->WaitIdle();
    m_sim->ClearLogs();
    const size_t warningsBefore = TraceWarnings();

    EXPECT_EQ(uv.Initialise(), 1);
    // Both bits must be present: the UV adds its own to the mask and leaves the other holder's in
    // place.
    EXPECT_EQ(Bus()->OpenedBy(), Flag() | COstrelComms::kOpenedByUV);
    EXPECT_EQ(Buffered(), (Lines{"P31=16", "L1"}));
    EXPECT_TRUE(m_uv->LampOn());
    // Not reopened: opening applies the port settings again and traces what a pseudo-terminal
    // cannot take; nothing of that follows the other holder's opening.
    EXPECT_GT(warningsBefore, 0u);
    EXPECT_EQ(TraceWarnings(), warningsBefore);
    // The one connection on the line is the UV's own.
    const auto bytes = FromMaster();
    // A unit is selected by the byte 128 plus its id. One such byte since the logs were cleared
    // means that P31=16 and L1 went out under the same selection.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), uint8_t{128 + kUVId}), 1);
}

// OpenedBy works as a set of holders, one bit each. Closing clears the caller's bit, and the port
// itself closes only when the mask reaches 0. Both closing orders are tried, because either side
// may be the last.
TEST_P(UVSharedPort, ThePortStaysOpenUntilTheLastHolderCloses) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(OpenOther(), 1);
    ASSERT_EQ(uv.Initialise(), 1);

    // The other holder first: the UV still holds the port.
    EXPECT_EQ(CloseOther(), 1);
    EXPECT_EQ(Bus()->OpenedBy(), COstrelComms::kOpenedByUV);
    EXPECT_TRUE(Bus()->IsPortOpen());
    // A real command shows that the port still carries traffic after the other holder left, beyond
    // what the flag and IsPortOpen claim.
    EXPECT_EQ(uv.SwitchLamp(SWITCH_OFF), 1);
    EXPECT_EQ(Buffered().back(), "L0");
    EXPECT_EQ(uv.CloseDownComms(), 1);
    EXPECT_EQ(Bus()->OpenedBy(), 0u);
    EXPECT_FALSE(Bus()->IsPortOpen());

    // The UV first this time, the other holder sharing its port.
    ASSERT_EQ(uv.OpenConnection(), 1);
    // This time the other holder joins a port that the UV opened, so the UV's closing must leave
    // it running.
    ASSERT_EQ(OpenOther(), 1);
    EXPECT_EQ(uv.CloseDownComms(), 1);
    EXPECT_EQ(Bus()->OpenedBy(), Flag());
    EXPECT_TRUE(Bus()->IsPortOpen());
    EXPECT_EQ(CloseOther(), 1);
    EXPECT_FALSE(Bus()->IsPortOpen());
}

TEST_P(UVSharedPort, ADestroyedUVControllerNoLongerHoldsThePort) {
    ASSERT_EQ(OpenOther(), 1);
    ASSERT_EQ(Controller().Initialise(), 1);
    // No CloseDownComms before this: the destructor alone has to give up the UV's bit. The
    // reference returned by Controller() is not kept above, as it would dangle from here on.
    m_controller.reset();
    EXPECT_EQ(Bus()->OpenedBy(), Flag());
    EXPECT_TRUE(Bus()->IsPortOpen());
    EXPECT_EQ(CloseOther(), 1);
    EXPECT_FALSE(Bus()->IsPortOpen());
}

INSTANTIATE_TEST_SUITE_P(Holders, UVSharedPort,
                         ::testing::Values(OtherHolder::PumpController, OtherHolder::PumpFlag,
                                           OtherHolder::AutosamplerFlag),
                         [](const auto& info) {
                             // gtest needs a distinct name for each parameter. A new OtherHolder
                             // value needs its own case here, since default would name it
                             // AutosamplerFlag a second time, and its own branch in Flag().
                             switch (info.param) {
                                 case OtherHolder::PumpController:
                                     return "PumpController";
                                 case OtherHolder::PumpFlag:
                                     return "PumpFlag";
                                 default:
                                     return "AutosamplerFlag";
                             }
                         });

TEST_F(UVControl, APortThatCannotOpenFailsInitialiseAndSendsNothing) {
    // Nothing creates this path, so opening it fails. The outcome is a return value of 0, with no
    // exception and no message box, unlike a failure on a port that is already open.
    SetText(kCommsKey, "Comm Port", (m_home.Path() / "no-such-device").string());
    COstrelControlUVDetector& uv = Controller();
    EXPECT_EQ(uv.Initialise(), 0);
    EXPECT_EQ(uv.Machine()->OpenedBy(), 0u);
    EXPECT_FALSE(uv.Machine()->IsPortOpen());
    EXPECT_FALSE(uv.Machine()->Fault());  // the pumps and the autosampler can still use the bus
    EXPECT_EQ(uv.LampOn(), 1);            // as constructed: nothing was switched
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(UVControl, SwitchLampSetsTheStateAndReadStatusReportsItWithoutBusTraffic) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.Initialise(), 1);
    EXPECT_EQ(uv.SwitchLamp(SWITCH_OFF), 1);
    EXPECT_EQ(uv.LampOn(), 0);
    EXPECT_FALSE(m_uv->LampOn());

    const size_t before = WireBytes();
    CInletSystemStatus status;
    // Preset to the opposite of the expected answer, so the 0 below can only have been written by
    // ReadStatus.
    status.GetLamp() = 1;
    EXPECT_EQ(uv.ReadStatus(status), 1);
    EXPECT_EQ(status.GetLamp(), 0);
    EXPECT_EQ(WireBytes(), before);

    // Any value but on is off.
    EXPECT_EQ(uv.SwitchLamp(SWITCH_ON), 1);
    // The cast makes a value that is neither SWITCH_ON nor SWITCH_OFF; it ends as the last L0 in
    // the list below.
    EXPECT_EQ(uv.SwitchLamp(static_cast<Switch>(2)), 1);
    EXPECT_EQ(Buffered(), (Lines{"P31=16", "L1", "L0", "L1", "L0"}));
    EXPECT_EQ(uv.LampOn(), 0);
}

// No driver exists yet, so the answer comes from the controller's own record, which starts at 1,
// and not from the detector.
TEST_F(UVControl, ReadStatusBeforeInitialiseReportsTheLampOnAsConstructed) {
    CInletSystemStatus status;
    EXPECT_EQ(Controller().ReadStatus(status), 1);
    EXPECT_EQ(status.GetLamp(), 1);
    EXPECT_TRUE(FromMaster().empty());
}

TEST_F(UVControl, WithoutADriverSwitchingAndLoadingFailAndSendNothing) {
    COstrelControlUVDetector& uv = Controller();
    // The method file is a valid one, so LoadMethod can fail only for want of a driver. The
    // refused switch must also leave LampOn at 1.
    const std::string method = WriteMethod("uv", UVMethod(254, 0.5, 2.0));
    EXPECT_EQ(uv.SwitchLamp(SWITCH_OFF), 0);
    EXPECT_EQ(uv.LampOn(), 1);
    EXPECT_EQ(uv.LoadMethod(method), 0);
    EXPECT_TRUE(FromMaster().empty());
}

// One method's three UV values and the commands they must become, in sending order.
struct MethodCase {
    int wavelength;
    double p1, p3;
    Lines expected;
};

// P0 is sent as a whole number, P1 with three decimals and P3 with one. The third case shows the
// rounding: 0.0125 goes out as 0.013, while 0.5 stays 0.5.
TEST_F(UVControl, LoadMethodSendsTheUVPageInOrder) {
    const std::vector<MethodCase> cases = {
        {254, 0.5, 2, {"P0=254", "P1=0.500", "P3=2.0"}},
        {190, 0.001, 4, {"P0=190", "P1=0.001", "P3=4.0"}},
        {280, 0.0125, 0.5, {"P0=280", "P1=0.013", "P3=0.5"}},
    };
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.InitialiseUV(), 1);
    // The log is not cleared between cases, so the expected list grows with it: 1 command at
    // first, then 4, 7 and 10. A command that is repeated, missing or out of order therefore shows
    // at once.
    Lines expected = {"P31=16"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string method = WriteMethod("uv" + std::to_string(i), UVMethod(c.wavelength, c.p1, c.p3));
        EXPECT_EQ(uv.LoadMethod(method), 1) << method;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Buffered(), expected);
        // The driver's record and the simulated detector's value are compared separately, so a
        // value stored but not sent, or sent but not stored, is caught.
        EXPECT_EQ(uv.Detector()->Wavelength(), c.wavelength);
        EXPECT_EQ(m_uv->Wavelength(), c.wavelength);
    }
    // Each value its own buffered command, accepted by the detector.
    for (const std::string& entry : Transcript())
        EXPECT_EQ(entry.rfind("rejected", 0), std::string::npos) << entry;
}

TEST_F(UVControl, LoadMethodTakesANameWithOrWithoutTheExtension) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.InitialiseUV(), 1);
    // WriteMethod returns the path without its extension, which is why .json can be appended
    // below. Loading the same method again sends all three values again; unchanged ones are not
    // skipped.
    const std::string stem = WriteMethod("named", UVMethod(230, 0.1, 1.0));
    EXPECT_EQ(uv.LoadMethod(stem), 1);
    EXPECT_EQ(uv.LoadMethod(stem + ".json"), 1);
    EXPECT_EQ(Buffered(), (Lines{"P31=16", "P0=230", "P1=0.100", "P3=1.0", "P0=230", "P1=0.100", "P3=1.0"}));
}

// The three files fail at different stages: one does not parse, one has the wavelength as text
// where a number belongs, one names another format. Each must be refused before the first command,
// so that no part of a method reaches the detector.
TEST_F(UVControl, AMethodThatCannotBeOpenedOrLoadedSendsNothing) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.InitialiseUV(), 1);
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"not-json", "{ this is not json"},
        {"wrong-type", R"({"format": "ostrel-method", "version": 1, "uv": {"wavelength": "254"}})"},
        {"wrong-format", R"({"format": "something-else", "version": 1})"},
    };
    for (const auto& [name, text] : bad) EXPECT_EQ(uv.LoadMethod(WriteMethod(name, text)), 0) << name;
    EXPECT_EQ(uv.LoadMethod((m_home.Path() / "missing").string()), 0);
    EXPECT_EQ(Buffered(), Lines{"P31=16"});
    // The driver still has the wavelength it started with, so no failed load changed it.
    EXPECT_EQ(uv.Detector()->Wavelength(), 190);
}

TEST_F(UVControl, BusFailuresReachTheCallerAndLeaveTheLampStateAlone) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.Initialise(), 1);
    const std::string method = WriteMethod("uv", UVMethod(254, 0.5, 2.0));
    // The line is cut after a successful Initialise, so the port counts as open and the failure
    // comes from the commands themselves.
    m_sim->ClosePort();

    EXPECT_THROW(uv.SwitchLamp(SWITCH_OFF), CCommunicationsException);
    // The record follows the lamp only after a command has succeeded. The off command failed, so
    // it still says on.
    EXPECT_EQ(uv.LampOn(), 1);
    EXPECT_TRUE(uv.Machine()->Fault());
    EXPECT_THROW(uv.LoadMethod(method), CCommunicationsException);
    // Initialise on the faulted bus: flag 4 is still set, so the lamp command is what fails.
    EXPECT_THROW(uv.Initialise(), CCommunicationsException);
    // Status is no bus read: it still answers.
    CInletSystemStatus status;
    EXPECT_EQ(uv.ReadStatus(status), 1);
    EXPECT_EQ(status.GetLamp(), 1);
    // Three calls have thrown by now, but the operator is told of the fault once.
    EXPECT_EQ(CountLines(Boxes(), kFaultBox), 1);
}

// The port opens here, but the unit on it never answers. That is a communications fault and
// throws, where a port that cannot be opened makes Initialise return 0.
TEST_F(UVControl, AMuteDetectorMakesInitialiseThrow) {
    SetNumber(kCommsKey, "Timeout", 20);
    m_sim->RemoveUnit(kUVId);
    COstrelControlUVDetector& uv = Controller();
    try {
        uv.Initialise();
        FAIL() << "no exception";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetText(), kBusFaultText);
    }
    EXPECT_EQ(uv.LampOn(), 1);
}

TEST_F(UVControl, AfterResetCommunicationsTheControllerUsesTheNewBus) {
    COstrelControlUVDetector& uv = Controller();
    ASSERT_EQ(uv.Initialise(), 1);
    // Kept for comparing addresses only; it must not be dereferenced once DeleteCommsObjects has
    // run.
    COstrelComms* old = uv.Machine();
    m_sim->ClosePort();
    EXPECT_THROW(uv.SwitchLamp(SWITCH_OFF), CCommunicationsException);

    // A fresh line and "Reset Communications".
    m_sim = std::make_unique<sim::SimBus>();
    ASSERT_TRUE(m_sim->Start());
    // The new line has its own device path, so the settings are rewritten before the old bus
    // object is discarded and Initialise opens the port again.
    WritePortSettings(m_sim->DevicePath());
    m_uv = std::make_shared<sim::U46Model>();
    m_sim->AddUnit(kUVId, m_uv);
    DeleteCommsObjects();

    EXPECT_EQ(uv.Initialise(), 1);
    EXPECT_NE(uv.Machine(), old);
    EXPECT_EQ(uv.Machine(), ReregisterCommsObject());
    // The driver must follow too: one still tied to the old bus would use a deleted object.
    EXPECT_EQ(uv.Detector()->Bus(), uv.Machine());
    // Buffered reads the new simulated bus, so the commands from before the reset are not in the
    // list. The full opening sequence is sent again, since the new bus starts with no holder.
    EXPECT_EQ(Buffered(), (Lines{"P31=16", "L1"}));
    EXPECT_EQ(uv.CloseDownComms(), 1);
    EXPECT_FALSE(uv.Machine()->IsPortOpen());
}

// The controller is never initialised here. The method calls report success with 1 and the state
// questions answer 0, all without a driver or an open port.
TEST_F(UVControl, MethodAndStateQuestionsAnswerWithoutTheBus) {
    COstrelControlUVDetector& uv = Controller();
    std::string text;
    EXPECT_EQ(uv.StartMethod(), 1);
    EXPECT_EQ(uv.StartMethod("anything"), 1);
    EXPECT_EQ(uv.StopMethod(), 1);
    EXPECT_EQ(uv.FinishMethod(), 1);
    EXPECT_EQ(uv.MethodRunning(), 0);
    EXPECT_EQ(uv.PostRunning(), 0);
    EXPECT_EQ(uv.NotReady(text), 0);
    EXPECT_EQ(uv.Error(text), 0);
    EXPECT_EQ(uv.CloseDownComms(), 1);  // nothing open: nothing to close
    EXPECT_TRUE(FromMaster().empty());
}

}  // namespace
}  // namespace ostrel::test
