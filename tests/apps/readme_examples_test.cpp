// Every example command of the README, as written there, on a fresh OSTREL_HOME, and the lines of
// each code block in order on one home, as a user works down it: the commands a new user copies
// first must work without any setup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

// One command line of the README: its words, as a shell splits them ('...' and "..." quote a
// word), and the code block it is in.
struct ReadmeCommand {
    std::vector<std::string> args;  // without "ostrel"
    int block = 0;
    // The line changes the installation for the lines after it ("with mode 1: ...").
    bool setsUp = false;
};

std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The README's command lines inside its code blocks that a new user runs as written: each
// "ostrel ..." that names files of examples/, and each "ostrel registry set ..." that the lines
// after it rely on, with a trailing "# comment" cut off. A line that starts a program in the
// background ("... &") is left out.
std::vector<ReadmeCommand> ReadmeCommands() {
    std::ifstream in(SourceDir() / "README.md");
    std::vector<ReadmeCommand> commands;
    bool inBlock = false;
    int block = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            if (inBlock) ++block;
            continue;
        }
        if (!inBlock || line.rfind("ostrel ", 0) != 0) continue;
        const bool setsUp = line.rfind("ostrel registry set ", 0) == 0;
        if (line.find("examples/") == std::string::npos && !setsUp) continue;
        if (auto hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // a program started in the background for the next lines, not an example on its own
        if (!line.empty() && line.back() == '&') continue;
        std::vector<std::string> args = ShellWords(line);
        args.erase(args.begin());  // "ostrel"
        commands.push_back({std::move(args), block, setsUp});
    }
    return commands;
}

// Each example line on a home of its own.
std::vector<std::vector<std::string>> ReadmeExampleCommands() {
    std::vector<std::vector<std::string>> commands;
    for (const ReadmeCommand& c : ReadmeCommands())
        if (!c.setsUp) commands.push_back(c.args);
    return commands;
}

// The lines of each code block that holds more than one, in order, as a user works down it on
// one home: what a line sets up or leaves behind (a batch log) is there for the next.
std::vector<std::vector<std::vector<std::string>>> ReadmeBlocks() {
    std::vector<std::vector<std::vector<std::string>>> blocks;
    int last = -1;
    for (const ReadmeCommand& c : ReadmeCommands()) {
        if (c.block != last) blocks.emplace_back();
        last = c.block;
        blocks.back().push_back(c.args);
    }
    std::erase_if(blocks, [](const auto& lines) { return lines.size() < 2; });
    return blocks;
}

std::string Shown(const std::vector<std::string>& args) {
    std::string shown = "ostrel";
    for (const auto& a : args) shown += " " + a;
    return shown;
}

class ReadmeExampleTest : public CliTest {
  protected:
    // The paths are written relative to the source folder; what a command writes goes to the home.
    CliOptions InTheHome() {
        CliOptions options;
        options.home = Home();
        if (!std::filesystem::exists(Home() / "examples"))
            std::filesystem::create_directory_symlink(SourceDir() / "examples", Home() / "examples");
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(120);
        return options;
    }
    void ExpectRunsAsWritten(const std::vector<std::string>& args) {
        SCOPED_TRACE(Shown(args));
        CliResult r = RunOstrel(args, InTheHome());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
    }
};
class ReadmeExampleCommandTest : public ReadmeExampleTest,
                                 public ::testing::WithParamInterface<std::vector<std::string>> {};
class ReadmeBlockTest : public ReadmeExampleTest,
                        public ::testing::WithParamInterface<std::vector<std::vector<std::string>>> {};

TEST_F(ReadmeExampleTest, TheReadmeShowsExampleCommands) {
    EXPECT_FALSE(ReadmeExampleCommands().empty());
}

TEST_P(ReadmeExampleCommandTest, RunsAsWrittenOnAFreshHome) {
    ExpectRunsAsWritten(GetParam());
}

TEST_P(ReadmeBlockTest, RunsInOrderOnOneHome) {
    for (const std::vector<std::string>& args : GetParam()) ExpectRunsAsWritten(args);
}

TEST_F(ReadmeExampleTest, TheCommandLinesAreSplitAsAShellSplitsThem) {
    EXPECT_EQ(ShellWords("registry set 'A\\B C' 1  --dword"),
              (std::vector<std::string>{"registry", "set", "A\\B C", "1", "--dword"}));
    EXPECT_EQ(ShellWords("layout show \"Code 616\" -o ''"),
              (std::vector<std::string>{"layout", "show", "Code 616", "-o", ""}));
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExampleCommandTest, ::testing::ValuesIn(ReadmeExampleCommands()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadmeExampleCommandTest);
INSTANTIATE_TEST_SUITE_P(Readme, ReadmeBlockTest, ::testing::ValuesIn(ReadmeBlocks()),
                         [](const ::testing::TestParamInfo<std::vector<std::vector<std::string>>>& info) {
                             return "Block" + std::to_string(info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadmeBlockTest);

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
