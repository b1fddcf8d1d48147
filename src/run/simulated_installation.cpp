/*
 * Holds the fixed data of a simulated run and sets up the temporary home it runs in. The value
 * tables are copied from the catalogue on first use and the demo texts are JSON literals; callers
 * get references to function-local statics. SimulatedHome points the whole process's OSTREL_HOME
 * at a fresh folder in its constructor, and Restore, shared by the destructor and the last failure
 * path, puts it back. Homes that overlap must therefore end in the reverse order of their making.
 */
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

// The l61 has no options and so starts uninitialised. The pumps' max_flow of 10 equals the default
// in HeadFor, so leaving it out would pick the same head.
const std::string& DemoStackUnits() {
    static const std::string units = R"([
    {"id": 1, "model": "P71", "options": {"max_flow": 10, "back_pressure": 60, "pressure_offset": 5, "lag_seconds": 1}},
    {"id": 2, "model": "P71", "options": {"max_flow": 10, "back_pressure": 60, "pressure_offset": 5, "lag_seconds": 1}},
    {"id": 5, "model": "S48", "options": {"identity": "S48 V3.0", "speed": 5000}},
    {"id": 6, "model": "l61"},
    {"id": 7, "model": "v27"},
    {"id": 10, "model": "U46", "options": {"identity": "U46 V1.0"}},
    {"id": 63, "model": "contacts", "options": {"outputs": 8}}
])";
    return units;
}

// The gradient climbs from 5 to 95 % B in 1.5 minutes, 60 % a minute, and is back at 5 % by 1.8,
// which leaves 0.2 minutes before the stop time.
const std::string& DemoStackMethod() {
    static const std::string method = R"({
  "format": "ostrel-method", "version": 1,
  "description": "Short LC-MS method: 5 % to 95 % B in 1.5 minutes at 1 ml/min, held, back to 5 % B; UV at 254 nm; one total-loop injection between needle rinses",
  "initial": {"flow": 1.0, "stopTime": 2.0, "percentA": 95, "percentB": 5},
  "gradient": [
    {"time": 0.0, "flow": 1.0, "percentA": 95, "percentB": 5},
    {"time": 1.5, "flow": 1.0, "percentA": 5, "percentB": 95},
    {"time": 1.7, "flow": 1.0, "percentA": 5, "percentB": 95},
    {"time": 1.8, "flow": 1.0, "percentA": 95, "percentB": 5}
  ],
  "events": [{"time": 0.0, "event": 0, "action": 2}],
  "pressure": {"lowerLimit": 0, "upperLimit": 400, "monitoring": true},
  "uv": {"wavelength": 254, "p1": 0.5, "p3": 2.0},
  "sampler": {"syringeSize1": 500, "syringeSize2": 500, "aspirateFlow": 2.0, "airGap1": 2, "airGapFlow": 1.0},
  "tasks": [
    {"type": "Rinse Inside Needle", "rinseVolume": 250, "rinseDispenseFlow": 3.0, "rinseStation": 1},
    {"type": "Inject Total Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0, "flushVolume": 50},
    {"type": "Rinse Outside Needle", "rinseVolume": 250, "rinseDispenseFlow": 3.0, "rinseStation": 1, "needleDepth": 3}
  ]
}
)";
    return method;
}

SimulatedHome::SimulatedHome(const std::string& device, const std::string& folderPrefix) {
    namespace fs = std::filesystem;
    // Looked up first, while OSTREL_HOME still names the installation.
    const fs::path registry = Paths::RegistryFile();
    // Stays empty when the variable is unset, so that Restore can tell unset from set to an empty
    // text.
    if (const char* old = std::getenv("OSTREL_HOME")) m_oldHome = old;
    std::error_code ec;
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path(ec) / (folderPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw Error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    m_path = pattern;
    // A missing registry is no error: the session then starts without one. A failed copy only has
    // the folder to remove, as the environment is still untouched.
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
    // A result of 0 counts as a failed write. The delay is written only when none can be read, so
    // a configured one is kept.
    bool written = WriteRegistryPath(kCommPortPath, device) != 0;
    if (written && !ReadRegistryPath(std::string(kCommsKey) + "\\Comms Delay", delay))
        written = WriteRegistryPath(std::string(kCommsKey) + "\\Comms Delay", 0) != 0;
    if (!written) {
        const std::string why = "cannot set the simulator's port in " + (m_path / "registry.reg").string();
        // No destructor runs for an object whose constructor throws, so the undoing is called by
        // hand.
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
    // Errors end up in ec and are dropped, so a folder that cannot be removed does not throw out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

SimulatedHome::~SimulatedHome() {
    Restore();
}

}  // namespace ostrel
