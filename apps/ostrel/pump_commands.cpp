// "ostrel pump run METHOD": runs one pump method with a live status line, on the configured port
// or against a simulator.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/window.h"
#include "pump_session.h"
#include "pumps/ostrel_control_pump.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"

namespace ostrel::app {
namespace {

constexpr int kExitInterrupted = 130;

std::atomic<bool> g_interrupted{false};
extern "C" void OnPumpInterrupt(int) {
    g_interrupted = true;
}

// SIGINT and SIGTERM end the run cleanly while installed.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_interrupted = false;
        struct sigaction action {};
        action.sa_handler = OnPumpInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction m_oldInt {
    }, m_oldTerm{};
};

std::string ProgressBar(float elapsed, float stop, int width = 20) {
    double fraction = stop > 0 ? static_cast<double>(elapsed) / static_cast<double>(stop) : 1.0;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '-') + "]";
}

double D(float v) {
    return static_cast<double>(v);
}
// JSON numbers without single-precision noise (4.999999523 -> 5).
double R(float v) {
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

struct StatusView {
    float elapsed = 0, stop = 0;
    CInletSystemStatus status;
    bool monitoring = false;
    bool running = false;
    std::string error;  // an alarm or pressure text
};

std::string StatusLine(StatusView& v) {
    CInletSystemStatus& s = v.status;
    std::string pressure = v.monitoring ? Format("%4.0f bar", D(s.GetHighPressure())) : "   - bar";
    std::string line =
        Format("%s %6.2f/%6.2f min | %6.3f ml/min | A %5.1f B %5.1f C %5.1f D %5.1f %% | %s | pump %s",
               ProgressBar(v.elapsed, v.stop).c_str(), D(v.elapsed), D(v.stop), D(s.GetFlow()),
               D(s.GetPercentA()), D(s.GetPercentB()), D(s.GetPercentC()), D(s.GetPercentD()),
               pressure.c_str(), s.GetPumpOn() ? "on " : "off");
    if (!v.error.empty()) line += " | " + v.error;
    return line;
}

std::string StatusJson(StatusView& v) {
    CInletSystemStatus& s = v.status;
    nlohmann::json j;
    j["elapsed_min"] = R(v.elapsed);
    j["stop_min"] = R(v.stop);
    j["flow_ml_min"] = R(s.GetFlow());
    j["percent"] = {{"A", R(s.GetPercentA())},
                    {"B", R(s.GetPercentB())},
                    {"C", R(s.GetPercentC())},
                    {"D", R(s.GetPercentD())}};
    j["pressure_bar"] = v.monitoring ? nlohmann::json(R(s.GetHighPressure())) : nlohmann::json(nullptr);
    j["pump_on"] = s.GetPumpOn() != 0;
    j["running"] = v.running;
    j["error"] = v.error.empty() ? 0 : 1;
    j["error_text"] = v.error;
    return j.dump();
}

// Pumps this thread's messages (the controller's window lives here) for about ms of real time.
void PumpMessages(uint32_t ms) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
    platform::RealSleep(ms);
}

}  // namespace

