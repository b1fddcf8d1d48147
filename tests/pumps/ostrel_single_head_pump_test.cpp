// The single-head pump drivers (P71, P72, P73), the dummy pump and the pump status record,
// against simulated pumps over a pseudo-terminal.
#include "pumps/ostrel_single_head_pump.h"

#include "host/exceptions.h"
#include "pump_fixture.h"
#include "pumps/dummy_pump.h"
#include "pumps/ostrel_pump_status.h"

namespace ostrel::test {
namespace {

// Each test drives a single-head driver against a simulated 10 ml/min P71 pump at position A, then
// checks the recorded lines, the model's state or the value returned. The three driver classes
// share one command set, so most tests use the P72, which does not add a lock command on Start.
// Flows travel as a fraction of the head's full scale, which makes the head type passed to
// MakeDriver part of each expected number.
class SingleHeadPumpTest : public PumpTest {
  protected:
    void SetUp() override {
        PumpTest::SetUp();
        m_model = AddSingleHead(kPumpAId, "P71", 10);
    }

    // A driver of the given class and head type on position A.
    template <class Driver = COstrelP71>
    std::unique_ptr<Driver> MakeDriver(int head = PISTON_10M1, BusUnit unit = PUMPA) {
        auto driver = std::make_unique<Driver>(head);
        driver->m_unit = unit;
        EXPECT_EQ(driver->Attach(m_bus.get(), "Pump A"), 1);
        return driver;
    }

    std::shared_ptr<sim::SingleHeadPumpModel> m_model;
};

// Full scale is 10000 for each head, so 2.5 on a 5 ml/min head becomes s5000 and 1.0 on a 200
// ml/min head becomes s50. The value is rounded to the nearest step: 0.0006 on a 10 ml/min head is
// 0.6 steps and goes out as s1, while 0.00004 becomes s0.
TEST_F(SingleHeadPumpTest, FlowCommandsAreScaledToTheHeadsFullScale) {
    struct Case {
        int head;
        float flow;
        const char* sent;
    };
    const Case cases[] = {
        {PISTON_10M1, 1.0f, "s1000"}, {PISTON_10M1, 0.00004f, "s0"}, {PISTON_10M1, 10.0f, "s10000"},
        {PISTON_5M1, 2.5f, "s5000"},  {PISTON_200M3, 1.0f, "s50"},   {PISTON_25M1, 0.123f, "s49"},
        {PISTON_10M1, 0.0006f, "s1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ClearTranscripts();
        auto pump = MakeDriver<COstrelP72>(c.head);
        pump->SetFlow(c.flow);
        // The transcript was cleared before the driver was made, so this also shows that
        // constructing and attaching one sends nothing.
        EXPECT_EQ(Transcript(kPumpAId), Lines{std::string("buffered ") + c.sent});
    }
    ClearTranscripts();
    auto pump = MakeDriver<COstrelP72>();
    pump->SetFlow(3.0f);
    pump->Stop();
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"s3000", "s0"}));
    EXPECT_EQ(m_model->FlowValue(), 0);
}

