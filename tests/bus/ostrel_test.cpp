// The driver base against the simulator: queue-and-wait, queries with their retries, the fault
// and missing-bus paths, the pause hook and the suspend gate.
#include <future>
#include <thread>

#include "bus_fixture.h"
#include "host/exceptions.h"

namespace ostrel::test {
namespace {

// The fixture tests run a real driver and bus against a simulated line, then compare two views:
// what the call returned or threw, and what the simulator recorded as sent. Registry entries map
// VALVE to unit 4 and SAMPLER to unit 2, so a command's unit shows which mapping was used. The
// threaded tests pass stages through atomics and read plain results only after a join. The pause
// hook is shared by all drivers, so teardown clears it.
TEST(QueryReply, AcceptedWhenNotEmptyAndOfTheExpectedLength) {
    // An expected length of -1 takes any reply that is not empty; other values must match exactly,
    // so "ABC" passes with 3 and fails with 5. An empty reply is refused even when the expected
    // length is 0.
    const struct {
        const char* reply;
        int expected;
        bool accepted;
    } cases[] = {
        {"", -1, false},  {"", 0, false},    {"A", -1, true},     {"ABC", -1, true},
        {"ABC", 3, true}, {"ABC", 5, false}, {"ABCDE", 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptedReply(c.reply, c.expected), c.accepted) << c.reply << c.expected;
}

class OstrelDriverTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_bus = std::make_unique<COstrelComms>();
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
        // The ids must be in the registry before the first command, because the driver finds a
        // unit's address through them. AddScripted then puts units at the same two addresses.
        SetNumber(kSamplerConfigKey, "ValveID", 4);
        SetNumber(kSamplerConfigKey, "SamplerID", 2);
        m_valve = AddScripted(4);
        m_sampler = AddScripted(2);
        ASSERT_EQ(m_driver.Attach(m_bus.get(), "V27"), 1);
    }
    void TearDown() override {
        // A hook left installed would reach into the next test, and EngineHook keeps a bare
        // pointer to this fixture's driver.
        SetSamplerPauseHook(nullptr);
        // The bus goes before the base class tears down. The driver still holds its pointer, so no
        // command may be sent after this.
        m_bus.reset();
        BusTest::TearDown();
    }

    std::unique_ptr<COstrelComms> m_bus;
    std::shared_ptr<sim::ScriptedUnit> m_valve, m_sampler;
    COstrel m_driver;
};

TEST_F(OstrelDriverTest, AttachStoresBusAndName) {
    EXPECT_EQ(m_driver.Bus(), m_bus.get());
    EXPECT_EQ(m_driver.Name(), "V27");
}

TEST_F(OstrelDriverTest, IdentifyAndResetSendTheirCharacterToTheUnit) {
    m_valve->SetReply('%', "V27 1.0");
    m_valve->SetReply('$', "$");
    EXPECT_EQ(m_driver.Identify(VALVE), 1);
    EXPECT_EQ(m_driver.TakeReply(), "V27 1.0");
    EXPECT_EQ(m_driver.ResetUnit(VALVE), 1);
    EXPECT_EQ(m_driver.TakeReply(), "$");
    EXPECT_EQ(m_sim->Transcript(4), (std::vector<std::string>{"immediate %", "immediate $"}));
    // The other unit's transcript must be empty too, which shows that both commands were addressed
    // to the valve alone.
    EXPECT_TRUE(m_sim->Transcript(2).empty());
}

TEST_F(OstrelDriverTest, QueryAcceptsOrRetriesByLength) {
    struct Case {
        const char* what;
        std::string answer;
        int expected;
        int result;
        int sends;
    };
    // A wrong length is retried 20 times after the first send, which gives the 21. Being too long
    // is treated the same as being too short.
    const Case cases[] = {
        {"any length", "ABC", -1, 1, 1},
        {"exact length", "ABCDE", 5, 1, 1},
        {"always short", "ABC", 5, 0, 21},
        {"always long", "ABCDEF", 5, 0, 21},
    };
    char command = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sampler->SetReply(command, c.answer);
        // The old text shows that the reply is replaced even when the query fails: "always short"
        // returns 0 but still hands back "ABC".
        std::string reply = "stale";
        EXPECT_EQ(m_driver.QueryImmediate(command, c.expected, reply, SAMPLER), c.result);
        EXPECT_EQ(m_sampler->ImmediateCount(command), c.sends);
        EXPECT_EQ(reply, c.answer);
        // A new character for each case keeps ImmediateCount from including the sends of the case
        // before.
        ++command;
    }
    EXPECT_EQ(m_bus->Fault(), 0);
}

TEST_F(OstrelDriverTest, CommandAfterAFaultThrowsAtOnceWithoutQueueing) {
    SetNumber(kSamplerConfigKey, "DilutorID", 40);  // absent unit: the bus faults
    EXPECT_THROW(m_driver.SendImmediate('%', DILUTOR), CCommunicationsException);
    ASSERT_EQ(m_bus->Fault(), 1);
    // Both the tag and the cleared logs are taken after the fault, so a command that was queued or
    // sent later would change one of them.
    int tag = m_bus->NextTag();
    m_sim->ClearLogs();
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(m_driver.SendImmediate('%', VALVE), CCommunicationsException);
    EXPECT_THROW(m_driver.SendBuffered("P1", VALVE), CCommunicationsException);
    EXPECT_THROW(m_driver.Identify(VALVE), CCommunicationsException);
    // The time limit tells a refusal at the door from a command that first waited on the bus.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(m_bus->NextTag(), tag);
    EXPECT_TRUE(FromMaster().empty());
    // SelectUnit reports the fault by returning 0, where the send calls throw.
    EXPECT_EQ(m_driver.SelectUnit(VALVE), 0);
    EXPECT_EQ(m_driver.PeekReply(), "");
}

