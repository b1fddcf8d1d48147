#include "simulated_installation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace ostrel {

const std::vector<SimulatedValue>& SimulatedArmPositions() {
    static const std::vector<SimulatedValue> values = [] {
        std::vector<SimulatedValue> v;
        for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
            v.push_back({std::string(p.name), p.simulated});
        return v;
    }();
    return values;
}

const std::vector<SimulatedValue>& SimulatedL61Settings() {
    static const std::vector<SimulatedValue> values = [] {
        std::vector<SimulatedValue> v;
        for (const catalogue::Setting& s : catalogue::kL61.simulatedSettings)
            v.push_back({std::string(s.name), s.value});
        return v;
    }();
    return values;
}

SimulatedHome::SimulatedHome(const std::string& device, const std::string& folderPrefix) {
    namespace fs = std::filesystem;
    const fs::path registry = Paths::RegistryFile();
    if (const char* old = std::getenv("OSTREL_HOME")) m_oldHome = old;
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / (folderPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw Error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    m_path = pattern;
    if (fs::exists(registry, ec) && !fs::copy_file(registry, m_path / "registry.reg", ec)) {
        std::filesystem::remove_all(m_path, ec);
        throw Error("cannot copy " + registry.string() + " for the simulated session: " + ec.message());
    }
    m_private = std::make_unique<platform::PrivateFolder>(m_path);
    m_registry = std::make_unique<platform::DeferredWrites>(m_path / "registry.reg",
                                                            platform::DeferredWrites::Scope::File);
    ::setenv("OSTREL_HOME", m_path.c_str(), 1);
    // The session must run on the simulator's line: a write that did not take would leave the
    // installation's own port in the copy.
    int delay = 0;
    bool written = WriteRegistryPath(kCommPortPath, device) != 0;
    if (written && !ReadRegistryPath(std::string(kCommsKey) + "\\Comms Delay", delay))
        written = WriteRegistryPath(std::string(kCommsKey) + "\\Comms Delay", 0) != 0;
    if (!written) {
        const std::string why = "cannot set the simulator's port in " + (m_path / "registry.reg").string();
        Restore();
        throw Error(why);
    }
}

void SimulatedHome::Restore() {
    m_registry.reset();  // what the session kept goes with its folder
    m_private.reset();
    if (m_oldHome)
        ::setenv("OSTREL_HOME", m_oldHome->c_str(), 1);
    else
        ::unsetenv("OSTREL_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

SimulatedHome::~SimulatedHome() {
    Restore();
}

}  // namespace ostrel
