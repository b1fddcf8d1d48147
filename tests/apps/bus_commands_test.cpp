// "ostrel bus identify|send": one command through the real bus master against the example
// simulator configurations (in-process with --simulate, or a separate "ostrel sim" via --port or
// the configured "Comm Port"); failures name the unit and its ID.
#include <gtest/gtest.h>

#include <csignal>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs bus commands, mostly from tables whose rows hold the arguments, the simulator configuration
// and the expected text. Pump IDs are written to the registry with SetPumpId before the run that
// looks them up, while TALBUS answers as ID 63 without being configured. Exit codes sort the
// failures: 1 when the bus or port fails, 2 for bad configured values or files, 64 for bytes typed
// that the line cannot carry. The last test needs two programs at once, so it keeps the simulator
// in a CliProcess while Run issues the commands.
class BusCommandTest : public CliTest {
  protected:
    // Runs before each test body, so the tests only add the pump IDs they need.
    void SetUp() override { FastBus(); }
};

TEST_F(BusCommandTest, IdentifyPrintsTheIdentityOfEachUnit) {
    // Position and unit have to name the same pump: {'B', 12, "PUMPB"} stores 12 for pump B, and
    // identifying PUMPB then has to print ID 12.
    struct Case {
        char position;  // 0: none to configure
        int id;
        const char* unit;
        const char* config;
        const char* expected;
    };
    // The rows run in order against one registry, so a later row replaces an earlier ID: PUMPA is
    // 11 for two_pumps.json and 1 for faults.json.
    const Case cases[] = {
        {0, 63, "TALBUS", "sim/contacts.json", "TALBUS (ID 63) identity: TALBUS CONTACTS"},
        {'A', 11, "PUMPA", "sim/two_pumps.json", "PUMPA (ID 11) identity: P84 V2.1"},
        {'B', 12, "PUMPB", "sim/two_pumps.json", "PUMPB (ID 12) identity: P71"},
        {'C', 3, "PUMPC", "sim/demo.json", "PUMPC (ID 3) identity: SCRIPTED V1.0"},
        // misbehaving units that the bus master's retries get through
        {'A', 1, "PUMPA", "sim/faults.json", "PUMPA (ID 1) identity: LATE"},
        {'B', 2, "PUMPB", "sim/faults.json", "PUMPB (ID 2) identity: SLOW"},
        {'C', 4, "PUMPC", "sim/faults.json", "PUMPC (ID 4) identity: NOISY"},
    };
    for (const Case& c : cases) {
        // Position 0 skips the write, so the 63 in the TALBUS row is not stored anywhere; it only
        // documents the expected ID.
        if (c.position) SetPumpId(c.position, c.id);
        // The time limit leaves room for the retries that the late, slow and noisy units need.
        CliResult r = Run({"bus", "identify", c.unit, "--simulate", ExampleFile(c.config)}, {},
                          std::chrono::seconds(30));
        // Checked first, because the exit code and output of a run that was cut off say nothing
        // about the command.
        ASSERT_FALSE(r.timedOut) << c.unit;
        EXPECT_EQ(r.exitCode, 0) << c.config << " " << c.unit << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected)) << c.config;
    }
}

TEST_F(BusCommandTest, SendPrintsTheReplyOrTheEcho) {
    SetPumpId('B', 12);
    struct Case {
        std::vector<std::string> args;
        const char* config;
        const char* expected;
    };
    // A buffered command is confirmed by its echo, framing included: s1000 comes back as
    // <LF>s1000<CR>. An immediate one gets a reply, and the reply to "%" is the same text that
    // identify prints.
    const Case cases[] = {
        {{"PUMPB", "--buffered", "s1000"}, "sim/two_pumps.json", "PUMPB (ID 12) echoed: <LF>s1000<CR>"},
        {{"PUMPB", "--immediate", "%"}, "sim/two_pumps.json", "PUMPB (ID 12) reply: P71"},
        {{"TALBUS", "--buffered", "C2"}, "sim/contacts.json", "TALBUS (ID 63) echoed: <LF>C2<CR>"},
        {{"TALBUS", "--immediate", "%"}, "sim/contacts.json", "TALBUS (ID 63) reply: TALBUS CONTACTS"},
    };
    for (const Case& c : cases) {
        // Rows hold only what differs; the command words go in front and the simulator option at
        // the end.
        std::vector<std::string> args{"bus", "send"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--simulate", ExampleFile(c.config)});
        CliResult r = Run(args, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << c.expected << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected));
    }
}

