// --json of `ostrel run` and `ostrel pump run`: every line of standard output is one JSON object,
// and the last one says how the command ended, on success, a bus fault, Ctrl-C and a refusal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Runs ostrel with --json and checks its standard output as a sequence of JSON lines. Objects
// parses the text and checks every line, and ExpectEnd then checks how the sequence closes. Most
// tests keep their command lines as functions, because building one can also write files or pump
// settings, and that must not happen before its turn. The Ctrl-C tests start the process
// themselves instead of using Run, since they have to act while it is still running: they wait for
// a sign of progress, send the signal and then collect the result.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every line of out as JSON; a line that does not parse fails the test.
std::vector<nlohmann::json> Objects(const std::string& out) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // The test is marked as failed and the loop goes on.
        EXPECT_TRUE(nlohmann::json::accept(line)) << "not a JSON line: " << line;
        // parse throws on bad input, so a bad line is left out here. The returned list can
        // therefore be shorter than the output, and callers still have to check its size.
        if (!nlohmann::json::accept(line)) continue;
        nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_TRUE(j.is_object()) << line;
        for (const char* key : {"event", "time", "t", "sample"})
            EXPECT_TRUE(j.contains(key)) << key << ": " << line;
        objects.push_back(std::move(j));
    }
    // getline also returns a last line that lacks its newline, so the loop alone would not notice
    // output that stops just before it.
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "the last line is cut short";
    return objects;
}

// The one exit object, last; with an exit code other than 0 an error object just before it
// carrying the same message.
void ExpectEnd(const std::vector<nlohmann::json>& objects, int code, const std::string& outcome,
               const std::string& message) {
    // back() needs at least one object. The ASSERT leaves this function but not the test that
    // called it, so callers that index the list afterwards check its size again.
    ASSERT_FALSE(objects.empty());
    const nlohmann::json& exit = objects.back();
    EXPECT_EQ(exit["event"], "exit") << exit.dump();
    EXPECT_EQ(exit["exit_code"], code) << exit.dump();
    EXPECT_EQ(exit["outcome"], outcome) << exit.dump();
    // The expected message may be a part of the real one, which leaves room for details such as a
    // path or a unit name.
    EXPECT_THAT(exit["message"].get<std::string>(), HasSubstr(message));
    int exits = 0;
    // Each comparison adds 0 or 1. Counting over the whole list catches an exit object that was
    // also written earlier, which looking at the last line would miss.
    for (const auto& o : objects) exits += o["event"] == "exit";
    EXPECT_EQ(exits, 1);
    if (code != 0) {
        // The size is unsigned: with one object, size() - 2 would wrap round to a huge index.
        ASSERT_GE(objects.size(), 2u);
        const nlohmann::json& error = objects[objects.size() - 2];
        EXPECT_EQ(error["event"], "error") << error.dump();
        EXPECT_EQ(error["source"], "command");
        // Compared whole, unlike the check against the expected text above: both objects must
        // carry exactly the same message.
        EXPECT_EQ(error["text"], exit["message"]);
    }
}

// Holds the method files and the command lines for the tests below. The batch and pump command
// lines end in --json and run against a simulator configuration at a raised speed.
class JsonOutputTest : public CliTest {
  protected:
    void SetUp() override {
        FastBus(200);
        m_method = WriteFile("short.json", R"({"format": "ostrel-method", "version": 1,
            "initial": {"flow": 1.0, "stopTime": 1.0, "percentA": 95, "percentB": 5},
            "pressure": {"lowerLimit": 0, "upperLimit": 350, "monitoring": true}})");
        // Thirty times the stop time of the short method, so that a pump run is still under way
        // when the Ctrl-C tests send their signal.
        m_long = WriteFile("long.json", R"({"format": "ostrel-method", "version": 1,
            "initial": {"flow": 1.0, "stopTime": 30.0, "percentA": 50, "percentB": 50}})");
    }

    // The pumps of examples/sim/two_pumps.json, as its description asks (a batch's simulation
    // fills in its own where none are configured).
    static void TwoPumps() {
        const std::string pumps = kPumpConfigurationKey;
        // These IDs have to match the units in the simulator's example. The bus fault test relies
        // on that as well: muting unit 12 silences pump B.
        SetPumpId('A', 11);
        SetPumpId('B', 12);
        WriteRegistryPath(pumps + "\\PumpAType", "OstrelP84");
        WriteRegistryPath(pumps + "\\PumpBType", "OstrelP71");
        WriteRegistryPath(pumps + "\\PumpAPiston", "T1");
        WriteRegistryPath(pumps + "\\PumpBPiston", "10M1");
        WriteRegistryPath(pumps + "\\Configured Pumps", 1);
    }

    // A simulator configuration with the unit of this ID mute.
    std::string Muted(const std::string& example, int id) {
        // Edits the configuration as text, so it depends on the spacing used in the example files.
        // For ID 12 it finds "id": 12, and puts the faults entry right behind it. The comma in the
        // search text keeps ID 2 from matching an ID such as 20.
        std::string config = ReadAll(ExampleFile(example));
        const std::string unit = "\"id\": " + std::to_string(id) + ",";
        // Reports an example that no longer has this ID in this form. In that case find gives npos
        // and the replace below throws, so no run starts with an unmuted unit.
        EXPECT_NE(config.find(unit), std::string::npos);
        config.replace(config.find(unit), unit.size(), unit + " \"faults\": {\"mute\": true},");
        // Each call uses the same file name, which works because a case builds its configuration
        // just before its own run.
        return WriteFile("muted.json", config);
    }

    std::vector<std::string> Batch(const std::string& sim) const {
        return {"run", ExampleFile("batch/three_samples.csv"), "--simulate", sim, "--speed", "120", "--json"};
    }
    // Configures the pumps (after the batch cases) and gives the command line.
    std::vector<std::string> Pumps(const std::string& method, const std::string& sim) const {
        // The settings stay in place for the rest of the test. That is why each table lists the
        // batch case first: it must run while no pumps are configured.
        TwoPumps();
        return {"pump", "run", method, "--simulate", sim, "--speed", "60", "--json"};
    }

    std::string m_method, m_long;
};

