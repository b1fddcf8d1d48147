// "ostrel pump run": a method run on the pumps of the example simulator configuration, the live
// status, the JSON status, the stop by under-pressure and by Ctrl-C, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The example gradient cut to two minutes, without a lower pressure limit so that the run does
// not stop while the simulated pressure is still building up.
constexpr const char* kShortMethod = R"({
  "format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 2.0, "percentA": 95, "percentB": 5},
  "gradient": [
    {"time": 0.0, "flow": 1.0, "percentA": 95, "percentB": 5},
    {"time": 1.5, "flow": 1.0, "percentA": 5, "percentB": 95}
  ],
  "events": [{"time": 0.0, "event": 0, "action": 2}],
  "pressure": {"lowerLimit": 0, "upperLimit": 350, "monitoring": true}
})";

class PumpRunTest : public CliTest {
  protected:
    void SetUp() override {
        FastBus(200);
        // as the description of examples/sim/two_pumps.json asks
        const std::string pumps = kPumpConfigurationKey;
        SetPumpId('A', 11);
        SetPumpId('B', 12);
        WriteRegistryPath(pumps + "\\PumpAType", "OstrelP84");
        WriteRegistryPath(pumps + "\\PumpBType", "OstrelP71");
        WriteRegistryPath(pumps + "\\PumpAPiston", "T1");  // a two-head pump takes T1 or T2 only
        WriteRegistryPath(pumps + "\\PumpBPiston", "10M1");
        WriteRegistryPath(pumps + "\\Configured Pumps", 1);
        m_method = WriteFile("short.json", kShortMethod);
    }

    CliResult RunPumps(const std::string& method, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{
            "pump", "run", method, "--simulate", ExampleFile("sim/two_pumps.json"), "--speed", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args, {}, std::chrono::seconds(120));
    }

    std::string m_method;
};

TEST_F(PumpRunTest, ShortGradientRunsToItsEndWithAStatusLine) {
    CliResult r = RunPumps(m_method);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("/  2.00 min |"));
    EXPECT_THAT(r.out, HasSubstr("ml/min | A "));
    EXPECT_THAT(r.out, HasSubstr(" bar | pump on"));
    EXPECT_THAT(r.out, HasSubstr("Method finished: pumps stopped and unlocked, port closed."));
    EXPECT_EQ(r.err, "");
}

