// "ostrel autosampler ..." end to end: the ostrel program run against the simulator it starts
// from the example configurations, in a fresh OSTREL_HOME, its live status lines and JSON lines,
// Ctrl-C, its error messages and exit codes. The program is run without a shell.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cli_fixture.h"
#include "autosampler/autosampler_config.h"
#include "bus/bus_fixture.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The two simulated installations differ in their sampler: status names "S48" for the first and
// "S58 (KV)" for the second. The inject method has three tasks, which the "task 1/3" texts and the
// task_count of 3 below depend on.
const std::string kS48 = ExampleFile("sim/autosampler.json");
const std::string kKV = ExampleFile("sim/autosampler_kv.json");
const std::string kInject = ExampleFile("methods/autosampler_inject.json");

// A newline at the end adds no empty line: "a\nb\n" gives "a" and "b". The JSON tests rely on this
// when they parse lines.back() as the last object printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class AutosamplerCommands : public CliTest {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a program that was not built
    // is reported by its path and not as a string of failed runs.
    void SetUp() override { ASSERT_TRUE(fs::exists(kOstrelBin)) << kOstrelBin; }

    // A method that waits in its task list until it is stopped.
    std::string LongMethod() {
        // One task makes the status read "task 1/1", the text the signal tests wait for. Its long
        // wait keeps the run under way when the signal arrives, so the end they see is the stop
        // and not a finished method.
        return WriteFile("long.json", R"({"format": "ostrel-method", "version": 1,
            "sampler": {"injectionVolume": 5, "syringeSize1": 500, "syringeSize2": 500},
            "tasks": [{"type": "Wait for Time", "waitTime": 600}]})");
    }
};

TEST_F(AutosamplerCommands, InjectRunsTheMethodForTheVialWithALiveStatusLine) {
    // Both installations must give the same status texts. Only the inject task names the vial; the
    // rinse before it shows "-", so a vial carried into the wrong task would fail here.
    for (const std::string& config : {kS48, kKV}) {
        CliResult r = Run({"autosampler", "inject", "1,1:A1", kInject, "--simulate", config});
        ASSERT_EQ(r.exitCode, 0) << config << "\n" << r.Both();
        const std::string& out = r.out;
        EXPECT_TRUE(Has(out, "task 1/3 Rinse Inside Needle | vial - | needle drawing rinse liquid | running"))
            << out;
        EXPECT_TRUE(
            Has(out, "task 2/3 Inject Total Loop | vial 1,1:A1 | needle dispensing into the loop | running"))
            << out;
        EXPECT_TRUE(Has(out, "task 3/3 Rinse Outside Needle")) << out;
        EXPECT_TRUE(Has(out, "| injections 1")) << out;
        EXPECT_TRUE(Has(out, "Method finished: 1 injection, arm home, port released.")) << out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    // The installation's own configuration was left alone.
    EXPECT_FALSE(fs::exists(Home() / "registry.reg") &&
                 Has(ReadFileBytes(Home() / "registry.reg"), "Sampler Version"));
}

// The simulated installation is the one every simulated run gets: its contact pulse is the
// simulated width, on the wire as for a batch ("j12"), not the 10 s an unset "Pulse Width" means.
TEST_F(AutosamplerCommands, InjectPulsesTheContactsWithTheSimulatedInstallationsWidth) {
    const std::string trace = (Home() / "trace.txt").string();
    CliResult r = Run({"autosampler", "inject", "1,1:A1", kInject, "--simulate", kS48, "--trace", trace});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    std::vector<std::string> pulses;
    // The mark ends with the command letter j, and the cut at mark.size() - 1 steps back over it
    // to keep it: a line ending in "- j12" gives "j12".
    const std::string mark = "Transmitting Buffered Command  - j";
    for (const std::string& line : Lines(ReadAll(trace)))
        if (const auto at = line.find(mark); at != std::string::npos)
            pulses.push_back(line.substr(at + mark.size() - 1));
    // Comparing the whole list also fixes the number of pulses: a third one, or a missing second,
    // fails as a wrong width does.
    EXPECT_EQ(pulses, (std::vector<std::string>{"j12", "j12"}));
}

TEST_F(AutosamplerCommands, JsonPrintsOneObjectPerChange) {
    CliResult r =
        Run({"autosampler", "inject", "1,1:A1", kInject, "--volume", "12.5", "--json", "--simulate", kS48});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    std::vector<std::string> lines = Lines(r.out);
    // The exit object and at least three status objects, one for each task of the method. The
    // assertion is fatal because lines.back() below needs a line to be there.
    ASSERT_GE(lines.size(), 4u) << r.out;
    // The last line says how the command ended; the others are the status.
    const nlohmann::json exit = nlohmann::json::parse(lines.back());
    EXPECT_EQ(exit["event"], "exit");
    EXPECT_EQ(exit["outcome"], "done");
    // With the exit object gone, the loop can require "status" of each remaining line, and
    // lines.back() further down is the final status.
    lines.pop_back();
    int injectedLines = 0;
    for (const std::string& line : lines) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["event"], "status");
        EXPECT_EQ(j["command"], "inject");
        EXPECT_EQ(j["task_count"], 3);
        EXPECT_EQ(j["error"], 0);
        // The count stays in the status after the injection, so how many lines carry it depends on
        // how often the status changes from then on. The test asks for one at least, not for an
        // exact number.
        if (j["injections"] == 1) ++injectedLines;
    }
    EXPECT_GT(injectedLines, 0);
    const nlohmann::json last = nlohmann::json::parse(lines.back());
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["injecting"], false);
    EXPECT_EQ(last["task"], "Rinse Outside Needle");
}

