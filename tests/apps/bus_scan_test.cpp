// "ostrel bus" against a simulator the test runs on its pseudo-terminal, asserted on the bytes
// the simulator received: the scan of the unit IDs, a unit addressed by its raw ID, and a time
// limit (with the word that says what is awaited) on a unit that does not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/cli_fixture.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BusServiceTest : public CliTest {
  protected:
    void SetUp() override {
        FastBus();
        const std::string file = ExampleFile("sim/two_pumps.json");  // IDs 11, 12 and 63
        sim::ApplySimConfig(m_sim, sim::LoadSimConfig(file), sim::ModelRegistry::Builtin(), file);
        ASSERT_TRUE(m_sim.Start()) << m_sim.LastError();
    }

    std::string Device() const { return m_sim.DevicePath(); }

    // How often the host sent this byte, once the simulator has taken in all it was sent.
    int FromHost(int byte) {
        m_sim.WaitIdle();
        const std::vector<uint8_t> bytes = m_sim.BytesFromMaster();
        return static_cast<int>(std::count(bytes.begin(), bytes.end(), static_cast<uint8_t>(byte)));
    }

    sim::SimBus m_sim;
};

TEST_F(BusServiceTest, ScanAsksEveryIdOnceAndNamesWhoAnswers) {
    SetPumpId('A', 11);
    SetPumpId('C', 9);  // configured, but nobody has 9
    CliResult r = Run({"bus", "scan", "--port", Device()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_THAT(r.out, HasSubstr("ID 11: P84 V2.1  (configured as PUMPA)\n"));
    EXPECT_THAT(r.out, HasSubstr("ID 12: P71 V1.0\n"));
    EXPECT_THAT(r.out, HasSubstr("ID 63: TALBUS CONTACTS  (configured as TALBUS)\n"));
    EXPECT_THAT(r.out, HasSubstr("PUMPC (ID 9) is configured but did not answer\n"));
    EXPECT_THAT(r.out, HasSubstr("3 of 64 unit IDs asked answer on " + Device() + "\n"));
    EXPECT_THAT(r.err, HasSubstr("ostrel bus scan: asking 64 unit IDs (0-63) on " + Device()));
    // one connect byte per ID, the identity asked of the three that answered
    for (int id = 0; id <= 63; ++id) EXPECT_EQ(FromHost(128 + id), 1) << "ID " << id;
    EXPECT_EQ(FromHost('%'), 3);
    EXPECT_EQ(m_sim.Transcript(11), std::vector<std::string>{"immediate %"});
    EXPECT_EQ(m_sim.Transcript(63), std::vector<std::string>{"immediate %"});
}

TEST_F(BusServiceTest, ScanOfAListAsksOnlyThoseIds) {
    CliResult r = Run({"bus", "scan", "--ids", "10-12,63", "--port", Device()});
    EXPECT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_THAT(r.out, HasSubstr("3 of 4 unit IDs asked answer"));
    for (int id = 0; id <= 63; ++id) {
        const bool asked = (id >= 10 && id <= 12) || id == 63;
        EXPECT_EQ(FromHost(128 + id), asked ? 1 : 0) << "ID " << id;
    }
}

TEST_F(BusServiceTest, AScanThatFindsNobodyFails) {
    CliResult r = Run({"bus", "scan", "--ids", "20-22", "--port", Device()});
    EXPECT_EQ(r.exitCode, 1) << r.Both();
    EXPECT_THAT(r.out, HasSubstr("0 of 3 unit IDs asked answer"));
    EXPECT_THAT(r.err, HasSubstr("ostrel bus scan: no unit answered on " + Device()));
    EXPECT_EQ(FromHost('%'), 0);
}

TEST_F(BusServiceTest, IdListsThatAreNoIdsAreUsageErrors) {
    for (const char* ids : {"64", "5-2", "x", "1,,2", "-3", "100"}) {
        CliResult r = Run({"bus", "scan", "--ids", ids, "--port", Device()});
        EXPECT_EQ(r.exitCode, 64) << ids << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("ostrel: bus scan: --ids ")) << ids;
    }
    EXPECT_TRUE(m_sim.BytesFromMaster().empty());
}

TEST_F(BusServiceTest, ARawUnitIdIsReachedWithoutAConfiguredName) {
    SetPumpId('B', 12);
    struct Case {
        std::vector<std::string> args;
        std::string expected;
        int unit;
        std::string received;
    };
    const Case cases[] = {
        {{"identify", "11"}, "ID 11 identity: P84 V2.1\n", 11, "immediate %"},
        {{"identify", "12"}, "ID 12 (PUMPB) identity: P71 V1.0\n", 12, "immediate %"},
        {{"send", "12", "--buffered", "s1000"},
         "ID 12 (PUMPB) echoed: <LF>s1000<CR>\n",
         12,
         "buffered s1000"},
        {{"send", "63", "--immediate", "%"}, "ID 63 (TALBUS) reply: TALBUS CONTACTS\n", 63, "immediate %"},
    };
    for (const Case& c : cases) {
        m_sim.ClearLogs();
        std::vector<std::string> args{"bus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--port", Device()});
        CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << c.expected << r.err;
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(FromHost(128 + c.unit), 1) << c.expected;
        EXPECT_EQ(m_sim.Transcript(c.unit), std::vector<std::string>{c.received});
    }
    for (const char* unit : {"64", "099", "1x"}) {
        CliResult r = Run({"bus", "identify", unit, "--port", Device()});
        EXPECT_EQ(r.exitCode, 64) << unit;
        EXPECT_THAT(r.err, HasSubstr(unit)) << unit;
    }
}

