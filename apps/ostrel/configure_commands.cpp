// "ostrel configure": every configuration step of the installation in order (pumps and port,
// autosampler, ...), each registered by its own area. This file also registers the pump-and-port
// step.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "bus/comms_objects.h"
#include "commands.h"
#include "host/pump_connect.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "pumps/pump_configuration.h"

namespace ostrel::app {
namespace {

int ConfigurePumpsAndPort() {
    if (!::isatty(STDIN_FILENO))
        std::cout << "No terminal to ask on: missing pump and port settings get their defaults.\n";
    PumpConfigurationResult result = RunPumpConfiguration();
    std::cout << "Pumps: " << (result.pumpsAccepted ? "saved" : "unchanged") << " (under "
              << kPumpConfigurationKey << ")\n";
    std::cout << "Port: " << (result.portAccepted ? "saved" : "unchanged") << " (\"Comm Port\" is \""
              << ReadCommPortName() << "\")\n";
    return kExitOk;
}

ConfigureStepRegistrar pumpStep(10, "Pumps and port", ConfigurePumpsAndPort);

CommandRegistrar registrar(5, [](CLI::App& root) {
    CLI::App* configure = root.add_subcommand(
        "configure", "set up the installation: pumps and port, then every other instrument, in order");
    configure->callback([] {
        std::cout << "Configuration in " << Paths::RegistryFile().string() << "\n";
        for (const ConfigureStep& step : ConfigureSteps()) {
            std::cout << "\n== " << step.name << " ==\n";
            const unsigned long failedBefore = RegistryStore::FailedWrites();
            int code = step.run();
            if (code != kExitOk) {
                std::cerr << "ostrel configure: step \"" << step.name << "\" failed\n";
                throw CLI::RuntimeError(code);
            }
            // A step whose writes went through helpers that only trace still must not pass.
            RequireNoFailedWrites("configure: step \"" + step.name + "\"", failedBefore);
        }
        std::cout << "\nConfiguration complete.\n";
    });
});

}  // namespace
}  // namespace ostrel::app
