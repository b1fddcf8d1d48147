#pragma once
// What `--simulate` shares between the commands that drive a controller against a simulator: a
// private OSTREL_HOME holding a copy of the installation's registry, whose port is the
// simulator's, so that a simulated run never changes the installation's own settings.
//
// The folder is this process's alone and is removed at the end, so nothing in it waits on the
// disk: its copy of the registry is kept in memory from the copy on (every read and write of the
// session sees it, none touches the file again), and the layout files written into it are written
// once each, without fsync.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Tells the user what a command's start-up is doing once it has taken longer than a moment:
// nothing while start-up is quick; past the moment "<command>: starting: <step> ..." for the
// step under way, and a line for each step begun after that, until Done (or the end of the
// object). Lines go to out (standard error by default), whole.
class StartupNotice {
  public:
    explicit StartupNotice(std::string command, std::ostream* out = nullptr,
                           std::chrono::milliseconds moment = std::chrono::milliseconds(500));
    ~StartupNotice();
    StartupNotice(const StartupNotice&) = delete;
    StartupNotice& operator=(const StartupNotice&) = delete;

    void Step(const std::string& what);
    void Done();

  private:
    void Watch();
    void Show();  // under m_mutex

    std::string m_command;
    std::ostream* m_out;
    std::chrono::milliseconds m_moment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_step;          // under m_mutex
    bool m_shownStep = false;    // under m_mutex: m_step has been printed
    bool m_late = false;         // under m_mutex: the moment has passed
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace ostrel::app
