/*
 * Runs a configured set of simulated instruments on a bus and exposes them to Python as a context
 * manager. The constructor only loads the configuration and fills the bus; Start then brings up
 * the bus, the clock speed and, if asked, the simulated installation, in that order, since the
 * installation needs the bus's device path. Stop undoes whatever part of this was done, so it
 * serves a normal exit, a failed Start and the destructor alike. The clock speed and OSTREL_HOME
 * belong to the whole process, so what one object changes is seen by all code in it.
 */
#include "simulator.h"

#include <pybind11/stl.h>

#include "errors.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "run/simulated_installation.h"
#include "sim/config_error.h"
#include "sim/faults.h"
#include "sim/model_registry.h"

namespace ostrel::python {

namespace py = pybind11;

Simulator::Simulator(const std::string& config, std::optional<double> speed, bool installation)
    : m_file(config), m_speed(speed), m_installation(installation) {
    // Checked before the file is read, so a bad speed is reported even when the configuration is
    // bad too. No speed at all passes; Start then falls back on the configuration.
    if (speed && !Clock::ValidTimeScale(*speed))
        RaiseInput("speed must lie between " + std::to_string(Clock::kMinTimeScale) + " and " +
                   std::to_string(Clock::kMaxTimeScale));
    // Both loading and applying can find a bad field, so one handler covers both and hands the
    // file and field on to Python. Exceptions of other types pass through unchanged.
    try {
        m_config = sim::LoadSimConfig(config);
        m_bus = std::make_unique<sim::SimBus>();
        sim::ApplySimConfig(*m_bus, m_config, sim::ModelRegistry::Builtin(), config);
    } catch (const sim::ConfigError& e) {
        RaiseInput(e.what(), e.File(), 0, e.Field());
    }
}

// Covers a script that drops the object without leaving a with block: the process would otherwise
// keep the simulator's clock speed.
Simulator::~Simulator() {
    Stop();
}

void Simulator::Start() {
    if (m_started) Raise(Errors().ostrelError, "the simulator has already been started");
    // Set before anything can fail and not cleared by Stop, so a failed or stopped simulator
    // cannot be started again; a new object is needed.
    m_started = true;
    bool started = false;
    {
        // Other Python threads may run while the bus starts. The block ends before the Raise
        // below, because raising a Python error needs the GIL.
        py::gil_scoped_release release;
        started = m_bus->Start();
    }
    if (!started) Raise(Errors().ostrelError, "cannot start the simulator: " + m_bus->LastError());
    // The argument wins over the file: with speed=120 and a time_scale of 10 the clock runs at
    // 120, without the argument at 10. With neither, the clock is left alone and m_oldScale stays
    // empty, which tells Stop to leave it alone too.
    const std::optional<double> scale = m_speed ? m_speed : m_config.timeScale;
    if (scale) {
        m_oldScale = Clock::TimeScale();
        Clock::SetTimeScale(*scale);
    }
    // Must be read before SimulatedHome takes over OSTREL_HOME below. It is filled in without an
    // installation as well, and is empty until Start gets this far.
    m_installationHome = Paths::Home().string();
    if (!m_installation) return;
    try {
        m_home = std::make_unique<SimulatedHome>(m_bus->DevicePath(), "ostrel-python");
        m_installed = FillSimulatedInstallation(m_config);
    } catch (const std::exception& e) {
        // Python does not call __exit__ when __enter__ raises, so the running bus and the changed
        // clock have to be undone here.
        Stop();
        Raise(Errors().ostrelError, e.what());
    }
}

void Simulator::Stop() {
    // Undone in reverse order: the home refers to the bus's device path, so it goes while the bus
    // still exists. A second call finds m_home and m_oldScale empty and so does not overwrite a
    // clock speed set since.
    m_home.reset();
    if (m_oldScale) Clock::SetTimeScale(*m_oldScale);
    m_oldScale.reset();
    if (m_bus) m_bus->Stop();
}

std::string Simulator::Port() const {
    return m_bus ? m_bus->DevicePath() : std::string();
}

// Stop keeps m_bus, so the reference stays good until the Simulator itself is destroyed.
sim::SimBus& Simulator::Bus() {
    return *m_bus;
}

namespace {

// The explicit size keeps zero bytes: 01 00 02 becomes three bytes, not one. Creating a Python
// object needs the GIL, so callers must hold it.
py::bytes Bytes(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

void RegisterSimulator(py::module_& m) {
    py::class_<Simulator>(m, "Simulator", R"doc(
The instruments of a simulator configuration (JSON, see docs/simulator.md) behind a pseudo-terminal.

    with ostrel.Simulator("examples/sim/batch.json") as sim:
        print(sim.port)
        ostrel.run_batch("examples/batch/three_samples.csv", simulate=sim, speed=120)
        print(sim.wire_log())

With installation=True (the default) entering it also sets up what `ostrel run --simulate` sets up: a
private OSTREL_HOME holding a copy of the installation's registry whose "Comm Port" is the simulator's,
filled in from the simulator's units (pumps, autosampler, UV detector, built-in bed layouts). Leaving it
puts OSTREL_HOME and the clock's speed back. speed (default: the configuration's "time_scale") is the
clock speed of the whole process while the simulator runs.)doc")
        .def(py::init([](const py::object& path, std::optional<double> speed, bool installation) {
                 // str() is applied to the argument, which is how a pathlib path works as well as
                 // a str. A unique_ptr is returned because a Simulator cannot be copied.
                 return std::make_unique<Simulator>(py::str(path).cast<std::string>(), speed, installation);
             }),
             py::arg("config"), py::arg("speed") = py::none(), py::arg("installation") = true,
             "Reads the configuration (a str or pathlib path); raises InputError naming the file and field "
             "when it is bad.")
        .def("start", &Simulator::Start, "Starts the instruments (and the simulated installation).")
        .def("stop", &Simulator::Stop, py::call_guard<py::gil_scoped_release>(),
             "Stops the instruments and puts OSTREL_HOME and the clock's speed back.")
        .def(
            "__enter__",
            [](Simulator& s) -> Simulator& {
                // Called with the GIL held; Start gives it up itself just around the bus start.
                // The reference policy keeps Python from taking a second ownership of the object.
                s.Start();
                return s;
            },
            py::return_value_policy::reference)
        .def("__exit__",
             [](Simulator& s, const py::object&, const py::object&, const py::object&) {
                 // The exception arguments are Python objects and must not be touched while the
                 // GIL is released. Returning false lets an exception from the with block carry
                 // on.
                 py::gil_scoped_release release;
                 s.Stop();
                 return false;
             })
        .def_property_readonly("port", &Simulator::Port, "The device path the instruments answer on.")
        .def_property_readonly("running", &Simulator::Running)
        .def_property_readonly("config", &Simulator::ConfigFile, "The configuration file.")
        .def_property_readonly(
            "installation_home",
            [](Simulator& s) { return py::module_::import("pathlib").attr("Path")(s.InstallationHome()); },
            "OSTREL_HOME as it was before the simulated installation: where a batch's log and report go.")
        .def_property_readonly("installation", &Simulator::Installed,
                               "What the simulated installation was given, one line per value group.")
        .def_property_readonly("unit_ids", [](Simulator& s) { return s.Bus().UnitIds(); })
        .def(
            "wire_log", [](Simulator& s) { return sim::FormatWireLog(s.Bus().WireLog()); },
            py::call_guard<py::gil_scoped_release>(),
            "The bytes both ways since the start (or clear_logs), one line each, as `ostrel sim --wire` "
            "prints.")
        .def(
            "bytes_from_master", [](Simulator& s) { return Bytes(s.Bus().BytesFromMaster()); },
            "The bytes the system sent, in order.")
        .def(
            "bytes_to_master", [](Simulator& s) { return Bytes(s.Bus().BytesToMaster()); },
            "The bytes the instruments answered, in order.")
        .def(
            "transcript", [](Simulator& s, int id) { return s.Bus().Transcript(id); }, py::arg("unit_id"),
            "The commands one unit received, in order.")
        .def(
            "clear_logs", [](Simulator& s) { s.Bus().ClearLogs(); },
            "Empties the wire log and the transcripts.")
        .def(
            "set_log_limits",
            [](Simulator& s, size_t wireBytes, size_t transcriptEntries) {
                s.Bus().SetLogLimits({wireBytes, transcriptEntries});
            },
            py::arg("wire_bytes"), py::arg("transcript_entries"),
            "How many of the newest wire bytes and transcript entries the logs keep.")
        .def(
            "wait_idle",
            [](Simulator& s, double seconds) {
                // Fractions of a millisecond are cut off: 2.5 waits up to 2500 ms, 0.0004 becomes
                // 0. The GIL is released by the call guard, so other Python threads run during the
                // wait.
                return s.Bus().WaitIdle(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
            },
            py::arg("timeout") = 5.0, py::call_guard<py::gil_scoped_release>(),
            "Waits until every byte received so far is handled; False on time-out.")
        .def(
            "mute",
            [](Simulator& s, int id, bool mute) {
                // The unit's present faults are read first and written back with one flag changed,
                // so its other faults survive muting and unmuting.
                sim::Faults faults = s.Bus().GetFaults(id);
                faults.mute = mute;
                s.Bus().SetFaults(id, faults);
            },
            py::arg("unit_id"), py::arg("mute") = true,
            "Makes a unit deaf and dumb (it neither answers nor records), or speak again.");
}

}  // namespace ostrel::python
