// "ostrel uv lamp" and "ostrel uv load" end to end: the ostrel program run against the simulator
// it starts from a configuration file, its output (with what the simulated U46 received), its
// error messages and exit codes. The program is run with its arguments passed straight to it
// (no shell).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/cli_runner.h"
#include "bus/bus_fixture.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The example files themselves are the input of the tests below, so changing a value in them (254
// nm in the method, say) also changes the texts expected here.
const fs::path kExamples = SourceDir() / "examples";

// The code stays -1 until a run has ended by itself. That value matches neither an expected 0, 1
// or 2 nor the "greater than zero" check of the failure table.
struct Outcome {
    int code = -1;
    std::string output;  // stdout and stderr
};

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// through another's m_home. A test writes its inputs with Write or takes them from the examples,
// sets registry values, then calls RunOstrel and checks the exit code and the combined output.
class UVCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing program gives
        // this one message instead of a string of failed runs.
        ASSERT_TRUE(fs::exists(kOstrelBin)) << "ostrel program not built: " << kOstrelBin;
        // A quick line for the failure cases; the program's own copy of the registry keeps it.
        SetNumber(kCommsKey, "Timeout", 20);
    }

    // The program with these arguments, in this test's OSTREL_HOME, stdin at its end.
    Outcome RunOstrel(const std::vector<std::string>& arguments) {
        CliOptions options;
        options.home = m_home.Path();
        // The qualified name is needed: inside the class, plain RunOstrel finds the member, which
        // hides the namespace function and takes one argument.
        const CliResult result = ostrel::test::RunOstrel(arguments, options);
        Outcome outcome;
        // A run cut off by the time limit is reported as -1 whatever exit code it left, so a hang
        // cannot pass for an expected failure.
        outcome.code = result.timedOut ? -1 : result.exitCode;
        outcome.output = result.Both();
        return outcome;
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = m_home.Path() / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before the program is started on it.
        std::ofstream(path) << text;
        return path;
    }

    TempHome m_home;
};

TEST_F(UVCommands, LampOnAndOffReachTheSimulatedDetector) {
    const std::string config = (kExamples / "sim" / "uv.json").string();
    Outcome on = RunOstrel({"uv", "lamp", "on", "--simulate", config});
    EXPECT_EQ(on.code, 0) << on.output;
    EXPECT_NE(on.output.find("UV lamp on."), std::string::npos) << on.output;
    // The newline closes the match: a further command after L1 on this line would fail the test.
    EXPECT_NE(on.output.find("received: buffered P31=16, buffered L1\n"), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("lamp on, 190 nm"), std::string::npos) << on.output;

    // The state is given in capitals here and in small letters above; both must be accepted.
    Outcome off = RunOstrel({"uv", "lamp", "OFF", "--simulate", config});
    EXPECT_EQ(off.code, 0) << off.output;
    EXPECT_NE(off.output.find("received: buffered P31=16, buffered L0\n"), std::string::npos) << off.output;
}

TEST_F(UVCommands, LoadSendsTheMethodsUVPageInOrder) {
    Outcome load = RunOstrel({"uv", "load", (kExamples / "methods" / "uv_detector").string(), "--simulate",
                              (kExamples / "sim" / "uv.json").string()});
    EXPECT_EQ(load.code, 0) << load.output;
    EXPECT_NE(load.output.find("UV detector settings sent: P0=254, P1=0.500, P3=2.0."), std::string::npos)
        << load.output;
    // The whole line is matched, so the order counts as well as the values: P31=16 goes first,
    // then P0, P1 and P3, and nothing after them.
    EXPECT_NE(
        load.output.find("received: buffered P31=16, buffered P0=254, buffered P1=0.500, buffered P3=2.0\n"),
        std::string::npos)
        << load.output;
    // The load sends no L command, so the lamp is still reported off. The values sent as 0.500 and
    // 2.0 are shown here as 0.5 and 2.
    EXPECT_NE(load.output.find("lamp off, 254 nm, P1 0.5, P3 2"), std::string::npos) << load.output;
}

TEST_F(UVCommands, TheConfiguredUnitIDIsUsedAndTheInstallationIsLeftAlone) {
    SetNumber(kUVConfigKey, "UV DetectorID", 21);
    // The simulator holds unit 21 alone, the number set just above, so the lamp command succeeds
    // only if the program takes its unit from the configuration.
    const fs::path config = Write("u21.json", R"({"units": [{"id": 21, "model": "U46"}]})");
    Outcome on = RunOstrel({"uv", "lamp", "on", "--simulate", config.string()});
    EXPECT_EQ(on.code, 0) << on.output;
    EXPECT_NE(on.output.find("Simulated U46 (unit 21) received: buffered P31=16, buffered L1"),
              std::string::npos)
        << on.output;
    // The program worked on its own copy of the configuration.
    EXPECT_FALSE(RegistryStore::Machine().QueryText(kCommsKey, "Comm Port").has_value());
    EXPECT_EQ(RegistryStore::Machine().QueryNumber(kUVConfigKey, "UV DetectorID"),
              std::optional<uint32_t>(21));
}