TEST_F(SingleHeadPumpTest, FlowReadBackIsScaledFromTheReply) {
    auto pump = MakeDriver<COstrelP72>();
    pump->SetFlow(1.0f);
    EXPECT_FLOAT_EQ(pump->GetFlow(), 1.0f);
    pump->SetFlow(2.5f);
    EXPECT_FLOAT_EQ(pump->GetFlow(), 2.5f);
    EXPECT_EQ(Count(kPumpAId, "immediate s"), 2);

    // The conversion itself: leading digits, 0 when there are none.
    struct Case {
        const char* reply;
        int maxFlow;
        float flow;
    };
    // The reply is scaled back by the head's maximum: 50 of 10000 on a 200 ml/min head is 1.0.
    // Trailing characters after the digits are ignored.
    const Case cases[] = {
        {"1000", 10, 1.0f}, {"01000", 10, 1.0f}, {"abc", 10, 0.0f}, {"50x", 200, 1.0f}, {"10000", 25, 25.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_FLOAT_EQ(COstrelSingleHeadPump::FlowFromReply(c.reply, c.maxFlow), c.flow);
    }
}

TEST_F(SingleHeadPumpTest, StartLocksFirstOnlyOnTheP71) {
    for (int model = 0; model < 3; ++model) {
        SCOPED_TRACE(model);
        ClearTranscripts();
        std::unique_ptr<COstrelSingleHeadPump> pump;
        if (model == 0) pump = MakeDriver<COstrelP71>();
        if (model == 1) pump = MakeDriver<COstrelP72>();
        if (model == 2) pump = MakeDriver<COstrelP73>();
        pump->Start();  // the stored flow is 1.0 until Configure
        EXPECT_EQ(BufferedLines(kPumpAId), model == 0 ? (Lines{"L", "s1000"}) : (Lines{"s1000"}));
    }
}

// Neither the flow nor the compressibility is sent by Configure; both are only stored. The pump
// gets the flow when Start runs, here s2000 for 2.0 on a 10 ml/min head.
TEST_F(SingleHeadPumpTest, ConfigureLocksSendsRefillAndStoresWithoutAFlow) {
    auto pump = MakeDriver<COstrelP73>();
    EXPECT_EQ(pump->Configure(2.0f, 350, 46), 1);
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"L", "R350"}));
    EXPECT_TRUE(m_model->Locked());
    EXPECT_EQ(m_model->Refill(), 350);
    EXPECT_EQ(pump->AppliedFlow(), 2.0f);
    EXPECT_EQ(pump->AppliedRefill(), 350);
    EXPECT_EQ(pump->AppliedCompressibility(), 46);
    pump->Start();
    EXPECT_EQ(BufferedLines(kPumpAId).back(), "s2000");

    // The PumpSetup overload passes the first three fields.
    ClearTranscripts();
    PumpSetup setup;
    setup.m_flow = 0.5f;
    setup.m_refillTime = 120;
    setup.m_compressibility = 43;
    // Set only to show that a single-head driver ignores the mixer fields: no extra line may
    // follow.
    setup.m_mixerInUse = 1;
    pump->Configure(setup);
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"L", "R120"}));
    EXPECT_EQ(pump->Flow(), 0.5f);
}

TEST_F(SingleHeadPumpTest, CompressionFactorDependsOnTheCompressibility) {
    auto pump = MakeDriver<COstrelP72>();
    // Only 44 to 46 select 0.1368; the neighbours 43 and 47 fall back to 0.1.
    const std::pair<int, float> cases[] = {
        {43, 0.1f}, {44, 0.1368f}, {45, 0.1368f}, {46, 0.1368f}, {47, 0.1f}};
    for (auto [compressibility, factor] : cases) {
        SCOPED_TRACE(compressibility);
        pump->Configure(1.0f, 0, compressibility);
        EXPECT_EQ(pump->CompressionFactor(), factor);
    }
}

TEST_F(SingleHeadPumpTest, CompensationValuesFollowThePressure) {
    struct Case {
        int head;
        int compressibility;
        int pressure;
        const char* sent;
    };
    // With compressibility 46 the value is 52 at 0 bar and 310 at 100 bar. Continued in a straight
    // line it would be -206 at -100 bar, and z0 is sent instead of a negative number. A
    // compressibility of 100 selects the smaller factor 0.1, which gives the larger value 426.
    const Case cases[] = {
        {PISTON_10M1, 46, 100, "z310"}, {PISTON_10M1, 46, 0, "z52"},    {PISTON_10M1, 100, 100, "z426"},
        {PISTON_10M1, 46, -100, "z0"},  {PISTON_10M3, 45, 100, "z307"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ClearTranscripts();
        auto pump = MakeDriver<COstrelP72>(c.head);
        pump->Configure(1.0f, 0, c.compressibility);
        pump->CompensateCompressibility(c.pressure);
        // Configure sends lines of its own first, so only the last one is the compensation
        // command.
        EXPECT_EQ(BufferedLines(kPumpAId).back(), c.sent);
    }
    // ClearTranscripts leaves the model alone, so it has collected the values of all cases in
    // order.
    EXPECT_EQ(m_model->CompensationValues(), (std::vector<int>{310, 52, 426, 0, 307}));
}

// At 20 bar per ml/min a flow of 5.0 gives 100 bar. ForcePressure then overrides the column, so
// the reading becomes 7 although the flow has not changed.
TEST_F(SingleHeadPumpTest, PressureFollowsTheFlowThroughTheColumn) {
    m_model->SetBackPressure(20.0);  // bar per ml/min
    auto pump = MakeDriver<COstrelP72>();
    EXPECT_EQ(pump->GetPressure(), 0);
    pump->SetFlow(5.0f);
    EXPECT_EQ(pump->GetPressure(), 100);
    m_model->ForcePressure(7);
    EXPECT_EQ(pump->GetPressure(), 7);
    EXPECT_EQ(Count(kPumpAId, "immediate Q"), 3);

    // The last three characters, or the whole reply when it is shorter.
    const std::pair<const char*, int> replies[] = {
        {"P123", 123}, {"0042", 42}, {"42", 42}, {"7", 7}, {"x", 0}};
    for (auto [reply, bar] : replies) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(COstrelSingleHeadPump::PressureFromReply(reply), bar);
    }
}

