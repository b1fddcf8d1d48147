// Methods checked against the installation's pumps and dilutor, and sample lists row by row against
// the bed and the syringe: `ostrel method check` names each fault's field (and says what it checked
// against, with --simulate the installation a simulator would set up), `ostrel pump run`, `ostrel
// run` and `ostrel autosampler inject` refuse such a method or row before anything goes over the
// wire, and `ostrel run --check` makes the same checks without sending anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/cli_fixture.h"
#include "autosampler/autosampler_config.h"
#include "sim/sim_bus.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A method body (after format and version) as a file.
std::string MethodText(const std::string& body) {
    // The body is pasted between the version and the closing brace, so it has to be one or more
    // complete JSON members without outer braces or a trailing comma. An empty body would leave
    // the comma after the version dangling, which is not valid JSON.
    return R"({"format": "ostrel-method", "version": 1, )" + body + "}";
}

// The example's pumps: A a P84 with T1 heads (15 ml/min) on ID 11, B a P71 with a 10M1 head on 12.
void ConfigureTwoPumps(const char* typeA = "OstrelP84", const char* headA = "T1") {
    // The values written are the same set on every call, so a loop can call this once per case:
    // pump A takes the new model and head, and the rest goes back to the same state.
    const std::string pumps = std::string(kPumpConfigurationKey) + "\\";
    WriteRegistryPath(pumps + "PumpAID", 11);
    WriteRegistryPath(pumps + "PumpBID", 12);
    // Model and head are written as given, without a check that they belong together. The first
    // row of kBadMethods depends on this: it puts the head 10M1 on an OstrelP84.
    WriteRegistryPath(pumps + "PumpAType", typeA);
    WriteRegistryPath(pumps + "PumpAPiston", headA);
    WriteRegistryPath(pumps + "PumpBType", "OstrelP71");
    WriteRegistryPath(pumps + "PumpBPiston", "10M1");
    // Positions C and D are marked as having no pump, which the check reports as "no pump at C,
    // D". The row asking for 50 % C needs position C to stay empty.
    WriteRegistryPath(pumps + "PumpCType", "UNKNOWNPUMP");
    WriteRegistryPath(pumps + "PumpDType", "UNKNOWNPUMP");
    WriteRegistryPath(pumps + "Configured Pumps", 1);
}

// One method with one fault, and the pump A it is checked against. The same rows serve `ostrel
// method check` and `ostrel pump run`, so both commands have to word a fault alike after their own
// prefix.
struct BadMethod {
    const char* name;
    std::string body;
    const char* typeA;  // pump A's model and head
    const char* headA;
    // Matched between "file: " and ": ", so it must be the whole path with its index, such as
    // gradient[0].percentA; a shortened path would not match.
    std::string field;  // named on stderr
    std::string why;    // part of the same line
};

// MethodCheckSaysWhenThereIsNoPumpConfiguration picks rows 1 and 3 by index: a fault that needs a
// pump configuration to be seen, and one that does not. Add new rows at the end, or adjust those
// indexes.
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

// Adds no set-up of its own: a test starts without a pump configuration and calls
// ConfigureTwoPumps when it wants one.
class MethodInstallationTest : public CliTest {};

TEST_F(MethodInstallationTest, MethodCheckNamesTheFieldOfEachFault) {
    for (const BadMethod& c : kBadMethods) {
        SCOPED_TRACE(c.name);
        // Set again for each row because the rows differ in pump A's head: the first needs 10M1,
        // the others T1. A head left over from the row before would bring in a second fault or
        // hide the expected one.
        ConfigureTwoPumps(c.typeA, c.headA);
        const std::string file = WriteFile("bad.json", MethodText(c.body));
        CliResult r = Run({"method", "check", file});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel method check: " + file + ": " + c.field + ": ")) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.why));
        // The line on what was checked goes to stdout even when the method is refused; the fault
        // itself goes to stderr.
        EXPECT_THAT(r.out, HasSubstr("pumps        checked against the pump configuration: A " +
                                     std::string(c.typeA) + " (" + c.headA +
                                     "), B OstrelP71 (10M1); no pump at C, D"));
    }
}

