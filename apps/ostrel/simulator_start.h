#pragma once
// The simulator a --simulate file describes, started on its pseudo-terminal.
#include <memory>
#include <string>

#include "sim/sim_bus.h"

namespace ostrel::app {

// Stops the command ("ostrel <command>: why" on stderr) with exit 2 when the file cannot be read
// or describes no valid installation, and with exit 1 when the simulator cannot start.
std::unique_ptr<sim::SimBus> StartSimulator(const std::string& command, const std::string& file);

}  // namespace ostrel::app
