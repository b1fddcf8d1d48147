// The ostrel program itself: help, version, and what it says to arguments it does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the ostrel program with chosen arguments and judges it from outside, by its exit code and
// by what it prints on standard output and standard error. Most tests go through the fixture's
// Run; those that need their own home, environment or deadline fill in a CliOptions and call
// RunOstrel. Similar cases stand in a table that one loop runs through. InstallationCommands
// supplies the same command lines to two tests, one with an unusable home folder and one with a
// faulty registry file.
class OstrelMainTest : public CliTest {};

TEST_F(OstrelMainTest, HelpListsEverySubcommand) {
    CliResult r = Run({"--help"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The names are looked for anywhere in the text, so the order and layout of the list may
    // change freely.
    for (const char* sub : {"configure", "pump", "uv", "method", "layout", "bus", "sim", "demo"})
        EXPECT_THAT(r.out, HasSubstr(sub)) << "help does not list " << sub;
    EXPECT_THAT(r.out, HasSubstr("--version"));
}

// Here the help comes on standard error, with the exit code 64 that unknown arguments get too,
// while --help prints to standard output and ends with 0.
TEST_F(OstrelMainTest, NoArgumentsPrintsTheHelpAsAUsageError) {
    CliResult r = Run({});
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Subcommands:"));
    EXPECT_THAT(r.err, HasSubstr("method"));
}

TEST_F(OstrelMainTest, VersionNamesTheProgram) {
    CliResult r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // MatchesRegex has to match the whole output: "ostrel 1.2.3" and its newline pass, but a
    // missing third number or a second line fails.
    EXPECT_THAT(r.out, ::testing::MatchesRegex("ostrel [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST_F(OstrelMainTest, SubcommandHelpDescribesItsArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"method", "check", "--help"}, "FILE"},    {{"layout", "--help"}, "resolve"},
        {{"bus", "send", "--help"}, "--immediate"}, {{"sim", "--help"}, "--seconds"},
        {{"pump", "run", "--help"}, "--simulate"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected)) << c.args[0];
    }
}

TEST_F(OstrelMainTest, AMisspeltOptionOrSubcommandGetsTheNearestOneSuggested) {
    struct Case {
        std::vector<std::string> args;
        const char* says;  // nullptr: nothing near enough to suggest
    };
    // The first case leaves two words over, because the value of an unknown option is a stray word
    // as well; with "=" the value stays attached to the option. The newline that closes the
    // expected texts pins the suggestion to the end of its line.
    const Case cases[] = {
        {{"run", "list.csv", "--simualte", "sim.json"},
         "not expected: sim.json --simualte (did you mean --simulate?)\n"},
        {{"run", "list.csv", "--simualte=sim.json"}, "(did you mean --simulate?)\n"},
        {{"pump", "run", "m.json", "--sped", "3"}, "(did you mean --speed?)\n"},
        {{"autosampler", "inject", "1,1:A1", "m.json", "--volum", "5"}, "(did you mean --volume?)\n"},
        {{"rnu", "list.csv"}, "(did you mean run?)\n"},
        {{"method", "chekc"}, "A subcommand is required (did you mean check?)\n"},
        {{"run", "list.csv", "--frobnicate"}, nullptr},
        {{"frobnicate"}, nullptr},
    };
    for (const Case& c : cases) {
        // Three or more words are traced by the third, fewer by the first, so the index stays in
        // range: the "rnu" case shows as rnu, the "--sped" case as m.json.
        SCOPED_TRACE(c.args[c.args.size() > 2 ? 2 : 0]);
        CliResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 64) << r.err;
        // A nullptr turns the check round: the message must then hold no suggestion at all.
        if (c.says)
            EXPECT_THAT(r.err, HasSubstr(c.says));
        else
            EXPECT_THAT(r.err, Not(HasSubstr("did you mean")));
        // A refused command line leaves standard output empty, so a pipe reading it gets nothing.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(OstrelMainTest, UnknownArgumentsAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"frobnicate"}, "frobnicate"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"method", "check", "x.json", "--frobnicate"}, "--frobnicate"},
        {{"bus", "identify", "TALBUS", "--frobnicate"}, "--frobnicate"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 64) << c.named;
        EXPECT_THAT(r.err, HasSubstr(c.named));
        // Besides naming the argument, the refusal has to point to --help.
        EXPECT_THAT(r.err, HasSubstr("--help"));
    }
}

TEST_F(OstrelMainTest, GroupsWithoutAKnownSubcommandAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"method"}, {"layout"}, {"bus"}, {"pump"}, {"layout", "frobnicate"}, {"bus", "frobnicate"}};
    for (const auto& args : cases) {
        const std::string group = args[0];
        CliResult r = Run(args);
        EXPECT_NE(r.exitCode, 0) << group;
        // The match is case-sensitive: "A subcommand is required" satisfies it, the "Subcommands:"
        // heading of a help text alone does not.
        EXPECT_THAT(r.err, HasSubstr("subcommand")) << group;
    }
}

