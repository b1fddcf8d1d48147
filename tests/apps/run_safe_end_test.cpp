// "ostrel run" and "ostrel pump run" where a lab must never be left with pumps delivering: names
// with bytes that are not UTF-8 (refused up front with the line, exit 2, the exit object last
// under --json), over pressure (flow 0 right after the relock, on the wire), and one clock for
// every event of a run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// The buffered commands of a trace file, in order.
std::vector<std::string> BufferedCommands(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    const std::string mark = "Transmitting Buffered Command  - ";
    while (std::getline(in, line)) {
        const auto at = line.find(mark);
        if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
}

class RunSafeEndTest : public CliTest {
  protected:
    // The example batch's method beside a list, as the reproduction has it.
    std::string ListWith(const std::string& rows, const std::string& name = "l.csv") {
        WriteFile("m.json", ReadAll(ExampleFile("batch/lcms_short.json")));
        return WriteFile(name, "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n" + rows);
    }
};

TEST_F(RunSafeEndTest, ADataFileWithABadByteIsRefusedWithItsLineBeforeAnythingMoves) {
    const std::string list = ListWith("1,C:\\D\\\xff\xfe,m,\"1,1:A1\",5\n");
    const std::string trace = (Home() / "t.txt").string();
    CliResult r = Run({"run", list, "--simulate", ExampleFile("sim/batch.json"), "--trace", trace});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("l.csv:2: the data file name holds a byte that is not UTF-8 (0xFF at byte 6)"));
    // Nothing went to the instruments.
    EXPECT_TRUE(BufferedCommands(ReadAll(trace)).empty());
}

TEST_F(RunSafeEndTest, WithJsonABadInputFailureKeepsExitTwoAndEndsWithItsExitObject) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::string badList = ListWith("1,C:\\D\\\xff\xfe,m,\"1,1:A1\",5\n");
    const std::string badName = ListWith("1,C:\\D\\\xff,m,\"1,1:A1\",5\n", "\xff.csv");
    const std::string badMethod = WriteFile("\xff.json", "not a method");
    const Case cases[] = {
        {"a list holding a bad byte", {"run", badList, "--json"}},
        {"a list whose own name holds one", {"run", badName, "--json"}},
        {"a pump method whose name holds one", {"pump", "run", badMethod, "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        std::vector<nlohmann::json> lines;
        ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        EXPECT_EQ(lines.back()["event"], "exit");
        EXPECT_EQ(lines.back()["exit_code"], 2);
        EXPECT_EQ(lines.back()["outcome"], "refused");
    }
}

TEST_F(RunSafeEndTest, PumpRunOverPressureGivesFlowZeroRightAfterTheRelock) {
    // 454 bar against the method's 400.
    std::string config = ReadAll(ExampleFile("sim/batch.json"));
    for (auto at = config.find("\"back_pressure\": 60"); at != std::string::npos;
         at = config.find("\"back_pressure\": 60"))
        config.replace(at, 19, "\"back_pressure\": 450");
    const std::string sim = WriteFile("high.json", config);
    const std::string method = WriteFile("m.json", ReadAll(ExampleFile("batch/lcms_short.json")));
    const std::string trace = (Home() / "t.txt").string();

    CliResult r =
        Run({"pump", "run", method, "--simulate", sim, "--trace", trace}, {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("the run was stopped: System Over Pressure."));

    // The reaction unlocks both keypads and locks them again; then the stop: no further gradient
    // step, no restore of the initial flows ("L" and a flow) before each pump's flow 0.
    const std::vector<std::string> sent = BufferedCommands(ReadAll(trace));
    const auto unlock = std::find(sent.begin(), sent.end(), "U");
    ASSERT_NE(unlock, sent.end());
    const auto relock = std::find(unlock, sent.end(), "L");
    ASSERT_NE(relock, sent.end());
    EXPECT_EQ(std::vector<std::string>(relock, sent.end()),
              (std::vector<std::string>{"L", "L", "s0", "s0", "U", "U"}));
}

TEST_F(RunSafeEndTest, EveryEventOfARunIsOnOneClock) {
    const std::string list = ListWith("1,C:\\D\\S1,m,\"1,1:A1\",5\n");
    CliResult r = Run({"run", list, "--simulate", ExampleFile("sim/batch.json"), "--speed", "120", "--json",
                       "--serve", "0"},
                      {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<nlohmann::json> events = JsonLines(r.out);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "serving");
    EXPECT_EQ(events.back()["event"], "exit");
    // In the order they were printed, no event is earlier than the one before: the page's, the
    // batch's and the command's own events read one clock.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i]["t"].get<double>(), events[i - 1]["t"].get<double>())
            << events[i - 1].dump() << "\n"
            << events[i].dump();
}

}  // namespace
}  // namespace ostrel::test
