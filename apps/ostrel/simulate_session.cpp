#include "simulate_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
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
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / (folderPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    m_path = pattern;
    if (fs::exists(registry, ec) && !fs::copy_file(registry, m_path / "registry.reg", ec)) {
        std::filesystem::remove_all(m_path, ec);
        throw std::runtime_error("cannot copy " + registry.string() +
                                 " for the simulated session: " + ec.message());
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
        throw std::runtime_error(why);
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

StartupNotice::StartupNotice(std::string command, std::ostream* out, std::chrono::milliseconds moment)
    : m_command(std::move(command)), m_out(out ? out : &std::cerr), m_moment(moment), m_thread([this] { Watch(); }) {}

StartupNotice::~StartupNotice() {
    Done();
}

void StartupNotice::Step(const std::string& what) {
    std::lock_guard lock(m_mutex);
    if (m_done.load()) return;
    m_step = what;
    m_shownStep = false;
    if (m_late) Show();
}

void StartupNotice::Done() {
    {
        std::lock_guard lock(m_mutex);
        m_done.store(true);
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void StartupNotice::Watch() {
    std::unique_lock lock(m_mutex);
    if (m_changed.wait_for(lock, m_moment, [this] { return m_done.load(); })) return;
    m_late = true;
    Show();
}

void StartupNotice::Show() {
    if (m_shownStep || m_step.empty()) return;
    m_shownStep = true;
    *m_out << m_command << ": starting: " << m_step << " ...\n" << std::flush;
}

}  // namespace ostrel::app
