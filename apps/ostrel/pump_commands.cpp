// "ostrel pump run METHOD": runs one pump method with a live status line, on the configured port
// or against a simulator.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "batch_session.h"
#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "command_context.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "json_output.h"
#include "live_serve.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"
#include "platform/window.h"
#include "port_problem.h"
#include "publish_option.h"
#include "pump_session.h"
#include "pumps/ostrel_control_pump.h"
#include "run/method_checks.h"
#include "run/pump_run_events.h"
#include "run/pump_run_loop.h"
#include "run/pump_start.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"
#include "stop_signals.h"

namespace ostrel::app {
namespace {

// The run's run_end event, once, when its run_start went out.
void EmitRunEnd(EventPublisher& events, bool& started, const PumpRunResult& result, const char* end,
                const std::string& text) {
    if (started)
        events.Emit(
            pump_event::kRunEnd, 0,
            {{"end", end},
             {"text", text},
             {"elapsed_min", std::round(static_cast<double>(result.lastElapsed) * 10000.0) / 10000.0}});
    started = false;
}

// Every signal noted (main's from the start, the run's watch while it goes on): a look from any
// thread.
bool StopCame() {
    return StopSignalNoted() != 0;
}

// Draws the share of the run that is over, rounded to the nearest cell: 2.5 of 10 min at width 20
// is 0.25 * 20 + 0.5 = 5.5, cut to 5, so five '#' and fifteen '-'. A stop time of zero or less
// gives a full bar.
std::string ProgressBar(float elapsed, float stop, int width = 20) {
    double fraction = stop > 0 ? static_cast<double>(elapsed) / static_cast<double>(stop) : 1.0;
    // Elapsed time can pass the stop time. Without these limits width - filled could go negative
    // and, cast to size_t, ask for an enormous string.
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): fraction is never below 0
    int filled = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '-') + "]";
}

double D(float v) {
    return static_cast<double>(v);
}
std::string StatusLine(const PumpRunView& v) {
    CInletSystemStatus s = v.status;
    // Both forms are eight characters wide, so the columns after the pressure stay in place
    // whether or not it is monitored.
    std::string pressure = v.monitoring ? Format("%4.0f bar", D(s.GetHighPressure())) : "   - bar";
    std::string line =
        Format("%s %6.2f/%6.2f min | %6.3f ml/min | A %5.1f B %5.1f C %5.1f D %5.1f %% | %s | pump %s",
               ProgressBar(v.elapsed, v.stop).c_str(), D(v.elapsed), D(v.stop), D(s.GetFlow()),
               D(s.GetPercentA()), D(s.GetPercentB()), D(s.GetPercentC()), D(s.GetPercentD()),
               pressure.c_str(), s.GetPumpOn() ? "on " : "off");
    if (!v.error.empty()) line += " | " + v.error;
    return line;
}

// The method's faults against itself and the configured pumps, one per line, every line after
// the first with the command's prefix; empty when there are none.
std::string RefusedPumpMethod(const std::string& file, const COstrelMethod& method, const std::string& who) {
    // Without a configured installation the check gets a null pointer and has only the method
    // itself to go by.
    const std::optional<PumpInstallation> pumps = ReadPumpInstallation();
    std::string text;
    // The first line carries no prefix because the caller prints "ostrel pump run: " in front of
    // the whole error; the later lines have to bring their own.
    for (const MethodFinding& finding : CheckPumpMethod(method, pumps ? &*pumps : nullptr))
        text += (text.empty() ? "" : "\nostrel " + who + ": ") + file + ": " + finding.Text();
    return text;
}

// The run once the pumps deliver: the status loop, then the close-down on its way out.
PumpRunResult FollowPumpRun(const PumpRunOptions& options, std::ostream& out, COstrelControlPump& pump,
                            const std::string& port, const std::string& file, EventPublisher& events,
                            PumpRunResult& result, bool& started,
                            const std::function<PumpRunResult(int, const std::string&)>& fail,
                            const std::function<PumpRunResult(int, bool)>& bySignal);

}  // namespace

