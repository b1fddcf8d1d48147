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
#include <cstring>
#include <functional>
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
#include "catalogue/catalogue.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/fraction_utilities.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/method_status.h"
#include "host/ostrel_method.h"
#include "json_output.h"
#include "publish_option.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/atoms.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"
#include "platform/window.h"
#include "port_problem.h"
#include "run/batch_host_windows.h"
#include "run/method_checks.h"
#include "run/pump_run_loop.h"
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

// A controller's text on one line of the status display.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

// ---- the host's control window: the engine's notifications ----

const char* StageName(LPARAM code) {
    switch (code) {
        case 522:
            return "ready";
        case 523:
            return "changing the syringe";
        case 550:
            return "held by the login file";
        default:
            return nullptr;
    }
}

// What the needle is doing at an injection step; a rinse reports its steps with the same codes.
const char* NeedleStep(LPARAM code, bool rinse) {
    switch (code) {
        case 509:
            return "moving to the vial";
        case 510:
            return rinse ? "drawing rinse liquid" : "drawing the sample";
        case 511:
            return "drawing an air gap";
        case 512:
            return rinse ? "at the rinse position" : "sample drawn";
        case 513:
            return "flushing the needle";
        case 514:
            return rinse ? "dispensing the rinse" : "dispensing into the loop";
        case 515:
            return "injected";
        case 516:
            return "dispensing the extra volume";
        case 517:
            return "valve to load";
        case 518:
            return rinse ? "rinse started" : "at the injection port";
        case 519:
            return "rinsing the needle";
        case 527:
            return "dispensing DMSO";
        default:
            return nullptr;
    }
}

// Created on the host's thread, which handles what the engine's worker sends it.
class HostControlWindow : public CWnd {
  public:
    HostControlWindow() {
        const std::string name = AfxRegisterWndClass(kOstrelControlWindowClass, CS_CLASSDC);
        CreateEx(name, "ostrel autosampler");
    }
    ~HostControlWindow() override {
        if (m_hWnd) DestroyWindow();
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kNotifyMessage) {
            if (wParam == 0) {
                if (const char* task = HostTaskName(lParam)) {
                    task_ = task;
                    ++tasksStarted;
                    needle.clear();
                    rinse = lParam == 501 || lParam == 503 || lParam == 504;
                } else if (const char* stage = StageName(lParam)) {
                    this->stage = stage;
                }
            } else if (const char* step = NeedleStep(lParam, rinse)) {
                needle = step;
                if (lParam == 515) ++injections;
            }
            if (onNote) onNote();
            return 0;
        }
        if (message == kStatusDataMessage) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data && data->lpData && data->cbData == sizeof(OstrelStatusRecord)) {
                std::memcpy(&record, data->lpData, sizeof record);
                haveRecord = true;
                if (wParam == kStatusPrimeStarted) stage = "priming";
                if (wParam == kStatusRunStarted && stage.empty()) stage = "started";
            }
            return 1;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

    std::string task_;
    std::string stage;
    std::string needle;
    int tasksStarted = 0;
    int injections = 0;
    bool rinse = false;
    // Called after each notification, so that every step is shown however short it is.
    std::function<void()> onNote;
    OstrelStatusRecord record{};
    bool haveRecord = false;
};

// ---- what is shown ----

struct View {
    std::string what;
    int taskCount = 0;
    std::string task;
    int taskIndex = 0;
    std::string stage;
    std::string vial;
    std::string needle;
    bool running = false;
    bool injecting = false;
    bool paused = false;
    int injections = 0;
    int error = 0;
    std::string errorText;
};

std::string Line(const View& v) {
    std::string line;
    if (v.what == "inject" && v.taskIndex > 0)
        line = Format("task %d/%d %s", v.taskIndex, v.taskCount, v.task.c_str());
    else
        line = v.stage.empty() ? (v.running ? "starting" : "idle") : v.stage;
    line += " | vial " + (v.vial.empty() ? std::string("-") : v.vial);
    line += " | needle " + (v.needle.empty() ? std::string("-") : v.needle);
    line += v.injecting ? " | running" : " | stopped";
    if (v.paused) line += " | paused";
    if (v.what == "inject") line += Format(" | injections %d", v.injections);
    if (v.error) line += " | ERROR: " + OneLine(v.errorText);
    return line;
}

std::string Json(const View& v) {
    nlohmann::json j;
    j["command"] = v.what;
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
    // A text that is not UTF-8 (a reference typed that way) is shown with U+FFFD, never fails.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PumpMessages(uint32_t ms) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
    platform::RealSleep(ms);
}

bool RunActive() {
    return AutoSamplerValues().workerThread.load() != nullptr || EngineThreadsAlive(CurrentEngine());
}

