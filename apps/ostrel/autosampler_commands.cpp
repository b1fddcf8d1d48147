// "ostrel autosampler inject|prime|install|contacts|status": the autosampler run through its
// controller alone, on the configured port or against a simulator, with a live status line (the
// task, the vial, what the needle is doing, injecting or paused, the controller's error text) or
// one JSON object per change. Ctrl-C stops a run through the controller's StopMethod: the run
// ends at its next step with the arm sent home, and the port is released.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "autosampler/ostrel_l61.h"
#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/fraction_utilities.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "json_output.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/atoms.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"
#include "port_problem.h"
#include "run/autosampler_run.h"
#include "run/method_checks.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"
#include "simulated_installation.h"
#include "stop_signals.h"

namespace ostrel::app {
namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void OnAutosamplerInterrupt(int) {
    g_interrupted = true;
    platform::NoteInterruptForQuestions();
}

// SIGINT and SIGTERM ask the run to stop while installed.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_interrupted = false;
        struct sigaction action {};
        action.sa_handler = OnAutosamplerInterrupt;
        // Restarted, not cut short: a write the signal lands in must finish (a failed write would
        // leave the stream unusable and the closing message unsaid); the waits look at the flag.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
        if (StopSignalNoted()) OnAutosamplerInterrupt(SIGINT);  // one that came before this handler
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

struct AutosamplerCommand {
    std::string what;  // inject, prime, install, contacts, status
    std::string reference;
    std::string method;
    std::optional<double> volume;
    std::optional<double> seconds;  // prime: stop after this much (system) time
    std::string simulate;
    double speed = 0;
    bool json = false;
};

class CommandFailure : public std::runtime_error {
  public:
    CommandFailure(const std::string& what, int code) : std::runtime_error(what), m_code(code) {}
    int Code() const { return m_code; }

