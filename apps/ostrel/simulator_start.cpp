/*
 * Builds a simulated bus from a configuration file, starts it and hands the caller sole ownership
 * of it.
 */
#include "simulator_start.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "command_context.h"
#include "commands.h"
#include "sim/config_error.h"

namespace ostrel::app {
std::unique_ptr<sim::SimBus> StartSimulator(const std::string& command, const std::string& file) {
    std::unique_ptr<sim::SimBus> simulator;
    try {
        simulator = sim::SimBus::FromConfig(file);
    } catch (const sim::ConfigError& e) {
        CommandContext(command).Fail(e.what(), kExitBadInput);
    } catch (const std::exception& e) {
        CommandContext(command).Fail(file + ": " + e.what(), kExitBadInput);
    }
    // Needs Fail to leave the function: after either catch the pointer is still null and would be
    // dereferenced here.
    if (!simulator->Start())
        CommandContext(command).Fail("cannot start the simulator: " + simulator->LastError(), kExitFailure);
    return simulator;
}

}  // namespace ostrel::app
