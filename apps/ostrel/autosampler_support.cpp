#include "autosampler_support.h"

#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "autosampler/ostrel_l61.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "port_problem.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"
#include "simulated_installation.h"

namespace ostrel::app {
namespace {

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
void WriteIfAbsent(const CommandContext& context, const std::string& key, const std::string& name,
                   int value) {
    int present = 0;
    const std::string path = key + "\\" + name;
    if (!ReadRegistryPath(path, present) && !WriteRegistryPath(path, value))
        context.Fail("cannot store " + path + " in the simulated session", kExitFailure);
}

}  // namespace

// In the simulated installation's own copy of the registry: the models and unit IDs of the
// simulated units, arm heights and positions, and a bed layout, wherever the copy has none.
// Returns the simulated sampler's unit ID, or -1 when the configuration has no sampler.
int FillSimulatedConfiguration(const CommandContext& context, const sim::SimConfig& config) {
    const std::string key = kAutoSamplerConfigurationKey;
    int samplerId = -1;
    bool dilutor = false;
    for (const sim::UnitConfig& unit : config.units) {
        for (const ModelNumber& m : ModelNumbers()) {
            if (!SameName(unit.model, m.model)) continue;
            WriteIfAbsent(context, key, m.versionName, m.number);
            WriteIfAbsent(context, key, m.idName, unit.id);
            if (std::string(m.idName) == "SamplerID") samplerId = unit.id;
            if (std::string(m.idName) == "DilutorID") dilutor = true;
        }
    }
    if (!dilutor) WriteIfAbsent(context, key, "Dilutor Version", 1000);
    for (const sim::UnitConfig& unit : config.units) {
        if (!SameName(unit.model, "l61")) continue;
        for (const SimulatedValue& v : SimulatedL61Settings())
            WriteIfAbsent(context, kL61DilutorKey, v.name, v.value);
    }
    WriteIfAbsent(context, key, "Travel Height", 619);
    WriteIfAbsent(context, key, "Needle Height", 1250);
    WriteIfAbsent(context, key, "First Run", 0);
    for (const SimulatedValue& p : SimulatedArmPositions())
        WriteIfAbsent(context, kAutoSamplerPositionsKey, p.name, p.value);
    std::string bed;
    if (!GetCurrentBed(bed) && WriteBuiltInLayouts().currentBed.empty())
        context.Fail("cannot store the built-in bed layouts in the simulated session", kExitFailure);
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

bool HasSimulatedSampler(const sim::SimConfig& config) {
    for (const sim::UnitConfig& unit : config.units)
        for (const ModelNumber& m : ModelNumbers())
            if (SameName(unit.model, m.model) && std::string(m.idName) == "SamplerID") return true;
    return false;
}

// No port configured: refused, nothing was sent (2); anything else failed (1).
int AutosamplerOpenFailureCode() {
    return AutosamplerOpenFailure().find(NoPortConfigured()) != std::string::npos ? kExitBadInput
                                                                                  : kExitFailure;
}

// Why the engine could not be made, as far as anything says.
std::string AutosamplerOpenFailure() {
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
    else if (ReadCommPortName().empty())
        why = NoPortConfigured();
    else if (LastEngineOpenError() == CCommException::kBusFailure)
        why = "cannot open the port \"" + ReadCommPortName() + "\"" + PortProblemSuffix(ReadCommPortName());
    else if (LastEngineOpenError())
        why = AutoSamplerErrorText(LastEngineOpenError(), 0);
    else
        why = "the sampler's drivers could not be set up (check the arm positions under " +
              std::string(kAutoSamplerPositionsKey) + ")";
    return "the autosampler could not be started: " + why;
}

SimulatedAutosampler StartSimulatedAutosampler(const CommandContext& context, const std::string& file,
                                               double speed) {
    SimulatedAutosampler simulated;
    sim::SimConfig config;
    try {
        config = sim::LoadSimConfig(file);
        simulated.bus = std::make_unique<sim::SimBus>();
        sim::ApplySimConfig(*simulated.bus, config, sim::ModelRegistry::Builtin(), file);
        if (config.timeScale && speed == 0) Clock::SetTimeScale(*config.timeScale);
    } catch (const sim::ConfigError& e) {
        context.Fail(e.what(), kExitBadInput);
    }
    if (!HasSimulatedSampler(config))
        context.Fail(file + ": no sampler unit (\"model\": \"S48\", \"TetraS48\" or \"S56\" to \"S59\")",
                     kExitBadInput);
    if (!simulated.bus->Start())
        context.Fail("cannot start the simulator: " + simulated.bus->LastError(), kExitFailure);
    try {
        simulated.home = std::make_unique<SimulatedHome>(simulated.bus->DevicePath(), "ostrel-autosampler");
    } catch (const std::exception& e) {
        context.Fail(e.what(), kExitFailure);
    }
    FillSimulatedConfiguration(context, config);
    return simulated;
}

// What the simulated sampler received, as its transcript has it.
void ShowSimulatedSampler(const SimulatedAutosampler& simulated) {
    if (!simulated.bus) return;
    simulated.bus->WaitIdle();
    const int id = COstrelComms::ReadUnitID(SAMPLER);
    std::string received;
    for (const std::string& entry : simulated.bus->Transcript(id))
        received += (received.empty() ? "" : ", ") + entry;
    std::cout << "Simulated sampler (unit " << id
              << ") received: " << (received.empty() ? "nothing" : received) << std::endl;
}

// Where the simulated arm stands after a run.
void ShowSimulatedArm(const SimulatedAutosampler& simulated) {
    if (!simulated.bus) return;
    simulated.bus->WaitIdle();
    const int id = COstrelComms::ReadUnitID(SAMPLER);
    if (auto arm = simulated.bus->Unit<sim::SamplerArmModel>(id)) {
        std::cout << "Simulated sampler (unit " << id << "): arm at x " << arm->Position(0) << ", y "
                  << arm->Position(1) << ", height " << arm->Position(2) << std::endl;
    }
}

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

std::string JsonText(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::app