TEST_F(AutosamplerCommands, CtrlCStopsTheRunThroughTheControllerWithTheArmHome) {
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    // Started as a process of its own and not through Run, because the signal has to be sent while
    // the program is still working.
    CliProcess process(kOstrelBin, {"autosampler", "inject", "1,1:A1", LongMethod(), "--simulate", kS48},
                       options);
    ASSERT_TRUE(process.StartError().empty()) << process.StartError();
    // The signal waits for the task's status line. Sent earlier, it could arrive before the run
    // has begun, and the test would no longer show a running method being stopped.
    ASSERT_TRUE(process.WaitForOutput("task 1/1 Wait for Time", std::chrono::seconds(30))) << process.Out();
    process.Signal(SIGINT);
    CliResult r = process.Wait();
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a program ended by a signal.
    EXPECT_EQ(r.exitCode, 130) << r.Both();
    EXPECT_TRUE(Has(r.out, "Stopping: the arm goes home and the run ends.")) << r.out;
    EXPECT_TRUE(Has(r.out, "Stopped: arm home, port released.")) << r.out;
    // Up at the travel height over its park position (the S48 parks over the inside rinse well).
    EXPECT_TRUE(Has(r.out, "Simulated sampler (unit 2): arm at x 100, y 700, height 619")) << r.out;
}

// SIGTERM and SIGHUP (the terminal closed) stop the run as Ctrl-C does, each with its own code.
TEST_F(AutosamplerCommands, EveryStopSignalStopsTheRunInOrderWithItsExitCode) {
    // An ignored signal stays ignored across exec, so a test started under nohup would hand that
    // on and the SIGHUP case would never end its run early.
    std::signal(SIGHUP, SIG_DFL);  // the child inherits a hang-up it can answer
    struct Case {
        int signal;
        int code;
    };
    // The codes follow the same sum as for Ctrl-C: 128 + 15 for SIGTERM and 128 + 1 for SIGHUP.
    for (const Case& c : {Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal);
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        CliProcess process(kOstrelBin,
                           {"autosampler", "inject", "1,1:A1", LongMethod(), "--json", "--simulate", kS48},
                           options);
        ASSERT_TRUE(process.StartError().empty()) << process.StartError();
        ASSERT_TRUE(process.WaitForOutput("\"task\":\"Wait for Time\"", std::chrono::seconds(30)))
            << process.Out();
        process.Signal(c.signal);
        CliResult r = process.Wait();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.code) << r.Both();
        // Ended by the command, not by the signal: the run stopped and the exit object said so.
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty()) << r.out;
        const nlohmann::json exit = nlohmann::json::parse(lines.back());
        EXPECT_EQ(exit["event"], "exit") << r.out;
        EXPECT_EQ(exit["outcome"], "stopped");
        EXPECT_EQ(exit["exit_code"], c.code);
        EXPECT_EQ(exit["message"], "stopped: arm home, port released");
        // Each status line overwrites the one before, which leaves the final status. Without any
        // status line this stays null, and the comparison with false below fails.
        nlohmann::json last;
        for (const std::string& line : lines)
            if (nlohmann::json j = nlohmann::json::parse(line); j["event"] == "status") last = j;
        EXPECT_EQ(last["running"], false) << r.out;
    }
}

