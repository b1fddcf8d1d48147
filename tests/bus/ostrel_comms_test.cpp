// The bus master against the simulator: unit IDs and selection rules, the queue and its worker,
// retries, the fault state, the port vanishing and several threads queueing at once.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "bus_fixture.h"
#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel::test {
namespace {

// Gives each test an open bus on the simulated line and one attached driver. No unit answers until
// the test adds one with AddScripted, and several tests rely on that silence to provoke a failure.
class OstrelCommsTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        m_driver.Attach(m_bus.get(), "test driver");
    }
    void TearDown() override {
        // The bus goes first because its worker may still be using the simulated line that the
        // base class takes down. In tests that have already reset the pointer this does nothing.
        m_bus.reset();
        BusTest::TearDown();
    }

    std::unique_ptr<COstrelComms> m_bus;
    COstrel m_driver;
};

// The connect byte is 128 plus the unit's ID, so ID 3 gives 131 and ID 63 gives 191. Rows without
// a key write nothing and check the ID a unit has with no registry value: 0 for the sampler, 63
// for TALBUS.
TEST_F(OstrelCommsTest, UnitIdsComeFromTheRegistry) {
    struct Case {
        BusUnit unit;
        const char* key;
        const char* name;
        int id;       // written when key is set
        int connect;  // byte expected on the wire
    };
    const Case cases[] = {
        {SAMPLER, nullptr, nullptr, 0, 128},  // absent: ID 0
        {PUMPC, kPumpConfigKey, "PumpCID", 3, 131},
        {TALBUS, nullptr, nullptr, 63, 191},
        {UVDETECTOR, kUVConfigKey, "UV DetectorID", 12, 140},
        {VALVE, kSamplerConfigKey, "ValveID", 7, 135},
        {SECOND_DILUTOR, kSamplerConfigKey, "Second DilutorID", 9, 137},
        {PUMPD, kPumpConfigKey, "PumpDID", 21, 149},
    };
    m_bus->Close();  // the port is opened exclusively
    for (const Case& c : cases) {
        SCOPED_TRACE(BusUnitName(c.unit));
        if (c.key) SetNumber(c.key, c.name, static_cast<uint32_t>(c.id));
        EXPECT_EQ(COstrelComms::ReadUnitID(c.unit), c.connect - 128);
        AddScripted(c.connect - 128);
        // A new bus for each row starts with nothing selected, so the full sequence of deselect
        // byte and connect byte must appear. It is destroyed at the end of the pass, which frees
        // the port for the next row.
        COstrelComms bus;
        std::string port = Port();
        ASSERT_EQ(bus.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        // Empties the log after the port is open, so that the comparison below sees the bytes of
        // this selection alone.
        m_sim->ClearLogs();
        EXPECT_EQ(bus.SelectUnit(c.unit), 1);
        EXPECT_EQ(FromMaster(), Bytes({0xFF, c.connect}));
        EXPECT_EQ(bus.SelectedUnit(), c.unit);
        EXPECT_EQ(bus.ConnectedID(), c.connect - 128);
    }
    // Units without an ID give -2, both for NOTHING and for a value outside the enumeration, which
    // cannot be mistaken for a real ID because those start at 0.
    EXPECT_EQ(COstrelComms::ReadUnitID(NOTHING), -2);
    EXPECT_EQ(COstrelComms::ReadUnitID(static_cast<BusUnit>(42)), -2);
}

// Selection has two parts, the logical unit and the ID connected on the wire. When both units have
// ID 4, the first changes to PUMPB and the second stays, so nothing is sent.
TEST_F(OstrelCommsTest, UnitsSharingAnIdAreSelectedWithoutAConnect) {
    SetNumber(kPumpConfigKey, "PumpAID", 4);
    SetNumber(kPumpConfigKey, "PumpBID", 4);
    AddScripted(4);
    ASSERT_EQ(m_bus->SelectUnit(PUMPA), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(m_bus->SelectUnit(PUMPB), 1);
    EXPECT_EQ(m_bus->SelectedUnit(), PUMPB);
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_EQ(CountLines(TraceLines(), "Info : Two virtual machines have the same ID. "), 1);
}

TEST_F(OstrelCommsTest, SamplerAndDilutorOnOneIdAreTracedAndShareTheConnection) {
    SetNumber(kSamplerConfigKey, "SamplerID", 6);
    SetNumber(kSamplerConfigKey, "DilutorID", 6);
    AddScripted(6);
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(m_bus->SelectUnit(DILUTOR), 1);
    EXPECT_EQ(m_bus->SelectedUnit(), DILUTOR);
    EXPECT_TRUE(FromMaster().empty());
    auto lines = TraceLines();
    // This pair gets its own trace line as well as the general one about shared IDs, each once.
    EXPECT_EQ(CountLines(lines, "Info : Dilutor and Sampler have the same ID. "), 1);
    EXPECT_EQ(CountLines(lines, "Info : Two virtual machines have the same ID. "), 1);
}

TEST_F(OstrelCommsTest, SelectingTheValveIsTraced) {
    SetNumber(kSamplerConfigKey, "ValveID", 8);
    SetNumber(kSamplerConfigKey, "SamplerID", 2);
    AddScripted(8);
    AddScripted(2);
    EXPECT_EQ(m_bus->SelectUnit(VALVE), 1);
    EXPECT_EQ(m_bus->SelectUnit(SAMPLER), 1);  // leaving the valve is traced too
    // One line for going from nothing to the valve and one for going from the valve to the sampler
    // make 2.
    EXPECT_EQ(CountLines(TraceLines(), " Info : Switching the valve in or out."), 2);
    EXPECT_EQ(CountLines(TraceLines(), "Info : Connected to Machine with ID 2"), 1);
}

// After a failed connect the ID of the attempt, 11, remains while the selected unit is NOTHING.
// ConnectedID alone therefore does not show that a unit is listening; SelectedUnit has to be read
// with it.
TEST_F(OstrelCommsTest, FailedSelectionIsTracedAndKeepsTheAttemptedId) {
    SetNumber(kPumpConfigKey, "PumpAID", 11);
    EXPECT_EQ(m_bus->SelectUnit(PUMPA), 0);
    EXPECT_EQ(m_bus->ConnectedID(), 11);
    EXPECT_EQ(m_bus->SelectedUnit(), NOTHING);
    EXPECT_EQ(CountLines(TraceLines(), "Error : Unable to Connect to Machine with ID 11"), 1);
}

TEST_F(OstrelCommsTest, TagsRiseByOneFromZero) {
    AddScripted(0);
    EXPECT_EQ(m_bus->QueueBuffered("A", SAMPLER), 0);
    EXPECT_EQ(m_bus->QueueBuffered("B", SAMPLER), 1);
    EXPECT_EQ(m_bus->QueueBufferedTicket("C", SAMPLER)->Tag(), 2);
    EXPECT_EQ(m_bus->NextTag(), 3);
    // The first two calls hand back a tag and the third a ticket nobody waits on, so the test
    // waits for the last tag, 2, before it reads the transcript. LastDone is a tag and TakenCount
    // a number of commands, hence 2 against 3.
    ASSERT_TRUE(WaitFor([&] { return m_bus->LastDone() == 2; }));
    EXPECT_EQ(m_bus->TakenCount(), 3);
    EXPECT_EQ(m_sim->Transcript(0), (std::vector<std::string>{"buffered A", "buffered B", "buffered C"}));
}

TEST_F(OstrelCommsTest, DriverCommandsGoThroughTheQueue) {
    SetNumber(kPumpConfigKey, "PumpAID", 1);
    auto unit = AddScripted(1);
    unit->SetReply('P', "0123");
    EXPECT_EQ(m_driver.SendBuffered("F500", PUMPA), 1);
    EXPECT_EQ(m_driver.SendImmediate('P', PUMPA), 1);
    // Peeking leaves the reply in place, so the take that follows still gets the same text.
    EXPECT_EQ(m_driver.PeekReply(), "0123");
    EXPECT_EQ(m_driver.TakeReply(), "0123");
    EXPECT_EQ(m_sim->Transcript(1), (std::vector<std::string>{"buffered F500", "immediate P"}));
    EXPECT_EQ(m_bus->LastDone(), 1);
    EXPECT_EQ(m_bus->Fault(), 0);
}

// The result carries the reply of its own command. For an immediate command that is the unit's
// answer; for a buffered one it is the line as it went over the wire, with the line feed before it
// and the carriage return after it.
TEST_F(OstrelCommsTest, WaitingForACommandHandsBackItsOwnReply) {
    auto unit = AddScripted(0);
    unit->SetReply('P', "0123");
    auto ticket = m_bus->QueueImmediateTicket('P', SAMPLER);
    CommandResult result = ticket->Wait();
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.reply, "0123");
    // Without this the worker would go on holding the bus for the untaken reply, and the wait for
    // F1 below would not end.
    m_bus->MarkReplyTaken();
    result = m_bus->QueueBufferedTicket("F1", SAMPLER)->Wait();
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.reply, "\nF1\r");
}