TEST_F(PumpRunTest, JsonStatusIsOneObjectPerLine) {
    CliResult r = RunPumps(m_method, {"--json"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int objects = 0;
    bool sawRunning = false;
    nlohmann::json last;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        if (nlohmann::json::parse(line)["event"] != "status") continue;
        last = nlohmann::json::parse(line);
        for (const char* key : {"elapsed_min", "stop_min", "flow_ml_min", "percent", "pressure_bar",
                                "pump_on", "running", "error", "error_text"})
            EXPECT_TRUE(last.contains(key)) << key << " missing in " << line;
        EXPECT_EQ(last["stop_min"], 2.0);
        if (last["running"] == true) sawRunning = true;
        ++objects;
    }
    EXPECT_GE(objects, 2);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(last["running"], false);
    EXPECT_EQ(last["error"], 0);
    EXPECT_THAT(r.out, Not(HasSubstr("Method finished")));  // only JSON on stdout
}

TEST_F(PumpRunTest, TheExamplePumpsDeliverTheMethodsFlowInItsShares) {
    // 1 ml/min at 95 % A: the P84 at A delivers 0.95 ml/min, the P71 at B 0.05 ml/min, and the
    // status reads them back. The gradient reaches its last point (5 % A) at 0.5 min and holds it
    // until the stop time; at the stop time the run hands the pumps back their initial flows, so
    // only the lines well inside the hold are checked for the last point's shares.
    const std::string method = WriteFile("early_last_point.json", R"({
  "format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 2.0, "percentA": 95, "percentB": 5},
  "gradient": [
    {"time": 0.0, "flow": 1.0, "percentA": 95, "percentB": 5},
    {"time": 0.5, "flow": 1.0, "percentA": 5, "percentB": 95}
  ],
  "pressure": {"lowerLimit": 0, "upperLimit": 350, "monitoring": true}
})");
    std::vector<std::string> args{"pump",    "run", method,  "--simulate", ExampleFile("sim/two_pumps.json"),
                                  "--speed", "30",  "--json"};
    CliResult r = Run(args, {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line)["event"], "run_start") << line;
    ASSERT_TRUE(std::getline(lines, line));
    // The first status line comes once the run is under way, on the gradient's first slope: 180 % A per
    // minute down from 95 %. The flows are read a moment after the elapsed time, so they may be
    // a step or two (3 % A a second) further on.
    const nlohmann::json first = nlohmann::json::parse(line);
    EXPECT_NEAR(first["flow_ml_min"].get<double>(), 1.0, 1e-3) << line;
    const double firstA = first["percent"]["A"].get<double>();
    const double onSlope = 95.0 - 180.0 * first["elapsed_min"].get<double>();
    EXPECT_GT(first["elapsed_min"].get<double>(), 0.0) << line;
    EXPECT_LE(firstA, onSlope + 0.1) << line;
    EXPECT_GE(firstA, onSlope - 6.1) << line;
    EXPECT_NEAR(firstA + first["percent"]["B"].get<double>(), 100.0, 0.1) << line;
    EXPECT_EQ(first["pump_on"], true);
    bool sawLateShares = false;
    while (std::getline(lines, line)) {
        const nlohmann::json status = nlohmann::json::parse(line);
        if (status["event"] != "status") continue;
        // A line read while the run hands back the initial flows (one pump changed, the other
        // not yet) can still say running and show the last elapsed time before the end: the
        // flows are checked on the lines before the stop time's last second.
        const double elapsed = status["elapsed_min"].get<double>();
        if (status["running"] != true || elapsed >= 1.95) continue;
        EXPECT_NEAR(status["flow_ml_min"].get<double>(), 1.0, 1e-3) << line;
        if (elapsed >= 0.75 && elapsed < 1.9) {
            EXPECT_NEAR(status["percent"]["A"].get<double>(), 5.0, 0.1) << line;
            EXPECT_NEAR(status["percent"]["B"].get<double>(), 95.0, 0.1) << line;
            sawLateShares = true;
        }
    }
    EXPECT_TRUE(sawLateShares) << r.out;
}

TEST_F(PumpRunTest, TheExampleDescriptionNamesTheHeadsOfThisSetUp) {
    const nlohmann::json example = nlohmann::json::parse(ReadAll(ExampleFile("sim/two_pumps.json")));
    const std::string description = example["description"].get<std::string>();
    for (const char* setting :
         {R"("\PumpAID" 11)", R"("\PumpAType" "OstrelP84")", R"("\PumpAPiston" "T1")", R"("\PumpBID" 12)",
          R"("\PumpBType" "OstrelP71")", R"("\PumpBPiston" "10M1")"})
        EXPECT_THAT(description, HasSubstr(setting));
}

TEST_F(PumpRunTest, ExampleMethodRunsToItsEnd) {
    // The example watches for 5 bar; pump A's column is above that by the first status read.
    CliResult r = RunPumps(ExampleFile("methods/pump_gradient.json"));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("/ 15.00 min |"));
    EXPECT_THAT(r.out, HasSubstr("Method finished: pumps stopped and unlocked, port closed."));
    EXPECT_THAT(r.out, Not(HasSubstr("System Under Pressure.")));
    EXPECT_EQ(r.err, "");
}

TEST_F(PumpRunTest, AMethodStopsAtItsLowerPressureLimit) {
    // 200 bar is above anything the example pumps build up: the run is stopped at the first
    // status read, as documented. The P84's own low-pressure alarm (its minimum pressure is the
    // method's lower limit) is switched off in the simulator here: while a pump alarms, its alarm
    // is what every status read reports, before the pressure is looked at.
    std::string method = ReadAll(ExampleFile("methods/pump_gradient.json"));
    const std::string lower = "\"lowerLimit\": 5,";
    ASSERT_NE(method.find(lower), std::string::npos);
    method.replace(method.find(lower), lower.size(), "\"lowerLimit\": 200,");
    std::string pumps = ReadAll(ExampleFile("sim/two_pumps.json"));
    const std::string alarms = "\"limit_alarms\": true";
    ASSERT_NE(pumps.find(alarms), std::string::npos);
    pumps.replace(pumps.find(alarms), alarms.size(), "\"limit_alarms\": false");
    CliResult r = Run({"pump", "run", WriteFile("high_limit.json", method), "--simulate",
                       WriteFile("no_pump_alarms.json", pumps), "--speed", "60"},
                      {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("ostrel pump run: the run was stopped: System Under Pressure."));
}

TEST_F(PumpRunTest, InterruptStopsThePumpsWithExit130) {
    std::string longer = WriteFile("long.json", R"({"format": "ostrel-method", "version": 1,
        "initial": {"flow": 1.0, "stopTime": 30.0, "percentA": 50, "percentB": 50}})");
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(60);
    CliProcess run(kOstrelBin, {"pump", "run", longer, "--simulate", ExampleFile("sim/two_pumps.json")},
                   options);
    ASSERT_TRUE(run.WaitForOutput("min |", std::chrono::seconds(30))) << run.Out() << run.Err();
    run.Signal(SIGINT);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Stopped: pumps stopped and unlocked, port closed."));
}

