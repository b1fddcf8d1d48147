// The cause of a bus failure, from the port through the command's ticket into the exception a
// driver throws: the unit and its ID, the wrong echo, the port that went away, the fault state.
#include "bus/bus_failure.h"

#include <future>

#include "bus_fixture.h"
#include "host/exceptions.h"

namespace ostrel::test {
namespace {

// Checks the wording for each cause against a full sentence, then that the failure travels inside
// the exception without altering the text the exception already had.
TEST(BusFailureText, NamesTheUnitItsIdAndTheCause) {
    // Fills the fields the cases share; a cause that needs more, such as the two echo characters
    // or the errno, gets them set afterwards.
    auto with = [](BusFailureCause cause, BusUnit unit, int id) {
        BusFailure f = BusFailure::Of(cause);
        f.unit = unit;
        f.unitId = id;
        f.port = "/dev/ttyS0";
        return f;
    };
    BusFailure wrong = with(BusFailureCause::WrongEcho, PUMPA, 1);
    wrong.expected = 'F';
    wrong.got = '?';
    BusFailure error = with(BusFailureCause::PortError, NOTHING, -2);
    error.osError = 5;
    error.detail = "write failed";
    BusFailure fault = with(BusFailureCause::FaultState, SAMPLER, 0);
    // The fault state carries the text of the failure that led to it, and its own message is built
    // around that.
    fault.detail = "no answer from unit PUMPB (ID 14) to its connect byte 142";
    const struct {
        BusFailure failure;
        std::string text;
    } cases[] = {
        {with(BusFailureCause::NoAnswer, PUMPB, 14),
         "no answer from unit PUMPB (ID 14) to its connect byte 142"},
        {with(BusFailureCause::NoReply, TALBUS, 63),
         "no complete reply or echo from unit TALBUS (ID 63) in 21 tries"},
        {wrong, "wrong echo from unit PUMPA (ID 1): sent 'F' (0x46), got '?' (0x3F)"},
        {error, "port error on /dev/ttyS0: write failed (errno 5)"},
        {with(BusFailureCause::PortGone, SAMPLER, 0), "port gone on /dev/ttyS0"},
        {fault,
         "the bus is in its fault state after no answer from unit PUMPB (ID 14) to its connect byte 142; "
         "reset communications first"},
        {with(BusFailureCause::Stopped, SAMPLER, 0),
         "the bus was closed or replaced while the command waited"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.Text(), c.text);
    // An empty failure converts to false, so a caller can test whether there is a cause at all.
    EXPECT_FALSE(static_cast<bool>(BusFailure{}));
    CBusCommunicationsException e(0, kBusFaultText, cases[0].failure);
    EXPECT_EQ(e.GetText(), kBusFaultText);  // the system's own text is unchanged
    EXPECT_EQ(e.FullText(), std::string(kBusFaultText) + " (" + cases[0].text + ")");
    // The lookup has to work through a reference to the base class, as a general handler would
    // hold it. An exception without a cause gives a null pointer, so callers must check before
    // use.
    const CException& base = e;
    ASSERT_NE(BusFailureOf(base), nullptr);
    EXPECT_EQ(BusFailureOf(base)->unitId, 14);
    EXPECT_EQ(BusFailureOf(CCommunicationsException(0, "other")), nullptr);
}

// Opens a real COstrelComms on the simulator's device and attaches a plain COstrel driver to it.
// Tests send commands through the driver and read the cause back with FailureOf.
class BusFailureTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        m_driver.Attach(m_bus.get(), "test driver");
    }
    void TearDown() override {
        // The bus goes first: the base TearDown destroys the simulator that holds the other end of
        // the port.
        m_bus.reset();
        BusTest::TearDown();
    }

    // The failure of a driver command, as a caller sees it.
    BusFailure FailureOf(const std::function<void()>& command) {
        try {
            command();
        } catch (CCommunicationsException& e) {
            EXPECT_EQ(e.GetText(), kBusFaultText);
            // Returned by value, because the pointer was obtained from e and e ends with this
            // handler.
            const BusFailure* failure = BusFailureOf(e);
            if (failure) return *failure;
            ADD_FAILURE() << "no cause carried";
            return {};
        }
        // ADD_FAILURE records the error and carries on. The ASSERT macros cannot be used here, as
        // they return nothing from a function that must return a BusFailure.
        ADD_FAILURE() << "no exception";
        return {};
    }