TEST_F(OstrelDriverTest, DriverWithoutABusThrows) {
    COstrel loose;
    EXPECT_THROW(loose.SendBuffered("X", SAMPLER), CCommunicationsException);
    EXPECT_EQ(loose.SelectUnit(SAMPLER), 0);
    EXPECT_EQ(loose.TakeReply(), "");
}

TEST_F(OstrelDriverTest, RepliesBelongToTheThreadThatAsked) {
    m_sampler->SetReply('s', "SAMPLER");
    m_valve->SetReply('v', "VALVE");
    EXPECT_EQ(m_driver.SendImmediate('s', SAMPLER), 1);
    // This reference stays bound to the main thread's reply. It still reads "SAMPLER" after the
    // other thread's answer, so taking a reply does not wipe its text.
    std::string& mine = m_driver.PeekReply();
    std::string theirs;
    std::thread other([&] {
        COstrel valve;
        valve.Attach(m_bus.get(), "valve");
        // Waits until this thread's reply has been taken, then gets its own.
        valve.SendImmediate('v', VALVE);
        theirs = valve.TakeReply();
    });
    // The reply must be taken before the join: the other thread waits for that, and joining first
    // would leave both waiting.
    EXPECT_EQ(m_driver.TakeReply(), "SAMPLER");
    other.join();
    EXPECT_EQ(mine, "SAMPLER");
    EXPECT_EQ(theirs, "VALVE");
}

TEST_F(OstrelDriverTest, FormatCommandAppendsTheNumber) {
    struct Case {
        const char* prefix;
        int number;
        const char* out;
    };
    for (const Case& c : {Case{"F", 1000, "F1000"}, Case{"P", -5, "P-5"}, Case{"", 0, "0"}}) {
        std::string out = "old";
        COstrel::FormatCommand(out, c.prefix, c.number);
        EXPECT_EQ(out, c.out);
    }
}

// The autosampler engine's side of the pause hook, as the engine installs it.
class EngineHook : public SamplerPauseHook {
  public:
    explicit EngineHook(const COstrel* device) : m_device(device) {}
    // The match is by address, so a second driver on the same bus, such as the pump, is not the
    // sampler device.
    bool IsSamplerDevice(const COstrel& driver) const override { return &driver == m_device; }
    bool IsPaused() const override { return m_paused.load(); }
    SuspendGate& WorkerGate() override { return m_gate; }

    const COstrel* m_device;
    std::atomic<bool> m_paused{false};
    SuspendGate m_gate;
};

TEST_F(OstrelDriverTest, PausedEngineSuspendsItsWorkerExceptForVAndJCommands) {
    auto hook = std::make_shared<EngineHook>(&m_driver);
    SetSamplerPauseHook(hook);
    EXPECT_TRUE(m_driver.IsSamplerDevice());
    COstrel pump;
    pump.Attach(m_bus.get(), "pump");
    EXPECT_FALSE(pump.IsSamplerDevice());
    hook->m_paused = true;

    std::atomic<int> stage{0};
    std::thread worker([&] {
        // The gate is bound from inside the worker, since it is this thread that has to stop, not
        // the one that pauses the engine.
        hook->m_gate.Bind();
        m_driver.SendBuffered("v10", SAMPLER);  // position read: goes on while paused
        m_driver.SendBuffered("J5", SAMPLER);
        stage = 1;
        m_driver.SendBuffered("M100", SAMPLER);  // waits for the resume
        stage = 2;
    });
    // Both conditions are needed: stage 1 proves that v10 and J5 got through, and the waiting gate
    // proves that M100 was reached and held.
    ASSERT_TRUE(WaitFor([&] { return stage.load() == 1 && hook->m_gate.IsWaiting(); }));
    EXPECT_EQ(m_sampler->Lines(), (std::vector<std::string>{"v10", "J5"}));
    // Other drivers are not held.
    EXPECT_EQ(pump.SendBuffered("P1", VALVE), 1);
    // The flag is cleared before the gate opens, so the worker cannot wake and find the engine
    // still paused.
    hook->m_paused = false;
    hook->m_gate.Resume();
    worker.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(m_sampler->Lines(), (std::vector<std::string>{"v10", "J5", "M100"}));
}

TEST_F(OstrelDriverTest, SuspendedThreadStopsAtItsNextBusCommand) {
    SuspendGate gate;
    std::atomic<bool> bound{false}, proceed{false};
    std::atomic<int> sent{0};
    std::thread worker([&] {
        gate.Bind();
        bound = true;
        while (!proceed.load()) std::this_thread::yield();
        m_driver.SendBuffered("A", SAMPLER);
        sent = 1;
    });
    ASSERT_TRUE(WaitFor([&] { return bound.load(); }));
    // No pause hook is installed here; the gate alone holds the thread. Suspend comes after the
    // bind and before proceed, so the request is in place before the worker tries to send "A".
    gate.Suspend();
    proceed = true;
    ASSERT_TRUE(WaitFor([&] { return gate.IsWaiting(); }));
    EXPECT_EQ(sent.load(), 0);
    EXPECT_TRUE(m_sampler->Lines().empty());
    gate.Resume();
    worker.join();
    EXPECT_EQ(m_sampler->Lines(), std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace ostrel::test