PumpRunResult RunPumpMethod(const PumpRunOptions& options, std::ostream& out) {
    PumpRunResult result;
    auto fail = [&](int code, const std::string& why) {
        result.exitCode = code;
        result.error = why;
        return result;
    };

    const std::string file = AddMethodFileExtension("OSTREL", options.method);
    {
        COstrelMethod check;
        if (!check.LoadFromFile(file)) return fail(kExitUsage, check.GetLoadError());
        result.stopTime = check.GetStopTime();
    }

    InterruptGuard interrupts;
    COstrelControlPump pump;
    const std::string port = ReadCommPortName();
    try {
        if (!pump.InitialisePumps())
            return fail(kExitFailure, "cannot open the port \"" + port + "\" (\"Comm Port\" under " +
                                          std::string(kCommsKey) + ")");
        if (!pump.LoadMethod(options.method))
            return fail(kExitUsage, file + ": the method could not be loaded");
        pump.StartMethod();
    } catch (CCommunicationsException& e) {
        pump.CloseDownComms();
        return fail(kExitFailure, "bus fault on " + port + ": " + e.GetText());
    }

    const bool tty = !options.json && &out == &std::cout && ::isatty(STDOUT_FILENO);
    StatusView view;
    std::string stoppedBy;  // a reaction of the controller that ended the run
    view.stop = pump.StopTime();
    view.monitoring = pump.PressureMonitoring() != 0;
    auto show = [&] {
        view.running = pump.MethodRunning() != 0;
        view.error.clear();
        try {
            pump.ReadStatus(view.status);
            if (view.status.GetError()) view.error = view.status.GetErrorInfo();
            if (view.error == kUnderPressureText) stoppedBy = view.error;
        } catch (CCommunicationsException& e) {
            if (e.GetCode() == 0 || (pump.Machine() && pump.Machine()->Fault())) throw;
            view.error = e.GetText();  // a pump's own alarm: shown, the run goes on
        }
        result.lastElapsed = view.elapsed;
        if (options.json)
            out << StatusJson(view) << std::endl;
        else if (tty)
            out << "\r" << StatusLine(view) << "\033[K" << std::flush;
        else
            out << StatusLine(view) << std::endl;
    };

    std::string failure;
    try {
        auto next = std::chrono::steady_clock::now();
        bool underWay = false;  // the run has sent its first step and taken its first time
        for (;;) {
            if (g_interrupted.load()) {
                result.interrupted = true;
                break;
            }
            if (!pump.MethodRunning() && !pump.GradientThreadAlive()) break;
            if (!underWay) {
                // The first line shows the method's own start, not the pumps before it.
                underWay = pump.Elapsed() > 0;
                if (!underWay) {
                    PumpMessages(20);
                    next = std::chrono::steady_clock::now();
                    continue;
                }
            }
            if (pump.Elapsed() > 0) view.elapsed = pump.Elapsed();  // the run sets 0 when it ends
            if (std::chrono::steady_clock::now() >= next) {
                show();
                next += std::chrono::seconds(1);
            }
            PumpMessages(20);
        }
        if (!result.interrupted) show();
    } catch (CCommunicationsException& e) {
        failure = "bus fault on " + port + ": " + e.GetText();
    }
    if (tty) out << "\n";
    if (failure.empty() && !pump.LastRunError().empty())
        failure = "the run ended early: " + pump.LastRunError();
    if (failure.empty() && !stoppedBy.empty()) failure = "the run was stopped: " + stoppedBy;

    pump.CloseDownComms();
    if (!failure.empty()) return fail(kExitFailure, failure);
    if (result.interrupted) {
        if (!options.json) out << "Stopped: pumps stopped and unlocked, port closed." << std::endl;
        result.exitCode = kExitInterrupted;
        return result;
    }
    if (!options.json) out << "Method finished: pumps stopped and unlocked, port closed." << std::endl;
    return result;
}

namespace {

struct PumpRunCommand {
    std::string method;
    std::string simulate;
    double speed = 0;
    bool json = false;
};

[[noreturn]] void Fail(const std::string& text, int code) {
    std::cerr << "ostrel pump run: " << text << "\n";
    throw CLI::RuntimeError(code);
}

void Run(const PumpRunCommand& command) {
    if (command.speed < 0) Fail("--speed must be greater than 0", kExitUsage);
    if (command.speed > 0) Clock::SetTimeScale(command.speed);

    std::unique_ptr<sim::SimBus> simulator;
    std::unique_ptr<SimulatedHome> home;
    if (!command.simulate.empty()) {
        try {
            sim::SimConfig config = sim::LoadSimConfig(command.simulate);
            simulator = std::make_unique<sim::SimBus>();
            sim::ApplySimConfig(*simulator, config, sim::ModelRegistry::Builtin(), command.simulate);
            if (config.timeScale && command.speed == 0) Clock::SetTimeScale(*config.timeScale);
        } catch (const sim::ConfigError& e) {
            Fail(e.what(), kExitUsage);
        }
        if (!simulator->Start()) Fail("cannot start the simulator: " + simulator->LastError(), kExitFailure);
        try {
            home = std::make_unique<SimulatedHome>(simulator->DevicePath(), "ostrel-pump");
        } catch (const std::exception& e) {
            Fail(e.what(), kExitFailure);
        }
    }

    PumpRunOptions options;
    options.method = command.method;
    options.json = command.json;
    PumpRunResult result = RunPumpMethod(options, std::cout);
    home.reset();
    simulator.reset();
    if (result.exitCode != 0 && !result.error.empty()) Fail(result.error, result.exitCode);
    if (result.exitCode != 0) throw CLI::RuntimeError(result.exitCode);
}

CommandRegistrar registrar(30, [](CLI::App& root) {
    CLI::App* pump = root.add_subcommand("pump", "run the pumps");
    pump->require_subcommand(1);
    auto command = std::make_shared<PumpRunCommand>();
    CLI::App* run = pump->add_subcommand(
        "run", "run a pump method with a live status line; Ctrl-C stops the pumps (exit 130)");
    run->add_option("METHOD", command->method, "method file (JSON, see docs/method-format.md)")->required();
    run->add_option("--simulate", command->simulate,
                    "run against a simulator built from this configuration (see docs/simulator.md)");
    run->add_option("--speed", command->speed, "clock speed: 60 runs a minute of the method in a second");
    run->add_flag("--json", command->json, "print the status as one JSON object per line");
    run->callback([command] { Run(*command); });
});

}  // namespace
}  // namespace ostrel::app