  private:
    int m_code;
};

[[noreturn]] void Fail(const std::string& text, int code) {
    throw CommandFailure(text, code);
}

// ---- what is shown ----

// The status line.
std::string Line(const std::string& what, const AutosamplerRunView& v) {
    std::string line;
    if (what == "inject" && v.taskIndex > 0)
        line = Format("task %d/%d %s", v.taskIndex, v.taskCount, v.task.c_str());
    else
        line = v.stage.empty() ? (v.running ? "starting" : "idle") : v.stage;
    line += " | vial " + (v.vial.empty() ? std::string("-") : v.vial);
    line += " | needle " + (v.needle.empty() ? std::string("-") : v.needle);
    line += v.injecting ? " | running" : " | stopped";
    if (v.paused) line += " | paused";
    if (what == "inject") line += Format(" | injections %d", v.injections);
    if (v.error) line += " | ERROR: " + OneLine(v.errorText);
    return line;
}

nlohmann::json Json(const std::string& what, const AutosamplerRunView& v) {
    nlohmann::json j;
    j["command"] = what;
    j["task_index"] = v.taskIndex;
    j["task_count"] = v.taskCount;
    j["task"] = v.task;
    j["stage"] = v.stage;
    j["vial"] = v.vial;
    j["needle"] = v.needle;
    j["running"] = v.running;
    j["injecting"] = v.injecting;
    j["paused"] = v.paused;
    j["injections"] = v.injections;
    j["error"] = v.error;
    j["error_text"] = v.errorText;
    return j;
}

// One line of JSON: a text that is not UTF-8 (a reference typed that way) is shown with U+FFFD,
// never fails.
std::string JsonText(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- configuration a simulated installation needs ----

struct ModelNumber {
    const char* model;
    const char* versionName;
    int number;
    const char* idName;
};

const std::vector<ModelNumber>& ModelNumbers() {
    static const std::vector<ModelNumber> table = {
        {"S48", "Sampler Version", 48, "SamplerID"},
        {"TetraS48", "Sampler Version", 448, "SamplerID"},
        {"S56", "Sampler Version", 56, "SamplerID"},
        {"S57", "Sampler Version", 57, "SamplerID"},
        {"S58", "Sampler Version", 58, "SamplerID"},
        {"S59", "Sampler Version", 59, "SamplerID"},
        {"l61", "Dilutor Version", 61, "DilutorID"},
        {"l62", "Dilutor Version", 62, "DilutorID"},
        {"s48-dilutor", "Dilutor Version", 48, "DilutorID"},
        {"quad-dilutor", "Dilutor Version", 64, "DilutorID"},
        {"v27", "Valve Version", 27, "ValveID"},
        {"v28", "Valve Version", 28, "ValveID"},
        {"v29", "Valve Version", 29, "ValveID"},
    };
    return table;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A value the simulated installation lacks; a value that cannot be stored stops the command.
void WriteIfAbsent(const std::string& key, const std::string& name, int value) {
    int present = 0;
    const std::string path = key + "\\" + name;
    if (!ReadRegistryPath(path, present) && !WriteRegistryPath(path, value))
        Fail("cannot store " + path + " in the simulated session", kExitFailure);
}

// In the simulated installation's own copy of the registry: the models and unit IDs of the
// simulated units, arm heights and positions, and a bed layout, wherever the copy has none.
// Returns the simulated sampler's unit ID, or -1 when the configuration has no sampler.
int FillSimulatedConfiguration(const sim::SimConfig& config) {
    const std::string key = kAutoSamplerConfigurationKey;
    int samplerId = -1;
    bool dilutor = false;
    for (const sim::UnitConfig& unit : config.units) {
        for (const ModelNumber& m : ModelNumbers()) {
            if (!SameName(unit.model, m.model)) continue;
            WriteIfAbsent(key, m.versionName, m.number);
            WriteIfAbsent(key, m.idName, unit.id);
            if (std::string(m.idName) == "SamplerID") samplerId = unit.id;
            if (std::string(m.idName) == "DilutorID") dilutor = true;
        }
    }
    if (!dilutor) WriteIfAbsent(key, "Dilutor Version", 1000);
    for (const sim::UnitConfig& unit : config.units) {
        if (!SameName(unit.model, "l61")) continue;
        for (const SimulatedValue& v : SimulatedL61Settings()) WriteIfAbsent(kL61DilutorKey, v.name, v.value);
    }
    WriteIfAbsent(key, "Travel Height", 619);
    WriteIfAbsent(key, "Needle Height", 1250);
    WriteIfAbsent(key, "First Run", 0);
    for (const SimulatedValue& p : SimulatedArmPositions())
        WriteIfAbsent(kAutoSamplerPositionsKey, p.name, p.value);
    std::string bed;
    if (!GetCurrentBed(bed) && WriteBuiltInLayouts().currentBed.empty())
        Fail("cannot store the built-in bed layouts in the simulated session", kExitFailure);
    return samplerId;
}

// ---- the configuration, as the status command shows it ----

std::string ModelText(const char* versionName) {
    int stored = 0;
    const std::string name = versionName;
    if (!ReadRegistryPath(std::string(kAutoSamplerConfigurationKey) + "\\" + name, stored))
        return "not configured";
    const char* model = nullptr;
    if (name == "Sampler Version") {
        static const char* names[] = {"S57 (KV)", "S58 (KV)", "S59 (KV)", "S56 (KV)", "S48", "Tetra S48"};
        const int v = SamplerFromNumber(stored);
        if (v >= 0) model = names[v];
    } else if (name == "Dilutor Version") {
        switch (DilutorFromNumber(stored)) {
            case NoDilutor:
                model = "none";
                break;
            case L61:
                model = "L61";
                break;
            case L62:
                model = "L62";
                break;
            case L64Quad:
                model = "L64 quad";
                break;
            case S48Dilutor:
                model = "S48 dilutor";
                break;
            default:
                break;
        }
    } else {
        static const char* names[] = {"V27", "V28", "V29"};
        const int v = ValveFromNumber(stored);
        if (v >= 0) model = names[v];
    }
    return model ? std::string(model) : "unknown model number " + std::to_string(stored);
}

// ---- one command ----

class Session {
  public:
    explicit Session(const AutosamplerCommand& command) : m_command(command) {}

    int Run() {
        if (m_command.speed > 0) Clock::SetTimeScale(m_command.speed);
        CheckInputs();
        StartSimulator();
        const int code = RunOnPort();
        m_home.reset();
        m_simulator.reset();
        return code;
    }

  private:
    void CheckInputs() {
        if (m_command.what == "inject" || m_command.what == "prime" || m_command.what == "install") {
            m_methodFile = MethodFilePath(m_command.method);
            if (!m_method.LoadFromFile(m_methodFile)) Fail(m_method.GetLoadError(), kExitBadInput);
            if (m_command.what == "inject" && m_method.GetTaskCount() == 0)
                Fail(m_methodFile + ": the method has no tasks", kExitBadInput);
            if (m_command.what != "inject" && m_methodFile.size() > platform::kMaxAtomLength)
                Fail(m_methodFile + ": the method's path is longer than " +
                         std::to_string(platform::kMaxAtomLength) + " characters",
                     kExitBadInput);
        }
        if (m_command.what == "inject") {
            if (m_command.reference.empty()) RefuseUsage("the vial REFERENCE is empty");
            if (m_command.reference.size() >= OstrelStatusRecord::kGridReferenceSize)
                RefuseUsage("the vial REFERENCE is longer than 1023 characters");
            for (unsigned char c : m_command.reference)
                if (c < 0x20) RefuseUsage("the vial REFERENCE holds a control character");
            const int largest = std::max(m_method.GetSyringeSize1(), m_method.GetSyringeSize2());
            m_volume = m_command.volume ? *m_command.volume : m_method.GetInjectionVolume();
            if (!m_command.volume && m_volume == 0)
                Fail(m_methodFile + ": no injection volume: give --volume or set sampler.injectionVolume in the method",
                     kExitBadInput);
            if (!std::isfinite(m_volume) || m_volume <= 0 || m_volume > largest)
                Fail(Format("--volume %g is outside 0 (exclusive) to %d µl, the method's largest syringe",
                            m_volume, largest),
                     kExitBadInput);
        }
        // 0 seconds: no limit.
        if (m_command.seconds && *m_command.seconds == 0) m_command.seconds.reset();
    }

    void StartSimulator() {
        if (m_command.simulate.empty()) return;
        sim::SimConfig config;
        try {
            config = sim::LoadSimConfig(m_command.simulate);
            m_simulator = std::make_unique<sim::SimBus>();
            sim::ApplySimConfig(*m_simulator, config, sim::ModelRegistry::Builtin(), m_command.simulate);
            if (config.timeScale && m_command.speed == 0) Clock::SetTimeScale(*config.timeScale);
        } catch (const sim::ConfigError& e) {
            Fail(e.what(), kExitBadInput);
        }
        bool hasSampler = false;
        for (const sim::UnitConfig& unit : config.units)
            for (const ModelNumber& m : ModelNumbers())
                if (SameName(unit.model, m.model) && std::string(m.idName) == "SamplerID") hasSampler = true;
        if (!hasSampler)
            Fail(m_command.simulate +
                     ": no sampler unit (\"model\": \"S48\", \"TetraS48\" or \"S56\" to \"S59\")",
                 kExitBadInput);
        if (!m_simulator->Start())
            Fail("cannot start the simulator: " + m_simulator->LastError(), kExitFailure);
        try {
            m_home = std::make_unique<SimulatedHome>(m_simulator->DevicePath(), "ostrel-autosampler");
        } catch (const std::exception& e) {
            Fail(e.what(), kExitFailure);
        }
        FillSimulatedConfiguration(config);
    }

    std::string Port() const { return ReadCommPortName(); }

    // The draw against the dilutor the engine is about to drive (the first-use questions have
    // been answered by now), before anything is sent: a syringe it does not take, a volume that
    // does not fit with its air gaps and extra volume, a flow it cannot run.
    void CheckAgainstDilutor() const {
        const std::optional<DilutorInstallation> dilutor = ReadDilutorInstallation();
        if (!dilutor) return;  // the engine says what is missing
        const InjectionVolume volume{m_volume, m_command.volume ? "--volume" : "sampler.injectionVolume"};
        std::string faults;
        for (const MethodFinding& finding : CheckMethodDilutor(m_method, *dilutor, &volume))
            faults += (faults.empty() ? "" : "; ") + finding.Text();
        if (!faults.empty()) Fail(m_methodFile + ": " + faults + "; nothing was started", kExitBadInput);
    }

    // No port configured: refused, nothing was sent (2); anything else failed (1).
    int OpenFailureCode() const {
        return OpenFailure().find(NoPortConfigured()) != std::string::npos ? kExitBadInput : kExitFailure;
    }

    // Why the engine could not be made, as far as anything says.
    std::string OpenFailure() const {
        std::string why;
        if (SamplerVersion() == NoSampler)
            why = "no sampler configured (\"Sampler Version\" under " +
                  std::string(kAutoSamplerConfigurationKey) + "; ostrel configure)";
        else if (DilutorVersion() == UnknownDilutor)
            why = "no dilutor configured (\"Dilutor Version\" under " +
                  std::string(kAutoSamplerConfigurationKey) + ", 1000 for none)";
        else if (SamplerVersion() == S48 && ValveVersion() == NoValve)
            why = "an S48 needs its injection valve configured (\"Valve Version\" under " +
                  std::string(kAutoSamplerConfigurationKey) + ")";
        else if (Port().empty())
            why = NoPortConfigured();
        else if (LastEngineOpenError() == CCommException::kBusFailure)
            why = "cannot open the port \"" + Port() + "\"" + PortProblemSuffix(Port());
        else if (LastEngineOpenError())
            why = AutoSamplerErrorText(LastEngineOpenError(), 0);
        else
            why = "the sampler's drivers could not be set up (check the arm positions under " +
                  std::string(kAutoSamplerPositionsKey) + ")";
        return "the autosampler could not be started: " + why;
    }

    int RunOnPort() {
        InterruptGuard interrupts;
        if (const int signal = StopSignalNoted()) Fail(kStoppedDuringStartUp, kExitSignalBase + signal);
        COstrelControlAutoSampler controller;
        AutosamplerRun run(controller, m_method.GetTaskCount());
        // Ctrl-C at a first-use question (the model dialog, the arm heights) ends the command there.
        if (g_interrupted.load())
            Fail("stopped at a first-use question: nothing was started", kExitInterrupted);
        int code = kExitOk;
        try {
            if (m_command.what == "contacts")
                code = Contacts();
            else if (m_command.what == "status")
                code = Status(run);
            else
                code = RunMethod(run);
        } catch (...) {
            controller.StopMethod();
            controller.CloseDownComms();
            throw;
        }
        if (!controller.CloseDownComms())
            Fail("the run did not end within " + std::to_string(EngineStopWaitMs() / 1000) + " s",
                 kExitFailure);
        return code;
    }

    int Contacts() {
        const ContactsResult contacts = SetInitialContacts();
        switch (contacts.end) {
            case ContactsEnd::NotAvailable:
                Fail("the injector is not available: " + contacts.why, kExitFailure);
            case ContactsEnd::NoEngine:
                Fail(OpenFailure(), OpenFailureCode());
            case ContactsEnd::BusFault:
                Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
            case ContactsEnd::NotSet:
                Fail("the initial contacts " + contacts.pattern + " could not be set", kExitFailure);
            case ContactsEnd::Set:
                break;
        }
        if (m_command.json) {
            CommandEvents().Emit("contacts", 0,
                                 {{"pattern", contacts.pattern}, {"set", !contacts.pattern.empty()}});
            return kExitOk;
        }
        if (contacts.pattern.empty())
            std::cout << "No initial contacts configured (\"Initial Contact\" under "
                      << kAutoSamplerConfigurationKey << "): nothing set." << std::endl;
        else
            std::cout << "Initial contacts set: " << contacts.pattern << std::endl;
        ShowSimulatedSampler();
        return kExitOk;
    }

    int Status(AutosamplerRun& run) {
        int samplerId = COstrelComms::ReadUnitID(SAMPLER);
        const std::string port = Port();
        const std::string sampler = ModelText("Sampler Version");
        const std::string dilutor = ModelText("Dilutor Version");
        const std::string valve = ModelText("Valve Version");
        const bool opened = EnsureEngine() != 0;
        AutosamplerRunView view;
        if (opened) run.Read(view, false);
        if (m_command.json) {
            nlohmann::json j = nlohmann::json::parse(JsonText(Json("status", view)));
            j["port"] = port;
            j["sampler"] = sampler;
            j["sampler_id"] = samplerId;
            j["dilutor"] = dilutor;
            j["valve"] = valve;
            j["connected"] = opened;
            CommandEvents().Emit("status", 0, std::move(j));
        } else {
            std::cout << "Port: " << (port.empty() ? "not configured" : port) << "\n"
                      << "Sampler: " << sampler << " (unit " << samplerId << ")\n"
                      << "Dilutor: " << dilutor << "\n"
                      << "Valve: " << valve << "\n"
                      << "Connected: " << (opened ? "yes" : "no") << "\n";
            if (opened) std::cout << "Status: " << Line("status", view) << "\n";
            std::cout << std::flush;
        }
        if (!opened) Fail(OpenFailure(), OpenFailureCode());
        return view.error ? kExitRunError : kExitOk;
    }

    int RunMethod(AutosamplerRun& run) {
        AutosamplerRunRequest request;
        request.methodFile = m_methodFile;
        request.seconds = m_command.seconds;
        if (m_command.what == "inject") {
            CheckAgainstDilutor();
            request.job = AutosamplerJob::Inject;
            request.reference = m_command.reference;
            request.volume = static_cast<float>(m_volume);
        } else {
            request.job = m_command.what == "prime" ? AutosamplerJob::Prime : AutosamplerJob::Install;
        }
        switch (run.Start(request)) {
            case AutosamplerStart::NameNotHandedOver:
                Fail(m_methodFile + ": the method's name cannot be handed over", kExitBadInput);
            case AutosamplerStart::NotStarted:
                Fail(OpenFailure(), OpenFailureCode());
            case AutosamplerStart::Started:
                break;
        }

        const bool tty = !m_command.json && ::isatty(STDOUT_FILENO);
        std::string last;
        auto show = [&](const AutosamplerRunView& view) {
            const std::string text = m_command.json ? JsonText(Json(m_command.what, view)) : Line(m_command.what, view);
            if (text == last) return;
            last = text;
            if (m_command.json)
                CommandEvents().Emit("status", 0, nlohmann::json::parse(text));  // --json prints it
            else if (tty)
                std::cout << "\r" << text << "\033[K" << std::flush;
            else
                std::cout << text << std::endl;
        };
        auto stopping = [&](AutosamplerStopCause cause) {
            if (m_command.json) return;
            if (tty) std::cout << "\n";
            std::cout << StopText(cause) << std::endl;
            last.clear();
        };
        const AutosamplerRunOutcome outcome = run.Follow([] { return g_interrupted.load(); }, show, stopping);
        if (!outcome.earlyEnd.empty()) Fail(outcome.earlyEnd, kExitFailure);
        m_interrupted = outcome.stopRequested;
        if (tty) std::cout << "\n";
        return Report(outcome);
    }

    static const char* StopText(AutosamplerStopCause cause) {
        switch (cause) {
            case AutosamplerStopCause::Requested:
                return "Stopping: the arm goes home and the run ends.";
            case AutosamplerStopCause::TimeLimit:
                return "Stopping the prime: the arm goes home and the dilutor's valve turns to the reservoir.";
            case AutosamplerStopCause::BusFault:
                break;
        }
        return "Bus fault: stopping the run.";
    }

    int Report(const AutosamplerRunOutcome& outcome) {
        const AutosamplerRunView& view = outcome.view;
        if (!m_command.json) ShowSimulatedArm();
        if (outcome.faulted) Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
        if (view.error) Fail("the run ended with an error: " + OneLine(view.errorText), kExitRunError);
        if (m_command.what == "prime" && (m_interrupted || m_command.seconds)) {
            if (!m_command.json) std::cout << "Prime stopped: arm home, port released." << std::endl;
            return kExitOk;
        }
        if (m_interrupted) {
            if (!m_command.json) std::cout << "Stopped: arm home, port released." << std::endl;
            return kExitInterrupted;
        }
        if (!m_command.json) {
            if (m_command.what == "install")
                std::cout << "Syringe drawn down: change the syringe now. Arm home, port released."
                          << std::endl;
            else
                std::cout << Format("Method finished: %d injection%s, arm home, port released.",
                                    outcome.injections, outcome.injections == 1 ? "" : "s")
                          << std::endl;
        }
        return kExitOk;
    }

    // What the simulated sampler received, as its transcript has it.
    void ShowSimulatedSampler() {
        if (!m_simulator) return;
        m_simulator->WaitIdle();
        const int id = COstrelComms::ReadUnitID(SAMPLER);
        std::string received;
        for (const std::string& entry : m_simulator->Transcript(id))
            received += (received.empty() ? "" : ", ") + entry;
        std::cout << "Simulated sampler (unit " << id
                  << ") received: " << (received.empty() ? "nothing" : received) << std::endl;
    }

    // Where the simulated arm stands after a run.
    void ShowSimulatedArm() {
        if (!m_simulator) return;
        m_simulator->WaitIdle();
        const int id = COstrelComms::ReadUnitID(SAMPLER);
        if (auto arm = m_simulator->Unit<sim::SamplerArmModel>(id)) {
            std::cout << "Simulated sampler (unit " << id << "): arm at x " << arm->Position(0) << ", y "
                      << arm->Position(1) << ", height " << arm->Position(2) << std::endl;
        }
    }

    AutosamplerCommand m_command;
    std::string m_methodFile;
    COstrelMethod m_method;
    double m_volume = 0;
    bool m_interrupted = false;
    std::unique_ptr<sim::SimBus> m_simulator;
    std::unique_ptr<SimulatedHome> m_home;
};

void Run(const AutosamplerCommand& command) {
    int code = kExitOk;
    std::string message;
    try {
        Session session(command);
        code = session.Run();
        if (code == kExitInterrupted) message = "stopped: arm home, port released";
    } catch (const CommandFailure& e) {
        std::cerr << "ostrel autosampler " << command.what << ": " << e.what() << "\n";
        code = e.Code();
        message = e.what();
    }
    EndCommandEvents(code, message);
    if (code != kExitOk) throw CLI::RuntimeError(code);
}

void AddCommon(CLI::App* app, AutosamplerCommand& command) {
    app->add_option("--simulate", command.simulate,
                    "run against a simulator built from this configuration (see docs/simulator.md)");
    app->add_option("--speed", command.speed, "clock speed: 60 runs a minute of the method in a second")
        ->check(SpeedRange());
    AddJsonFlag(app, command.json,
                "print the status as one JSON object per line, ending with how the command ended (see "
                "docs/json-output.md)");
}

CommandRegistrar registrar(45, [](CLI::App& root) {
    CLI::App* as = root.add_subcommand("autosampler", "run the autosampler (sampler, dilutor, valve)");
    as->require_subcommand(1);

    auto inject = std::make_shared<AutosamplerCommand>();
    inject->what = "inject";
    CLI::App* injectCmd = as->add_subcommand(
        "inject",
        "inject one sample: run an autosampler method for a vial, with a live status line; Ctrl-C stops "
        "(the arm goes home, exit 130)");
    injectCmd->add_option("REFERENCE", inject->reference, "the vial's plate reference, such as 1,1:A1")
        ->required();
    injectCmd->add_option("METHOD", inject->method, "method file (JSON, see docs/method-format.md)")
        ->required();
    injectCmd->add_option("--volume", inject->volume, "injection volume in µl (default: the method's)");
    AddCommon(injectCmd, *inject);
    injectCmd->callback([inject] { Run(*inject); });

    auto prime = std::make_shared<AutosamplerCommand>();
    prime->what = "prime";
    CLI::App* primeCmd = as->add_subcommand(
        "prime", "prime the dilutor with the method's syringe sizes and flows until Ctrl-C or --seconds");
    primeCmd->add_option("METHOD", prime->method, "method file (JSON)")->required();
    primeCmd->add_option("--seconds", prime->seconds, "stop the prime after this many seconds (0: no limit)")
        ->check(SecondsRange());
    AddCommon(primeCmd, *prime);
    primeCmd->callback([prime] { Run(*prime); });

    auto install = std::make_shared<AutosamplerCommand>();
    install->what = "install";
    CLI::App* installCmd = as->add_subcommand(
        "install", "change the syringe: the plunger is drawn fully down, then the arm goes home");
    installCmd->add_option("METHOD", install->method, "method file (JSON)")->required();
    AddCommon(installCmd, *install);
    installCmd->callback([install] { Run(*install); });

    auto contacts = std::make_shared<AutosamplerCommand>();
    contacts->what = "contacts";
    CLI::App* contactsCmd =
        as->add_subcommand("contacts", "initialise communications: set the configured initial contacts");
    AddCommon(contactsCmd, *contacts);
    contactsCmd->callback([contacts] { Run(*contacts); });

    auto status = std::make_shared<AutosamplerCommand>();
    status->what = "status";
    CLI::App* statusCmd =
        as->add_subcommand("status", "show the configured autosampler and whether it can be reached");
    AddCommon(statusCmd, *status);
    statusCmd->callback([status] { Run(*status); });
});

}  // namespace
}  // namespace ostrel::app
