// The P84/P85 head drivers against a simulated two-head pump: numbered parameters, the shared
// body context, flows per head, pressure units, status alarms, mixer, keypad and contacts.
#include "pumps/ostrel_p84_head.h"

#include "host/exceptions.h"
#include "pump_fixture.h"

namespace ostrel::test {
namespace {

using Head = COstrelP84Head::PumpHead;

// These tests send commands through real driver objects onto a bus where a simulated pump answers,
// then compare the recorded lines and the model's state with what is expected. The fixture puts
// one two-head model at position A, and MakeHead attaches drivers to it. Drivers linked through a
// partner share one body context, which decides whether a body-wide command still has to go out,
// so the order of calls across both heads matters. Transcripts accumulate until ClearTranscripts,
// so a test clears them just before the step it wants to examine.
class P84HeadTest : public PumpTest {
  protected:
    void SetUp() override {
        PumpTest::SetUp();
        m_model = AddTwoHead(kPumpAId, "P84");
    }

    // Without a partner the driver starts a body context of its own, so body-wide parameters are
    // sent afresh. With a partner it joins the existing context and skips what that one has
    // already sent. EXPECT rather than ASSERT is used on Attach because ASSERT can only be used in
    // functions returning void.
    template <class Driver = COstrelP84Head>
    std::unique_ptr<Driver> MakeHead(Head head, COstrelP84Head* partner = nullptr, int piston = PISTON_T1) {
        auto driver = std::make_unique<Driver>(piston, head, partner);
        driver->m_unit = PUMPA;  // a partnered head gets its partner's unit
        EXPECT_EQ(driver->Attach(m_bus.get(), "Pump"), 1);
        return driver;
    }

    // The defaults describe a left or right head with the mixer in use and low-pressure mixing
    // off. Fields not listed here, such as the solvent proportions, keep the values PumpSetup
    // gives them.
    static PumpSetup Setup(float flow = 1.0f, int refill = 300, int compressibility = 46, int mixer = 1,
                           float mixerVolume = 0.35f, int lowPressureMixing = 0, float inlet = 2.5f) {
        PumpSetup setup;
        setup.m_flow = flow;
        setup.m_refillTime = refill;
        setup.m_compressibility = compressibility;
        setup.m_mixerInUse = mixer;
        setup.m_mixerVolume = mixerVolume;
        setup.m_lowPressureMixing = lowPressureMixing;
        setup.m_headInletPressure = inlet;
        return setup;
    }

    // The message of the communications exception GetFlow raises, "" when it raises none.
    static std::string GetFlowFailure(COstrelP84Head& pump) {
        // The code is checked here so that each alarm raised through this helper is held to 1. The
        // check is non-fatal, so the text is still returned and the caller can report which
        // message came.
        try {
            pump.GetFlow();
        } catch (CCommunicationsException& e) {
            EXPECT_EQ(e.GetCode(), 1);
            return e.GetText();
        }
        return "";
    }

