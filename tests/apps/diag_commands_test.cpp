// "ostrel diag": the bus diagnostics console against a simulator started from an example
// configuration, as a script (--write, --read, --immediate, --buffered, --delay in the order
// given) and as a console reading its lines from standard input; failures show the dialog's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DiagCommandTest : public CliTest {
  protected:
    void SetUp() override { FastBus(); }
};

// The contact unit 63 answers its connect byte 0xBF, its identity and buffered lines.
TEST_F(DiagCommandTest, ScriptActionsRunInTheOrderGiven) {
    CliResult r = Run({"diag", "--simulate", ExampleFile("sim/contacts.json"), "--write", "0xBF", "--read",
                       "--immediate", "%", "--buffered", "C2", "--read", "--delay", "40"},
                      {}, std::chrono::seconds(30));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "sent 1 item(s): 0xBF\n"
              "0xBF\n"
              "reply \"TALBUS CONTACTS\"\n"
              "reply 0xA,\"C2\",0xD\n"
              "(nothing read)\n"
              "Small Comms Delay: 40\n");
}

TEST_F(DiagCommandTest, WriteItemsGoOutAsTheyAreWritten) {
    // Connect, then the identity command written as a raw byte: the unit answers its first
    // character, which a read shows.
    CliResult r =
        Run({"diag", "--simulate", ExampleFile("sim/contacts.json"), "--write", "0xBF, '%'", "--read"}, {},
            std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("sent 2 item(s): 0xBF,\"%\"\n"));
    EXPECT_THAT(r.out, HasSubstr("0xBF,\"T\""));
}

TEST_F(DiagCommandTest, TheConsoleReadsItsLinesFromStandardInput) {
    CliResult r =
        Run({"diag", "--simulate", ExampleFile("sim/contacts.json")},
            "help\nwrite 0xBF\nread\nimmediate %\ndelay 1001\ndelay\nok\nread\n", std::chrono::seconds(30));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Bus diagnostics console on /dev/"));
    EXPECT_THAT(r.out, HasSubstr("immediate C     an immediate command"));
    EXPECT_THAT(r.out, HasSubstr("sent 1 item(s): 0xBF\n0xBF\nreply \"TALBUS CONTACTS\"\n"));
    EXPECT_THAT(r.err, HasSubstr("Please enter an integer between 0 and 1000."));
    EXPECT_THAT(r.out, HasSubstr("Small Comms Delay: 0"));
    // "ok" closed the console: the read after it was never carried out.
    EXPECT_THAT(r.out, Not(HasSubstr("(nothing read)")));
}

TEST_F(DiagCommandTest, TheSwitchesDoNotOfferASecondConsole) {
    WriteRegistryPath(std::string(kCommsKey) + "\\Debug", 1);
    WriteRegistryPath(std::string(kCommsKey) + "\\Debug window", 1);
    WriteRegistryPath(std::string(kCommsKey) + "\\Trace", "TRUE");
    CliResult r = Run({"diag", "--simulate", ExampleFile("sim/contacts.json"), "--write", "0xBF", "--read"},
                      {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "sent 1 item(s): 0xBF\n0xBF\n");
    EXPECT_THAT(r.err, Not(HasSubstr("Open the bus diagnostics console?")));
    // The trace shows the console's own traffic, and no offer was made (not even one declined).
    std::ifstream in(Home() / "Desktop" / "OstrelTrace.txt");
    std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(trace, Not(HasSubstr("Open the bus diagnostics console?")));
}

TEST_F(DiagCommandTest, APortThatCannotBeOpenedShowsTheNoCommsTexts) {
    const std::string missing = (Home() / "no-such-port").string();
    CliResult r =
        Run({"diag", "--port", missing, "--write", "0x1B", "--read", "--immediate", "A", "--buffered", "X"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("the port " + missing + " could not be opened"));
    EXPECT_THAT(r.err,
                HasSubstr("No Comms Present\nNo comms present.\nNo Comms Present\nNo Comms Present\n"));
    EXPECT_EQ(r.out, "");

    CliResult none = Run({"diag", "--read"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("no port is configured (\"Comm Port\""));
}

TEST_F(DiagCommandTest, ABufferedCommandWithATabIsRefusedAndSaysNothingWasSent) {
    // The refused command leaves the line as it was: the next one is answered as usual.
    CliResult r = Run({"diag", "--simulate", ExampleFile("sim/contacts.json"), "--write", "0xBF", "--read",
                       "--buffered", "C\t2", "--buffered", "C2"},
                      {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out,
              "sent 1 item(s): 0xBF\n"
              "0xBF\n"
              "refused: nothing sent (a buffered command holds printable characters only)\n"
              "reply 0xA,\"C2\",0xD\n");
    EXPECT_THAT(r.err, HasSubstr("A buffered command holds printable characters only"));

    CliResult console = Run({"diag", "--simulate", ExampleFile("sim/contacts.json")}, "buffered C\t2\nok\n",
                            std::chrono::seconds(30));
    EXPECT_THAT(console.out, HasSubstr("refused: nothing sent"));
    EXPECT_THAT(console.out, Not(HasSubstr("(no reply)")));
}

TEST_F(DiagCommandTest, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"diag", "--simulate", ExampleFile("sim/contacts.json"), "--delay", "2000"},
         "Please enter an integer between 0 and 1000."},
        {{"diag", "--simulate", ExampleFile("sim/contacts.json"), "--buffered", "A\rB"},
         "printable characters only"},
        {{"diag", "--immediate", "AB"}, "exactly one character"},
        {{"diag", "--simulate", "x.json", "--port", "/dev/null"}, "excludes"},
        {{"diag", "--simulate", (std::string(OSTREL_SOURCE_DIR) + "/no-such.json"), "--read"},
         "no-such.json"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args, {}, std::chrono::seconds(30));
        EXPECT_NE(r.exitCode, 0) << c.args.back();
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
    }
}

}  // namespace
}  // namespace ostrel::test
