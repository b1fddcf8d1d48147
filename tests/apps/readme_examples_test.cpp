// Every example command of the README, as written there, on a fresh OSTREL_HOME: the commands a
// new user copies first must work without any setup.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

// The README's command lines that name files of examples/: "ostrel ..." inside a code block, with
// a trailing "# comment" cut off, split on spaces (they hold no quotes); a line that starts a
// program in the background ("... &") is left out.
std::vector<std::vector<std::string>> ReadmeExampleCommands() {
    std::ifstream in(SourceDir() / "README.md");
    std::vector<std::vector<std::string>> commands;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock || line.rfind("ostrel ", 0) != 0 || line.find("examples/") == std::string::npos)
            continue;
        if (auto hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // a program started in the background for the next lines, not an example on its own
        if (!line.empty() && line.back() == '&') continue;
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        args.erase(args.begin());  // "ostrel"
        commands.push_back(args);
    }
    return commands;
}

class ReadmeExampleTest : public CliTest {};
class ReadmeExampleCommandTest : public CliTest,
                                 public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_F(ReadmeExampleTest, TheReadmeShowsExampleCommands) {
    EXPECT_FALSE(ReadmeExampleCommands().empty());
}

TEST_P(ReadmeExampleCommandTest, RunsAsWrittenOnAFreshHome) {
    const std::vector<std::string>& args = GetParam();
    std::string shown = "ostrel";
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE(shown);
    CliOptions options;
    options.home = Home();
    // The paths are written relative to the source folder; what a command writes goes to the home.
    std::filesystem::create_directory_symlink(SourceDir() / "examples", Home() / "examples");
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(120);
    CliResult r = RunOstrel(args, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExampleCommandTest, ::testing::ValuesIn(ReadmeExampleCommands()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadmeExampleCommandTest);

// The settings beside an example simulator configuration import, and the example then runs on
// that installation's own pump configuration.
TEST_F(ReadmeExampleTest, AnExamplesRegFileGivesTheInstallationItsPumps) {
    CliResult r = Run({"registry", "import", ExampleFile("sim/two_pumps.reg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadRegistryNumber(std::string(kPumpConfigurationKey) + "\\PumpAID", -1), 11);
    EXPECT_EQ(ReadRegistryText(std::string(kPumpConfigurationKey) + "\\PumpAType", ""), "OstrelP84");
    EXPECT_EQ(ReadRegistryNumber(std::string(kPumpConfigurationKey) + "\\PumpBID", -1), 12);
    r = Run({"registry", "import", ExampleFile("sim/batch.reg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadRegistryNumber(std::string(kPumpConfigurationKey) + "\\PumpAID", -1), 1);
}

}  // namespace
}  // namespace ostrel::test