TEST_F(SingleHeadPumpTest, LaggedPressureApproachesTheColumnsPressure) {
    m_model->SetBackPressure(20.0);
    m_model->SetLag(0.05);
    auto pump = MakeDriver<COstrelP72>();
    pump->SetFlow(5.0f);
    // A lagged value only approaches 100 bar, so the test polls until it is close instead of
    // expecting the exact figure at once.
    EXPECT_TRUE(WaitFor([&] { return pump->GetPressure() >= 99; }));
}

TEST_F(SingleHeadPumpTest, KeypadStatusAndPressureMonitorCommands) {
    auto pump = MakeDriver<COstrelP72>();
    pump->Lock();
    pump->Unlock();
    pump->EnablePressureMonitor();
    std::string status;
    pump->GetStatusText(status);
    EXPECT_EQ(status, "SU-");
    EXPECT_EQ(Transcript(kPumpAId), (Lines{"buffered L", "buffered U", "buffered QB", "immediate ?"}));
    EXPECT_TRUE(m_model->PressureMonitor());
    m_model->SetAlarm(sim::PumpAlarm::High);
    pump->GetStatusText(status);
    // The alarm shows in the last character of the status, which changes from - to H.
    EXPECT_EQ(status, "SUH");
}

TEST_F(SingleHeadPumpTest, EmptyRepliesRaiseUserExceptions) {
    auto pump = MakeDriver<COstrelP72>();
    m_model->SetEmptyReplies("sQ?");
    std::string status = "before";
    EXPECT_THROW(pump->GetFlow(), CUserException);
    EXPECT_THROW(pump->GetPressure(), CUserException);
    EXPECT_THROW(pump->GetStatusText(status), CUserException);
    // The exception comes before the caller's string is assigned, so an old status text survives a
    // failed read.
    EXPECT_EQ(status, "before");
    EXPECT_EQ(m_bus->Fault(), 0);
}

// Contact commands leave the pump's own unit alone and go to unit 63. Action 2 sends the output
// number followed by a pulse width of 10, so output 2 gives P210. Unknown actions send nothing,
// yet SetContact still returns 1. Action 0 closes an output here with the letter C, whereas the
// two-head driver closes with D.
TEST_F(SingleHeadPumpTest, ContactCommandsGoToTheContactUnit) {
    auto pump = MakeDriver<COstrelP72>();
    struct Case {
        int output;
        int action;
        const char* sent;  // nullptr: nothing
    };
    const Case cases[] = {{2, 2, "P210"}, {3, 0, "C3"}, {3, 1, "D3"}, {2, 3, nullptr}, {1, -1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output * 10 + c.action);
        ClearTranscripts();
        EXPECT_EQ(pump->SetContact(c.output, c.action), 1);
        EXPECT_EQ(Transcript(63), c.sent ? Lines{std::string("buffered ") + c.sent} : Lines{});
        EXPECT_TRUE(Transcript(kPumpAId).empty());
    }
    pump->SetContact(4, 0);
    // The simulator handles the command on its own time, so the contact state may be read only
    // once it is idle.
    m_sim->WaitIdle();
    EXPECT_TRUE(m_contacts->Closed(4));
    EXPECT_EQ(m_contacts->Pulses(2), 1);
    EXPECT_EQ(m_contacts->LastPulseWidth(2), 10);
}

