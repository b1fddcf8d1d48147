// Message boxes in a command-line run: without a terminal on stdin, or with --no-input/--yes,
// every box takes its safe default and is printed, never waited on; on a terminal it is asked.
// Ctrl-C at a first-use question of "pump run" ends the command.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"
#include "apps/terminal_runner.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kMethod = R"({
  "format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 1.0, "percentA": 50, "percentB": 50},
  "gradient": [{"time": 0.0, "flow": 1.0, "percentA": 50, "percentB": 50}]
})";

constexpr const char* kFaultBox =
    "ostrel pump run: RS-232 Communications fault. The control failed to communicate "
    "with the Ostrel TALBUS. Select Reset Communications from the LC menu "
    "before attempting any other operation. [OK]";

// Pump B of the example pair does not answer: the first command to it ends in the bus fault box.
class BusFaultBoxTest : public CliTest {
  protected:
    void SetUp() override {
        FastBus(20);
        const std::string pumps = kPumpConfigurationKey;
        SetPumpId('A', 11);
        SetPumpId('B', 12);
        WriteRegistryPath(pumps + "\\PumpAType", "OstrelP84");
        WriteRegistryPath(pumps + "\\PumpBType", "OstrelP71");
        WriteRegistryPath(pumps + "\\PumpAPiston", "T1");
        WriteRegistryPath(pumps + "\\PumpBPiston", "10M1");
        WriteRegistryPath(pumps + "\\Configured Pumps", 1);
        std::string sim = ReadAll(ExampleFile("sim/two_pumps.json"));
        const std::string unitB = "\"id\": 12,";
        sim.replace(sim.find(unitB), unitB.size(), unitB + " \"faults\": {\"mute\": true},");
        m_sim = WriteFile("mute_b.json", sim);
        m_method = WriteFile("short.json", kMethod);
    }
    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"pump", "run", m_method, "--simulate", m_sim};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string m_sim, m_method;
};

TEST_F(BusFaultBoxTest, APipedRunPrintsTheBoxAndDoesNotWait) {
    // stdin is a pipe that stays open: a box that read it would wait until the deadline.
    CliOptions options;
    options.home = Home();
    options.holdInput = true;
    options.deadline = std::chrono::seconds(60);
    CliProcess run(kOstrelBin, Args(), options);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(kFaultBox));
    EXPECT_THAT(r.err, HasSubstr("ostrel pump run: bus fault on "));
    EXPECT_THAT(r.Both(), Not(HasSubstr("Press Enter")));
}

TEST_F(BusFaultBoxTest, OnATerminalNoInputAndYesPrintTheBoxAndDoNotWait) {
    for (const char* flag : {"--no-input", "--yes"}) {
        TerminalProcess run(kOstrelBin, Args({flag}), Home());
        ASSERT_EQ(run.StartError(), "");
        const TerminalExit code = run.Wait();
        EXPECT_EQ(code, 1) << flag << "\n" << run.Screen();
        EXPECT_THAT(run.Screen(), HasSubstr(kFaultBox)) << flag;
        EXPECT_THAT(run.Screen(), Not(HasSubstr("Press Enter"))) << flag;
    }
    // Given before the command as well.
    std::vector<std::string> args = Args();
    args.insert(args.begin(), "--no-input");
    TerminalProcess run(kOstrelBin, args, Home());
    EXPECT_EQ(run.Wait(), 1) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr(kFaultBox));
}

TEST_F(BusFaultBoxTest, OnATerminalTheBoxIsAsked) {
    TerminalProcess run(kOstrelBin, Args(), Home());
    ASSERT_TRUE(run.WaitForText("Press Enter to continue.")) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("RS-232 Communications fault."));
    run.Type("\n");
    EXPECT_EQ(run.Wait(), 1) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("ostrel pump run: bus fault on "));
}

class FreshHomeTest : public CliTest {};

TEST_F(FreshHomeTest, APortNobodyConfiguredIsNotNamedAndTheMessageSaysWhatToDo) {
    // Nobody to ask: the first use takes the default port, which opens (a bus fault follows) or
    // not, depending on the machine. Either way the port the user never set is not named.
    CliResult r = Run({"--yes", "pump", "run", ExampleFile("methods/pump_gradient.json")}, {},
                      std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("COM1")));
    EXPECT_THAT(r.err, Not(HasSubstr("/dev/ttyS")));
    EXPECT_THAT(r.err, HasSubstr("no port configured: set \"Comm Port\" under "));
    EXPECT_THAT(r.err, HasSubstr("(ostrel configure) or use --simulate CONFIG"));
    if (r.err.find("bus fault") != std::string::npos) {  // the system's own text stays in front
        EXPECT_THAT(r.err, HasSubstr("Select Reset Communications from the LC menu"));
    }
}

class FirstUseQuestionTest : public CliTest {};

TEST_F(FirstUseQuestionTest, CtrlCAtAPumpRunFirstUseQuestionEndsTheCommand) {
    // A fresh installation: the pump controller asks for the pump configuration first.
    const std::string method = WriteFile("short.json", kMethod);
    TerminalProcess run(kOstrelBin, {"pump", "run", method}, Home());
    ASSERT_TRUE(run.WaitForText("Pump A unit ID")) << run.Screen();
    run.Type("\x03");
    EXPECT_EQ(run.Wait(), 130) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("Stopped during start-up: no pump was started"));
    EXPECT_THAT(run.Screen(), Not(HasSubstr("Communications ==")));  // the port sheet was not asked
    EXPECT_THAT(run.Screen(), Not(HasSubstr("cannot open the port")));
}

TEST_F(FirstUseQuestionTest, CtrlCAtAnAutosamplerFirstUseQuestionEndsTheCommand) {
    // A fresh installation: the autosampler controller asks for the models first.
    TerminalProcess run(kOstrelBin, {"autosampler", "status"}, Home());
    ASSERT_TRUE(run.WaitForText("Sampler model")) << run.Screen();
    run.Type("\x03");
    EXPECT_EQ(run.Wait(), 130) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("ostrel autosampler status: stopped at a first-use question"));
    EXPECT_THAT(run.Screen(), Not(HasSubstr("Dilutor model")));  // not asked on
    EXPECT_THAT(run.Screen(), Not(HasSubstr("could not be started")));
}

TEST_F(FirstUseQuestionTest, CtrlCWhileTheQuestionIsStillBeingPrintedEndsTheCommandAndSaysSo) {
    // The screen is held (Ctrl-S) so that the question's first write waits; the Ctrl-C then
    // lands inside that write. The write must not be cut short (which would leave standard error
    // unusable and the closing message unsaid) and the signal must be the command's to handle.
    TerminalProcess run(kOstrelBin, {"autosampler", "status"}, Home(), std::chrono::seconds(60), true);
    ASSERT_EQ(run.StartError(), "");
    ASSERT_TRUE(run.WaitUntilWriting(STDERR_FILENO)) << run.Screen();
    run.Type("\x03");
    EXPECT_EQ(run.Wait(), 130) << run.Screen();
    EXPECT_THAT(run.Screen(), HasSubstr("ostrel autosampler status: stopped at a first-use question"));
    EXPECT_THAT(run.Screen(), Not(HasSubstr("Dilutor model")));
}

}  // namespace
}  // namespace ostrel::test
