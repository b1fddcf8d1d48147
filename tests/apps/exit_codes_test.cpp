// One table of exit codes for every ostrel command: representative command lines of each kind
// (done, failed, input that cannot be used, autosampler error, usage error) and what each says.
// A usage error is always 64, says "ostrel: [command: ]why" on stderr with the hint to --help,
// and prints nothing on stdout.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs ostrel with representative command lines and compares the exit code and the text of each
// against a table. One loop takes every row through the same steps: put the test's home into the
// arguments, run the command, then check its output. The expected code of a row decides which
// stream is searched and how the message must begin, so a row with the wrong code fails on more
// than the number. Two smaller tests cover the empty command line and the exact output of the
// version and help flags.
constexpr int kDone = 0, kFailed = 1, kBadInput = 2, kRunError = 3, kUsage = 64;

class ExitCodeTest : public CliTest {
  protected:
    void SetUp() override { FastBus(); }
};

// One row of the table. The expected text is searched for as a substring, so a row names just the
// part of the message that matters.
struct ExitCase {
    std::vector<std::string> args;  // "{home}" is replaced by the test's home
    int code;
    std::string says;  // on stderr (stdout for 0)
};

TEST_F(ExitCodeTest, EveryKindOfEndHasItsOneCode) {
    const std::string contacts = ExampleFile("sim/contacts.json");
    const std::string pumps = ExampleFile("sim/two_pumps.json");
    const std::string sampler = ExampleFile("sim/autosampler.json");
    const std::string method = ExampleFile("methods/pump_gradient.json");
    const std::string inject = ExampleFile("methods/autosampler_inject.json");
    // A configuration that parses as JSON but has an ID the simulator must refuse. Two rows use
    // it, one through sim and one through --simulate, and both must name the same field,
    // units[0].id.
    const std::string badSim = WriteFile("bad_sim.json", R"({"units": [{"id": 64, "model": "contacts"}]})");
    // The 9 here and the 137 in the PUMPC row belong together: 137 is 128 + 9. Changing the ID
    // means changing that message too.
    SetPumpId('C', 9);  // nobody answers to 9
    // The table is built inside the test because its rows hold paths that are worked out at run
    // time. The rows run in order within one test and share one home, so a command that leaves
    // something there can affect the rows after it.
    const ExitCase cases[] = {
        // done
        {{"--version"}, kDone, "ostrel "},
        {{"-V"}, kDone, "ostrel "},
        {{"--help"}, kDone, "Exit codes"},
        {{"--help"}, kDone, "(129 SIGHUP, 130 Ctrl-C, 143 SIGTERM)"},
        {{"method", "check", method}, kDone, ""},
        {{"bus", "identify", "TALBUS", "--simulate", contacts}, kDone, "identity: TALBUS CONTACTS"},
        // the work failed
        {{"bus", "identify", "TALBUS", "--port", "{home}/no-such-tty"}, kFailed, "cannot open port"},
        {{"bus", "identify", "PUMPC", "--simulate", pumps}, kFailed, "did not answer its connect byte 137"},
        // what the command line names cannot be used
        {{"method", "check", "{home}/absent.json"}, kBadInput, "absent.json"},
        {{"pump", "run", "{home}/absent.json", "--simulate", pumps}, kBadInput, "absent.json"},
        {{"sim", badSim, "--seconds", "1"}, kBadInput, "units[0].id"},
        {{"bus", "identify", "TALBUS", "--simulate", badSim}, kBadInput, "units[0].id"},
        {{"bus", "identify", "TALBUS"}, kBadInput, "no port configured"},
        {{"run", ExampleFile("batch/three_samples.csv")}, kBadInput, "ostrel run: no port configured"},
        {{"layout", "show", "No Such Layout"}, kBadInput, "no bed layout or rack named"},
        {{"autosampler", "inject", "1,1:A1", ExampleFile("batch/lcms_short.json"), "--simulate", sampler},
         kBadInput,
         "no injection volume: give --volume or set sampler.injectionVolume in the method"},
        // the autosampler's own error
        {{"autosampler", "inject", "9,9:A1", inject, "--simulate", sampler},
         kRunError,
         "ended with an error"},
        // usage errors: the parser's
        {{"frobnicate"}, kUsage, "ostrel: The following argument was not expected: frobnicate"},
        {{"--frobnicate"}, kUsage, "ostrel: The following argument was not expected: --frobnicate"},
        {{"method"}, kUsage, "ostrel: method: A subcommand is required"},
        {{"method", "check"}, kUsage, "ostrel: method check: FILE is required"},
        {{"method", "check", method, "--frobnicate"}, kUsage, "--frobnicate"},
        {{"demo", "--speed", "0"}, kUsage, "0.01 to 10000"},
        {{"bus", "send", "TALBUS", "--immediate", "ab"}, kUsage, "exactly one character"},
        {{"bus", "identify", "TALBUS", "--simulate", contacts, "--port", "/dev/null"}, kUsage, "excludes"},
        {{"demo", "--pumps", "--publish", "mqtt://127.0.0.1/lab"}, kUsage, "--pumps excludes --publish"},
        {{"demo", "--bus", "--publish", "mqtt://127.0.0.1/lab"}, kUsage, "--bus excludes --publish"},
        // usage errors: the commands' own
        {{"bus", "identify", "FROB", "--simulate", contacts},
         kUsage,
         "ostrel: bus identify: unknown unit 'FROB'"},
        {{"bus", "send", "TALBUS", "--simulate", contacts},
         kUsage,
         "ostrel: bus send: give --immediate C or --buffered TEXT"},
        {{"bus", "send", "TALBUS", "--buffered", "a\rb", "--simulate", contacts}, kUsage, "control"},
        {{"layout", "use", "../outside"},
         kUsage,
         "ostrel: layout use: \"../outside\" is not a valid layout name"},
        {{"registry", "delete", "\\"}, kUsage, "ostrel: registry delete: HKEY_LOCAL_MACHINE itself"},
        {{"autosampler", "inject", "", inject, "--simulate", sampler},
         kUsage,
         "ostrel: autosampler inject: the vial REFERENCE is empty"},
    };
    for (const ExitCase& c : cases) {
        std::vector<std::string> args;
        std::string line;
        for (std::string a : c.args) {
            // The placeholder is recognised at the start of an argument and is six characters
            // long, so "{home}/absent.json" keeps "/absent.json" behind the real home. The loop
            // copies each argument because it is changed here.
            if (a.rfind("{home}", 0) == 0) a = Home().string() + a.substr(6);
            line += a + " ";
            args.push_back(a);
        }
        // Names the command line in each failure below. The arguments are joined by spaces without
        // quoting, so the text is for reading and not for pasting into a shell.
        SCOPED_TRACE(line);
        CliResult r = Run(args, {}, std::chrono::seconds(60));
        // A command that ran out of time has no exit code worth comparing. This ends the whole
        // test, while the EXPECT checks below let the remaining rows run.
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.code) << r.Both();
        EXPECT_THAT(c.code == kDone ? r.out : r.err, HasSubstr(c.says));
        // The prefix tells the two kinds of message apart. A usage error begins "ostrel: ", as in
        // "ostrel: method check: FILE is required", while the other failures begin "ostrel " and
        // go on with the command, as in "ostrel run: no port configured".
        if (c.code == kUsage) {
            EXPECT_THAT(r.err, StartsWith("ostrel: "));
            EXPECT_THAT(r.err, HasSubstr("--help' for more information."));
            EXPECT_EQ(r.out, "");
        } else if (c.code != kDone) {
            EXPECT_THAT(r.err, StartsWith("ostrel ")) << "every message names the program";
        }
    }
}

