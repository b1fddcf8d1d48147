/*
 * Gives test suites a private home directory, a polling wait, simulated arm positions and exact
 * file access. TempHome redirects two environment variables for the whole process and puts them
 * back in its destructor, so it must exist before the tested code looks up its home, and nested
 * objects must end in reverse order.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "platform/registry_keys.h"
#include "platform/window.h"

namespace ostrel::test {

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    m_path = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
    if (const char* h = std::getenv("OSTREL_HOME")) {
        // The flag tells a variable that was unset from one that was set but empty, so the
        // destructor restores either state.
        m_hadHome = true;
        m_oldHome = h;
    }
    if (const char* p = std::getenv("USERPROFILE")) {
        m_hadProfile = true;
        m_oldProfile = p;
    }
    ::setenv("OSTREL_HOME", m_path.c_str(), 1);
    ::setenv("USERPROFILE", m_path.c_str(), 1);
}

TempHome::~TempHome() {
    if (m_hadHome)
        ::setenv("OSTREL_HOME", m_oldHome.c_str(), 1);
    else
        ::unsetenv("OSTREL_HOME");
    if (m_hadProfile)
        ::setenv("USERPROFILE", m_oldProfile.c_str(), 1);
    else
        ::unsetenv("USERPROFILE");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (cond()) return true;
        // One last check after the deadline counts a condition that came true during the final
        // sleep, so cond may run twice even with a zero deadline.
        if (std::chrono::steady_clock::now() >= end) return cond();
        platform::PumpSentMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PlaceStationsAsTheSimulatorDoes() {
    const std::string key = std::string(keys::kAutoSamplerPositions) + "\\";
    for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
        WriteRegistryPath(key + std::string(p.name), p.simulated);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace ostrel::test