TEST_F(MethodInstallationTest, MethodCheckSaysWhenThereIsNoPumpConfiguration) {
    // Only the method's own times can be checked then; the pump faults pass.
    const std::string onC = WriteFile("c.json", MethodText(kBadMethods[1].body));
    // This method has its single gradient point at 0 min and stops at 2 min, so its times agree.
    // Its one fault is the 50 % C, which cannot be judged without knowing the pumps, hence exit
    // code 0.
    CliResult r = Run({"method", "check", onC});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(
        r.out, HasSubstr("pumps        no pump configuration in this installation: not checked against one"));
    // Has to come before ConfigureTwoPumps below, which writes to the registry itself; after that
    // call the file's absence could no longer show that the check wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(Home() / "registry.reg")) << "a check writes nothing";

    // No stop time is given, so it counts as 0 while the gradient runs to 15 min. That
    // contradiction lies within the method and is refused without any pump configuration.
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
    // Only the port is configured here. The pumps are left to the test, which calls
    // ConfigureTwoPumps with the model and head it needs.
    void SetUp() override {
        FastBus(200);
        m_sim = sim::SimBus::FromConfig(ExampleFile("sim/two_pumps.json"));
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        // The commands under test get no --simulate, so they open the configured port. Pointing it
        // at the simulator's device is what lets this test see the traffic; the bus is started
        // first so that the device is there to open.
        WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", m_sim->DevicePath());
    }
    // googletest also calls this after a fatal failure in SetUp, so Stop can be reached on a bus
    // whose Start failed.
    void TearDown() override { m_sim->Stop(); }

    // Gives the transcripts of all units as "ID entry", for example "12 buffered s...". The
    // entries are grouped by unit, so their order says nothing about which of two units was
    // addressed first.
    std::vector<std::string> Sent() const {
        // Wait for the bus to go quiet before reading, or an entry still on its way could be
        // missed and an empty result would prove nothing.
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
        // The simulator lives through the whole loop and is not reset, so this also covers the
        // rows before. The raw bytes are checked as well, so that traffic which leaves no
        // transcript entry counts too.
        EXPECT_EQ(Sent(), std::vector<std::string>{}) << "nothing may reach the pumps";
        EXPECT_TRUE(m_sim->BytesFromMaster().empty());
    }

    // The same pumps do take a method they can run: the flows go out.
    ConfigureTwoPumps();
    // The counterpart to the loop: it shows that commands do reach this simulator, so the empty
    // transcripts above come from the refusal. Each pump gets 50 % of 1 ml/min, 0.5 ml/min, far
    // below pump B's 10 ml/min, and 0.05 min is 3 s of method time.
    const std::string good =
        WriteFile("good.json",
                  MethodText(R"("initial": {"flow": 1, "stopTime": 0.05, "percentA": 50, "percentB": 50})"));
    CliResult r = Run({"pump", "run", good, "--speed", "60"}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> sent = Sent();
    // rfind with position 0 compares only the start of the entry, so the value after the s is left
    // open.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& e) {
        return e.rfind("12 buffered s", 0) == 0;
    })) << "pump B's flow command";
}

TEST_F(MethodInstallationTest, TheBatchRefusesASamplesMethodBeforeAnythingMoves) {
    // The simulated installation has P71 pumps with 10 ml/min heads at A and B.
    WriteFile("good.json", MethodText(R"("initial": {"flow": 1, "stopTime": 0.5, "percentA": 100},
        "tasks": [{"type": "Inject Total Loop"}])"));
    WriteFile("on_c.json", MethodText(R"("initial": {"stopTime": 0.5},
        "gradient": [{"time": 0, "flow": 1, "percentA": 50, "percentC": 50}], "tasks": [{"type": "Inject Total Loop"}])"));
    // The list names its methods without the .json ending. Sample 1 is good and sample 2 is not,
    // so a check made sample by sample during the batch would have run sample 1 first. The plate
    // references are quoted because they contain a comma.
    const std::string list = WriteFile("list.csv",
                                       "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                                       "1,,good,\"1,1:A1\",5\n2,,on_c,\"1,1:A2\",5\n");
    CliResult r = Run({"run", list, "--simulate", ExampleFile("sim/batch.json"), "--speed", "60"}, {},
                      std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("ostrel run: " + list + ": sample 2: method \"on_c\": "));
    EXPECT_THAT(r.err, HasSubstr("on_c.json: gradient[0].percentC: 50 % C needs a pump at position C"));
    EXPECT_THAT(r.out, Not(HasSubstr("Batch ")));
    EXPECT_FALSE(std::filesystem::exists(Home() / "batches")) << "no log, no report: nothing ran";
}

// ---- the dilutor and the rows of a list ----

constexpr const char* kHeader = "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n";

TEST_F(MethodInstallationTest, MethodCheckSimulateChecksAgainstTheInstallationTheSimulatorWouldSetUp) {
    // A fresh home has no pumps and no dilutor: nothing to check against, so this passes there.
    const std::string fast = WriteFile("fast.json", MethodText(R"("initial": {"flow": 15, "stopTime": 2},
        "sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop"}])"));
    CliResult fresh = Run({"method", "check", fast});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_THAT(fresh.out, HasSubstr("dilutor      no dilutor configured in this installation"));

    // The batch simulator's P71 pumps take 10 ml/min and its L61 no 250 µl syringe.
    CliResult r = Run({"method", "check", fast, "--simulate", ExampleFile("sim/batch.json")});
    // The flow fault comes from the pumps and the syringe fault from the dilutor. Both are
    // expected from the same run, so the check must not stop at the first one.
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err,
                HasSubstr(fast + ": initial.flow: 15 ml/min is above the 10 ml/min of pump A's head 10M1"));
    EXPECT_THAT(r.err, HasSubstr(fast + ": sampler.syringeSize1: 250 µl is not a syringe size the L61 takes "
                                        "(500, 1000, 5000 or 10000 µl)"));
    EXPECT_THAT(r.out, HasSubstr("pumps        checked against the pump configuration: A OstrelP71 (10M1), B "
                                 "OstrelP71 (10M1); no pump at C, D"));
    EXPECT_THAT(r.out, HasSubstr("dilutor      checked against the dilutor: L61"));
    EXPECT_FALSE(std::filesystem::exists(Home() / "registry.reg")) << "the installation is left as it was";

    // The examples agree with the dilutor the example simulators have.
    for (const char* example : {"methods/autosampler_all_tasks.json", "batch/lcms_short.json"}) {
        CliResult ok =
            Run({"method", "check", ExampleFile(example), "--simulate", ExampleFile("sim/batch.json")});
        EXPECT_EQ(ok.exitCode, 0) << example << ": " << ok.err;
    }
}

