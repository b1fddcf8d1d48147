#pragma once
// What `--simulate` shares between the commands that drive a controller against a simulator: a
// private OSTREL_HOME holding a copy of the installation's registry, whose port is the
// simulator's, so that a simulated run never changes the installation's own settings.
//
// The folder is this process's alone and is removed at the end, so nothing in it waits on the
// disk: its copy of the registry is kept in memory from the copy on (every read and write of the
// session sees it, none touches the file again), and the layout files written into it are written
// once each, without fsync.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/atomic_file.h"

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
    std::unique_ptr<platform::PrivateFolder> m_private;
    std::unique_ptr<platform::DeferredWrites> m_registry;
};

}  // namespace ostrel::app