PumpRunResult RunPumpMethod(const PumpRunOptions& options, std::ostream& out) {
    PumpRunResult result;
    EventPublisher noSinks;
    EventPublisher& events = options.events ? *options.events : noSinks;
    bool started = false;  // run_start went out: a run_end follows on every way out
    auto runEnd = [&](const char* end, const std::string& text) {
        EmitRunEnd(events, started, result, end, text);
    };
    auto fail = [&](int code, const std::string& why) {
        result.exitCode = code;
        result.error = why;
        result.outcome = code == kExitBadInput ? command_outcome::kRefused : command_outcome::kFailed;
        return result;
    };
    auto bySignal = [&](int signal, bool startingUp) {
        result.interrupted = true;
        result.exitCode = kExitSignalBase + signal;
        result.outcome = command_outcome::kStopped;
        result.error = startingUp ? "stopped during start-up: no pump was started, port closed"
                                  : "stopped: pumps stopped and unlocked, port closed";
        if (!options.json)
            out << (startingUp ? "Stopped during start-up: no pump was started, port closed."
                               : "Stopped: pumps stopped and unlocked, port closed.")
                << std::endl;
        return result;
    };

    const std::string file = MethodFilePath(options.method);
    COstrelMethod check;
    if (!check.LoadFromFile(file)) return fail(kExitBadInput, check.GetLoadError());
    result.stopTime = check.GetStopTime();

    // While the run goes on, SIGINT, SIGTERM and SIGHUP end it cleanly (pumps stopped and
    // unlocked, port closed) and SIGPIPE is ignored, so that a closed display is seen as a failed
    // write and the run is ended the same way.
    StopSignalWatch::Options stopOptions;
    stopOptions.ignoreBrokenPipe = true;
    StopSignalWatch signals(stopOptions);
    // A first use with nobody to ask writes the default port: a port nobody chose is not named.
    const bool portConfigured = !ReadCommPortName().empty();
    COstrelControlPump pump;  // asks for a pump configuration the installation lacks
    // Ctrl-C at a first-use question (the pump or port sheet) ends the command there.
    if (StopCame()) return bySignal(StopSignalNoted(), true);
    // Refused before the port is opened: a method these pumps would run otherwise than written.
    if (std::string refused = RefusedPumpMethod(file, check, options.who); !refused.empty())
        return fail(kExitBadInput, refused);
    const std::string port = ReadCommPortName();
    const PumpStartOutcome start = StartPumpRun(pump, options.method, StopCame);
    switch (start.end) {
        case PumpStartEnd::Started:
            break;
        case PumpStartEnd::Stopped:
            return bySignal(StopSignalNoted(), true);
        case PumpStartEnd::PortNotOpened:
            if (!portConfigured) return fail(kExitFailure, "cannot open the port: " + NoPortConfigured());
            return fail(kExitFailure, "cannot open the port \"" + port + "\" (\"Comm Port\" under " +
                                          std::string(kCommsKey) + ")" + PortProblemSuffix(port));
        case PumpStartEnd::MethodNotLoaded:
            return fail(kExitBadInput, file + ": the method could not be loaded");
        case PumpStartEnd::Refused:
            return fail(kExitFailure, "the pumps refused the method: " + start.text);
        case PumpStartEnd::BusFault:
            if (!portConfigured)
                return fail(kExitFailure, "bus fault: " + start.text + "; " + NoPortConfigured());
            return fail(kExitFailure, "bus fault on " + port + ": " + start.text);
    }

    // From here the pumps deliver: every way out, an exception of any type included, stops them.
    try {
        return FollowPumpRun(options, out, pump, port, file, events, result, started, fail, bySignal);
    } catch (...) {
        const std::string text = "the run ended early: " + CurrentExceptionText();
        ClosePumpRun(pump);
        try {
            runEnd(PumpRunEndName(PumpRunEnd::RunError), text);
        } catch (...) {
            // the run is over and the pumps stopped whatever the sinks do
        }
        return fail(kExitFailure, text + " (pumps stopped and unlocked, port closed)");
    }
}

namespace {

PumpRunResult FollowPumpRun(const PumpRunOptions& options, std::ostream& out, COstrelControlPump& pump,
                            const std::string& port, const std::string& file, EventPublisher& events,
                            PumpRunResult& result, bool& started,
                            const std::function<PumpRunResult(int, const std::string&)>& fail,
                            const std::function<PumpRunResult(int, bool)>& bySignal) {
    auto runEnd = [&](const char* end, const std::string& text) {
        EmitRunEnd(events, started, result, end, text);
    };
    events.Emit(pump_event::kRunStart, 0,
                PumpRunStartData(options.method, file, pump.StopTime(), pump.PressureMonitoring() != 0));
    started = true;

    const bool tty = !options.json && &out == &std::cout && ::isatty(STDOUT_FILENO);
    bool outputGone = false;
    PumpRunSettings settings;
    settings.stopOnOverPressure = options.stopOnOverPressure;
    PumpRunLoop loop(pump, settings);
    const PumpRunOutcome outcome =
        loop.Run([] { return StopCame(); },
                 [&](const PumpRunView& view) {
                     events.Emit(pump_event::kStatus, 0, PumpRunStatusData(view));  // --json prints it
                     if (tty)
                         out << "\r" << StatusLine(view) << "\033[K" << std::flush;
                     else if (!options.json)
                         out << StatusLine(view) << std::endl;
                     outputGone = !out;
                     return !outputGone;
                 });
    result.lastElapsed = outcome.lastElapsed;
    if (tty) out << "\n";

    std::string failure = PumpRunFailureText(outcome, port);
    failure += PumpCloseDownNote(CloseDownPumpRun(pump));
    runEnd(PumpRunEndName(outcome.end), failure.empty() ? outcome.text : failure);
    if (!failure.empty()) return fail(kExitFailure, failure);
    if (outputGone) {
        result.exitCode = kExitBrokenPipe;
        result.outcome = command_outcome::kStopped;
        result.error = "the output went away (broken pipe): pumps stopped and unlocked, port closed";
        return result;
    }
    if (outcome.end == PumpRunEnd::Stopped) return bySignal(StopCame() ? StopSignalNoted() : SIGINT, false);
    if (!options.json) out << "Method finished: pumps stopped and unlocked, port closed." << std::endl;
    result.outcome = command_outcome::kDone;
    result.error.clear();
    return result;
}

}  // namespace

