#include "autosampler_support.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "catalogue/catalogue.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "port_problem.h"
#include "run/simulated_installation.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"

namespace ostrel::app {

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
    for (const sim::UnitConfig& unit : config.units) {
        const catalogue::ModelRow* row = catalogue::BySimName(unit.model);
        if (row && row->family == catalogue::Family::Sampler) return true;
    }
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
    FillSimulatedInstallation(config);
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