TEST_F(OstrelMainTest, MissingRequiredArgumentIsNamed) {
    CliResult r = Run({"method", "check"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("FILE is required"));
}

// Clock speeds and time limits outside their documented ranges would overflow the clock, make
// Ctrl-C wait for minutes or run for ever: refused before anything starts.
TEST_F(OstrelMainTest, SpeedAndSecondsOutsideTheirRangesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // NaN compares false with both bounds, so a check that only asks whether a value is too low or
    // too high would let it pass. Zero differs between the two options: it is refused as a speed
    // but means no limit for --seconds.
    const Case cases[] = {
        {{"demo", "--speed", "1e308"}, "0.01 to 10000"},
        {{"demo", "--speed", "0.0001"}, "0.01 to 10000"},
        {{"demo", "--speed", "nan"}, "0.01 to 10000"},
        {{"demo", "--speed", "inf"}, "0.01 to 10000"},
        {{"demo", "--speed", "0"}, "0.01 to 10000"},
        {{"sim", "--seconds", "-1"}, "0 (no limit) to 604800"},
        {{"sim", "--seconds", "nan"}, "0 (no limit) to 604800"},
        {{"sim", "--seconds", "1e9"}, "0 (no limit) to 604800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        // A value accepted by mistake would start the demo or the simulator; the short deadline
        // turns that into a failure instead of a long wait.
        CliResult r = Run(c.args, {}, std::chrono::seconds(20));
        ASSERT_FALSE(r.timedOut);
        EXPECT_NE(r.exitCode, 0) << r.Both();
        // The message repeats the value as it was typed, for example 1e308 and not a reformatted
        // number.
        EXPECT_THAT(r.err, HasSubstr(c.args[2]));
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    // The help gives the same range as the refusal, so the two texts have to change together.
    CliResult help = Run({"demo", "--help"});
    EXPECT_THAT(help.out, HasSubstr("0.01 to 10000"));
}

// The commands that read the installation, each with the arguments of an ordinary use.
std::vector<std::vector<std::string>> InstallationCommands() {
    const std::string method = ExampleFile("methods/pump_gradient.json");
    // A command added here is covered by both tests that loop over the list, and both expect exit
    // code 1 from it.
    return {{"configure"},
            {"uv", "lamp", "on"},
            {"uv", "load", ExampleFile("methods/uv_detector.json"), "--simulate", ExampleFile("sim/uv.json")},
            {"pump", "run", method, "--simulate", ExampleFile("sim/two_pumps.json")},
            {"bus", "identify", "PUMPA"},
            {"autosampler", "status"},
            {"run", ExampleFile("batch/three_samples.csv")},
            {"diag", "--read"},
            {"layout", "list"}};
}

TEST_F(OstrelMainTest, AnUnusableHomeStopsEveryCommandNamingTheFolder) {
    const std::string file = WriteFile("plain-file", "x");
    // The parent of this home is a regular file, so the folder cannot be created whatever rights
    // the user has, and the system's reason is "Not a directory".
    const std::string home = file + "/ostrel";
    for (const auto& args : InstallationCommands()) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        CliOptions options;
        options.home = home;
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(60);
        CliResult r = RunOstrel(args, options);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.Both();
        EXPECT_THAT(r.err, HasSubstr(home)) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Not a directory")) << r.err;
        // "terminate" is how the C++ runtime's message about an uncaught exception begins; the
        // error has to be caught and reported instead.
        EXPECT_THAT(r.err, ::testing::Not(HasSubstr("terminate"))) << r.err;
    }
}

TEST_F(OstrelMainTest, ARegistryFileWithAFaultStopsEveryCommandWithItsLine) {
    const std::string body =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n";
    const std::string registry = WriteFile("registry.reg", body);
    for (const auto& args : InstallationCommands()) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        CliResult r = Run(args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.Both();
        EXPECT_THAT(r.err, HasSubstr(registry + ":4: bad number")) << r.err;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("complete"))) << r.out;
        // The file must keep its bytes after each command, since rewriting it would lose the
        // user's settings and spoil the next round of the loop.
        EXPECT_EQ(ReadFileBytes(registry), body);
    }
}

// Every file the demo's report names is there after the demo, the report lists its pictures as
// `ostrel run` does, and the throw-away home is gone.
TEST_F(OstrelMainTest, TheDemoKeepsEveryFileItsReportNames) {
    // A temporary folder of its own lets the test list at the end exactly what the demo left
    // there.
    const std::filesystem::path tmp = Home() / "tmp";
    std::filesystem::create_directories(tmp);
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(120);
    options.env = {{"TMPDIR", tmp.string()}};
    CliResult r = RunOstrel({"demo", "--speed", "200"}, options);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("## Pictures"));

    std::vector<std::filesystem::path> named;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can only match at the start of the line, so a label
        // further along is ignored.
        for (const char* label : {"- Sample list: ", "- Log: ", "Report: "})
            if (line.rfind(label, 0) == 0) named.emplace_back(line.substr(std::string(label).size()));
    }
    // This has to stop the test on failure, because back() on an empty list is undefined.
    ASSERT_EQ(named.size(), 3u) << r.out;
    const std::filesystem::path kept = named.back().parent_path();
    EXPECT_THAT(r.out, HasSubstr("in " + kept.string() + " (kept)"));
    // The search finds the "]" of a Markdown link, and the name starts two characters later. With
    // "](a.png)" found at 10, the ")" is at 17 and the length is 17 - 10 - 2 = 5. The names are
    // relative to the kept folder.
    for (size_t at = r.out.find("](three_samples-report-"); at != std::string::npos;
         at = r.out.find("](three_samples-report-", at + 1))
        named.push_back(kept / r.out.substr(at + 2, r.out.find(')', at) - at - 2));
    EXPECT_EQ(named.size(), 9u) << r.out;  // and two pictures for each of the three samples
    for (const auto& file : named) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // Only the kept folder is left of the demo.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().string());
    // Paths are compared as text, so the report must spell the folder as TMPDIR gave it.
    EXPECT_EQ(left, std::vector<std::string>{kept.string()});
}

}  // namespace
}  // namespace ostrel::test
