#pragma once
// What `--simulate` shares between the commands that drive a controller against a simulator: a
// private OSTREL_HOME holding a copy of the installation's registry, whose port is the
// simulator's, so that a simulated run never changes the installation's own settings.
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::app {

class SimulatedHome {
  public:
    // Makes a temporary folder "<folderPrefix>-XXXXXX", copies the registry into it and points
    // OSTREL_HOME there; the comm port becomes `device` and the comms delay, when the copy has
    // none, 0. Throws std::runtime_error (leaving nothing behind) when no folder can be made, the
    // registry cannot be copied or the simulator's port cannot be written into the copy.
    SimulatedHome(const std::string& device, const std::string& folderPrefix);
    // Puts OSTREL_HOME back as it was and removes the folder.
    ~SimulatedHome();
    SimulatedHome(const SimulatedHome&) = delete;
    SimulatedHome& operator=(const SimulatedHome&) = delete;

  private:
    void Restore();

    std::filesystem::path m_path;
    std::optional<std::string> m_oldHome;
};

}  // namespace ostrel::app
