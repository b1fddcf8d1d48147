// The bus recovering from a misbehaving unit: one that lost its selection (as after a reset),
// one that sends bytes nobody asked for, one that pads its reply for ever; and commands the line
// cannot carry, refused before they reach it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "bus/bus_failure.h"
#include "bus_fixture.h"
#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel::test {
namespace {

class BusRecoveryTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        SetNumber(kPumpConfigKey, "PumpAID", 1);
        m_unit = AddScripted(1);
        m_unit->SetReply('Q', "R1");
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        m_driver.Attach(m_bus.get(), "pump");
    }
    void TearDown() override {
        m_bus.reset();
        BusTest::TearDown();
    }

    // One step of a run: a buffered command and a query, as a pump driver's flow update does.
    void Step(int k) {
        ASSERT_EQ(m_driver.SendBuffered(Format("s%d", k), PUMPA), 1);
        std::string reply;
        ASSERT_EQ(m_driver.QueryImmediate('Q', 2, reply, PUMPA), 1);
        EXPECT_EQ(reply, "R1");
    }

    std::unique_ptr<COstrelComms> m_bus;
    std::shared_ptr<sim::ScriptedUnit> m_unit;
    COstrel m_driver;
};

TEST_F(BusRecoveryTest, AUnitThatLostItsSelectionIsConnectedAgainAndTheRunGoesOn) {
    Step(0);
    // The unit resets: it stops listening until it is connected again.
    sim::Faults deaf;
    deaf.mute = true;
    m_sim->SetFaults(1, deaf);
    m_sim->ClearLogs();
    auto step = std::async(std::launch::async, [&] {
        try {
            m_driver.SendBuffered("s1", PUMPA);
            return std::string("carried out");
        } catch (CCommunicationsException& e) {
            return e.GetText();
        }
    });
    ASSERT_TRUE(WaitFor([&] { return !m_sim->BytesFromMaster().empty(); }));
    m_sim->ClearFaults(1);  // back, but not selected
    ASSERT_EQ(step.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(step.get(), "carried out");
    // The failed line, then the connect sequence again, then the line once more.
    std::vector<uint8_t> wire = FromMaster();
    const std::vector<uint8_t> reconnect = Bytes({0xFF, 129});
    EXPECT_NE(std::search(wire.begin(), wire.end(), reconnect.begin(), reconnect.end()), wire.end());
    for (int k = 2; k < 5; ++k) Step(k);
    EXPECT_EQ(m_bus->Fault(), 0);
    EXPECT_TRUE(Boxes().empty());
    auto lines = m_unit->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "s4");
}

