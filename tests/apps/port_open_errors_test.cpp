// A port that cannot be opened: every command that opens the bus says why (the OS error) and, for
// a COM name, which device it maps to.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class PortOpenErrorTest : public CliTest {};

TEST_F(PortOpenErrorTest, EveryCommandGivesTheReasonAndTheDevice) {
    const std::string missing = (Home() / "no-such-tty").string();
    struct PortCase {
        std::string port;
        std::string device;
    };
    const PortCase ports[] = {{missing, missing}, {"COM99", "/dev/ttyS98"}};
    for (const PortCase& p : ports) {
        WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", p.port);
        const std::vector<std::vector<std::string>> commands = {
            {"bus", "identify", "TALBUS", "--port", p.port},
            {"bus", "identify", "TALBUS"},
            {"uv", "lamp", "off"},
        };
        for (const auto& args : commands) {
            CliResult r = Run(args, {}, std::chrono::seconds(30));
            ASSERT_FALSE(r.timedOut) << p.port << " " << args[0];
            EXPECT_EQ(r.exitCode, 1) << p.port << " " << args[0] << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(p.device)) << args[0];
            EXPECT_THAT(r.err, HasSubstr("No such file or directory: no such device")) << args[0];
        }
    }
}

}  // namespace
}  // namespace ostrel::test
