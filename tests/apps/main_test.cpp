// The ostrel program itself: help, version, and what it says to arguments it does not know.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class OstrelMainTest : public CliTest {};

TEST_F(OstrelMainTest, HelpListsEverySubcommand) {
    CliResult r = Run({"--help"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* sub : {"configure", "pump", "uv", "method", "layout", "bus", "sim", "demo"})
        EXPECT_THAT(r.out, HasSubstr(sub)) << "help does not list " << sub;
    EXPECT_THAT(r.out, HasSubstr("--version"));
}

TEST_F(OstrelMainTest, NoArgumentsPrintsTheHelp) {
    CliResult r = Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Subcommands:"));
    EXPECT_THAT(r.out, HasSubstr("method"));
}

TEST_F(OstrelMainTest, VersionNamesTheProgram) {
    CliResult r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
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
        EXPECT_NE(r.exitCode, 0) << c.named;
        EXPECT_THAT(r.err, HasSubstr(c.named));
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
        EXPECT_THAT(r.err, HasSubstr("subcommand")) << group;
    }
}

TEST_F(OstrelMainTest, MissingRequiredArgumentIsNamed) {
    CliResult r = Run({"method", "check"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("FILE is required"));
}

}  // namespace
}  // namespace ostrel::test