TEST_F(BusRecoveryTest, StrayBytesAfterAReplyAreDiscardedAndTheRunGoesOn) {
    sim::Faults noisy;
    noisy.strayBytes = 3;
    noisy.times = 2;  // two replies with noise after them
    m_sim->SetFaults(1, noisy);
    for (int k = 0; k < 6; ++k) Step(k);
    EXPECT_EQ(m_bus->Fault(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(m_unit->Lines(), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5"}));
}

TEST_F(BusRecoveryTest, CommandsTheLineCannotCarryAreRefusedWithoutFault) {
    ASSERT_EQ(m_bus->SelectUnit(PUMPA), 1);
    SetNumber(kPumpConfigKey, "PumpBID", 200);
    struct Case {
        const char* what;
        int kind;
        std::string text;
        BusUnit unit;
    };
    const Case cases[] = {
        {"carriage return in a line", 1, "s1\rH", PUMPA}, {"line feed in a line", 1, "s1\ns2", PUMPA},
        {"connect byte in a line", 1, "s\x86z", PUMPA},   {"NUL in a line", 1, std::string("s\0z", 3), PUMPA},
        {"acknowledge as a command", 0, "\x06", PUMPA},   {"high-bit command", 0, "\xC1", PUMPA},
        {"unit ID out of range", 1, "H", PUMPB},          {"no ID at all", 0, "%", NOTHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sim->ClearLogs();
        COstrelCommsCmd cmd;
        cmd.m_kind = c.kind;
        cmd.m_text = c.text;
        cmd.m_unit = c.unit;
        CommandResult result = m_bus->QueueCommand(cmd)->Wait();
        EXPECT_EQ(result.state, -1);
        EXPECT_EQ(result.failure.cause, BusFailureCause::Refused) << result.failure.Text();
        EXPECT_EQ(result.failure.unit, c.unit);
        EXPECT_EQ(m_bus->Fault(), 0);
        EXPECT_TRUE(FromMaster().empty());
    }
    EXPECT_EQ(m_bus->SelectUnit(PUMPB), 0);  // a direct selection is refused too
    EXPECT_TRUE(FromMaster().empty());
    EXPECT_EQ(CountLines(TraceLines(), "Error : Unit ID 200 of PUMPB is not 0 to 63"), 1);
    Step(1);  // the bus goes on
    EXPECT_TRUE(Boxes().empty());
}

// A unit that answers every byte with "#" padding and never with a reply character, on a raw
// pseudo-terminal: the simulator's padding always ends.
class EndlessPaddingTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slave = ::ptsname(m_master);
        WritePortSettings(m_slave);
        m_padder = std::thread([this] {
            const char pad[64] = {'#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#',
                                  '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#',
                                  '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#',
                                  '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#',
                                  '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#', '#'};
            char in[256];
            while (!m_stop.load()) {
                ssize_t n = ::read(m_master, in, sizeof in);
                if (n > 0) m_received += static_cast<int>(n);
                if (m_received.load() > 0) (void)!::write(m_master, pad, sizeof pad);
                pollfd p{m_master, POLLIN | POLLOUT, 0};
                ::poll(&p, 1, 1);
            }
        });
    }
    void TearDown() override {
        m_stop = true;
        if (m_padder.joinable()) m_padder.join();
        if (m_master >= 0) ::close(m_master);
        BusTest::TearDown();
    }

    int m_master = -1;
    std::string m_slave;
    std::thread m_padder;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_received{0};
};

TEST_F(EndlessPaddingTest, FailsThroughTheRetriesAndTheFaultStateInsteadOfHanging) {
    {
        // First the link alone: one immediate command whose reply never comes.
        CSerialComm link;
        ASSERT_EQ(link.OpenPort(nullptr, &m_slave, CFile::modeReadWrite, nullptr), 1);
        auto query = std::async(std::launch::async, [&] { return link.WriteImmediate('Q'); });
        ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the reply wait never ended";
        EXPECT_EQ(query.get(), 0);
        EXPECT_GE(CountLines(TraceLines(), "Read returned only padding"), 1);
        EXPECT_EQ(link.LinkFailure().cause, BusFailureCause::NoReply);
    }
    COstrelComms bus;
    ASSERT_EQ(bus.OpenPort(nullptr, &m_slave, CFile::modeReadWrite, nullptr), 1);
    COstrel driver;
    driver.Attach(&bus, "pump");

    // Through the queue: every try and every connect meets only padding, and the bus faults.
    auto command = std::async(std::launch::async, [&] {
        try {
            driver.SendImmediate('Q', PUMPA);
            return BusFailure{};
        } catch (CCommunicationsException& e) {
            const BusFailure* f = BusFailureOf(e);
            return f ? *f : BusFailure::Of(BusFailureCause::None, "no cause");
        }
    });
    ASSERT_EQ(command.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    BusFailure f = command.get();
    EXPECT_TRUE(f.cause == BusFailureCause::NoReply || f.cause == BusFailureCause::NoAnswer) << f.Text();
    EXPECT_EQ(f.unit, PUMPA);
    EXPECT_EQ(bus.Fault(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kFaultBox});
}

}  // namespace
}  // namespace ostrel::test