TEST_F(BusCommandTest, UnitsThatDoNotAnswerAreNamedWithTheirId) {
    SetPumpId('D', 5);  // muted in faults.json
    SetPumpId('C', 9);  // nobody has 9
    struct Case {
        std::vector<std::string> args;
        const char* config;
        std::vector<std::string> expected;
    };
    // The connect byte is 128 plus the unit's ID: 5 gives 133, 9 gives 137, and an unconfigured
    // pump with ID 0 gives 128.
    const Case cases[] = {
        {{"identify", "PUMPD"}, "sim/faults.json", {"PUMPD (ID 5)", "did not answer its connect byte 133"}},
        {{"identify", "PUMPC"},
         "sim/two_pumps.json",
         {"PUMPC (ID 9)", "did not answer its connect byte 137"}},
        // never configured: the ID reads 0
        {{"identify", "PUMPA"}, "sim/two_pumps.json", {"PUMPA (ID 0)", "connect byte 128"}},
        {{"identify", "UVDETECTOR"}, "sim/contacts.json", {"UVDETECTOR (ID 0)"}},
        // selected, but the command has no reply
        {{"send", "TALBUS", "--immediate", "q"},
         "sim/contacts.json",
         {"TALBUS (ID 63)", "immediate command 'q' failed", "no complete reply"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"bus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--simulate", ExampleFile(c.config)});
        // Twice the time given to units that answer, since a silent one has to be waited for.
        CliResult r = Run(args, {}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << c.expected[0];
        // 1 marks a command that was understood but failed on the bus.
        EXPECT_EQ(r.exitCode, 1) << c.expected[0];
        EXPECT_THAT(r.err, HasSubstr("ostrel bus: "));
        for (const std::string& text : c.expected) EXPECT_THAT(r.err, HasSubstr(text));
        // A failed command may not leave a line on stdout that looks like an identity.
        EXPECT_THAT(r.out, Not(HasSubstr("identity:")));
    }
}

TEST_F(BusCommandTest, AWrongEchoIsNamedWithTheCharacters) {
    SetPumpId('A', 1);
    // The scripted unit spoils one character of its echo. For F1 that is the 'F', so the message
    // has to show 0x46 sent and 0x3F received.
    std::string config = WriteFile("echo_sim.json", R"({"units": [{"id": 1, "model": "scripted",
        "faults": {"echo_wrong_at": 1}}]})");
    CliResult r =
        Run({"bus", "send", "PUMPA", "--buffered", "F1", "--simulate", config}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    // The check pauses after "failed on " and resumes at the bracket, leaving the text in between
    // open.
    EXPECT_THAT(r.err, HasSubstr("PUMPA (ID 1): buffered command \"F1\" failed on "));
    EXPECT_THAT(r.err,
                HasSubstr("(wrong echo from unit PUMPA (ID 1): sent 'F' (0x46), got '?' (0x3F)): "
                          "Failed to communicate with the Ostrel TALBUS : RS232 Communications Fault."));
}

TEST_F(BusCommandTest, BytesTheLineCannotCarryAreRefusedBeforeTheBusIsTouched) {
    // The configuration itself is good, so a refusal can only come from the typed bytes or the
    // configured ID.
    const std::string pumps = ExampleFile("sim/two_pumps.json");
    SetPumpId('B', 12);
    // IDs end at 63, which gives connect byte 191. For 200 it would be 328, more than a byte
    // holds.
    SetPumpId('C', 200);
    // what was typed is a usage error (64); a configured ID the line cannot carry, bad input (2)
    struct Case {
        std::vector<std::string> args;
        const char* expected;
        int code;
    };
    // A CR inside the text would end the command early, and an LF would look like the start of
    // another. 0x86 is 134, the connect byte of unit 6. In "s\x86z" the z also ends the hex
    // escape, as it is no hex digit. The PUMPC rows show that the ID is checked for send and
    // identify alike.
    const Case cases[] = {
        {{"send", "PUMPB", "--buffered", "s1\rH"}, "holds a control or high-bit character", 64},
        {{"send", "PUMPB", "--buffered", "s1\nH"}, "holds a control or high-bit character", 64},
        {{"send", "PUMPB", "--buffered", "s\x86z"}, "holds a control or high-bit character", 64},
        {{"send", "PUMPB", "--immediate", "\x06"}, "is a framing byte", 64},
        {{"send", "PUMPC", "--buffered", "s1"}, "PUMPC (ID 200): the configured unit ID is not 0 to 63", 2},
        {{"identify", "PUMPC"}, "PUMPC (ID 200): the configured unit ID is not 0 to 63", 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"bus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--simulate", pumps});
        CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.code) << c.expected << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.expected));
        // An empty stdout shows that no echo or identity was printed before the refusal.
        EXPECT_EQ(r.out, "") << c.expected;
    }
}