// ---- every way out stops the pumps ----

// `ostrel pump run` on the configured port, served by a separate `ostrel sim` whose log shows
// what the pumps received after the run was ended.
class PumpRunExitTest : public PumpRunTest {
  protected:
    void SetUp() override {
        PumpRunTest::SetUp();
        const auto link = Home() / "talbus";
        CliOptions options;
        options.home = Home() / "sim-home";
        std::filesystem::create_directories(options.home);
        options.deadline = std::chrono::seconds(120);
        m_sim = std::make_unique<CliProcess>(
            kOstrelBin,
            std::vector<std::string>{"sim", ExampleFile("sim/two_pumps.json"), "--link", link.string()},
            options);
        ASSERT_TRUE(m_sim->WaitForOutput("Ctrl-C stops.", std::chrono::seconds(10))) << m_sim->Err();
        WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", link.string());
        m_long = WriteFile("long.json", R"({"format": "ostrel-method", "version": 1,
            "initial": {"flow": 1.0, "stopTime": 30.0, "percentA": 50, "percentB": 50},
            "events": [{"time": 0, "event": 0, "action": 2}]})");
    }

    CliProcess StartRun(const std::vector<std::string>& extra = {}) {
        CliOptions options;
        options.home = Home();
        options.deadline = std::chrono::seconds(60);
        std::vector<std::string> args{"pump", "run", m_long};
        args.insert(args.end(), extra.begin(), extra.end());
        return CliProcess(kOstrelBin, args, options);
    }

    // The buffered commands the simulator logged for a unit, in order.
    std::vector<std::string> Buffered(int id) {
        m_sim->WaitForOutput("\x01never", std::chrono::milliseconds(300));  // let the log catch up
        std::vector<std::string> out;
        std::istringstream lines(m_sim->Out());
        std::string line;
        const std::string key = "unit " + std::to_string(id) + " buffered \"";
        while (std::getline(lines, line)) {
            auto at = line.find(key);
            if (at == std::string::npos) continue;
            std::string text = line.substr(at + key.size());
            if (!text.empty() && text.back() == '"') text.pop_back();
            out.push_back(text);
        }
        return out;
    }

    // After the run: pump B (a P71) stopped and unlocked, pump A (a P84) stopped and its keypad
    // unlocked, in that order at the end of what each received.
    void ExpectPumpsStoppedAndUnlocked() {
        const std::vector<std::string> b = Buffered(12), a = Buffered(11);
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(b.end() - 2, b.end()), (std::vector<std::string>{"s0", "U"}));
        auto stop = std::find(a.rbegin(), a.rend(), "FRF0,10,0,0,0");
        auto unlock = std::find(a.rbegin(), a.rend(), "K");
        EXPECT_NE(stop, a.rend());
        ASSERT_NE(unlock, a.rend());
        EXPECT_LT(unlock, stop);  // the unlock came after the stop
    }

    std::unique_ptr<CliProcess> m_sim;
    std::string m_long;
};

TEST_F(PumpRunExitTest, EverySignalStopsAndUnlocksThePumpsWithItsExitCode) {
    struct Case {
        int signal;
        int code;
    };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal);
        CliProcess run = StartRun();
        ASSERT_TRUE(run.WaitForOutput("min |", std::chrono::seconds(30))) << run.Out() << run.Err();
        run.Signal(c.signal);
        CliResult r = run.Wait();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Stopped: pumps stopped and unlocked, port closed."));
        ExpectPumpsStoppedAndUnlocked();
    }
}

