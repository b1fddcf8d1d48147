// "ostrel uv lamp|load" against the example U46 simulator (configure: configure_commands_test).
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Runs the detector's lamp and load subcommands against simulator configurations, first with
// requests that must succeed, then with requests that must be refused. Both tests walk a table of
// argument lists and hand each row to Run. Success means exit code 0 and the expected texts on
// stdout; refusal means a non-zero code and a reason on stderr.
class UVCommandTest : public CliTest {
  protected:
    void SetUp() override { FastBus(200); }
};

TEST_F(UVCommandTest, LampAndLoadReachTheSimulatedDetector) {
    const std::string uv = ExampleFile("sim/uv.json");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // The "OFF" row shows that the state is read without regard to case, as the output must say
    // "lamp off".
    const Case cases[] = {
        {{"uv", "lamp", "on", "--simulate", uv}, {"UV lamp on.", "buffered L1", "lamp on"}},
        {{"uv", "lamp", "OFF", "--simulate", uv}, {"lamp off"}},
        {{"uv", "load", ExampleFile("methods/uv_detector.json"), "--simulate", uv},
         {"P0=254", "buffered P0=254", "254 nm"}},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args, {}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << c.args[1];
        EXPECT_EQ(r.exitCode, 0) << c.args[1] << ": " << r.err;
        for (const std::string& text : c.expected) EXPECT_THAT(r.out, HasSubstr(text)) << c.args[1];
    }
}

TEST_F(UVCommandTest, RefusalsNameWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    // The second row names a configuration that loads but has no U46 unit; the third names a file
    // that was not created in the test's home.
    const Case cases[] = {
        {{"uv", "lamp", "dim", "--simulate", ExampleFile("sim/uv.json")}, "dim not in"},
        {{"uv", "lamp", "on", "--simulate", ExampleFile("sim/contacts.json")},
         "no unit with \"model\": \"U46\""},
        {{"uv", "load", (Home() / "absent.json").string(), "--simulate", ExampleFile("sim/uv.json")},
         "absent.json"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args, {}, std::chrono::seconds(60));
        EXPECT_NE(r.exitCode, 0) << c.expected;
        EXPECT_THAT(r.err, HasSubstr(c.expected));
    }
}

}  // namespace
}  // namespace ostrel::test