    std::unique_ptr<COstrelComms> m_bus;
    COstrel m_driver;
};

// One way to make a command fail. arrange prepares the simulator, command is then issued twice,
// and the last three fields are what the first failure must report.
struct CauseCase {
    const char* name;
    std::function<void(sim::SimBus&)> arrange;
    std::function<void(COstrel&)> command;
    BusFailureCause cause;
    BusUnit unit;
    int id;
};

// The first case has no unit at ID 14, so connecting fails. The second connects to a unit with no
// reply set for K. The third gets a wrong echo for the second character of F1, which is why the
// test expects '1' there.
const CauseCase kCauseCases[] = {
    {"NobodyAtTheId", [](sim::SimBus&) { SetNumber(kPumpConfigKey, "PumpBID", 14); },
     [](COstrel& d) { d.SendBuffered("F1", PUMPB); }, BusFailureCause::NoAnswer, PUMPB, 14},
    {"ConnectsButNeverAnswers",
     [](sim::SimBus& sim) { sim.AddUnit(0, std::make_shared<sim::ScriptedUnit>()); },
     [](COstrel& d) { d.SendImmediate('K', SAMPLER); }, BusFailureCause::NoReply, SAMPLER, 0},
    {"EchoesAWrongCharacter",
     [](sim::SimBus& sim) {
         SetNumber(kPumpConfigKey, "PumpAID", 1);
         sim.AddUnit(1, std::make_shared<sim::ScriptedUnit>());
         sim::Faults f;
         f.echoWrongAt = 2;
         sim.SetFaults(1, f);
     },
     [](COstrel& d) { d.SendBuffered("F1", PUMPA); }, BusFailureCause::WrongEcho, PUMPA, 1},
};

class BusFailureCauseTest : public BusFailureTest, public ::testing::WithParamInterface<CauseCase> {};

// Follows one cause from the exception into the bus's stored fault, then checks that later
// commands are refused with the fault state and quote the original failure.
TEST_P(BusFailureCauseTest, ReachesTheDriversExceptionAndTheFaultState) {
    const CauseCase& c = GetParam();
    c.arrange(*m_sim);
    BusFailure f = FailureOf([&] { c.command(m_driver); });
    EXPECT_EQ(f.cause, c.cause) << f.Text();
    EXPECT_EQ(f.unit, c.unit);
    EXPECT_EQ(f.unitId, c.id);
    EXPECT_EQ(f.port, Port());
    EXPECT_EQ(m_bus->FaultFailure().cause, c.cause);
    // The echo characters are compared only here, since the other causes involve no mismatched
    // echo.
    if (c.cause == BusFailureCause::WrongEcho) {
        EXPECT_EQ(f.expected, '1');
        EXPECT_EQ(f.got, '?');
    }
    // Everything after it is refused with the fault state, naming the first cause.
    BusFailure after = FailureOf([&] { c.command(m_driver); });
    EXPECT_EQ(after.cause, BusFailureCause::FaultState);
    EXPECT_NE(after.detail.find(f.Text()), std::string::npos) << after.detail;
    // Queued on the bus directly, without a driver, to show that the ticket itself carries the
    // cause.
    BusFailure queued = m_bus->QueueBufferedTicket("X", c.unit)->Wait().failure;
    EXPECT_EQ(queued.cause, BusFailureCause::FaultState);
    EXPECT_EQ(queued.unit, c.unit);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Causes, BusFailureCauseTest, ::testing::ValuesIn(kCauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusFailureTest, APortThatGoesAwayIsNamed) {
    AddScripted(0);
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    sim::Faults slow;
    // The slow unit keeps the long command on the line long enough for the port to close in the
    // middle of it.
    slow.delayMs = 30;
    m_sim->SetFaults(0, slow);
    auto result = std::async(std::launch::async, [&] {
        return FailureOf([&] { m_driver.SendBuffered("A LONG BUFFERED COMMAND", SAMPLER); });
    });
    ASSERT_TRUE(WaitFor([&] { return m_sim->BytesFromMaster().size() >= 3; }));
    // Read before the close, so the comparison does not depend on what the simulator reports
    // afterwards.
    const std::string port = Port();
    m_sim->ClosePort();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    BusFailure f = result.get();
    // Either cause is accepted, as the loss may show up as a vanished port or as a failed
    // operation on it.
    EXPECT_TRUE(f.cause == BusFailureCause::PortGone || f.cause == BusFailureCause::PortError) << f.Text();
    EXPECT_EQ(f.unit, SAMPLER);
    EXPECT_EQ(f.port, port);
}

TEST_F(BusFailureTest, ACommandWaitingWhileTheBusGoesIsStopped) {
    SetNumber(kPumpConfigKey, "PumpCID", 30);  // silent: the worker runs out its connect attempts
    auto waiter = std::async(std::launch::async,
                             [&] { return FailureOf([&] { m_driver.SendBuffered("F1", PUMPC); }); });
    // Bytes on the wire prove that the worker has taken up the command, so the reset below
    // interrupts work in progress rather than an idle bus.
    ASSERT_TRUE(WaitFor([&] { return !m_sim->BytesFromMaster().empty(); }));
    m_bus.reset();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    BusFailure f = waiter.get();
    // Stopped and not NoAnswer, although the unit is silent: the bus is destroyed before the
    // connect attempts run out.
    EXPECT_EQ(f.cause, BusFailureCause::Stopped);
    EXPECT_EQ(f.unit, PUMPC);
    // The driver is still attached to the destroyed bus, and a new command must end with the same
    // cause.
    EXPECT_EQ(FailureOf([&] { m_driver.SendImmediate('A', PUMPC); }).cause, BusFailureCause::Stopped);
}

}  // namespace
}  // namespace ostrel::test