// Without a limit a unit that does not answer gets its 20 connect attempts of one read time-out
// each; --timeout gives up at the next attempt once it is over, and the wait is said meanwhile.
TEST_F(BusServiceTest, TimeoutEndsTheWaitForAUnitThatDoesNotAnswer) {
    FastBus(200);  // 20 attempts would take 4 s
    SetPumpId('C', 9);
    struct Case {
        const char* unit;
        const char* who;
    };
    for (const Case& c : {Case{"PUMPC", "PUMPC (ID 9)"}, Case{"9", "ID 9 (PUMPC)"}}) {
        m_sim.ClearLogs();
        CliResult r = Run({"bus", "identify", c.unit, "--port", Device(), "--timeout", "2"});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.Both();
        EXPECT_THAT(r.err, HasSubstr(std::string("ostrel bus: waiting for ") + c.who + " to answer on " +
                                     Device() + " (at most 2 s)...\n"));
        EXPECT_THAT(r.err, HasSubstr(std::string(c.who) + ": identify (immediate '%') failed on " + Device() +
                                     " (the unit did not answer its connect byte 137; given up at the "
                                     "--timeout of 2 s)"));
        EXPECT_EQ(r.out, "");
        const int connects = FromHost(137);
        EXPECT_GE(connects, 1) << c.unit;
        EXPECT_LT(connects, 20) << c.unit;
        EXPECT_EQ(FromHost('%'), 0) << c.unit;
    }
}

TEST_F(BusServiceTest, TimeoutsThatAreNoTimesAreUsageErrors) {
    for (const char* seconds : {"0", "-1", "nan", "inf", "1e9", "soon"}) {
        CliResult r = Run({"bus", "identify", "TALBUS", "--port", Device(), "--timeout", seconds});
        EXPECT_EQ(r.exitCode, 64) << seconds;
        EXPECT_THAT(r.err, HasSubstr("--timeout")) << seconds;
    }
    EXPECT_TRUE(m_sim.BytesFromMaster().empty());
}

TEST_F(BusServiceTest, AScanStopsAtItsTimeout) {
    FastBus(200);  // 64 IDs would take about 13 s
    CliResult r = Run({"bus", "scan", "--port", Device(), "--timeout", "1"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.Both();
    EXPECT_THAT(r.err, HasSubstr("ostrel bus scan: stopped at the --timeout of 1 s before ID "));
    EXPECT_THAT(r.out, Not(HasSubstr("ID 63:")));
    EXPECT_EQ(FromHost(128 + 63), 0);
}

}  // namespace
}  // namespace ostrel::test