    // Kept so that tests can inject faults and read back what the pump stored. The alarm test
    // registers its own models at the same unit and does not use this one.
    std::shared_ptr<sim::TwoHeadPumpModel> m_model;
};

// Each case builds a driver without a partner, so parameter 27 and the other body settings go out
// again each time. The cases differ in head, piston and mixer settings, which together select the
// parameters that are sent.
TEST_F(P84HeadTest, ConfigureSendsTheNumberedParametersInOrderUnderAProgressDisplay) {
    struct Case {
        Head head;
        int piston;
        PumpSetup setup;
        Lines sent;
    };
    // Volumes are sent in hundredths and inlet pressures in tenths: 0.35 becomes E65=35 and 1.0
    // becomes E16=10. Parameters 13 and 14 follow the piston, 25 for T1 and 50 for T2, and are
    // left out when the piston is -1. The mixer pair 23 and 65 is sent only with the mixer in use.
    // With low-pressure mixing the compressibility lines disappear, and the driver records 0 for
    // it.
    const Case cases[] = {
        {Head::LEFT_HEAD,
         PISTON_T1,
         Setup(1.0f, 300, 46, 1, 0.35f, 0, 2.5f),
         {"E15=1", "E23=", "E65=35", "E27=2", "E19=300", "E21=46", "E14=25", "E17=25"}},
        {Head::RIGHT_HEAD,
         PISTON_T2,
         Setup(1.0f, 250, 40, 0, 0.35f, 0, 1.0f),
         {"E15=1", "E27=2", "E18=250", "E20=40", "E13=50", "E16=10"}},
        {Head::BOTH_HEADS,
         PISTON_T2,
         Setup(2.0f, 250, 46, 1, 1.0f, 1, 1.0f),
         {"E15=2", "E23=1", "E65=100", "E27=2", "E14=50", "E13=50"}},
        {Head::BOTH_HEADS,
         -1,
         Setup(2.0f, 250, 46, 0, 1.0f, 0, 1.0f),
         {"E15=2", "E27=2", "E21=46", "E20=46"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.front() + " " + c.sent.back());
        ClearTranscripts();
        m_ui->ClearLog();
        auto pump = MakeHead(c.head, nullptr, c.piston);
        PumpSetup setup = c.setup;
        pump->Configure(setup);
        EXPECT_EQ(BufferedLines(kPumpAId), c.sent);
        EXPECT_EQ(pump->AppliedFlow(), setup.m_flow);
        EXPECT_EQ(pump->AppliedRefill(), setup.m_refillTime);
        // Low-pressure mixing overrides the requested compressibility, so the third case asks for
        // 46 but must report 0.
        EXPECT_EQ(pump->AppliedCompressibility(),
                  setup.m_lowPressureMixing == 1 ? 0 : setup.m_compressibility);
        std::vector<int> percents;
        for (const auto& asked : m_ui->Log()) {
            if (asked.kind != "progress") continue;
            EXPECT_EQ(asked.text.rfind("Initializing Pump...", 0), 0u) << asked.text;
            percents.push_back(asked.percent);
        }
        // The display has to advance through the same steps whatever the case sends, because
        // skipped parameters do not skip their percentages. The sequence ends with -1 after 100.
        EXPECT_EQ(percents, (std::vector<int>{0, 15, 30, 45, 60, 75, 100, -1}));
    }
    // A zero value goes out as nothing after the equals sign, and the pump reads it as 0.
    EXPECT_TRUE(m_model->HasParameter(23));
    EXPECT_EQ(m_model->Parameter(15), 2);
}

// For body-wide limits the first caller wins, whichever head it is. The right head's 300 goes out
// and the left head's later 250 is dropped, and a minimum of 0 counts as sent, so the following 5
// is dropped too. Per-head settings still go out for both heads.
TEST_F(P84HeadTest, HeadsOfOneBodySendTheBodysParametersOnce) {
    auto left = MakeHead(Head::LEFT_HEAD);
    auto right = MakeHead(Head::RIGHT_HEAD, left.get());
    EXPECT_TRUE(left->SharesBodyWith(*right));
    EXPECT_EQ(left->BodyUses(), 2);

    right->SetMaxPressure(300);
    left->SetMaxPressure(250);
    left->SetMinPressure(0);
    right->SetMinPressure(5);
    left->EnablePressureMonitor();
    right->EnablePressureMonitor();
    PumpSetup setup = Setup();
    left->Configure(setup);
    right->Configure(setup);
    EXPECT_EQ(BufferedLines(kPumpAId),
              (Lines{"E56=300", "E57=", "E11=1",
                     // left: head mode and mixer, then its own settings
                     "E15=1", "E23=", "E65=35", "E27=2", "E19=300", "E21=46", "E14=25", "E17=25",
                     // right: the body is configured, 27 went out already
                     "E18=300", "E20=46", "E13=25", "E16=25"}));
    EXPECT_EQ(m_model->Parameter(56), 300);
    EXPECT_EQ(m_model->ParameterWrites(56), 1);
    EXPECT_EQ(m_model->ParameterWrites(27), 1);

    // The context outlives the first driver and goes with the last.
    left.reset();
    EXPECT_EQ(right->BodyUses(), 1);
    ClearTranscripts();
    // The remaining driver still sees the maximum as sent, because the flag lives in the shared
    // context and not in the head that was destroyed.
    right->SetMaxPressure(400);
    EXPECT_TRUE(BufferedLines(kPumpAId).empty());

    // A new body sends them again.
    auto other = MakeHead(Head::BOTH_HEADS);
    EXPECT_FALSE(other->SharesBodyWith(*right));
    other->SetMaxPressure(400);
    EXPECT_EQ(BufferedLines(kPumpAId), Lines{"E56=400"});
}

// Flow is sent in ten-thousandths of a ml/min, so 1.5 becomes 15000. A request above the head's
// maximum is clamped: 20.0 on a 15 ml/min head goes out as 150000. Proportions are sent in tenths
// of a percent, which makes 100 appear as 1000.
TEST_F(P84HeadTest, FlowCommandCarriesHeadFlowPressureAndProportions) {
    auto left = MakeHead(Head::LEFT_HEAD);
    left->SetFlow(1.5f);
    left->SetFlow(20.0f);  // above the T1 head's 15 ml/min
    m_model->ForcePressure(100);
    // Reading the pressure matters for the next command: the driver puts the last pressure it read
    // in the second field, with 10 as the floor. That field is therefore 10 in the first two lines
    // and 100 in the third.
    EXPECT_EQ(left->GetPressure(), 100);
    left->SetFlow(0.25f);
    EXPECT_EQ(BufferedLines(kPumpAId),
              (Lines{"FLF15000,10,1000,0,0", "FLF150000,10,1000,0,0", "FLF2500,100,1000,0,0"}));
    EXPECT_EQ(m_model->HeadFlow(sim::TwoHeadPumpModel::LEFT), 2500);

    // The text itself for the other heads.
    EXPECT_EQ(COstrelP84Head::FlowCommand(Head::RIGHT_HEAD, 1.0f, 15, 0, 100, 0, 0), "FRF10000,10,1000,0,0");
    EXPECT_EQ(COstrelP84Head::FlowCommand(Head::BOTH_HEADS, 40.0f, 30, 250, 50, 25.5f, 0),
              "FBF300000,250,500,255,0");
    // A head value outside the enumeration leaves out the head letter, giving FF instead of FLF,
    // FRF or FBF.
    EXPECT_EQ(COstrelP84Head::FlowCommand(static_cast<Head>(5), 1.0f, 15, 0, 0, 0, 0), "FF10000,10,0,0,0");

    // Without a head nothing is sent.
    ClearTranscripts();
    // PISTON_10M1 is a single-head type that this driver does not accept, so it has no piston and
    // therefore no maximum to clamp a flow against.
    auto headless = MakeHead(Head::LEFT_HEAD, nullptr, PISTON_10M1);
    EXPECT_EQ(headless->GetPiston(), nullptr);
    headless->SetFlow(1.0f);
    EXPECT_TRUE(BufferedLines(kPumpAId).empty());
}

// The two status queries come first, then the flow parameter of the driver's own head, 69 for left
// and 68 for right. A driver for both heads still reports the full 2.0, and a head value outside
// the enumeration yields 0.
TEST_F(P84HeadTest, FlowIsReadPerHeadAfterTheStatusChecks) {
    auto left = MakeHead(Head::LEFT_HEAD);
    auto right = MakeHead(Head::RIGHT_HEAD, left.get());
    left->SetFlow(1.5f);
    right->SetFlow(0.5f);
    ClearTranscripts();
    EXPECT_FLOAT_EQ(left->GetFlow(), 1.5f);
    EXPECT_EQ(Transcript(kPumpAId), (Lines{"immediate ?", "immediate F", "buffered E69", "immediate E"}));
    EXPECT_FLOAT_EQ(right->GetFlow(), 0.5f);
    EXPECT_EQ(Count(kPumpAId, "buffered E68"), 1);

    auto both = MakeHead(Head::BOTH_HEADS);
    both->SetFlow(2.0f);
    EXPECT_FLOAT_EQ(both->GetFlow(), 2.0f);
    EXPECT_FLOAT_EQ(MakeHead(static_cast<Head>(7))->GetFlow(), 0.0f);
}

// An alarm must stop GetFlow before it queries parameter 68 or 69, so a caller never gets a flow
// from a pump in a fault state. The mode check applies only once the body is configured, which is
// why the same mismatch raises nothing in the unconfigured case. With a jammed motor and high
// pressure together, the pressure alarm is reported.
TEST_F(P84HeadTest, AlarmsAreRaisedBeforeAnyFlowIsRead) {
    using Model = sim::TwoHeadPumpModel;
    struct Case {
        const char* what;
        Head head;
        std::function<void(Model&)> fault;
        bool configured;
        const char* message;
    };
    const Case cases[] = {
        {"low", Head::LEFT_HEAD, [](Model& m) { m.SetAlarm(sim::PumpAlarm::Low); }, false,
         "Low pressure alarm"},
        {"high", Head::LEFT_HEAD, [](Model& m) { m.SetAlarm(sim::PumpAlarm::High); }, false,
         "High pressure alarm"},
        {"error", Head::RIGHT_HEAD, [](Model& m) { m.SetPumpError(true); }, false, "Pump in error"},
        {"left head", Head::LEFT_HEAD, [](Model& m) { m.SetHeadError(Model::LEFT, true); }, false,
         "Error on left head"},
        {"right head", Head::RIGHT_HEAD, [](Model& m) { m.SetHeadError(Model::LEFT, true); }, false,
         "Error on right head"},
        {"pump head", Head::BOTH_HEADS, [](Model& m) { m.SetHeadError(Model::RIGHT, true); }, false,
         "Error on pump head"},
        {"mode", Head::LEFT_HEAD, [](Model& m) { m.SetModeMismatch(true); }, true,
         "Invalid mode setting on pump"},
        {"mode both", Head::BOTH_HEADS, [](Model& m) { m.SetModeMismatch(true); }, true,
         "Invalid mode setting on pump"},
        {"mode unconfigured", Head::BOTH_HEADS, [](Model& m) { m.SetModeMismatch(true); }, false, ""},
        {"jammed", Head::RIGHT_HEAD, [](Model& m) { m.SetMotorJammed(true); }, false, "Pump motor jammed!"},
        {"high before jammed", Head::LEFT_HEAD,
         [](Model& m) {
             m.SetMotorJammed(true);
             m.SetAlarm(sim::PumpAlarm::High);
         },
         false, "High pressure alarm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model per case keeps one case's fault from showing up in the next.
        auto model = std::make_shared<Model>("P84");
        m_sim->AddUnit(kPumpAId, model);
        auto pump = MakeHead(c.head);
        if (c.configured) {
            PumpSetup setup = Setup();
            pump->Configure(setup);
        }
        // The fault is set after Configure, and the transcript is cleared after that, so only the
        // traffic of GetFlow is examined.
        c.fault(*model);
        ClearTranscripts();
        EXPECT_EQ(GetFlowFailure(*pump), c.message);
        const Lines lines = Transcript(kPumpAId);
        const bool readFlow = std::count(lines.begin(), lines.end(), "buffered E69") +
                                  std::count(lines.begin(), lines.end(), "buffered E68") >
                              0;
        // An empty message stands for no exception, and only then must a flow query be in the
        // transcript.
        EXPECT_EQ(readFlow, std::string(c.message).empty());
    }
}

// The column gives 100 bar per ml/min, so the flows 1.0, 3.0 and 0.1 produce 100, 300 and 10 bar.
// Against limits of 20 and 250 these are in range, too high and too low.
TEST_F(P84HeadTest, LimitAlarmsFollowThePressureThroughTheColumn) {
    m_model->SetLimitAlarms(true);
    m_model->SetBackPressure(100.0);
    auto pump = MakeHead(Head::BOTH_HEADS);
    pump->SetMaxPressure(250);
    pump->SetMinPressure(20);
    pump->SetFlow(1.0f);
    EXPECT_EQ(GetFlowFailure(*pump), "");
    pump->SetFlow(3.0f);
    EXPECT_EQ(pump->GetPressure(), 300);
    EXPECT_EQ(GetFlowFailure(*pump), "High pressure alarm");
    pump->SetFlow(0.1f);
    EXPECT_EQ(GetFlowFailure(*pump), "Low pressure alarm");
}

TEST_F(P84HeadTest, PressureIsReadInItsUnit) {
    struct Case {
        char unit;
        double bar;
        int read;
    };
    // One driver reads all cases while the model changes its unit, so the unit letter has to be
    // taken from each reply and not remembered. Reading 300 bar in the k unit gives 299, because
    // the result is cut to a whole number.
    const Case cases[] = {{'b', 100, 100}, {'k', 34.4738, 34}, {'p', 125, 125}, {'k', 300, 299}};
    auto pump = MakeHead(Head::LEFT_HEAD);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.unit) + std::to_string(c.read));
        m_model->SetPressureUnit(c.unit);
        m_model->ForcePressure(c.bar);
        EXPECT_EQ(pump->GetPressure(), c.read);
        EXPECT_EQ(pump->LastPressure(), c.read);
    }
    // The conversion itself.
    const std::pair<const char*, int> replies[] = {{"k0.5", 34}, {"p12.5", 125}, {"b100", 100}, {"x100", 0},
                                                   {"", 0},      {"b", 0},       {"k1", 68}};
    for (auto [reply, bar] : replies) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(COstrelP84Head::PressureFromReply(reply), bar);
    }
    // An empty reply reads as 0 bar.
    m_model->SetEmptyReplies("Q");
    EXPECT_EQ(pump->GetPressure(), 0);
}

