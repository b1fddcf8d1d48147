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
#include "catalogue/catalogue.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "port_problem.h"
#include "run/simulated_installation.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"

namespace ostrel::app {
namespace {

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
        if (!SameName(unit.model, std::string(catalogue::kL61.simName))) continue;
        for (const SimulatedValue& v : SimulatedL61Settings())
            WriteIfAbsent(context, kL61DilutorKey, v.name, v.value);
    }
    for (const catalogue::Setting& height : catalogue::kSimulatedArmHeights)
        WriteIfAbsent(context, key, std::string(height.name), height.value);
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
    const catalogue::Family family = name == "Sampler Version"   ? catalogue::Family::Sampler
                                     : name == "Dilutor Version" ? catalogue::Family::Dilutor
                                                                 : catalogue::Family::Valve;
    const catalogue::ModelRow* model = catalogue::ByNumber(family, stored);
    return model ? std::string(model->status) : "unknown model number " + std::to_string(stored);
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