TEST_F(JsonOutputTest, ARunToItsEndEndsWithDone) {
    // args is a function and not a finished list, so that the pump settings are written when the
    // case runs and not while the table is being built.
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> args;
        const char* lastEvent;  // the line before the exit object
        const char* message;
    };
    const Case cases[] = {
        {"batch", [&] { return Batch(ExampleFile("sim/batch.json")); }, "batch_end",
         "batch done: 3 of 3 samples injected"},
        {"pump run", [&] { return Pumps(m_method, ExampleFile("sim/two_pumps.json")); }, "run_end",
         "method finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = Run(c.args(), {}, std::chrono::seconds(120));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto objects = Objects(r.out);
        ExpectEnd(objects, 0, "done", c.message);
        // Repeats a check because a failed ASSERT inside ExpectEnd does not stop this test, and
        // the next line indexes the list.
        ASSERT_GE(objects.size(), 2u);
        // On success no error object comes before the exit object. The run's own closing event
        // stands there instead.
        EXPECT_EQ(objects[objects.size() - 2]["event"], c.lastEvent);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(JsonOutputTest, ABusFaultEndsWithFailedAndTheErrorAsAnObject) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> args;
        const char* message;
    };
    // Each case silences one unit that its run needs: ID 2 in the batch configuration and ID 12,
    // pump B, in the pump configuration.
    const Case cases[] = {
        {"batch", [&] { return Batch(Muted("sim/batch.json", 2)); }, "Failed to communicate"},
        {"pump run", [&] { return Pumps(m_method, Muted("sim/two_pumps.json", 12)); }, "bus fault on "},
    };
    // Replaces the 200 given in SetUp. It has to come before the loop, because the command reads
    // its settings when it starts.
    FastBus(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = Run(c.args(), {}, std::chrono::seconds(120));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const auto objects = Objects(r.out);
        ExpectEnd(objects, 1, "failed", c.message);
        // A person still reads it on standard error.
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST_F(JsonOutputTest, CtrlCEndsWithStopped) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> args;
        const char* waitFor;  // a line that shows the run under way
        int code;
        const char* message;
    };
    // The awaited texts are compared as raw characters, so they depend on "event" being the first
    // key and on there being no spaces. The batch waits for its first injection, because the
    // expected message says that sample 1 was the one interrupted.
    const Case cases[] = {
        {"batch", [&] { return Batch(ExampleFile("sim/batch.json")); }, R"({"event":"injected")", 130,
         "stopped at sample 1"},
        {"pump run", [&] { return Pumps(m_long, ExampleFile("sim/two_pumps.json")); }, R"({"event":"status")",
         130, "stopped: pumps stopped and unlocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(120);
        CliProcess run(kOstrelBin, c.args(), options);
        // Without this wait the signal could arrive before the run has begun, which is the subject
        // of the start-up test further down.
        ASSERT_TRUE(run.WaitForOutput(c.waitFor, std::chrono::seconds(60))) << run.Out() << run.Err();
        run.Signal(SIGINT);
        CliResult r = run.Wait();
        ASSERT_FALSE(r.timedOut);
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        ExpectEnd(Objects(r.out), c.code, "stopped", c.message);
    }
}

// Whether dir holds an entry whose name starts with prefix, waited for until the deadline.
bool WaitForEntry(const std::filesystem::path& dir, const std::string& prefix,
                  std::chrono::milliseconds within) {
    // The end time is fixed once, on a clock that does not jump when the system time is set.
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        // With an error code the iterator does not throw when the folder can't be opened. It is
        // then an empty range, and the folder is tried again on the next round.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        // The time is checked after the look, so the folder is read at least once even with a wait
        // of zero.
        if (std::chrono::steady_clock::now() >= until) return false;
        // A short pause, because the caller wants to act while the session is still being set up.
        // A longer one could let that moment pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(JsonOutputTest, CtrlCDuringStartUpEndsWithStoppedAndLeavesNothingBehind) {
    // The signal lands as soon as the simulated session's throw-away home exists, while the
    // session is still being set up: long before any handler of the run itself.
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> args;
        const char* folder;  // the throw-away home's name
    };
    const Case cases[] = {
        {"batch", [&] { return Batch(ExampleFile("sim/batch.json")); }, "ostrel-run-"},
        {"autosampler",
         [&] {
             // The type is written out because a lambda can't deduce its return type from a braced
             // list.
             return std::vector<std::string>{"autosampler", "status", "--simulate",
                                             ExampleFile("sim/autosampler.json"), "--json"};
         },
         "ostrel-autosampler-"},
        {"pump run", [&] { return Pumps(m_long, ExampleFile("sim/two_pumps.json")); }, "ostrel-pump-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a temporary folder of its own, so what is found there, or left there at
        // the end, comes from this run alone.
        const std::filesystem::path tmp = Home() / (std::string("tmp-") + c.name);
        std::filesystem::create_directories(tmp);
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(120);
        // Makes the command create its throw-away home in the folder that the test watches.
        options.env = {{"TMPDIR", tmp.string()}};
        CliProcess run(kOstrelBin, c.args(), options);
        ASSERT_TRUE(WaitForEntry(tmp, c.folder, std::chrono::seconds(60))) << run.Out() << run.Err();
        run.Signal(SIGINT);
        CliResult r = run.Wait();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 130) << r.err;
        ExpectEnd(Objects(r.out), 130, "stopped", "stopped");
        // Checks the whole folder and not just the one name, so any other file left behind fails
        // too.
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the throw-away home was left behind";
    }
}