TEST_F(P84HeadTest, ParameterThatCannotBeReadRaisesAfterTwentyAttempts) {
    auto pump = MakeHead(Head::LEFT_HEAD);
    // Only the E queries come back empty, so the status checks still pass and the retries fall on
    // the flow parameter alone. After the twentieth empty reply the driver raises an exception,
    // but the bus records no fault.
    m_model->SetEmptyReplies("E");
    EXPECT_THROW(pump->GetFlow(), CUserException);
    EXPECT_EQ(Count(kPumpAId, "buffered E69"), 20);
    EXPECT_EQ(m_bus->Fault(), 0);
}

// Start opens the mixer valve before sending the flow, and Stop sets the flow to 0 before stopping
// the mixer. The proportion fields are 0 here because Configure replaced the 100 percent that an
// unconfigured driver sends.
TEST_F(P84HeadTest, StartAndStopDriveTheMixer) {
    auto pump = MakeHead(Head::LEFT_HEAD);
    PumpSetup setup = Setup(1.5f);
    pump->Configure(setup);
    ClearTranscripts();
    pump->Start();
    pump->Stop();
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"MR", "FLF15000,10,0,0,0", "FLF0,10,0,0,0", "MS", "M-"}));
    EXPECT_EQ(m_model->MixerValve(), '-');
    EXPECT_EQ(pump->Body().m_configured.load(), 0);
    EXPECT_EQ(pump->Body().m_mixerReleased.load(), 1);

    // "MS" cleared the configured flag: head mode and mixer go out again; 27 does not.
    ClearTranscripts();
    pump->Configure(setup);
    pump->Start();
    pump->Start();  // the valve is open already
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"E15=1", "E23=", "E65=35", "E19=300", "E21=46", "E14=25",
                                              "E17=25", "MR", "FLF15000,10,0,0,0", "FLF15000,10,0,0,0"}));
    EXPECT_EQ(m_model->MixerValve(), 'R');
}

