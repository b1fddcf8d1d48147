#pragma once
// What the autosampler commands share besides their parsing: the status line and JSON object of
// a run, the simulator a command runs against, the models as the status shows them, and why the
// engine could not be started.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "command_context.h"
#include "run/autosampler_run.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"

namespace ostrel::app {

// The status line of a run ("task 2/3 Inject Total Loop | vial 1,1:A1 | ..."); what is the command
// (inject, prime, install, status).
std::string Line(const std::string& what, const AutosamplerRunView& view);
// The same as the JSON status object (docs/json-output.md).
nlohmann::json Json(const std::string& what, const AutosamplerRunView& view);
// One line of JSON: a text that is not UTF-8 (a reference typed that way) is shown with U+FFFD,
// never fails.
std::string JsonText(const nlohmann::json& j);

// A simulator the command runs against, and the simulated installation's home it uses.
struct SimulatedAutosampler {
    std::unique_ptr<sim::SimBus> bus;
    std::unique_ptr<SimulatedHome> home;  // destroyed before the bus
};

// Starts the simulator of that configuration file (with a sampler unit) and fills in the
// simulated installation from its units as every simulated run does (FillSimulatedInstallation);
// speed 0 takes the configuration's time scale. A fault fails the command.
SimulatedAutosampler StartSimulatedAutosampler(const CommandContext& context, const std::string& file,
                                               double speed);

// What the simulated sampler received, as its transcript has it (nothing without a simulator).
void ShowSimulatedSampler(const SimulatedAutosampler& simulated);
// Where the simulated arm stands after a run.
void ShowSimulatedArm(const SimulatedAutosampler& simulated);

// Whether the configuration has a sampler unit (S48, TetraS48, S56 to S59).
bool HasSimulatedSampler(const sim::SimConfig& config);

// The configured model of "Sampler Version", "Dilutor Version" or "Valve Version", as the status
// shows it ("S48", "not configured", "unknown model number 7").
std::string ModelText(const char* versionName);

// Why the engine could not be made, as far as anything says: "the autosampler could not be
// started: ...".
std::string AutosamplerOpenFailure();
// No port configured: refused, nothing was sent (2); anything else failed (1).
int AutosamplerOpenFailureCode();

}  // namespace ostrel::app
