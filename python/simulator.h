#pragma once
// The simulator from Python: the instruments of a configuration file behind a pseudo-terminal, and
// (by default) the simulated installation `--simulate` gives a command: a private OSTREL_HOME
// holding a copy of the installation's registry whose port is the simulator's, filled in from the
// simulator's units. Both are process-wide, as for the program: one simulated installation at a
// time.
#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_bus.h"
#include "sim/sim_config.h"

namespace ostrel {
class SimulatedHome;
}

namespace ostrel::python {

class Simulator {
  public:
    // Reads the configuration (InputError naming the file and field when it is bad). Nothing
    // starts before Start().
    Simulator(const std::string& config, std::optional<double> speed, bool installation);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the instruments and, when asked, the simulated installation; OstrelError when it
    // cannot. Once.
    void Start();
    // Puts OSTREL_HOME and the clock's speed back and stops the instruments. Again: nothing.
    void Stop();
    bool Running() const { return m_bus && m_bus->Running(); }

    std::string Port() const;
    const std::string& ConfigFile() const { return m_file; }
    // What the simulated installation was given, one line per value group.
    const std::vector<std::string>& Installed() const { return m_installed; }
    sim::SimBus& Bus();
    // OSTREL_HOME as it was before the simulated installation took its place.
    const std::string& InstallationHome() const { return m_installationHome; }

  private:
    std::string m_file;
    sim::SimConfig m_config;
    std::optional<double> m_speed;
    bool m_installation;
    std::unique_ptr<sim::SimBus> m_bus;
    std::unique_ptr<SimulatedHome> m_home;
    std::vector<std::string> m_installed;
    std::string m_installationHome;
    std::optional<double> m_oldScale;
    bool m_started = false;
};

void RegisterSimulator(pybind11::module_& m);

}  // namespace ostrel::python
