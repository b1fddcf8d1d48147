/*
 * Builds a simulator from a configuration file and starts it; each failure prints its reason and
 * throws the exit code as a CLI11 error.
 */
#include "simulator_start.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "sim/config_error.h"

namespace ostrel::app {
namespace {

[[noreturn]] void Fail(const std::string& command, const std::string& text, int code) {
    std::cerr << "ostrel " << command << ": " << text << "\n";
    throw CLI::RuntimeError(code);
}

}  // namespace

std::unique_ptr<sim::SimBus> StartSimulator(const std::string& command, const std::string& file) {
    std::unique_ptr<sim::SimBus> simulator;
    try {
        simulator = sim::SimBus::FromConfig(file);
    } catch (const sim::ConfigError& e) {
        Fail(command, e.what(), kExitBadInput);
    } catch (const std::exception& e) {
        Fail(command, file + ": " + e.what(), kExitBadInput);
    }
    // Stays outside the try: Fail throws a std::exception, which the handler above would turn into
    // a bad-input exit.
    if (!simulator->Start())
        Fail(command, "cannot start the simulator: " + simulator->LastError(), kExitFailure);
    return simulator;
}

}  // namespace ostrel::app
