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
    // none, 0. Throws std::runtime_error when no folder can be made.
    SimulatedHome(const std::string& device, const std::string& folderPrefix);
    // Puts OSTREL_HOME back as it was and removes the folder.
    ~SimulatedHome();
    SimulatedHome(const SimulatedHome&) = delete;
    SimulatedHome& operator=(const SimulatedHome&) = delete;

  private:
    std::filesystem::path m_path;
    std::optional<std::string> m_oldHome;
};

}  // namespace ostrel::app