// With the mixer not in use and no flow applied, no M command may appear. Stop does not check
// whether the pump is already stopped, so each call sends flow 0 again.
TEST_F(P84HeadTest, WithoutTheMixerStopOnlyReleasesIt) {
    auto pump = MakeHead(Head::RIGHT_HEAD);
    PumpSetup setup = Setup(0.0f, 300, 46, 0);
    pump->Configure(setup);
    ClearTranscripts();
    pump->Start();  // no flow applied: the valve is left alone
    pump->Stop();
    pump->Stop();
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"FRF0,10,0,0,0", "FRF0,10,0,0,0", "FRF0,10,0,0,0"}));
}

// Two Lock calls and two Unlock calls each produce one set of commands, because the lock state
// belongs to the body. K= locks and a bare K unlocks; likewise W1= with a blank writes a line,
// while a bare W clears it.
TEST_F(P84HeadTest, KeypadLockWritesTheDisplayOncePerBody) {
    auto left = MakeHead(Head::LEFT_HEAD);
    auto right = MakeHead(Head::RIGHT_HEAD, left.get());
    left->Lock();
    right->Lock();
    EXPECT_EQ(BufferedLines(kPumpAId),
              (Lines{"K=", "W0=          Slaved to Corvanix", "W1= ", "W2= ", "W3= ", "W4= ", "W5= "}));
    EXPECT_TRUE(m_model->Locked());
    EXPECT_EQ(m_model->DisplayLine(0), "          Slaved to Corvanix");
    ClearTranscripts();
    right->Unlock();
    left->Unlock();
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"K", "W", "W", "W", "W", "W", "W"}));
    EXPECT_FALSE(m_model->Locked());
    EXPECT_EQ(m_model->DisplayLine(0), "");
}