TEST_F(JsonOutputTest, RefusalsEndWithRefusedAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // The last two cases are mistakes that the option parser finds. They show that even these are
    // reported as JSON once --json is on the command line.
    const Case cases[] = {
        {"missing list", {"run", "no-such-list.csv", "--json"}, "no-such-list.csv"},
        {"missing method", {"pump", "run", "no-such-method", "--json"}, "no-such-method"},
        {"bad option value", {"pump", "run", m_method, "--json", "--speed", "-5"}, "--speed"},
        {"option after --json unknown",
         {"run", "list.csv", "--json", "--no-such-option"},
         "--no-such-option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut);
        // The exact code is left open because the cases fail for different reasons. ExpectEnd
        // below still requires the exit object to give the same code as the process.
        EXPECT_NE(r.exitCode, 0);
        const auto objects = Objects(r.out);
        // Exactly the error object and the exit object. A third line would mean that something had
        // started before the refusal.
        ASSERT_EQ(objects.size(), 2u) << r.out;
        ExpectEnd(objects, r.exitCode, "refused", c.message);
    }
}

TEST_F(JsonOutputTest, AutosamplerCommandsEndWithTheExitObjectToo) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* outcome;
        const char* before;  // the event before the exit object
    };
    const std::string sim = ExampleFile("sim/autosampler.json");
    // The last row is refused because its method does not exist, so it needs no simulator, and an
    // error object takes the place of the status.
    const Case cases[] = {
        {{"autosampler", "status", "--simulate", sim, "--json"}, 0, "done", "status"},
        {{"autosampler", "contacts", "--simulate", sim, "--json"}, 0, "done", "contacts"},
        {{"autosampler", "inject", "1,1:A1", ExampleFile("methods/autosampler_inject.json"), "--simulate",
          sim, "--speed", "50", "--json"},
         0,
         "done",
         "status"},
        {{"autosampler", "inject", "1,1:A1", "no-such-method", "--json"}, 2, "refused", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        CliResult r = Run(c.args, {}, std::chrono::seconds(120));
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        const auto objects = Objects(r.out);
        // Guards both back() and the index size() - 2 used below.
        ASSERT_GE(objects.size(), 2u) << r.out;
        EXPECT_EQ(objects.back()["event"], "exit");
        EXPECT_EQ(objects.back()["exit_code"], c.code);
        EXPECT_EQ(objects.back()["outcome"], c.outcome);
        EXPECT_EQ(objects[objects.size() - 2]["event"], c.before);
    }
}

}  // namespace
}  // namespace ostrel::test