// The autosampler example's units on a simulated bus this test watches, configured as `ostrel
// configure` would leave them: what a command sends shows in the units' transcripts.
class InjectRefusalTest : public CliTest {
  protected:
    void SetUp() override {
        FastBus(200);
        m_sim = sim::SimBus::FromConfig(ExampleFile("sim/autosampler.json"));
        ASSERT_TRUE(m_sim->Start()) << m_sim->LastError();
        WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", m_sim->DevicePath());
        const std::string as = std::string(kAutoSamplerConfigurationKey) + "\\";
        // Without --simulate the command takes its units from these values. Dilutor Version 61 is
        // the L61 named in the refusal of the 250 µl syringe.
        for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{{"Sampler Version", 48},
                                                                                  {"SamplerID", 2},
                                                                                  {"Dilutor Version", 61},
                                                                                  {"DilutorID", 3},
                                                                                  {"Valve Version", 27},
                                                                                  {"ValveID", 4},
                                                                                  {"First Run", 0}})
            WriteRegistryPath(as + name, value);
    }
    void TearDown() override { m_sim->Stop(); }

    std::unique_ptr<sim::SimBus> m_sim;
};

TEST_F(InjectRefusalTest, AVolumeThatDoesNotFitWithItsAirGapIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string method;
        std::vector<std::string> extra;
        std::string why;
    };
    // The 5 µl would fit into 250 µl many times over, so the syringe size itself is the reason for
    // the refusal, not the volume.
    const std::string small =
        WriteFile("small.json", MethodText(R"("sampler": {"syringeSize1": 250, "injectionVolume": 5},
                                            "tasks": [{"type": "Inject Total Loop"}])"));
    // In the first case 499.5 µl alone would fit into the 500 µl syringe; the 2 µl air gap brings
    // it to 501.5 µl. The index in tasks[1] counts from 0, so it means the second task.
    const Case cases[] = {
        {ExampleFile("batch/lcms_short.json"),
         {"--volume", "499.5"},
         "tasks[1]: \"Inject Total Loop\" draws 501.5 µl into the 500 µl syringe (sampler.syringeSize1), "
         "more "
         "than it holds: the air gap 2 µl (sampler.airGap1) + the sample 499.5 µl (--volume); nothing was "
         "started"},
        {small, {}, "sampler.syringeSize1: 250 µl is not a syringe size the L61 takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<std::string> args = {"autosampler", "inject", "1,1:A1", c.method};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliResult r = Run(args, {}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel autosampler inject: " + c.method + ": " + c.why)) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("injections 1")));
        // Let the bus go quiet first, so that a late byte is not missed by the check below.
        m_sim->WaitIdle();
        EXPECT_TRUE(m_sim->BytesFromMaster().empty()) << "nothing may reach the autosampler";
    }
}

