#pragma once
// A fresh OSTREL_HOME for the length of a demonstration: a temporary folder named in OSTREL_HOME
// while the object lives; the former value comes back and the folder is removed afterwards.
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::sim {
class SimBus;
}

namespace ostrel::app {

class DemoHome {
  public:
    // Stops the command ("ostrel demo: ...", exit 1) when no temporary folder can be made.
    DemoHome();
    ~DemoHome();
    DemoHome(const DemoHome&) = delete;
    DemoHome& operator=(const DemoHome&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::optional<std::string> m_oldHome;
};

// Starts the simulator's line (the command stops, exit 1, when no pseudo-terminal can be had) and
// points the installation's port at it: the default port settings, no comms delay, a 200 ms
// timeout.
void StartDemoLine(sim::SimBus& bus);

}  // namespace ostrel::app