struct FailureCase {
    std::string name;
    std::vector<std::string> arguments;  // {sim} and {home} are replaced
    int code;  // -1: any failure code (argument errors get the command-line parser's own codes)
    std::string message;
};

TEST_F(UVCommands, FailuresExitNonZeroWithAClearMessage) {
    Write("mute.json", R"({"units": [{"id": 10, "model": "U46", "faults": {"mute": true}}]})");
    Write("pumps-only.json", R"({"units": [{"id": 1, "model": "P71"}]})");
    // The wavelength is text where a number is needed; the message must name the field.
    Write("bad.json", R"({"format": "ostrel-method", "version": 1, "uv": {"wavelength": "high"}})");
    // 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308.
    Write("huge.json", R"({"format": "ostrel-method", "version": 1, "uv": {"p1": 1e400}})");
    // A method that is valid but has nothing for the detector. Its case passes "{home}/no-uv" and
    // expects "no-uv.json" in the message, so it also covers a method named without its extension.
    Write("no-uv.json", R"({"format": "ostrel-method", "version": 1, "description": "pumps only"})");
    Write("huge-sim.json", R"({"units": [{"id": 10, "model": "U46"}], "time_scale": 1e400})");
    const std::string sim = (kExamples / "sim" / "uv.json").string();
    const std::string home = m_home.Path().string();
    // The expected codes fall into groups: 2 when a file, the simulator configuration or the port
    // setting is unusable, 1 when the bus fails during the run, and -1 for arguments the parser
    // refuses.
    const std::vector<FailureCase> cases = {
        {"missing method", {"uv", "load", "{home}/none.json", "--simulate", "{sim}"}, 2, "cannot be opened"},
        {"invalid method", {"uv", "load", "{home}/bad.json", "--simulate", "{sim}"}, 2, "wavelength"},
        {"number beyond a double", {"uv", "load", "{home}/huge.json", "--simulate", "{sim}"}, 2, "1e400"},
        {"method without a uv section",
         {"uv", "load", "{home}/no-uv", "--simulate", "{sim}"},
         2,
         home + "/no-uv.json: the method has no \"uv\" section; nothing was sent to the detector"},
        {"simulator number beyond a double",
         {"uv", "lamp", "on", "--simulate", "{home}/huge-sim.json"},
         2,
         "is not valid JSON"},
        {"no U46 in the simulator",
         {"uv", "lamp", "on", "--simulate", "{home}/pumps-only.json"},
         2,
         "no unit with \"model\": \"U46\""},
        {"missing simulator configuration",
         {"uv", "lamp", "on", "--simulate", "{home}/none.json"},
         2,
         "cannot be opened"},
        {"mute detector",
         {"uv", "lamp", "on", "--simulate", "{home}/mute.json"},
         1,
         "bus fault on /dev/pts/"},
        {"no port configured", {"uv", "lamp", "on"}, 2, "no port configured"},
        {"no such state", {"uv", "lamp", "dim", "--simulate", "{sim}"}, -1, "dim not in {on,off}"},
        {"no method given", {"uv", "load"}, -1, "METHOD is required"},
    };
    // The arguments are taken by value, so the table keeps its placeholders. "{home}/none.json"
    // becomes the home path followed by "/none.json"; "uv" passes through unchanged.
    auto expand = [&](std::vector<std::string> arguments) {
        for (std::string& text : arguments) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"{sim}", sim}, {"{home}", home}}) {
                // Each search starts again from the beginning of the text, so the loop ends only
                // because neither path contains its own placeholder.
                for (size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, key.size(), value);
            }
        }
        return arguments;
    };
    // The checks are non-fatal, so one failing case does not keep the later ones from running; the
    // case name in each message tells them apart.
    for (const auto& c : cases) {
        Outcome outcome = RunOstrel(expand(c.arguments));
        if (c.code < 0)
            EXPECT_GT(outcome.code, 0) << c.name << ": " << outcome.output;
        else
            EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
    }

    // A port that cannot be opened.
    SetText(kCommsKey, "Comm Port", home + "/no-such-device");
    // This run has to follow the table, whose "no port configured" case needs "Comm Port" to be
    // still unset. Without --simulate the program goes to the configured port, and failing to open
    // it gives 1, where having none configured gives 2.
    Outcome closed = RunOstrel({"uv", "lamp", "off"});
    EXPECT_EQ(closed.code, 1) << closed.output;
    EXPECT_NE(closed.output.find("cannot open the port \"" + home + "/no-such-device\""), std::string::npos)
        << closed.output;
}

}  // namespace
}  // namespace ostrel::test