TEST_F(PumpRunExitTest, AClosedOutputStopsAndUnlocksThePumps) {
    CliProcess run = StartRun();
    ASSERT_TRUE(run.WaitForOutput("min |", std::chrono::seconds(30))) << run.Out() << run.Err();
    run.CloseOutput();  // as `| head` does once it has its lines
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 141);
    ExpectPumpsStoppedAndUnlocked();
}

TEST_F(PumpRunExitTest, AnEventAtTimeZeroGoesOutOnce) {
    CliProcess run = StartRun();
    ASSERT_TRUE(run.WaitForOutput("min |", std::chrono::seconds(30))) << run.Out() << run.Err();
    ASSERT_TRUE(run.WaitForOutput("0.05/", std::chrono::seconds(30))) << run.Out();
    run.Signal(SIGINT);
    run.Wait();
    // Pump A is a P84: its own contact outputs take the pulse.
    const std::vector<std::string> a = Buffered(11);
    EXPECT_EQ(std::count(a.begin(), a.end(), "JPXXX"), 1);
}

TEST_F(PumpRunTest, OverPressureStopsTheRunUnlessAskedToGoOn) {
    // 1 bar allowed: the example pumps are above it from the first status read.
    std::string method = ReadAll(ExampleFile("methods/pump_gradient.json"));
    const std::string upper = "\"upperLimit\": ";
    const auto at = method.find(upper);
    ASSERT_NE(at, std::string::npos);
    const auto end = method.find_first_of(",}", at);
    method.replace(at, end - at, upper + "1");
    const std::string lower = "\"lowerLimit\": 5,";
    ASSERT_NE(method.find(lower), std::string::npos);
    method.replace(method.find(lower), lower.size(), "\"lowerLimit\": 0,");
    std::string pumps = ReadAll(ExampleFile("sim/two_pumps.json"));
    const std::string alarms = "\"limit_alarms\": true";
    ASSERT_NE(pumps.find(alarms), std::string::npos);
    pumps.replace(pumps.find(alarms), alarms.size(), "\"limit_alarms\": false");
    const std::string methodFile = WriteFile("low_upper.json", method);
    const std::string simFile = WriteFile("no_pump_alarms.json", pumps);

    CliResult stopped = Run({"pump", "run", methodFile, "--simulate", simFile, "--speed", "60"}, {},
                            std::chrono::seconds(120));
    ASSERT_FALSE(stopped.timedOut) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.exitCode, 1) << stopped.out;
    EXPECT_THAT(stopped.err, HasSubstr("ostrel pump run: the run was stopped: System Over Pressure."));
    EXPECT_THAT(stopped.out, Not(HasSubstr("Method finished")));

    // Asked to go on, the run only relocks the pumps at each over-pressure read and ends at its
    // stop time (half a minute of the example's start, at the same limits).
    const std::string shortMethod = R"({"format": "ostrel-method", "version": 1,
      "initial": {"flow": 1.0, "stopTime": 0.5, "percentA": 95, "percentB": 5},
      "gradient": [{"time": 0.0, "flow": 1.0, "percentA": 95, "percentB": 5}],
      "pressure": {"lowerLimit": 0, "upperLimit": 1, "monitoring": true}})";
    CliResult goesOn = Run({"pump", "run", WriteFile("short_low_upper.json", shortMethod), "--simulate",
                            simFile, "--speed", "60", "--continue-on-over-pressure"},
                           {}, std::chrono::seconds(120));
    ASSERT_FALSE(goesOn.timedOut) << goesOn.out << goesOn.err;
    EXPECT_EQ(goesOn.exitCode, 0) << goesOn.err;
    EXPECT_THAT(goesOn.out, HasSubstr("System Over Pressure."));
    EXPECT_THAT(goesOn.out, HasSubstr("Method finished: pumps stopped and unlocked, port closed."));
}

TEST_F(PumpRunTest, ABusFaultNamesTheUnitAndItsId) {
    std::string pumps = ReadAll(ExampleFile("sim/two_pumps.json"));
    const std::string unitB = "\"id\": 12,";
    ASSERT_NE(pumps.find(unitB), std::string::npos);
    pumps.replace(pumps.find(unitB), unitB.size(), unitB + " \"faults\": {\"mute\": true},");
    FastBus(20);
    CliResult r = Run({"pump", "run", m_method, "--simulate", WriteFile("mute_b.json", pumps)}, {},
                      std::chrono::seconds(60));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("ostrel pump run: bus fault on "));
    EXPECT_THAT(r.err, HasSubstr("(no answer from unit PUMPB (ID 12) to its connect byte 140)"));
}