TEST_F(P84HeadTest, P85SendsNoKeypadCommands) {
    auto p85 = AddTwoHead(kPumpBId, "P85");
    // Built by hand because MakeHead puts each driver at position A, where the P84 model sits.
    auto pump = std::make_unique<COstrelP85Head>(PISTON_T2, Head::BOTH_HEADS, nullptr);
    pump->m_unit = PUMPB;
    pump->Attach(m_bus.get(), "P85");
    pump->Lock();
    pump->Unlock();
    PumpSetup setup = Setup(1.0f);
    pump->Configure(setup);
    pump->Start();
    pump->Stop();
    EXPECT_FLOAT_EQ(pump->GetFlow(), 0.0f);
    for (const std::string& line : BufferedLines(kPumpBId)) {
        EXPECT_NE(line[0], 'K') << line;
        EXPECT_NE(line[0], 'W') << line;
    }
    // Without this check the loop above would pass on an empty transcript and prove nothing.
    EXPECT_FALSE(BufferedLines(kPumpBId).empty());
    for (const std::string& line : Transcript(kPumpBId))
        EXPECT_EQ(line.rfind("rejected", 0), std::string::npos);
    // The model itself refuses them, as the pump would.
    EXPECT_FALSE(p85->HasKeypad());
}

TEST_F(P84HeadTest, ContactsAreDrivenOnThePumpItself) {
    auto pump = MakeHead(Head::LEFT_HEAD);
    struct Case {
        int output;
        int action;
        const char* sent;  // nullptr: nothing
    };
    // The command has one place per output after the J, and X leaves an output alone: output 3
    // with action 1 puts C in the third place. Action 0 is D, 1 is C and 2 is P. An unknown action
    // sends nothing, while an output out of range still sends a line of four X.
    const Case cases[] = {
        {3, 1, "JXXCX"}, {1, 0, "JDXXX"}, {4, 2, "JXXXP"}, {2, 3, nullptr}, {6, 0, "JXXXX"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output * 10 + c.action);
        ClearTranscripts();
        EXPECT_EQ(pump->SetContact(c.output, c.action), 1);
        EXPECT_EQ(BufferedLines(kPumpAId), c.sent ? Lines{c.sent} : Lines{});
        // Unit 63 is the separate contact unit that the single-head drivers use, and it must stay
        // silent here.
        EXPECT_TRUE(Transcript(63).empty());
    }
    // Output 1 was closed by the second case, and the later commands carry X in its place, so it
    // must still be closed.
    EXPECT_TRUE(m_model->ContactClosed(1));
    EXPECT_FALSE(m_model->ContactClosed(3));
    EXPECT_EQ(m_model->ContactPulses(4), 1);
    EXPECT_EQ(COstrelP84Head::ContactCommand(2, 2), "JXPXX");
    EXPECT_EQ(COstrelP84Head::ContactCommand(2, 7), "");
}

// The three-value Configure returns 1 but neither sends nor stores anything, so the applied flow
// stays 0. Callers of this driver have to use the PumpSetup form.
TEST_F(P84HeadTest, InheritedOperationsDoNothing) {
    auto pump = MakeHead(Head::LEFT_HEAD);
    std::string text = "kept";
    pump->GetStatusText(text);
    pump->SendBufferedB("Q");
    pump->CompensateCompressibility(100);
    EXPECT_EQ(pump->Configure(1.0f, 100, 46), 1);  // the three-value form of the base
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(Transcript(kPumpAId).empty());
    EXPECT_EQ(pump->AppliedFlow(), 0.0f);
    EXPECT_EQ(COstrelP84Head::ParameterCommand(15, 0), "E15=");
    EXPECT_EQ(COstrelP84Head::ParameterCommand(56, 300), "E56=300");
}

}  // namespace
}  // namespace ostrel::test