namespace {

// The options as CLI11 fills them in. A speed of 0 means that --speed was not given.
struct PumpRunCommand {
    std::string method;
    std::string simulate;
    double speed = 0;
    bool json = false;
    bool continueOnOverPressure = false;
    ServeOptions serve;
};

void Run(const PumpRunCommand& command) {
    const CommandContext context("pump run");
    CheckServeOptions(command.serve);
    if (command.speed > 0) Clock::SetTimeScale(command.speed);

    std::unique_ptr<sim::SimBus> simulator;
    std::unique_ptr<SimulatedHome> home;
    sim::SimConfig config;
    if (!command.simulate.empty()) {
        try {
            config = sim::LoadSimConfig(command.simulate);
            simulator = std::make_unique<sim::SimBus>();
            sim::ApplySimConfig(*simulator, config, sim::ModelRegistry::Builtin(), command.simulate);
            if (config.timeScale && command.speed == 0) Clock::SetTimeScale(*config.timeScale);
        } catch (const sim::ConfigError& e) {
            context.Fail(e.what(), kExitBadInput);
        }
        if (!simulator->Start())
            context.Fail("cannot start the simulator: " + simulator->LastError(), kExitFailure);
        try {
            home = std::make_unique<SimulatedHome>(simulator->DevicePath(), "ostrel-pump");
        } catch (const std::exception& e) {
            context.Fail(e.what(), kExitFailure);
        }
        // An installation without pumps of its own runs the simulated ones as they are set up.
        for (const std::string& line : FillSimulatedInstallation(config))
            if (!command.json) std::cout << "Simulated installation: " << line << "\n";
    }

    PumpRunOptions options;
    options.method = command.method;
    options.json = command.json;
    options.stopOnOverPressure = !command.continueOnOverPressure;
    options.events = &CommandEvents();
    const auto publishing = StartPublishing("pump run");  // the run's events to the lab's broker
    std::unique_ptr<view::LiveServer> page = StartLiveServer(
        command.serve, view::LiveRunOfPumpMethod(command.method, MethodFilePath(command.method)), "pump run");
    PumpRunResult result = RunPumpMethod(options, std::cout);
    const bool failed = result.exitCode != 0 && !result.interrupted && result.exitCode != kExitBrokenPipe;
    if (failed) std::cerr << "ostrel pump run: " << result.error << "\n";
    EndCommandEvents(
        result.exitCode, result.outcome,
        result.exitCode == 0 ? "method finished: pumps stopped and unlocked, port closed" : result.error);
    if (page) page->Stop();  // after the page has had the exit object
    home.reset();
    simulator.reset();
    context.Finish(result.exitCode);
}

CommandRegistrar registrar(30, [](CLI::App& root) {
    CLI::App* pump = root.add_subcommand("pump", "run the pumps");
    pump->require_subcommand(1);
    auto command = std::make_shared<PumpRunCommand>();
    CLI::App* run = pump->add_subcommand("run",
                                         "run a pump method with a live status line; Ctrl-C (exit 130), "
                                         "SIGTERM (143) or SIGHUP (129) stops the pumps");
    run->add_option("METHOD", command->method, "method file (JSON, see docs/method-format.md)")->required();
    run->add_option("--simulate", command->simulate,
                    "run against a simulator built from this configuration (see docs/simulator.md)");
    run->add_option("--speed", command->speed, "clock speed: 60 runs a minute of the method in a second")
        ->check(SpeedRange());
    AddJsonFlag(run, command->json,
                "print the run's events as one JSON object per line, ending with how the command ended "
                "(see docs/json-output.md)");
    run->add_flag("--continue-on-over-pressure", command->continueOnOverPressure,
                  "on \"System Over Pressure.\" only relock the pumps and go on (the default stops the run "
                  "and the pumps, exit 1)");
    AddServeOptions(run, command->serve);
    AddPublishOption(run, "pump");
    run->callback([command] { Run(*command); });
});

}  // namespace
}  // namespace ostrel::app