TEST_F(PumpRunTest, AnInterruptDuringStartUpIsAnsweredAtOnce) {
    // Pump B does not answer: start-up would wait out every retry of its first command.
    std::string pumps = ReadAll(ExampleFile("sim/two_pumps.json"));
    const std::string unitB = "\"id\": 12,";
    ASSERT_NE(pumps.find(unitB), std::string::npos);
    pumps.replace(pumps.find(unitB), unitB.size(), unitB + " \"faults\": {\"mute\": true},");
    FastBus(500);  // the installation's default read time-out: start-up alone takes many seconds
    WriteRegistryPath(std::string(kCommsKey) + "\\Trace", "TRUE");
    CliOptions options;
    options.home = Home();
    options.deadline = std::chrono::seconds(60);
    CliProcess run(kOstrelBin, {"pump", "run", m_method, "--simulate", WriteFile("mute_b.json", pumps)},
                   options);
    // Start-up is under way once the trace shows the first tries to reach pump B (ID 12).
    const auto trace = Home() / "Desktop" / "OstrelTrace.txt";
    ASSERT_TRUE(
        WaitFor([&] { return ReadAll(trace).find("machine id 140 (attempt(2))") != std::string::npos; },
                std::chrono::seconds(30)))
        << ReadAll(trace);
    run.Signal(SIGINT);
    CliResult r = run.Wait();
    ASSERT_FALSE(r.timedOut);
    // Answered in start-up, not after the line's retries (a bus fault, exit 1).
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Stopped during start-up: no pump was started, port closed."));
    EXPECT_THAT(r.err, Not(HasSubstr("bus fault")));
}

TEST_F(PumpRunTest, SimulatingLeavesTheInstallationsRegistryAsItWas) {
    const auto registry = Home() / "registry.reg";
    const std::string before = ReadAll(registry);
    ASSERT_FALSE(before.empty());
    CliResult r = RunPumps(m_method);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(registry), before);
}

TEST_F(PumpRunTest, MissingOrBadMethodsAreRefusedWithExit2) {
    struct Case {
        std::string method;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {(Home() / "absent.json").string(), {"absent.json", "cannot be opened"}},
        {WriteFile("bad.json", R"({"format": "ostrel-method", "version": 1, "initial": {"flow": -1}})"),
         {"bad.json", "initial.flow"}},
    };
    for (const Case& c : cases) {
        CliResult r = RunPumps(c.method);
        EXPECT_EQ(r.exitCode, 2) << c.method;
        EXPECT_THAT(r.err, HasSubstr("ostrel pump run: "));
        for (const std::string& text : c.expected) EXPECT_THAT(r.err, HasSubstr(text));
        EXPECT_THAT(r.out, Not(HasSubstr("Method finished")));
    }
}

TEST_F(PumpRunTest, RefusalsOfTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* expected;
    };
    const std::string port = (Home() / "no-such-tty").string();
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", port);
    const Case cases[] = {
        {{"pump", "run", m_method, "--speed", "-1"}, 64, "--speed -1 is not a clock speed"},
        {{"pump", "run", m_method, "--speed", "0"}, 64, "--speed 0 is not a clock speed"},
        {{"pump", "run", m_method, "--speed", "1e300"}, 64, "--speed 1e300 is not a clock speed"},
        {{"pump", "run", m_method, "--speed", "fast"}, 64, "--speed fast is not a clock speed"},
        {{"pump", "run", m_method}, 1, "cannot open the port"},
        {{"pump", "run", m_method, "--simulate", WriteFile("sim.json", R"({"units": [{"id": 99}]})")},
         2,
         "units[0]"},
        {{"pump", "run"}, 64, "METHOD is required"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args, {}, std::chrono::seconds(60));
        ASSERT_FALSE(r.timedOut) << c.expected;
        EXPECT_EQ(r.exitCode, c.code) << c.expected << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.expected));
    }
}

}  // namespace
}  // namespace ostrel::test