// A head type the driver does not accept leaves it without a full scale, so flows cannot be
// converted and the s and z commands are withheld. GetFlow returns 0 without asking the pump. The
// second L comes from Start, which on the P71 locks before it reaches the flow.
TEST_F(SingleHeadPumpTest, DriverWithoutAHeadSendsNothingThatNeedsOne) {
    auto pump = MakeDriver<COstrelP71>(PISTON_T1);  // not a single-head head
    EXPECT_EQ(pump->GetPiston(), nullptr);
    pump->Configure(1.0f, 100, 46);
    pump->SetFlow(1.0f);
    pump->Start();
    pump->Stop();
    pump->CompensateCompressibility(100);
    EXPECT_EQ(pump->GetFlow(), 0.0f);
    // The keypad and refill commands need no head and still go out.
    EXPECT_EQ(BufferedLines(kPumpAId), (Lines{"L", "R100", "L"}));
    EXPECT_EQ(Count(kPumpAId, "immediate s"), 0);
    EXPECT_EQ(m_model->FlowValue(), 0);
    // The refusal is traced once.
    int warnings = 0;
    // The word Pump appears twice because the message puts it before the name given at Attach,
    // which is itself "Pump A". One warning is expected although several calls were refused.
    for (const std::string& line : TraceLines())
        if (line.rfind("WARNING : Pump Pump A has no valid head type", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(SingleHeadPumpTest, CommandsGoToThePumpsOwnUnit) {
    auto second = AddSingleHead(kPumpBId, "P72");
    auto pump = MakeDriver<COstrelP72>(PISTON_10M1, PUMPB);
    pump->SetFlow(1.0f);
    EXPECT_EQ(pump->ResetUnit(), 1);
    EXPECT_EQ(Transcript(kPumpBId), (Lines{"buffered s1000", "immediate $"}));
    EXPECT_TRUE(Transcript(kPumpAId).empty());
    // The flow had been set to 1000, so a 0 here shows that the reset reached this pump.
    EXPECT_EQ(second->FlowValue(), 0);  // reset
}

// Attach reports success but keeps no bus pointer. Commands return 1 as if they had been sent,
// while a query returns 0 and leaves the reply string untouched, so callers can treat the dummy
// like a real pump.
TEST_F(SingleHeadPumpTest, DummyPumpNeverTouchesTheBus) {
    CDummyPump dummy;
    EXPECT_EQ(dummy.Attach(m_bus.get(), "Dummy"), 1);
    EXPECT_EQ(dummy.Bus(), nullptr);
    dummy.Start();
    dummy.SetFlow(1.0f);
    dummy.Lock();
    dummy.Unlock();
    dummy.Stop();
    dummy.EnablePressureMonitor();
    dummy.CompensateCompressibility(100);
    dummy.SetMaxPressure(300);
    dummy.SetMinPressure(1);
    dummy.SendBufferedB("Q");
    PumpSetup setup;
    dummy.Configure(setup);
    EXPECT_EQ(dummy.SetContact(1, 0), 1);
    EXPECT_EQ(dummy.SelectUnit(), 1);
    EXPECT_EQ(dummy.ResetUnit(), 1);
    EXPECT_EQ(dummy.SendBuffered("s100"), 1);
    EXPECT_EQ(dummy.SendImmediate('s'), 1);
    std::string reply = "kept";
    EXPECT_EQ(dummy.QueryImmediate('s', -1, reply), 0);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(dummy.GetFlow(), 0.0f);
    EXPECT_EQ(dummy.GetPressure(), 0);
    std::string status;
    dummy.GetStatusText(status);
    EXPECT_EQ(status, " XXXXXX");
    // The raw bytes are checked instead of one unit's transcript, so traffic to any address would
    // show. Waiting first keeps a late byte from being missed.
    m_sim->WaitIdle();
    EXPECT_TRUE(m_sim->BytesFromMaster().empty());
}

// The record needs no bus or pump, so this test does without the fixture.
TEST(PumpStatusTest, StartsEmptyCopiesAndComparesAllFourPairs) {
    COstrelPumpStatus status;
    for (int i = 0; i < kPumpPositions; ++i) {
        EXPECT_EQ(status.m_flow[i], 0.0f);
        EXPECT_EQ(status.m_action[i], 3);
    }
    EXPECT_EQ(status.GetSafeHwnd(), HWND{});
    status.m_flow[PUMP_B] = 0.75f;
    status.m_action[PUMP_D] = 2;
    COstrelPumpStatus copy(status);
    EXPECT_TRUE(copy == status);
    EXPECT_FALSE(copy != status);
    COstrelPumpStatus other;
    EXPECT_TRUE(other != status);
    other = status;
    EXPECT_TRUE(other == status);
    // This differs from 0.75f by only two float steps, which shows that flows are compared exactly
    // and without a tolerance.
    other.m_flow[PUMP_B] = 0.7500001f;
    EXPECT_TRUE(other != status);
    // Copying again restores equality, so the next check depends on the changed action alone.
    other = status;
    other.m_action[PUMP_A] = 0;
    EXPECT_TRUE(other != status);
}

}  // namespace
}  // namespace ostrel::test
