// "ostrel configure" without a terminal (defaults for what is missing, existing settings kept)
// and "ostrel uv lamp|load" against the example U46 simulator.
#include <gtest/gtest.h>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class ConfigureCommandTest : public CliTest {};

TEST_F(ConfigureCommandTest, WithoutATerminalMissingSettingsGetTheirDefaults) {
    CliResult r = Run({"configure"}, "1\n2\n3\n", std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("No terminal to ask on"));
    EXPECT_THAT(r.out, HasSubstr("== Pumps and port =="));
    EXPECT_THAT(r.out, HasSubstr("Configuration complete."));
    const std::string pumps = kPumpConfigurationKey;
    EXPECT_EQ(ReadRegistryNumber(pumps + "\\PumpAID", -1), 1);
    EXPECT_EQ(ReadRegistryNumber(pumps + "\\PumpBID", -1), 2);
    EXPECT_EQ(ReadRegistryText(pumps + "\\PumpAType", ""), "OstrelP71");
}

TEST_F(ConfigureCommandTest, WithoutATerminalExistingSettingsAreKept) {
    // an installation whose pump configuration has been written once
    SetPumpId('A', 11);
    WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", 1);
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", "/dev/ttyUSB3");
    CliResult r = Run({"configure"}, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"Comm Port\" is \"/dev/ttyUSB3\""));
    EXPECT_EQ(ReadRegistryNumber(std::string(kPumpConfigurationKey) + "\\PumpAID", -1), 11);
}

// A Windows export holds binary and other values the store does not read: they stay as they
// are while configure writes around them; a line the store cannot parse stops it with the line.
TEST_F(ConfigureCommandTest, ValuesOfOtherTypesAreKeptAndFaultyLinesNamed) {
    const std::string kept = "\"Blob\"=hex:de,ad,be,ef\n\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n";
    const std::string registry = WriteFile(
        "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Vendor]\n" + kept);
    CliResult r = Run({"configure"}, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Configuration complete."));
    EXPECT_EQ(ReadRegistryNumber(std::string(kPumpConfigurationKey) + "\\PumpAID", -1), 1);
    EXPECT_THAT(ReadFileBytes(registry), HasSubstr(kept));

    WriteFile("registry.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n");
    r = Run({"configure"}, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(registry + ":4:"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Configuration complete.")));
}

TEST_F(ConfigureCommandTest, SettingsThatCannotBeStoredFailTheStep) {
    // The store's lock file cannot be made, so every write fails while reads still work.
    std::filesystem::create_directory(Home() / "registry.reg.lock");
    CliResult r = Run({"configure"}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("step \"Pumps and port\""));
    EXPECT_THAT(r.err, HasSubstr("not stored"));
    EXPECT_THAT(r.err, HasSubstr("registry.reg.lock"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Configuration complete.")));
}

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