TEST_F(BusCommandTest, UsageErrorsAreRefusedBeforeTheBusIsTouched) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const std::string contacts = ExampleFile("sim/contacts.json");
    // An empty --buffered text counts as none given, hence the same message as with neither
    // option. The last row relies on the fresh registry having no "Comm Port".
    const Case cases[] = {
        {{"identify", "FROB", "--simulate", contacts}, "unknown unit 'FROB'"},
        {{"identify", "NOTHING", "--simulate", contacts}, "unknown unit 'NOTHING'"},
        {{"send", "TALBUS", "--simulate", contacts}, "give --immediate C or --buffered TEXT"},
        {{"send", "TALBUS", "--buffered", "", "--simulate", contacts},
         "give --immediate C or --buffered TEXT"},
        {{"send", "TALBUS", "--immediate", "ab", "--simulate", contacts}, "exactly one character"},
        {{"send", "TALBUS", "--immediate", "a", "--buffered", "b", "--simulate", contacts}, "excludes"},
        {{"identify", "TALBUS", "--simulate", contacts, "--port", "/dev/null"}, "excludes"},
        {{"identify", "TALBUS"}, "no port configured"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"bus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = Run(args);
        EXPECT_NE(r.exitCode, 0) << c.expected;
        // 1 is kept for bus failures, so a usage error has to differ from it. The exact number is
        // left open here.
        EXPECT_NE(r.exitCode, 1) << c.expected << " is a usage error";
        EXPECT_THAT(r.err, HasSubstr(c.expected));
        EXPECT_EQ(r.out, "") << c.expected;
    }
}

TEST_F(BusCommandTest, BadSimulatorConfigurationNamesTheFileAndField) {
    // 64 is the first ID beyond the allowed 0 to 63.
    std::string config = WriteFile("bad_sim.json", R"({"units": [{"id": 64, "model": "contacts"}]})");
    CliResult r = Run({"bus", "identify", "TALBUS", "--simulate", config});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(config));
    // The field is named by its path in the JSON, with units counted from 0.
    EXPECT_THAT(r.err, HasSubstr("units[0].id"));
}

TEST_F(BusCommandTest, PortThatCannotBeOpenedIsNamed) {
    // A path inside the fresh home, where no such device can exist.
    const std::string port = (Home() / "no-such-tty").string();
    CliResult r = Run({"bus", "identify", "TALBUS", "--port", port});
    // A port that will not open counts as a failure of the line, not of usage, so the code is 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("TALBUS (ID 63): cannot open port " + port));
}

// Two processes, as a user would run them: "ostrel sim --link" in one terminal, the service
// command on the linked device in the other, by --port and by the configured "Comm Port".
TEST_F(BusCommandTest, ServiceCommandsReachAStandaloneSimulator) {
    const auto link = Home() / "talbus";
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(60);
    CliProcess sim(kOstrelBin, {"sim", ExampleFile("sim/two_pumps.json"), "--link", link.string()}, options);
    // The commands need the linked device, so they wait for the simulator to announce that it is
    // running. Without it, every later check would fail for the same reason.
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << sim.Out() << sim.Err();

    SetPumpId('B', 12);
    // No "Comm Port" is configured yet, so --port alone has to lead to the simulator.
    CliResult byPort = Run({"bus", "send", "PUMPB", "--buffered", "s2500", "--port", link.string()});
    EXPECT_EQ(byPort.exitCode, 0) << byPort.err;
    EXPECT_THAT(byPort.out, HasSubstr("PUMPB (ID 12) echoed: <LF>s2500<CR>"));

    // From here the registry takes the place of the option. The same identify command without this
    // value is refused with "no port configured".
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", link.string());
    CliResult configured = Run({"bus", "identify", "TALBUS"});
    EXPECT_EQ(configured.exitCode, 0) << configured.err;
    EXPECT_THAT(configured.out, HasSubstr("TALBUS (ID 63) identity:"));

    // the simulator logged both commands as it served them
    EXPECT_TRUE(sim.WaitForOutput("s2500", std::chrono::seconds(10))) << sim.Out();
    // The log comes from another process and may lag behind the command's exit, so it is waited
    // for and not read once.
    EXPECT_TRUE(sim.WaitForOutput("unit 63", std::chrono::seconds(10))) << sim.Out();
    // Ctrl-C is the simulator's normal end, so it has to exit with 0, unlike an interrupted
    // autosampler run with its 130.
    sim.Signal(SIGINT);
    CliResult r = sim.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace ostrel::test