TEST_F(OstrelCommsTest, ACommandQueuedBeforeAReplyIsTakenGoesOnWhenItIsTaken) {
    auto unit = AddScripted(0);
    unit->SetReply('P', "0123");
    ASSERT_TRUE(m_bus->QueueImmediateTicket('P', SAMPLER)->Wait().Ok());
    // The worker holds the next command until the reply is taken; taking it lets that one go.
    auto next = m_bus->QueueBufferedTicket("F1", SAMPLER);
    // A ticket's state is 0 while the command is pending, 1 once it is carried out and -1 when it
    // failed or was refused.
    EXPECT_EQ(next->State(), 0);
    m_bus->MarkReplyTaken();
    EXPECT_TRUE(next->Wait().Ok());
    EXPECT_EQ(m_sim->Transcript(0), (std::vector<std::string>{"immediate P", "buffered F1"}));
}

// A lease delays the end of the bus but does not keep it working. Once destruction has begun, new
// leases are refused, the worker stops and queued commands fail, while the object itself stays
// valid for the lease holder.
TEST_F(OstrelCommsTest, ALeaseKeepsTheBusUntilItEnds) {
    COstrelComms* address = m_bus.get();
    std::shared_ptr<COstrelComms> lease = COstrelComms::Lease(address);
    ASSERT_EQ(lease.get(), address);
    EXPECT_EQ(COstrelComms::Lease(nullptr), nullptr);
    std::atomic<bool> gone{false};
    // The reset runs on another thread because it blocks until the lease ends; on this thread,
    // which holds the lease, it would never return.
    auto destroyer = std::async(std::launch::async, [&] {
        m_bus.reset();
        gone = true;
    });
    // Destruction has begun (no new lease), but the object stays while the lease is held.
    ASSERT_TRUE(WaitFor([&] { return COstrelComms::Lease(address) == nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return !lease->WorkerRunning(); }));
    // A check that something does not happen: the wait has to run its full 200 ms without the
    // destroyer getting through.
    EXPECT_FALSE(WaitFor([&] { return gone.load(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(lease->QueueBufferedTicket("X", SAMPLER)->Wait().state, -1);  // nothing runs any more
    lease.reset();
    ASSERT_EQ(destroyer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(gone.load());
    EXPECT_FALSE(COstrelComms::IsLive(address));
}

// A malformed immediate command is the caller's mistake and not a line failure: its ticket ends at
// -1, but the bus is not faulted and LastDone stays at -1 because nothing was carried out.
TEST_F(OstrelCommsTest, TwoCharacterImmediateIsSkippedWithoutFault) {
    auto unit = AddScripted(0);
    unit->SetReply('A', "A");
    // Selecting first and then clearing the log keeps the connect bytes out of it, so an empty log
    // afterwards means that the command itself put nothing on the line.
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    m_sim->ClearLogs();
    // The command is filled in by hand because the ticket call for immediate commands takes a
    // single character and could not express this text. Kind 0 is an immediate command.
    COstrelCommsCmd cmd;
    cmd.m_kind = 0;
    cmd.m_text = "AB";
    cmd.m_unit = SAMPLER;
    auto ticket = m_bus->QueueCommand(cmd);
    EXPECT_EQ(ticket->Wait().state, -1);
    EXPECT_EQ(m_bus->LastDone(), -1);
    EXPECT_EQ(m_bus->Fault(), 0);
    EXPECT_TRUE(FromMaster().empty());
    // The bus goes on with the next command.
    EXPECT_EQ(m_driver.SendImmediate('A', SAMPLER), 1);
    EXPECT_EQ(m_driver.TakeReply(), "A");
}

// An immediate reply blocks the queue until somebody takes it, so the next command cannot
// overwrite it. The 300 ms wait must run out with X still pending, and taking S1 then lets X go.
TEST_F(OstrelCommsTest, ImmediateReplyHoldsTheBusUntilTaken) {
    auto unit = AddScripted(0);
    unit->SetReply('S', "S1");
    ASSERT_EQ(m_driver.SendImmediate('S', SAMPLER), 1);
    auto next = m_bus->QueueBufferedTicket("X", SAMPLER);
    // Not carried out while the reply waits to be taken.
    EXPECT_FALSE(WaitFor([&] { return next->State() != 0; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(m_sim->Transcript(0), std::vector<std::string>{"immediate S"});
    EXPECT_EQ(m_driver.TakeReply(), "S1");
    EXPECT_EQ(next->Wait().state, 1);
    EXPECT_EQ(m_sim->Transcript(0), (std::vector<std::string>{"immediate S", "buffered X"}));
}

TEST_F(OstrelCommsTest, ALostCharacterIsRetriedAfterReconnecting) {
    auto unit = AddScripted(0);
    unit->SetReply('R', "RX");
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    sim::Faults faults;
    faults.dropEvery = 1;
    // With every reply dropped but the fault limited to one use, the first R goes unanswered and
    // the second succeeds. The wire shows R, the deselect byte, connect byte 128 for ID 0, R
    // again, and 6, the acknowledge byte sent while the two-character reply is read.
    faults.times = 1;  // the first command loses its reply
    m_sim->SetFaults(0, faults);
    m_sim->ClearLogs();
    EXPECT_EQ(m_driver.SendImmediate('R', SAMPLER), 1);
    EXPECT_EQ(m_driver.TakeReply(), "RX");
    EXPECT_EQ(m_bus->Fault(), 0);
    // The unit may have lost its selection: the retry connects again (deselect, connect byte).
    EXPECT_EQ(FromMaster(), Bytes({'R', 0xFF, 128, 'R', 6}));
}

// A unit that never answers its connect byte faults the whole bus, not just this command. LastDone
// stays at -1, the user sees one message box, and the driver's caller gets an exception.
TEST_F(OstrelCommsTest, UnitThatCannotBeSelectedFaultsTheBus) {
    SetNumber(kPumpConfigKey, "PumpBID", 14);  // nobody there
    EXPECT_THROW(m_driver.SendBuffered("F1", PUMPB), CCommunicationsException);
    EXPECT_EQ(m_bus->Fault(), 1);
    EXPECT_EQ(m_bus->LastDone(), -1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kFaultBox});
    EXPECT_EQ(CountLines(TraceLines(), "Error : Unable to Connect to Machine with ID 14"), 1);
}

// The unit records each of the 21 tries, while the trace line and the message box appear once,
// after the last of them. From then on the fault is lasting, and the second half of the test
// checks that no route gets another byte onto the line.
TEST_F(OstrelCommsTest, CommandFailingTwentyOneTimesFaultsTheBusAndNothingRunsAfter) {
    AddScripted(0);  // answers the connect, never a command
    try {
        m_driver.SendImmediate('K', SAMPLER);
        FAIL() << "no exception";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetText(), kBusFaultText);
    }
    EXPECT_EQ(m_bus->Fault(), 1);
    EXPECT_EQ(m_sim->Transcript(0).size(), 21u);
    EXPECT_EQ(CountLines(TraceLines(), "Write Immediate Failed      - K"), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kFaultBox});
    EXPECT_EQ(m_driver.TakeReply(), "");

    m_sim->ClearLogs();
    int tagBefore = m_bus->NextTag();
    EXPECT_THROW(m_driver.SendBuffered("F1", SAMPLER), CCommunicationsException);
    EXPECT_EQ(m_bus->NextTag(), tagBefore);  // refused before queueing
    // The driver refuses before it queues, so the tag does not move. Queueing directly on the bus
    // still hands out a ticket, and that ticket fails with -1 instead of leaving its waiter
    // hanging.
    auto queued = m_bus->QueueBufferedTicket("F2", SAMPLER);
    EXPECT_EQ(queued->Wait().state, -1);
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(m_driver.SelectUnit(SAMPLER), 0);
}

// A service command's time limit: past it the bus stops retrying at the next attempt and the
// command fails with the cause it had met, as it would have after all its tries.
TEST_F(OstrelCommsTest, PastItsTimeLimitACommandStopsRetrying) {
    AddScripted(0);  // answers the connect, never a command: 21 tries of 100 ms without a limit
    m_bus->GiveUpAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(1000));
    EXPECT_THROW(m_driver.SendImmediate('K', SAMPLER), CCommunicationsException);
    EXPECT_TRUE(m_bus->GivenUp());
    EXPECT_EQ(m_bus->Fault(), 1);
    EXPECT_GE(m_sim->Transcript(0).size(), 1u);
    EXPECT_LT(m_sim->Transcript(0).size(), 21u);
    // The cause shows how far the command got: NoReply when the unit answered its connect byte but
    // not the command, NoAnswer when it did not even answer the connect byte, as in the next test.
    EXPECT_EQ(m_bus->LastFailure().cause, BusFailureCause::NoReply);
    EXPECT_EQ(CountLines(TraceLines(), "Write Immediate Failed      - K"), 1);
}

TEST_F(OstrelCommsTest, PastItsTimeLimitAUnitThatDoesNotAnswerIsGivenUp) {
    SetNumber(kPumpConfigKey, "PumpBID", 14);  // nobody there: 20 connect attempts without a limit
    m_bus->GiveUpAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(1000));
    EXPECT_THROW(m_driver.SendBuffered("F1", PUMPB), CCommunicationsException);
    const std::vector<uint8_t> sent = FromMaster();
    // Counts byte 142, the connect byte of ID 14, so each match is one connect attempt.
    const auto connects = std::count(sent.begin(), sent.end(), uint8_t{128 + 14});
    EXPECT_GE(connects, 1);
    EXPECT_LT(connects, 20);
    EXPECT_EQ(m_bus->LastFailure().cause, BusFailureCause::NoAnswer);
    EXPECT_EQ(CountLines(TraceLines(), "Error : Unable to Connect to Machine with ID 14"), 1);
}

// The limit is checked before the first byte as well as between tries, so not even the deselect
// and connect bytes go out, although the unit is there and would answer.
TEST_F(OstrelCommsTest, ATimeLimitAlreadyPastPutsNothingOnTheLine) {
    AddScripted(0);
    m_bus->GiveUpAt(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    EXPECT_THROW(m_driver.SendImmediate('K', SAMPLER), CCommunicationsException);
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_TRUE(m_sim->Transcript(0).empty());

    // cleared, the bus is held to no limit
    m_bus->GiveUpAt({});
    EXPECT_FALSE(m_bus->GivenUp());
}

// The delay and the long text keep the command on the line: 23 characters plus line feed and
// carriage return make 25 bytes, and the port closes once at least 3 have been seen. The waiting
// sender must get the ordinary bus fault within the time allowed.
TEST_F(OstrelCommsTest, PortVanishingMidCommandFaultsTheBusWithoutHanging) {
    AddScripted(0);
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    sim::Faults slow;
    slow.delayMs = 30;
    m_sim->SetFaults(0, slow);
    // The unit is already selected, so after this the bytes counted below belong to the command
    // and not to the connect sequence.
    m_sim->ClearLogs();
    auto result = std::async(std::launch::async, [&] {
        try {
            m_driver.SendBuffered("A LONG BUFFERED COMMAND", SAMPLER);
            return std::string("carried out");
        } catch (CCommunicationsException& e) {
            return e.GetText();
        }
    });
    ASSERT_TRUE(WaitFor([&] { return m_sim->BytesFromMaster().size() >= 3; }));
    m_sim->ClosePort();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), kBusFaultText);
    EXPECT_EQ(m_bus->Fault(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kFaultBox});
    EXPECT_THROW(m_driver.SendImmediate('A', SAMPLER), CCommunicationsException);
}

// Each thread talks to its own pump, so the bus has to switch units between commands of different
// threads. Order is checked within a thread only; how the four interleave is left open. In all, 4
// threads times 15 rounds times 2 commands make 120 commands.
TEST_F(OstrelCommsTest, ThreadsQueueingAtOnceKeepTheirOrderAndLoseNothing) {
    for (int id = 1; id <= 4; ++id) SetNumber(kPumpConfigKey, Format("Pump%cID", 'A' + id - 1), id);
    std::vector<std::shared_ptr<sim::ScriptedUnit>> units;
    for (int id = 1; id <= 4; ++id) {
        units.push_back(AddScripted(id));
        units.back()->SetReply('Q', Format("R%d", id));
    }
    constexpr int kPerThread = 15;
    std::atomic<int> wrongReplies{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            COstrel driver;
            driver.Attach(m_bus.get(), "thread driver");
            // Relies on PUMPA to PUMPD being consecutive in the enumeration: thread 0 gets PUMPA
            // with ID 1 and thread 3 gets PUMPD with ID 4.
            BusUnit unit = static_cast<BusUnit>(PUMPA + t);
            for (int k = 0; k < kPerThread; ++k) {
                driver.SendBuffered(Format("T%d-%d", t, k), unit);
                std::string reply;
                // The units answer R1 to R4, so a reply handed to the wrong thread shows up as a
                // mismatch. The counter is atomic because all threads may raise it.
                if (!driver.QueryImmediate('Q', 2, reply, unit) || reply != Format("R%d", t + 1))
                    ++wrongReplies;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrongReplies.load(), 0);
    EXPECT_EQ(m_bus->Fault(), 0);
    for (int t = 0; t < 4; ++t) {
        auto lines = units[t]->Lines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(kPerThread));
        for (int k = 0; k < kPerThread; ++k) EXPECT_EQ(lines[k], Format("T%d-%d", t, k));
        EXPECT_EQ(units[t]->ImmediateCount('Q'), kPerThread);
    }
}

// A selection made directly, not through the queue, must not cut into a line being sent. The wire
// has to show the whole line up to its carriage return, and only then the deselect byte and 130,
// the connect byte of ID 2.
TEST_F(OstrelCommsTest, DirectSelectionWaitsForTheCommandOnTheLine) {
    SetNumber(kPumpConfigKey, "PumpAID", 1);
    SetNumber(kPumpConfigKey, "PumpBID", 2);
    AddScripted(1);
    AddScripted(2);
    ASSERT_EQ(m_bus->SelectUnit(PUMPA), 1);
    sim::Faults slow;
    slow.delayMs = 10;
    m_sim->SetFaults(1, slow);
    m_sim->ClearLogs();
    auto sender = std::async(std::launch::async, [&] { return m_driver.SendBuffered("ABCDEFGH", PUMPA); });
    // Once a byte is on the line the command is known to be under way, so the selection below
    // really competes with it.
    ASSERT_TRUE(WaitFor([&] { return !m_sim->BytesFromMaster().empty(); }));
    COstrel other;
    other.Attach(m_bus.get(), "other");
    EXPECT_EQ(other.SelectUnit(PUMPB), 1);
    EXPECT_EQ(sender.get(), 1);
    EXPECT_EQ(FromMaster(), Bytes({'\n', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '\r', 0xFF, 130}));
}

// The bus is destroyed while its worker is busy connecting to a silent unit and a sender waits on
// the command. Both must let go quickly: the destructor may not sit out the remaining attempts,
// and the sender gets its exception.
TEST_F(OstrelCommsTest, DestroyingTheBusFailsWaitingCommandsPromptly) {
    SetNumber(kPumpConfigKey, "PumpCID", 30);  // silent: the worker runs out its connect attempts
    auto waiter = std::async(std::launch::async, [&] {
        try {
            m_driver.SendBuffered("F1", PUMPC);
            return 1;
        } catch (CCommunicationsException&) {
            return 0;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return !m_sim->BytesFromMaster().empty(); }));
    auto started = std::chrono::steady_clock::now();
    m_bus.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_FALSE(COstrelComms::BusAlive());
    // The driver is still attached to the address of the destroyed bus. Sending through it has to
    // throw, and taking a reply has to give an empty text.
    EXPECT_THROW(m_driver.SendImmediate('A', PUMPC), CCommunicationsException);
    EXPECT_EQ(m_driver.TakeReply(), "");
    EXPECT_TRUE(Boxes().empty());  // a bus going away is not a line fault
}

// BusAlive speaks for all bus objects together: it stays true when the second one ends and turns
// false with the last. The second bus never opens a port, so existing is enough to count.
TEST_F(OstrelCommsTest, BusAliveFollowsTheLivingBusObjects) {
    EXPECT_TRUE(COstrelComms::BusAlive());
    {
        COstrelComms second;
        EXPECT_TRUE(COstrelComms::BusAlive());
    }
    // The other bus still lives, so its drivers go on.
    EXPECT_TRUE(COstrelComms::BusAlive());
    AddScripted(0);
    EXPECT_EQ(m_driver.SendBuffered("OK", SAMPLER), 1);
    m_bus.reset();
    EXPECT_FALSE(COstrelComms::BusAlive());
}

// Goes through the enumeration from NOTHING to UVDETECTOR, so a name that is missing or shared by
// two units fails here. Parsing ignores case, as pumpa shows, and rejects a name outside the list.
TEST_F(OstrelCommsTest, UnitNamesParseBack) {
    for (int u = NOTHING; u <= UVDETECTOR; ++u) {
        BusUnit parsed;
        ASSERT_TRUE(ParseBusUnit(BusUnitName(static_cast<BusUnit>(u)), parsed));
        EXPECT_EQ(parsed, u);
    }
    BusUnit parsed;
    EXPECT_TRUE(ParseBusUnit("pumpa", parsed));
    EXPECT_EQ(parsed, PUMPA);
    EXPECT_FALSE(ParseBusUnit("PUMPE", parsed));
}

}  // namespace
}  // namespace ostrel::test
