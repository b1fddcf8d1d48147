#pragma once
// A simulated installation, as `--simulate` gives one to a command and the Python module's
// Simulator to a script: a private OSTREL_HOME holding a copy of the installation's registry,
// whose port is the simulator's, so that a simulated run never changes the installation's own
// settings; and what that copy is given from the simulator's units where it has nothing.
//
// The values are the catalogue's: arm positions and heights inside the simulated arms' travel
// (X 0..20000, Y 0..9999, Z 0..2000) and the motion settings the L61 reads when it initialises
// its syringe.
//
// Errors: Error (platform/error.h) when the private home cannot be made; the fill-in writes
// through the registry and reports what it wrote.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace ostrel {

struct SimulatedValue {
    std::string name;
    int value;
};

// Under the autosampler's "Positions" key.
const std::vector<SimulatedValue>& SimulatedArmPositions();
// Under the L61 dilutor's key.
const std::vector<SimulatedValue>& SimulatedL61Settings();

// The private home. The folder is this process's alone and is removed at the end, so nothing in
// it waits on the disk: its copy of the registry is kept in memory from the copy on (every read
// and write of the session sees it, none touches the file again), and the layout files written
// into it are written once each, without fsync.
class SimulatedHome {
  public:
    // Makes a temporary folder "<folderPrefix>-XXXXXX", copies the registry into it and points
    // OSTREL_HOME there; the comm port becomes `device` and the comms delay, when the copy has
    // none, 0. Throws Error (leaving nothing behind) when no folder can be made, the registry
    // cannot be copied or the simulator's port cannot be written into the copy.
    SimulatedHome(const std::string& device, const std::string& folderPrefix);
    // Puts OSTREL_HOME back as it was and removes the folder.
    ~SimulatedHome();
    SimulatedHome(const SimulatedHome&) = delete;
    SimulatedHome& operator=(const SimulatedHome&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    void Restore();

    std::filesystem::path m_path;
    std::optional<std::string> m_oldHome;
    std::unique_ptr<platform::PrivateFolder> m_private;
    std::unique_ptr<platform::DeferredWrites> m_registry;
};

// One simulated unit as the fill-in needs it: its bus ID, its model as the simulator names it
// ("P71", "S48", ...) and the model's options (null when none; a pump's "max_flow" picks its head).
struct SimulatedUnit {
    int id = 0;
    std::string model;
    nlohmann::json options;
};

// Fills what the (private, simulated) configuration lacks from the simulator's units: pump
// positions, autosampler models and IDs with arm heights and positions inside the simulated
// arm's travel, the UV detector's ID, the built-in bed layouts. Values already configured stay.
// Returns one line per value group it wrote, for the user.
std::vector<std::string> FillSimulatedInstallation(const std::vector<SimulatedUnit>& units);

// The same from a simulator configuration (anything with `units` of id, model and options, as
// sim::SimConfig has), without this layer depending on the simulator.
template <class Config>
std::vector<std::string> FillSimulatedInstallation(const Config& config) {
    std::vector<SimulatedUnit> units;
    for (const auto& unit : config.units) units.push_back({unit.id, unit.model, unit.options});
    return FillSimulatedInstallation(units);
}

// The demo's LC-MS stack, as `ostrel demo` runs it and the bench measures it: the simulator units
// of examples/sim/batch.json (two P71 pumps on 1 and 2, an S48 on 5 with its L61 dilutor on 6 and
// V27 valve on 7, a U46 on 10, the contact unit) as a JSON array, for a configuration that adds its
// own pacing or time scale; and the short LC-MS method the demo's list injects with.
const std::string& DemoStackUnits();
const std::string& DemoStackMethod();

}  // namespace ostrel
