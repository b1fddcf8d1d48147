// Methods checked against the installation's pumps: `ostrel method check` names each fault's
// field (and says what it checked against), `ostrel pump run` and `ostrel run` refuse such a
// method before anything goes over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "apps/cli_fixture.h"
#include "sim/sim_bus.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A method body (after format and version) as a file.
std::string MethodText(const std::string& body) {
    // The body is a list of JSON members without outer braces. It must not be empty, because the
    // fixed part ends in a comma.
    return R"({"format": "ostrel-method", "version": 1, )" + body + "}";
}

// The example's pumps: A a P84 with T1 heads (15 ml/min) on ID 11, B a P71 with a 10M1 head on 12.
void ConfigureTwoPumps(const char* typeA = "OstrelP84", const char* headA = "T1") {
    // Each call writes all the values again, so a case that gave pump A another model or head
    // leaves nothing behind for the next one.
    const std::string pumps = std::string(kPumpConfigurationKey) + "\\";
    WriteRegistryPath(pumps + "PumpAID", 11);
    WriteRegistryPath(pumps + "PumpBID", 12);
    WriteRegistryPath(pumps + "PumpAType", typeA);
    WriteRegistryPath(pumps + "PumpAPiston", headA);
    WriteRegistryPath(pumps + "PumpBType", "OstrelP71");
    WriteRegistryPath(pumps + "PumpBPiston", "10M1");
    // UNKNOWNPUMP marks a position as empty; the check then reports "no pump at C, D".
    WriteRegistryPath(pumps + "PumpCType", "UNKNOWNPUMP");
    WriteRegistryPath(pumps + "PumpDType", "UNKNOWNPUMP");
    WriteRegistryPath(pumps + "Configured Pumps", 1);
}

// One faulty method together with the pumps that make it faulty. The body goes through MethodText,
// and typeA and headA go to ConfigureTwoPumps. The check test and the pump run test share the
// cases, so both commands must give the same field and reason.
struct BadMethod {
    const char* name;
    std::string body;
    const char* typeA;  // pump A's model and head
    const char* headA;
    std::string field;  // named on stderr
    std::string why;    // part of the same line
};

// Entries 1 and 3 are also used by index in MethodCheckSaysWhenThereIsNoPumpConfiguration, so new
// cases belong at the end. The flow case sends 100 % of 30 ml/min to pump B, whose head gives 10.
// In the last case the stop time is 1 min and the second point, index 1, lies at 2 min.
const BadMethod kBadMethods[] = {
    {"a P84 with a single-head piston",
     R"("initial": {"stopTime": 2}, "gradient": [{"time": 0, "flow": 1, "percentA": 100}])", "OstrelP84",
     "10M1", "gradient[0].percentA", "an OstrelP84, which cannot take the head 10M1"},
    {"50 % C and no pump at C",
     R"("initial": {"stopTime": 2}, "gradient": [{"time": 0, "flow": 1, "percentA": 50, "percentC": 50}])",
     "OstrelP84", "T1", "gradient[0].percentC", "50 % C needs a pump at position C"},
    {"30 ml/min on a 10 ml/min head",
     R"("initial": {"stopTime": 2}, "gradient": [{"time": 0, "flow": 30, "percentB": 100}])", "OstrelP84",
     "T1", "gradient[0].flow", "30 ml/min is above the 10 ml/min of pump B's head 10M1"},
    {"a 15-minute gradient without a stop time",
     R"("gradient": [{"time": 0, "flow": 1, "percentA": 100}, {"time": 15, "flow": 1, "percentB": 100}])",
     "OstrelP84", "T1", "initial.stopTime", "the gradient runs to 15 min"},
    {"gradient points after the stop time",
     R"("initial": {"stopTime": 1}, "gradient": [{"time": 0, "flow": 1, "percentA": 100},
        {"time": 2, "flow": 1, "percentB": 100}])",
     "OstrelP84", "T1", "gradient[1].time", "2 min is after the stop time"},
};

// Configures no pumps itself: one test depends on starting without a pump configuration, and the
// others write what they need.
class MethodInstallationTest : public CliTest {};

TEST_F(MethodInstallationTest, MethodCheckNamesTheFieldOfEachFault) {
    for (const BadMethod& c : kBadMethods) {
        SCOPED_TRACE(c.name);
        ConfigureTwoPumps(c.typeA, c.headA);
        const std::string file = WriteFile("bad.json", MethodText(c.body));
        CliResult r = Run({"method", "check", file});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The colon after the field pins its full name, for example "gradient[0].flow: ", and ties
        // it to this file.
        EXPECT_THAT(r.err, HasSubstr("ostrel method check: " + file + ": " + c.field + ": ")) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.why));
        // The summary of the pumps is printed on stdout even when the method is refused, so the
        // user can see which configuration the fault was judged by.
        EXPECT_THAT(r.out, HasSubstr("pumps        checked against the pump configuration: A " +
                                     std::string(c.typeA) + " (" + c.headA +
                                     "), B OstrelP71 (10M1); no pump at C, D"));
    }
}