TEST_F(AutosamplerCommands, PrimeRunsUntilItsTimeAndInstallEndsByItself) {
    // Reaching the limit of --seconds is a normal end with code 0, unlike a stop by signal,
    // although both send the arm home and release the port.
    CliResult prime = Run({"autosampler", "prime", kInject, "--seconds", "2", "--simulate", kS48});
    EXPECT_EQ(prime.exitCode, 0) << prime.Both();
    EXPECT_TRUE(Has(prime.out, "priming | vial - | needle - | running")) << prime.out;
    EXPECT_TRUE(Has(prime.out, "Prime stopped: arm home, port released.")) << prime.out;

    // No time is given here: the command has to come to its end alone once the syringe is drawn
    // down.
    CliResult install = Run({"autosampler", "install", kInject, "--simulate", kS48});
    EXPECT_EQ(install.exitCode, 0) << install.Both();
    EXPECT_TRUE(Has(install.out, "changing the syringe")) << install.out;
    EXPECT_TRUE(Has(install.out, "Syringe drawn down: change the syringe now.")) << install.out;
}

TEST_F(AutosamplerCommands, ContactsSetsTheConfiguredInitialContacts) {
    // The configured digits are expected twice, in the message and in the command sent: "1010"
    // goes out as the buffered command "J1010".
    WriteRegistryPath(std::string(kAutoSamplerConfigurationKey) + "\\Initial Contact", "1010");
    CliResult r = Run({"autosampler", "contacts", "--simulate", kS48});
    EXPECT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_TRUE(Has(r.out, "Initial contacts set: 1010")) << r.out;
    EXPECT_TRUE(Has(r.out, "buffered J1010")) << r.out;

    // With the value deleted the same command has nothing to set. That is reported but is no
    // error, so the code stays 0.
    RegistryStore::Machine().DeleteValue(kAutoSamplerConfigurationKey, "Initial Contact");
    CliResult none = Run({"autosampler", "contacts", "--simulate", kS48});
    EXPECT_EQ(none.exitCode, 0) << none.Both();
    EXPECT_TRUE(Has(none.out, "No initial contacts configured")) << none.out;
}

TEST_F(AutosamplerCommands, StatusShowsTheConfiguredModels) {
    CliResult r = Run({"autosampler", "status", "--simulate", kS48});
    EXPECT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_TRUE(Has(r.out, "Sampler: S48 (unit 2)")) << r.out;
    EXPECT_TRUE(Has(r.out, "Dilutor: L61")) << r.out;
    EXPECT_TRUE(Has(r.out, "Valve: V27")) << r.out;
    EXPECT_TRUE(Has(r.out, "Connected: yes")) << r.out;
    EXPECT_TRUE(Has(r.out, "Status: idle | vial - | needle - | stopped")) << r.out;

    CliResult json = Run({"autosampler", "status", "--json", "--simulate", kKV});
    EXPECT_EQ(json.exitCode, 0) << json.Both();
    // at(0) throws when nothing was printed, which fails the test instead of reading past the end
    // of an empty list.
    const nlohmann::json j = nlohmann::json::parse(Lines(json.out).at(0));
    EXPECT_EQ(j["sampler"], "S58 (KV)");
    EXPECT_EQ(j["connected"], true);
}

TEST_F(AutosamplerCommands, ARunThatEndsWithAnAutosamplerErrorExitsThreeWithItsText) {
    // A vial on no rack of the bed: the needle cannot go there.
    CliResult r = Run({"autosampler", "inject", "9,9:A1", kInject, "--simulate", kS48});
    // Code 3 sets an error during the run apart from the failures in the table below, which expect
    // 2 for unusable input and 1 for a sampler that is not configured or does not answer. The
    // error's text goes to stderr, while the status line on stdout carries the ERROR mark.
    EXPECT_EQ(r.exitCode, 3) << r.Both();
    EXPECT_TRUE(Has(r.err, "ostrel autosampler inject: the run ended with an error: ")) << r.err;
    EXPECT_TRUE(Has(r.out, "| ERROR: ")) << r.out;
}

