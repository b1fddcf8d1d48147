#include "simulate_session.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/inlet_utilities.h"
#include "platform/paths.h"

namespace ostrel::app {

SimulatedHome::SimulatedHome(const std::string& device, const std::string& folderPrefix) {
    namespace fs = std::filesystem;
    const fs::path registry = Paths::RegistryFile();
    if (const char* old = std::getenv("OSTREL_HOME")) m_oldHome = old;
    std::string pattern = (fs::temp_directory_path() / (folderPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
    std::error_code ec;
    if (fs::exists(registry)) fs::copy_file(registry, m_path / "registry.reg", ec);
    ::setenv("OSTREL_HOME", m_path.c_str(), 1);
    WriteRegistryPath(kCommPortPath, device);
    int delay = 0;
    if (!ReadRegistryPath(std::string(kCommsKey) + "\\Comms Delay", delay))
        WriteRegistryPath(std::string(kCommsKey) + "\\Comms Delay", 0);
}

SimulatedHome::~SimulatedHome() {
    if (m_oldHome)
        ::setenv("OSTREL_HOME", m_oldHome->c_str(), 1);
    else
        ::unsetenv("OSTREL_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace ostrel::app