// ---- configuration a simulated installation needs ----

struct ModelNumber {
    std::string model;  // the simulator's
    std::string versionName;
    int number;
    std::string idName;
};

// The simulated samplers, dilutors and valves of the catalogue, with the values they are stored in.
const std::vector<ModelNumber>& ModelNumbers() {
    static const std::vector<ModelNumber> table = [] {
        std::vector<ModelNumber> t;
        for (catalogue::Family f :
             {catalogue::Family::Sampler, catalogue::Family::Dilutor, catalogue::Family::Valve}) {
            const catalogue::FamilyRow& family = catalogue::FamilyOf(f);
            for (const catalogue::ModelRow* row : family.models)
                if (!row->simName.empty())
                    t.push_back({std::string(row->simName), std::string(family.modelValue), row->number,
                                 std::string(family.idValue)});
        }
        return t;
    }();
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
        if (!SameName(unit.model, std::string(catalogue::kL61.simName))) continue;
        for (const SimulatedValue& v : SimulatedL61Settings()) WriteIfAbsent(kL61DilutorKey, v.name, v.value);
    }
    for (const catalogue::Setting& height : catalogue::kSimulatedArmHeights)
        WriteIfAbsent(key, std::string(height.name), height.value);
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
    const catalogue::Family family = name == "Sampler Version"   ? catalogue::Family::Sampler
                                     : name == "Dilutor Version" ? catalogue::Family::Dilutor
                                                                 : catalogue::Family::Valve;
    const catalogue::ModelRow* model = catalogue::ByNumber(family, stored);
    return model ? std::string(model->status) : "unknown model number " + std::to_string(stored);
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
        HostControlWindow host;
        COstrelControlAutoSampler controller;
        // Ctrl-C at a first-use question (the model dialog, the arm heights) ends the command there.
        if (g_interrupted.load())
            Fail("stopped at a first-use question: nothing was started", kExitInterrupted);
        int code = kExitOk;
        try {
            if (m_command.what == "contacts")
                code = Contacts(controller);
            else if (m_command.what == "status")
                code = Status(controller);
            else
                code = RunMethod(controller, host);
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

    // What the controller's InitialiseComms does with nothing running, with the result kept: a
    // pattern that did not reach the sampler is an error, not "set".
    int Contacts(COstrelControlAutoSampler&) {
        std::string pattern;
        ReadRegistryPath(kInitialContactPath, pattern);
        std::string reason;
        if (!IsInjectorAvailable(reason)) Fail("the injector is not available: " + reason, kExitFailure);
        const int set = InitialiseEngineContacts();
        if (!CurrentEngine()) Fail(OpenFailure(), OpenFailureCode());
        COstrelComms* bus = CurrentEngine()->Bus();
        if (bus && IsValidCommsObject(bus) && bus->Fault())
            Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
        if (!pattern.empty() && !set)
            Fail("the initial contacts " + pattern + " could not be set", kExitFailure);
        if (m_command.json) {
            CommandEvents().Emit("contacts", 0, {{"pattern", pattern}, {"set", !pattern.empty()}});
            return kExitOk;
        }
        if (pattern.empty())
            std::cout << "No initial contacts configured (\"Initial Contact\" under "
                      << kAutoSamplerConfigurationKey << "): nothing set." << std::endl;
        else
            std::cout << "Initial contacts set: " << pattern << std::endl;
        ShowSimulatedSampler();
        return kExitOk;
    }

    int Status(COstrelControlAutoSampler& controller) {
        int samplerId = COstrelComms::ReadUnitID(SAMPLER);
        const std::string port = Port();
        const std::string sampler = ModelText("Sampler Version");
        const std::string dilutor = ModelText("Dilutor Version");
        const std::string valve = ModelText("Valve Version");
        const bool opened = EnsureEngine() != 0;
        View view;
        view.what = "status";
        if (opened) Read(controller, nullptr, view);
        if (m_command.json) {
            nlohmann::json j = nlohmann::json::parse(Json(view));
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
            if (opened) std::cout << "Status: " << Line(view) << "\n";
            std::cout << std::flush;
        }
        if (!opened) Fail(OpenFailure(), OpenFailureCode());
        return view.error ? kExitRunError : kExitOk;
    }

    // Fills view from a status read; false when the bus is in its fault state.
    bool Read(COstrelControlAutoSampler& controller, HostControlWindow* host, View& view) {
        CInletSystemStatus status;
        try {
            controller.ReadStatus(status);
        } catch (CCommunicationsException& e) {
            view.error = 1;
            view.errorText = e.GetText();
            return false;
        }
        view.injecting = status.GetInjecting() != 0;
        view.paused = status.GetNotReady() != 0;
        view.error = status.GetError();
        view.errorText = view.error ? status.GetErrorInfo() : "";
        view.running = RunActive();
        TakeHostState(host, view);
        return true;
    }

    // What the engine has told the host's window, and the vial it samples.
    void TakeHostState(HostControlWindow* host, View& view) {
        if (COstrelAutoSampler* engine = CurrentEngine()) {
            view.vial = engine->Status().GetGridReference();
            // As the status read reports it (its injecting flag), between two reads.
            view.injecting = engine->Status().GetRunning() != 0;
        }
        if (host) {
            view.task = host->task_;
            view.taskIndex = host->tasksStarted;
            view.stage = host->stage;
            view.needle = host->needle;
            view.injections = host->injections;
        }
        view.taskCount = m_method.GetTaskCount();
    }

    int RunMethod(COstrelControlAutoSampler& controller, HostControlWindow& host) {
        int started = 0;
        if (m_command.what == "inject") {
            CheckAgainstDilutor();
            started = controller.StartMethod(m_methodFile, m_command.reference, static_cast<float>(m_volume));
        } else {
            const ATOM atom = GlobalAddAtom(m_methodFile);
            if (!atom) Fail(m_methodFile + ": the method's name cannot be handed over", kExitBadInput);
            started =
                m_command.what == "prime" ? controller.PrimeDilutor(atom) : controller.InstallSyringe(atom);
        }
        if (!started || !RunActive()) Fail(OpenFailure(), OpenFailureCode());

        const bool tty = !m_command.json && ::isatty(STDOUT_FILENO);
        std::string last;
        View view;
        view.what = m_command.what;
        auto show = [&](bool force) {
            const std::string text = m_command.json ? Json(view) : Line(view);
            if (!force && text == last) return;
            last = text;
            if (!m_command.json && PublishingOn())  // the broker gets the events --json would print
                CommandEvents().Emit("status", 0, nlohmann::json::parse(Json(view)));
            if (m_command.json)
                CommandEvents().Emit("status", 0, nlohmann::json::parse(text));  // --json prints it
            else if (tty)
                std::cout << "\r" << text << "\033[K" << std::flush;
            else
                std::cout << text << std::endl;
        };

        host.onNote = [&] {
            TakeHostState(&host, view);
            show(false);
        };
        // The window outlives this function's state: it must not call into it afterwards.
        struct ClearOnExit {
            HostControlWindow& host;
            ~ClearOnExit() { host.onNote = nullptr; }
        } clearOnExit{host};
        bool stopping = false;
        bool faulted = false;
        const uint32_t startTicks = timeGetTime();
        auto stop = [&](const char* why) {
            if (stopping) return;
            stopping = true;
            if (!m_command.json) {
                if (tty) std::cout << "\n";
                std::cout << why << std::endl;
                last.clear();
            }
            controller.StopMethod();
        };
        // Once the run is under way, a failure of any kind on this side still ends it the safe
        // way: the run stopped (arm home), waited for, then the failure reported.
        try {
            FollowRun(controller, host, view, show, stop, stopping, faulted, startTicks);
        } catch (...) {
            const std::string why = CurrentExceptionText();
            try {
                controller.StopMethod();
                for (int i = 0; i < 3000 && RunActive(); ++i) PumpMessages(20);  // at most a minute
            } catch (...) {
            }
            Fail("the run ended early: " + why + (RunActive() ? "" : " (arm home, port released)"), kExitFailure);
        }
        if (!faulted) Read(controller, &host, view);
        show(false);
        if (tty) std::cout << "\n";
        return Report(host, view, faulted);
    }

    template <typename Show, typename Stop>
    void FollowRun(COstrelControlAutoSampler& controller, HostControlWindow& host, View& view, Show& show,
                   Stop& stop, bool& stopping, bool& faulted, uint32_t startTicks) {
        for (;;) {
            PumpMessages(20);
            if (g_interrupted.load()) {
                m_interrupted = true;
                stop("Stopping: the arm goes home and the run ends.");
            }
            if (m_command.seconds && !stopping && (timeGetTime() - startTicks) >= *m_command.seconds * 1000.0)
                stop("Stopping the prime: the arm goes home and the dilutor's valve turns to the reservoir.");
            if (!Read(controller, &host, view)) {
                faulted = true;
                show(false);
                stop("Bus fault: stopping the run.");
            } else {
                show(false);
            }
            if (!RunActive()) break;
        }
    }

    int Report(HostControlWindow& host, const View& view, bool faulted) {
        if (!m_command.json) ShowSimulatedArm();
        if (faulted) Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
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
                                    host.injections, host.injections == 1 ? "" : "s")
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
    const auto publishing = StartPublishing("autosampler " + command.what);  // inject: to the broker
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
    AddPublishOption(injectCmd, "inject");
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