// One row of the table below: the name only labels a failed check, and the message is a part of
// the text expected on stderr.
struct FailureCase {
    std::string name;
    std::vector<std::string> arguments;  // {home}, {sim} and {method} are replaced
    int code;                            // -1: any non-zero code (the parser's own)
    std::string message;
};

TEST_F(AutosamplerCommands, FailuresExitNonZeroWithAClearMessage) {
    // Valid JSON with a number where the task's type should be a name, so the case reaches the
    // check of the method and not just the JSON parser.
    WriteFile("bad.json", R"({"format": "ostrel-method", "version": 1, "tasks": [{"type": 5}]})");
    WriteFile("empty.json", R"({"format": "ostrel-method", "version": 1})");
    WriteFile("pumps-only.json", R"({"units": [{"id": 1, "model": "P71"}]})");
    // The sampler is there, along with a dilutor and a valve, but does not answer. The failure
    // therefore comes from its silence and not from a unit absent from the configuration, which is
    // what pumps-only.json covers.
    WriteFile("mute.json", R"({"units": [{"id": 2, "model": "S48", "faults": {"mute": true}},
        {"id": 3, "model": "l61"}, {"id": 4, "model": "v27"}]})");
    // Two rows run an injection without --simulate in a home where no sampler is configured. The
    // negative volume still gets 2 and not 1, so the volume has to be checked before the missing
    // sampler is reported.
    const std::vector<FailureCase> cases = {
        {"missing method",
         {"autosampler", "inject", "1,1:A1", "{home}/none.json", "--simulate", "{sim}"},
         2,
         "cannot be opened"},
        {"invalid method",
         {"autosampler", "inject", "1,1:A1", "{home}/bad.json", "--simulate", "{sim}"},
         2,
         "bad.json"},
        {"method without tasks",
         {"autosampler", "inject", "1,1:A1", "{home}/empty.json", "--simulate", "{sim}"},
         2,
         "the method has no tasks"},
        {"volume above the syringe",
         {"autosampler", "inject", "1,1:A1", "{method}", "--volume", "900", "--simulate", "{sim}"},
         2,
         "--volume 900 is outside"},
        {"negative volume", {"autosampler", "inject", "1,1:A1", "{method}", "--volume=-1"}, 2, "is outside"},
        {"no sampler in the simulator",
         {"autosampler", "status", "--simulate", "{home}/pumps-only.json"},
         2,
         "no sampler unit"},
        {"missing simulator configuration",
         {"autosampler", "status", "--simulate", "{home}/none.json"},
         2,
         "cannot be opened"},
        {"nothing configured", {"autosampler", "inject", "1,1:A1", "{method}"}, 1, "no sampler configured"},
        {"mute sampler",
         {"autosampler", "inject", "1,1:A1", "{method}", "--simulate", "{home}/mute.json"},
         1,
         "bus fault"},
        {"bad speed", {"autosampler", "status", "--speed", "-2"}, -1, "--speed -2 is not a clock speed"},
        {"speed beyond the clock", {"autosampler", "status", "--speed", "1e300"}, -1, "is not a clock speed"},
        {"bad prime time",
         {"autosampler", "prime", "{method}", "--seconds", "-1"},
         -1,
         "--seconds -1 is not a number of seconds"},
        {"no reference", {"autosampler", "inject"}, -1, "REFERENCE is required"},
    };
    for (const FailureCase& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        for (std::string& a : arguments) {
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"{home}", Home().string()}, {"{sim}", kS48}, {"{method}", kInject}}) {
                // Replaces until the placeholder is gone, so an argument may hold it more than
                // once: "{home}/bad.json" becomes the home's path followed by "/bad.json". A value
                // must not contain its own placeholder, or this loop would not end.
                for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
            }
        }
        CliResult r = Run(arguments);
        if (c.code < 0)
            EXPECT_NE(r.exitCode, 0) << c.name;
        else
            EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.Both();
        // Only stderr is searched, so a message printed to stdout fails the case even when the
        // exit code is right.
        EXPECT_TRUE(Has(r.err, c.message)) << c.name << "\n" << r.Both();
    }
}

}  // namespace
}  // namespace ostrel::test