TEST_F(MethodInstallationTest, MethodCheckSaysWhenThereIsNoPumpConfiguration) {
    // Only the method's own times can be checked then; the pump faults pass.
    const std::string onC = WriteFile("c.json", MethodText(kBadMethods[1].body));
    CliResult r = Run({"method", "check", onC});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(
        r.out, HasSubstr("pumps        no pump configuration in this installation: not checked against one"));
    // Must stay ahead of the ConfigureTwoPumps call below, which writes to the registry itself.
    EXPECT_FALSE(std::filesystem::exists(Home() / "registry.reg")) << "a check writes nothing";

    // This fault needs no pumps to be found: the gradient runs to 15 min while the stop time is
    // left at 0.
    CliResult times = Run({"method", "check", WriteFile("t.json", MethodText(kBadMethods[3].body))});
    EXPECT_EQ(times.exitCode, 2);
    EXPECT_THAT(times.err, HasSubstr(": initial.stopTime: not set (0)"));

    ConfigureTwoPumps();
    CliResult ok = Run({"method", "check", ExampleFile("methods/pump_gradient.json")});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
}

// The pumps of the example on a simulated bus this test watches: what the command sends shows in
// the units' transcripts.
class PumpRunRefusalTest : public CliTest {
  protected:
    // The simulator's device is entered as the configured port, so "pump run" without --simulate
    // opens this very bus. If the start fails, the ASSERT keeps the test body from running.
    void SetUp() override {
        FastBus(200);
        m_sim = sim::SimBus::FromConfig(ExampleFile("sim/two_pumps.json"));
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", m_sim->DevicePath());
    }
    void TearDown() override { m_sim->Stop(); }

    // Collects every unit's transcript as "id entry", such as "12 buffered s...". It waits for the
    // bus to go idle first, so that late commands are not missed. Entries are grouped by unit, so
    // their order says nothing about timing between pumps.
    std::vector<std::string> Sent() const {
        m_sim->WaitIdle();
        std::vector<std::string> sent;
        for (int id : m_sim->UnitIds())
            for (const std::string& entry : m_sim->Transcript(id))
                sent.push_back(std::to_string(id) + " " + entry);
        return sent;
    }

    std::unique_ptr<sim::SimBus> m_sim;
};

TEST_F(PumpRunRefusalTest, PumpRunRefusesSuchAMethodBeforeAnythingGoesOverTheWire) {
    for (const BadMethod& c : kBadMethods) {
        SCOPED_TRACE(c.name);
        ConfigureTwoPumps(c.typeA, c.headA);
        const std::string file = WriteFile("bad.json", MethodText(c.body));
        CliResult r = Run({"pump", "run", file, "--speed", "60"}, {}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel pump run: " + file + ": " + c.field + ": ")) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.why));
        EXPECT_THAT(r.out, Not(HasSubstr("Method finished")));
        EXPECT_EQ(Sent(), std::vector<std::string>{}) << "nothing may reach the pumps";
        // Looks at the raw bytes from the command as well, not just at what the units recorded as
        // commands.
        EXPECT_TRUE(m_sim->BytesFromMaster().empty());
    }

    // The same pumps do take a method they can run: the flows go out.
    ConfigureTwoPumps();
    // Without this run the empty transcripts above would prove little, as they would also be empty
    // if the command never reached this simulator. The method lasts 0.05 min, 3 seconds of method
    // time, and asks 0.5 ml/min of each pump, within both heads.
    const std::string good =
        WriteFile("good.json",
                  MethodText(R"("initial": {"flow": 1, "stopTime": 0.05, "percentA": 50, "percentB": 50})"));
    CliResult r = Run({"pump", "run", good, "--speed", "60"}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> sent = Sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the flow value after the "s" is left open.
        return e.rfind("12 buffered s", 0) == 0;
    })) << "pump B's flow command";
}

TEST_F(MethodInstallationTest, TheBatchRefusesASamplesMethodBeforeAnythingMoves) {
    // The simulated installation has P71 pumps with 10 ml/min heads at A and B.
    WriteFile("good.json", MethodText(R"("initial": {"flow": 1, "stopTime": 0.5, "percentA": 100},
        "tasks": [{"type": "Inject Total Loop"}])"));
    // The fault is the one of kBadMethods[1]. The list refers to this file as "on_c", without
    // folder or extension.
    WriteFile("on_c.json", MethodText(R"("initial": {"stopTime": 0.5},
        "gradient": [{"time": 0, "flow": 1, "percentA": 50, "percentC": 50}], "tasks": [{"type": "Inject Total Loop"}])"));
    // The good sample comes first on purpose: a batch that checked each method only when its turn
    // came would already have run sample 1. The plate references are quoted because they contain a
    // comma.
    const std::string list = WriteFile("list.csv",
                                       "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                                       "1,,good,\"1,1:A1\",5\n2,,on_c,\"1,1:A2\",5\n");
    CliResult r = Run({"run", list, "--simulate", ExampleFile("sim/batch.json"), "--speed", "60"}, {},
                      std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("ostrel run: " + list + ": sample 2: method \"on_c\": "));
    // The batch message wraps the same field and reason that "method check" gives, behind the
    // list, the sample number and the method name.
    EXPECT_THAT(r.err, HasSubstr("on_c.json: gradient[0].percentC: 50 % C needs a pump at position C"));
    EXPECT_THAT(r.out, Not(HasSubstr("Batch ")));
    EXPECT_FALSE(std::filesystem::exists(Home() / "batches")) << "no log, no report: nothing ran";
}

}  // namespace
}  // namespace ostrel::test
