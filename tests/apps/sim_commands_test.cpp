// "ostrel sim" standalone (device path, units, its own end, Ctrl-C, --link, bad configurations)
// and "ostrel demo".
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"
#include "sim/master_port.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Starts the simulator as a process of its own and checks what it prints, how it ends and what it
// leaves behind, then does the same for two of the demos. Runs that end by themselves are given
// --seconds and go through Run. Those ended by a signal go through CliProcess and wait for "Ctrl-C
// stops." before the signal is sent. One test also acts as bus master on the device whose path it
// takes from the simulator's output.
class SimCommandTest : public CliTest {};

TEST_F(SimCommandTest, ServesAnExampleAndStopsByItself) {
    CliResult r = Run({"sim", ExampleFile("sim/demo.json"), "--seconds", "1"}, {}, std::chrono::seconds(30));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The device's name differs between systems and runs, so any letters and slashes that end in
    // digits will do, such as /dev/pts/4.
    EXPECT_THAT(r.out, ::testing::ContainsRegex("Simulated TALBUS on /dev/[a-z/]+[0-9]+\n"));
    EXPECT_THAT(r.out, HasSubstr("unit 3: scripted"));
    EXPECT_THAT(r.out, HasSubstr("unit 63: contacts"));
    EXPECT_THAT(r.out, HasSubstr("Simulator stopped."));
}

TEST_F(SimCommandTest, EveryExampleConfigurationStarts) {
    int started = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SourceDir() / "examples" / "sim")) {
        if (entry.path().extension() != ".json") continue;
        ++started;
        // Even with --quiet the device and unit lines are expected, as the checks below need them.
        CliResult r =
            Run({"sim", entry.path().string(), "--seconds", "0.2", "--quiet"}, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << entry.path() << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("Simulated TALBUS on /dev/")) << entry.path();
        EXPECT_THAT(r.out, HasSubstr("unit 63: contacts")) << entry.path();
    }
    // Without this the test would pass on a folder that holds no .json file.
    EXPECT_GT(started, 0);
}

TEST_F(SimCommandTest, InterruptStopsItCleanly) {
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(30);
    CliProcess sim(kOstrelBin, {"sim", ExampleFile("sim/contacts.json")}, options);
    // Sent any earlier, the signal could meet a process that does not handle it yet and end it by
    // default, without "Simulator stopped."
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << sim.Out() << sim.Err();
    sim.Signal(SIGINT);
    CliResult r = sim.Wait();
    ASSERT_FALSE(r.timedOut);
    // Ctrl-C is the normal way to end the simulator, so the code is 0 and not the 130 of an
    // interrupted batch.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Simulator stopped."));
}

TEST_F(SimCommandTest, LogsEachCommandAndWithWireEveryByteAsItPasses) {
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(30);
    CliProcess sim(kOstrelBin, {"sim", ExampleFile("sim/demo.json"), "--wire"}, options);
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << sim.Out() << sim.Err();
    const std::string out = sim.Out();
    const size_t at = out.find("/dev/");
    ASSERT_NE(at, std::string::npos);
    {
        // The path runs from "/dev/" to the end of its line. The inner scope ends the master's
        // life before the simulator is told to stop.
        ostrel::sim::test::MasterPort master(out.substr(at, out.find('\n', at) - at));
        ASSERT_TRUE(master.IsOpen());
        // 131 is 128 + 3, the unit's ID with the top bit set; the wire log below shows the same
        // byte as 0x83.
        ASSERT_EQ(master.Connect(3), 131);
        EXPECT_EQ(master.Immediate('s').reply, "0000");
        EXPECT_EQ(master.Buffered("L"), "\nL\r");
        // Waits until the command is logged, so that the signal cannot overtake it.
        ASSERT_TRUE(sim.WaitForOutput("unit 3 buffered \"L\"", std::chrono::seconds(10))) << sim.Out();
    }
    sim.Signal(SIGINT);
    CliResult r = sim.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One line per direction; an event line ends a line of bytes.
    EXPECT_THAT(r.out, HasSubstr("master -> 0x83\nunit   <- 0x83\n"));
    // The pattern [0-9.]+ stands for the event's time, which changes from run to run.
    EXPECT_THAT(r.out,
                ::testing::ContainsRegex("unit 3 connected\nmaster -> 's'\n *[0-9.]+  unit 3 immediate 's' "
                                         "-> \"0000\"\nunit   <- '0'\nmaster -> ACK\n"));
    // The last character of the reply "0000" is shown with |80 and gets no ACK, unlike the first.
    // After it, LF, 'L' and CR of the buffered command are each echoed by the unit before the next
    // one is sent.
    EXPECT_THAT(r.out,
                HasSubstr("unit   <- '0'|80\nmaster -> LF\nunit   <- LF\nmaster -> 'L'\nunit   <- 'L'\n"
                          "master -> CR\nunit   <- CR\n"));
    EXPECT_THAT(r.out, HasSubstr("Simulator stopped."));
}