// Kept out of the table because standard error holds the usage text with its list of subcommands
// here, not a one-line reason, so the prefix and hint checks of the loop are not applied.
TEST_F(ExitCodeTest, NothingAskedPrintsTheUsageAsAUsageError) {
    CliResult r = Run({});
    EXPECT_EQ(r.exitCode, kUsage);
    EXPECT_THAT(r.err, HasSubstr("Subcommands:"));
    EXPECT_THAT(r.err, HasSubstr("method"));
    EXPECT_EQ(r.out, "");
}

TEST_F(ExitCodeTest, VersionAndHelpGoToStandardOutput) {
    for (const char* flag : {"-V", "--version"}) {
        CliResult r = Run({flag});
        EXPECT_EQ(r.exitCode, kDone) << flag;
        // MatchesRegex has to match the whole output, so "ostrel 1.2.3" with its newline passes,
        // while "ostrel 1.2" or a second line fails.
        EXPECT_THAT(r.out, ::testing::MatchesRegex("ostrel [0-9]+\\.[0-9]+\\.[0-9]+\n")) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
    CliResult help = Run({"--help"});
    EXPECT_THAT(help.out, HasSubstr("-V,--version"));
    EXPECT_THAT(help.out, HasSubstr("64 usage error"));
}

}  // namespace
}  // namespace ostrel::test
