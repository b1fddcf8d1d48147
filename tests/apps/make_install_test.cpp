// `make install` as the README gives it: PREFIX chooses where the program goes (default
// /usr/local), DESTDIR stages the whole tree under another folder, and the installed program runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "apps/cli_runner.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The make program on PATH; empty when there is none.
std::string FindMake() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / "make";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The Makefile preset of the build this test belongs to: build is "default", build-NAME is NAME.
// Empty for a build folder the Makefile does not know.
std::string MakefilePreset() {
    fs::path buildDir = fs::path(kOstrelBin).parent_path().parent_path();
    if (fs::weakly_canonical(buildDir.parent_path()) != fs::weakly_canonical(SourceDir())) return {};
    const std::string name = buildDir.filename().string();
    if (name == "build") return "default";
    if (name.rfind("build-", 0) == 0) return name.substr(6);
    return {};
}

class MakeInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_make = FindMake();
        if (m_make.empty()) GTEST_SKIP() << "no make program on PATH";
        m_preset = MakefilePreset();
        if (m_preset.empty()) GTEST_SKIP() << "built outside the Makefile's build folders: " << kOstrelBin;
    }

    CliResult Make(std::vector<std::string> args) {
        std::vector<std::string> all{"-C", SourceDir().string(), "PRESET=" + m_preset, "JOBS=2"};
        all.insert(all.end(), args.begin(), args.end());
        CliOptions options;
        options.home = m_home.Path();
        options.deadline = std::chrono::seconds(240);
        // Not the jobserver of a make that may have started the test run.
        options.env = {{"MAKEFLAGS", ""}, {"MFLAGS", ""}, {"DESTDIR", ""}};
        return CliProcess(m_make, all, options).Wait();
    }

    TempHome m_home;
    std::string m_make, m_preset;
};

TEST_F(MakeInstallTest, TheDefaultPrefixIsUsrLocal) {
    CliResult r = Make({"-n", "install"});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_NE(r.out.find("--prefix \"/usr/local\""), std::string::npos) << r.out;
}

TEST_F(MakeInstallTest, PutsTheProgramUnderDestdirAndPrefixAndItRuns) {
    const fs::path stage = m_home.Path() / "stage";
    CliResult r = Make({"install", "DESTDIR=" + stage.string(), "PREFIX=/opt/ostrel"});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    const fs::path program = stage / "opt/ostrel/bin/ostrel";
    ASSERT_TRUE(fs::exists(program)) << r.out;
    EXPECT_TRUE(fs::exists(stage / "opt/ostrel/include/ostrel/pumps/ostrel_control_pump.h"));

    CliOptions options;
    options.home = m_home.Path() / "home";
    CliResult help = CliProcess(program.string(), {"--help"}, options).Wait();
    EXPECT_EQ(help.exitCode, 0) << help.Both();
    EXPECT_NE(help.out.find("Subcommands:"), std::string::npos) << help.out;
    fs::remove_all(stage);
}

}  // namespace
}  // namespace ostrel::test