TEST_F(SimCommandTest, LinkNamesTheDeviceWhileRunningAndGoesAfterwards) {
    const auto link = Home() / "talbus";
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(30);
    CliProcess sim(kOstrelBin, {"sim", ExampleFile("sim/contacts.json"), "--link", link.string()}, options);
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << sim.Out() << sim.Err();
    EXPECT_THAT(sim.Out(), HasSubstr("Linked as " + link.string()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(std::filesystem::read_symlink(link).string().rfind("/dev/", 0), 0u);
    // SIGTERM must clean up just as Ctrl-C does; the other tests send SIGINT.
    sim.Signal(SIGTERM);
    CliResult r = sim.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // symlink_status looks at the link itself. A plain exists() follows it and would also be false
    // for a link left behind that points to a device now gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(SimCommandTest, LinkNeverReplacesARealFile) {
    const std::string file = WriteFile("precious.txt", "keep me");
    // --seconds ends the run even if the link were accepted, so a failure shows up as a wrong exit
    // code.
    CliResult r = Run({"sim", ExampleFile("sim/contacts.json"), "--link", file, "--seconds", "1"}, {},
                      std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("not a symbolic link; not replaced"));
    // Both the kind of file and its content are checked, since a link to some other file could
    // still be read.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
}

TEST_F(SimCommandTest, BadConfigurationsNameTheFileAndTheField) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"id_range.json", R"({"units": [{"id": 300, "model": "contacts"}]})",
         "units[0].id: must lie from 0 to 63"},
        {"model.json", R"({"units": [{"id": 3, "model": "frob"}]})",
         "units[0].model: unknown model \"frob\""},
        {"truncated.json", R"({"units": [)", "is not valid JSON"},
    };
    for (const Case& c : cases) {
        std::string path = WriteFile(c.name, c.text);
        CliResult r = Run({"sim", path, "--seconds", "1"}, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_THAT(r.err, HasSubstr("ostrel sim: " + path));
        EXPECT_THAT(r.err, HasSubstr(c.expected)) << c.name;
        // A refused configuration must be caught before the device is announced.
        EXPECT_THAT(r.out, Not(HasSubstr("Simulated TALBUS"))) << c.name;
    }
    CliResult missing = Run({"sim", (Home() / "absent.json").string(), "--seconds", "1"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("absent.json"));
    EXPECT_THAT(missing.err, HasSubstr("cannot be opened"));
}

class DemoCommandTest : public CliTest {};

TEST_F(DemoCommandTest, GradientDemoFinishesAndSaysWhatWasSent) {
    // The snapshot is compared with the home after the run, so a file added to the fixture's own
    // set-up does no harm.
    auto before = Tree(Home());
    CliResult r = Run({"demo", "--pumps"}, {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Method finished"));
    EXPECT_THAT(r.out, HasSubstr("pump A (ID 1):"));
    EXPECT_THAT(r.out, HasSubstr("pump B (ID 2):"));
    EXPECT_THAT(r.out, HasSubstr("contact unit (ID 63):"));
    EXPECT_THAT(r.out, HasSubstr("Demo finished."));
    // the demo keeps to its own throw-away home
    EXPECT_EQ(Tree(Home()), before);
}

TEST_F(DemoCommandTest, BusDemoShowsTheRawSession) {
    CliResult r = Run({"demo", "--bus"}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* text :
         {"connect unit 3", "immediate '%'", "buffered \"s1000\"", "Wire log:", "Demo finished."})
        EXPECT_THAT(r.out, HasSubstr(text));
}

}  // namespace
}  // namespace ostrel::test
