// `ostrel run --simulate` start-up: a slow one says what it is doing, and the simulated session
// still leaves the installation's registry as it was.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class SimulateStartupTest : public CliTest {};

TEST_F(SimulateStartupTest, AStartUpThatTakesLongerThanAMomentSaysWhatItIsDoing) {
    // An installation whose registry holds one very large text: copying it into the session and
    // writing the simulated units into the copy takes well past half a second.
    const std::filesystem::path registry = Home() / "registry.reg";
    const std::string store =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Bulk]\n\"Notes\"=\"" +
        std::string(20u << 20, 'n') + "\"\n\n";
    WriteFileBytes(registry, store);
    CliResult r = Run({"run", ExampleFile("batch/three_samples.csv"), "--simulate",
                       ExampleFile("sim/batch.json"), "--speed", "120"},
                      {}, std::chrono::seconds(180));
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ostrel run: starting: "));
    // Each step once, whole lines, in the order start-up takes them.
    const std::vector<std::string> steps = {"reading the simulator's configuration", "starting the simulator",
                                            "copying the installation's registry for the simulated session",
                                            "filling in the simulated installation"};
    size_t last = 0;
    for (const std::string& step : steps) {
        size_t at = r.err.find("ostrel run: starting: " + step);
        if (at == std::string::npos) continue;
        EXPECT_GE(at, last) << r.err;
        EXPECT_EQ(r.err.find("ostrel run: starting: " + step, at + 1), std::string::npos) << r.err;
        last = at;
        EXPECT_NE(r.err.find(" ...\n", at), std::string::npos);
    }
    EXPECT_THAT(r.out, HasSubstr("sample 3"));
    EXPECT_EQ(ReadFileBytes(registry), store);
}

}  // namespace
}  // namespace ostrel::test
