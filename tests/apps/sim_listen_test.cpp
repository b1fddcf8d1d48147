// "ostrel sim --listen": the simulator's line over raw TCP, reached by the bus commands as
// "socket://HOST:PORT" just as through a serial device server.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Starts the simulator with a TCP listener and reaches it with ordinary bus commands, each in a
// process of its own. The address is taken from the simulator's output and handed to the client as
// its port. Listen addresses that cannot be used must be refused at the command line.
class SimListenTest : public CliTest {};

TEST_F(SimListenTest, TheBusCommandsReachTheSimulatorOverTcp) {
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(60);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
    // real number is read from the output.
    CliProcess sim(kOstrelBin, {"sim", ExampleFile("sim/contacts.json"), "--listen", "0"}, options);
    ASSERT_TRUE(sim.WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << sim.Out() << sim.Err();
    std::smatch m;
    const std::string out = sim.Out();
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("Listening on 127\\.0\\.0\\.1:([0-9]+) \\(raw TCP: "
                                             "\"Comm Port\" (socket://127\\.0\\.0\\.1:[0-9]+)\\)")))
        << out;
    const std::string url = m[2];
    // The second round shows that the listener takes a new client after the first has left.
    for (int i = 0; i < 2; ++i) {
        CliResult r = Run({"bus", "identify", "TALBUS", "--port", url}, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << r.Both();
        EXPECT_THAT(r.out, HasSubstr("TALBUS (ID 63) identity: TALBUS CONTACTS"));
        // The next client is served once this one has gone.
        ASSERT_TRUE(sim.WaitForOutput("left (closed)", std::chrono::seconds(10))) << sim.Out();
    }
    sim.Signal(SIGINT);
    CliResult r = sim.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("unit 63 connected"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("client 127\\.0\\.0\\.1:[0-9]+ connected"));
}

TEST_F(SimListenTest, ABadListenAddressIsAUsageError) {
    // In turn: no port number, a port above 65535, an IPv6 address without brackets and an empty
    // host.
    for (const char* bad : {"abc", "127.0.0.1:70000", "::1:4001", ":4001"}) {
        SCOPED_TRACE(bad);
        CliResult r = Run({"sim", ExampleFile("sim/contacts.json"), "--listen", bad, "--seconds", "1"}, {},
                          std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_THAT(r.err, HasSubstr("ostrel: sim: --listen: \"" + std::string(bad) + "\""));
    }
}

}  // namespace
}  // namespace ostrel::test