TEST_F(MethodInstallationTest, ARunWithBadRowsIsRefusedNamingEveryRowBeforeAnythingMoves) {
    // Row 2's well is off the plate, row 3 draws more than the 500 µl syringe holds with its air gap,
    // row 4 names a rack position with no rack: all named at once, by line, before sample 1 runs.
    WriteFile("lcms_short.json", ReadAll(ExampleFile("batch/lcms_short.json")));
    const std::string list = WriteFile("rows.csv", std::string("# rows of the example method\n") + kHeader +
                                                       "1,,lcms_short,\"1,1:A1\",5\n"
                                                       "2,,lcms_short,\"1,1:Z99\",5\n"
                                                       "\n"
                                                       "3,,lcms_short,\"1,1:A3\",600\n"
                                                       "4,,lcms_short,\"9,1:A1\",5\n");
    // Kept as one string so that the order of the rows and the absence of anything between them
    // are tested too. Row Z is the 26th of a plate with 8, and 600 + 2 makes the 602 µl. The
    // reason for sample 4 is left open.
    const std::string rows =
        list +
        ": 3 rows cannot run as the list gives them:\n"
        "  " +
        list +
        ":4: sample 2: plate reference \"1,1:Z99\": the well Z99 lies outside the plate (8 "
        "rows, 12 columns)\n"
        "  " +
        list +
        ":6: sample 3: Injection Volume 600: method \"lcms_short\": tasks[1]: \"Inject Total "
        "Loop\" draws 602 µl into the 500 µl syringe (sampler.syringeSize1), more than it holds: the air "
        "gap 2 µl (sampler.airGap1) + the sample 600 µl (Injection Volume)\n"
        "  " +
        list + ":7: sample 4: plate reference \"9,1:A1\": ";
    // A real run has to refuse the list with the same text as --check.
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "--check" : "a run");
        std::vector<std::string> args = {"run",     list, "--simulate", ExampleFile("sim/batch.json"),
                                         "--speed", "60"};
        if (check) args.push_back("--check");
        CliResult r = Run(args, {}, std::chrono::seconds(120));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel run: " + rows)) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("Batch ")));
        EXPECT_THAT(r.out, Not(HasSubstr("sample 1 ")));
        EXPECT_FALSE(std::filesystem::exists(Home() / "batches")) << "no log, no report: nothing ran";
    }

    // From sample 3 on only rows 3 and 4 run, and one bad row is named on its own.
    WriteFile("rows.csv",
              std::string(kHeader) + "1,,lcms_short,\"1,1:Z99\",5\n2,,lcms_short,\"1,1:A2\",600\n");
    CliResult one = Run({"run", list, "--check", "--simulate", ExampleFile("sim/batch.json"), "--from", "2"});
    EXPECT_EQ(one.exitCode, 2) << one.err;
    // A single bad row follows the command's name directly, without the "rows cannot run" heading
    // used for several.
    EXPECT_THAT(one.err, HasSubstr("ostrel run: " + list + ":3: sample 2: Injection Volume 600: "));
    EXPECT_THAT(one.err, Not(HasSubstr("Z99")));
}

TEST_F(MethodInstallationTest, RunCheckSendsNothingAndSaysWhatItCheckedAgainst) {
    // Read before the command, to compare with afterwards: the simulated installation must not
    // leak into this home's registry.
    const std::string before = ReadAll(Home() / "registry.reg");
    CliResult r = Run({"run", ExampleFile("batch/three_samples.csv"), "--check", "--simulate",
                       ExampleFile("sim/batch.json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("three_samples.csv: 3 samples checked, nothing sent: the batch can start"));
    EXPECT_THAT(r.out, HasSubstr("dilutor      L61 (syringes of 500, 1000, 5000 or 10000 µl)"));
    EXPECT_THAT(r.out, HasSubstr("bed          \"Six Position Microtiter\""));
    EXPECT_THAT(r.out, Not(HasSubstr("Batch ")));
    EXPECT_FALSE(std::filesystem::exists(Home() / "batches"));
    EXPECT_EQ(ReadAll(Home() / "registry.reg"), before);

    CliResult json = Run({"run", ExampleFile("batch/three_samples.csv"), "--check", "--json", "--simulate",
                          ExampleFile("sim/batch.json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr(R"("outcome":"done")")) << json.out;
    // With --json the plain text about the simulated installation has to stay off stdout, where a
    // program reads the JSON.
    EXPECT_THAT(json.out, Not(HasSubstr("Simulated installation")));
}

}  // namespace
}  // namespace ostrel::test
