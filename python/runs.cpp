// Runs from Python: a sample-list batch (BatchRunner) and a pump method run (PumpRunLoop), each
// on a thread of its own that creates the controllers, owns their windows and carries the run
// out, as the program's thread does for `ostrel run` and `ostrel pump run`. That thread never
// touches Python: its events go into a queue that the Python side takes from (iteration), with
// the GIL released while it waits. A stop request (stop(), a KeyboardInterrupt seen while
// waiting, closing the run) asks the run to stop in order, as SIGINT asks the command.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bus/comms_objects.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "errors.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_keys.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_plan.h"
#include "run/batch_runner.h"
#include "run/event_stream.h"
#include "run/host_batch.h"
#include "run/method_checks.h"
#include "run/port_messages.h"
#include "run/pump_run_events.h"
#include "run/pump_run_loop.h"
#include "run/pump_start.h"
#include "simulator.h"
#include "view/batch_pictures.h"

namespace ostrel::python {

namespace py = pybind11;
using Json = nlohmann::ordered_json;

namespace {

// What a run thread and the Python side share. The thread only pushes; Python only takes.
class RunCore {
  public:
    enum class End { None, Done, Stopped, Failed, BusFault, Refused };

    void Push(Json event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    // The run is over: how, why, and the result dict.
    void Finish(End end, std::string text, Json result) {
        {
            std::lock_guard lock(m_mutex);
            m_end = end;
            m_text = std::move(text);
            m_result = std::move(result);
            m_finished = true;
        }
        m_changed.notify_all();
    }

    // Waits (bounded) for the next event. True with it; false when none came in `wait` or the run is
    // over (Finished() says which).
    bool Take(Json& event, std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, wait, [this] { return !m_events.empty() || m_finished; });
        if (m_events.empty()) return false;
        event = std::move(m_events.front());
        m_events.pop_front();
        return true;
    }
    // Over, and every event taken.
    bool Finished() const {
        std::lock_guard lock(m_mutex);
        return m_finished && m_events.empty();
    }
    // Over (events may wait to be taken).
    bool Over() const {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    End GetEnd() const {
        std::lock_guard lock(m_mutex);
        return m_end;
    }
    std::string Text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    Json Result() const {
        std::lock_guard lock(m_mutex);
        return m_result;
    }
    // A bus fault: the bus's own account of it, taken on the run thread while the bus still exists
    // (the exception's cause and attributes).
    void SetBusFailure(BusFailure failure) {
        std::lock_guard lock(m_mutex);
        m_busFailure = std::move(failure);
    }
    BusFailure GetBusFailure() const {
        std::lock_guard lock(m_mutex);
        return m_busFailure;
    }

    // Any thread: asks the run to stop in order.
    void RequestStop() {
        std::lock_guard lock(m_runnerMutex);
        m_stop.store(true);
        if (m_runner) m_runner->RequestStop();
    }
    bool StopRequested() const { return m_stop.load(); }
    // The run thread: the batch a stop request goes to while it runs (nullptr when it is over).
    void SetRunner(BatchRunner* runner) {
        std::lock_guard lock(m_runnerMutex);
        m_runner = runner;
        if (runner && m_stop.load()) runner->RequestStop();
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Json> m_events;
    bool m_finished = false;
    End m_end = End::None;
    std::string m_text;
    Json m_result = Json::object();
    BusFailure m_busFailure;

    std::mutex m_runnerMutex;
    std::atomic<bool> m_stop{false};
    BatchRunner* m_runner = nullptr;  // under m_runnerMutex
};

// What the bus says of its failure: the one that put it in its fault state, else its last failed
// command; nothing without a bus.
BusFailure FailureOfBus(const COstrelComms* bus) {
    if (!bus) return {};
    BusFailure failure = bus->FaultFailure();
    return failure ? failure : bus->LastFailure();
}

// "list.csv:7: sample 5 ..." gives line 7 of list.csv.
int LineOf(const std::string& text, const std::string& file) {
    if (file.empty() || text.compare(0, file.size() + 1, file + ":") != 0) return 0;
    size_t i = file.size() + 1, digits = 0;
    while (i + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[i + digits]))) ++digits;
    if (!digits || digits > 9 || i + digits >= text.size() || text[i + digits] != ':') return 0;
    return std::stoi(text.substr(i, digits));
}

// The run object Python holds: iterates the events, ends the run on every way out.
class Run {
  public:
    Run(std::shared_ptr<RunCore> core, std::unique_ptr<Simulator> ownSimulator, py::object simulator,
        std::optional<double> oldScale)
        : m_core(std::move(core)),
          m_ownSimulator(std::move(ownSimulator)),
          m_simulator(std::move(simulator)),
          m_oldScale(oldScale) {}
    ~Run() {
        m_core->RequestStop();
        {
            py::gil_scoped_release release;
            Join();
        }
        Cleanup();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void Start(std::function<void()> body) { m_thread = std::thread(std::move(body)); }

    py::object Next() {
        for (;;) {
            Json event;
            bool got = false;
            if (m_pending) {
                event = std::move(*m_pending);
                m_pending.reset();
                got = true;
            } else {
                py::gil_scoped_release release;
                got = m_core->Take(event, std::chrono::milliseconds(50));
            }
            // Ctrl-C: the run is stopped in order (pumps stopped and unlocked, arm home, port
            // closed) before the KeyboardInterrupt goes on; its last events stay to be taken.
            if (PyErr_CheckSignals() != 0) {
                if (got) m_pending = std::move(event);
                Interrupted();
            }
            if (got) {
                m_seen.append(ToPython(event));
                return m_seen[py::len(m_seen) - 1];
            }
            if (m_core->Finished()) {
                EndOfRun();
                throw py::stop_iteration();
            }
        }
    }

    // The blocking form: every event to on_event (when given), then the result.
    py::object Wait(const py::object& onEvent) {
        for (;;) {
            py::object event;
            try {
                event = Next();
            } catch (py::stop_iteration&) {
                return Result();
            }
            if (!onEvent.is_none()) onEvent(event);
        }
    }

    void Stop() { m_core->RequestStop(); }
    void Close() {
        m_core->RequestStop();
        {
            py::gil_scoped_release release;
            Join();
        }
        Cleanup();
    }
    py::object Result() const {
        if (!m_core->Over()) return py::none();
        return ToPython(m_core->Result());
    }
    py::list Events() const { return m_seen; }
    bool Over() const { return m_core->Over(); }

  private:
    // With the signal's exception set: stops the run, waits for its end, raises the exception.
    [[noreturn]] void Interrupted() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        m_core->RequestStop();
        {
            py::gil_scoped_release release;
            Join();
        }
        while (PyErr_CheckSignals() != 0) PyErr_Clear();  // a second Ctrl-C meanwhile changes nothing
        PyErr_Restore(type, value, traceback);
        throw py::error_already_set();
    }

    void Join() {
        std::lock_guard lock(m_joinMutex);
        if (m_thread.joinable()) m_thread.join();
    }
    void Cleanup() {
        if (m_ownSimulator) {
            py::gil_scoped_release release;
            m_ownSimulator->Stop();
        }
        if (m_oldScale) Clock::SetTimeScale(*m_oldScale);
        m_oldScale.reset();
    }
    // The run is over: raises once for a run that did not do what was asked.
    void EndOfRun() {
        {
            py::gil_scoped_release release;
            Join();
        }
        Cleanup();
        if (m_raised) return;
        m_raised = true;
        const std::string text = m_core->Text();
        py::dict attributes;
        attributes["result"] = Result();
        switch (m_core->GetEnd()) {
            case RunCore::End::Refused: {
                const Json result = m_core->Result();
                const std::string file = result.value("file", std::string());
                attributes["file"] = file.empty() ? py::object(py::none()) : py::object(py::str(file));
                const int line = LineOf(text, file);
                attributes["line"] = line ? py::object(py::int_(line)) : py::object(py::none());
                attributes["field"] = py::none();
                Raise(Errors().inputError, text, attributes);
            }
            case RunCore::End::BusFault: {
                // The run's text, with the bus's own failure as the cause; without one (the bus was
                // gone before it could be asked) the cause stays None.
                const BusFailure failure = m_core->GetBusFailure();
                const py::dict bus = BusFailureAttributes(failure ? &failure : nullptr, text);
                for (auto item : bus) attributes[item.first] = item.second;
                Raise(Errors().busFailure, text, attributes,
                      failure ? BusFailureError(failure) : py::object(py::none()));
            }
            case RunCore::End::Failed:
                Raise(Errors().runFailed, text, attributes);
            default:
                break;
        }
    }

    std::shared_ptr<RunCore> m_core;
    std::unique_ptr<Simulator> m_ownSimulator;
    py::object m_simulator;  // a Simulator the caller gave, kept alive while the run uses it
    std::optional<double> m_oldScale;
    std::mutex m_joinMutex;
    std::thread m_thread;
    py::list m_seen;
    std::optional<Json> m_pending;  // taken when a Ctrl-C came: the next one returned
    bool m_raised = false;
};

// speed and simulate as both runs take them: the clock speed set (the old one returned), the
// simulator the caller gave checked, or one started from a configuration file.
struct RunSetting {
    std::optional<double> oldScale;
    std::unique_ptr<Simulator> ownSimulator;
    py::object simulator = py::none();
};

RunSetting SetUp(const py::object& simulate, std::optional<double> speed) {
    RunSetting setting;
    if (speed && !Clock::ValidTimeScale(*speed))
        RaiseInput("speed must lie between " + std::to_string(Clock::kMinTimeScale) + " and " +
                   std::to_string(Clock::kMaxTimeScale));
    if (!simulate.is_none()) {
        if (py::isinstance<Simulator>(simulate)) {
            if (!simulate.cast<Simulator&>().Running())
                Raise(Errors().ostrelError,
                      "the simulator is not running: use it in a with block, or start() it");
            setting.simulator = simulate;
        } else {
            setting.ownSimulator =
                std::make_unique<Simulator>(py::str(simulate).cast<std::string>(), speed, true);
            setting.ownSimulator->Start();
        }
    }
    if (speed) {
        setting.oldScale = Clock::TimeScale();
        Clock::SetTimeScale(*speed);
    }
    return setting;
}

std::optional<std::string> OptionalPath(const py::object& path) {
    if (path.is_none()) return std::nullopt;
    return py::str(path).cast<std::string>();
}

// ---- the batch ----

void BatchThread(const std::shared_ptr<RunCore>& core, const BatchPlan& plan, const BatchOptions& base) {
    Json result = {{"outcome", "refused"}, {"file", plan.listFile.string()}};
    try {
        BatchOptions options = base;
        options.drawPictures = [&plan](BatchReport& report, const std::filesystem::path& file,
                                       std::vector<std::string>& warnings) {
            view::DrawBatchPictures(report, plan, file, warnings);
        };
        HostBatchHooks hooks;
        hooks.listeners.push_back([core](const BatchEvent& e) {
            // A bus error is told while the controllers still hold the bus it failed on.
            if (e.event == batch_event::kError && e.data.value("source", std::string()) == "bus")
                core->SetBusFailure(FailureOfBus(ReregisterCommsObject()));
            core->Push(Json::parse(e.ToJson()));
        });
        hooks.running = [core](BatchRunner* runner) { core->SetRunner(runner); };
        const HostBatchOutcome ran = RunHostBatch(plan, options, hooks);
        switch (ran.end) {
            case HostBatchEnd::Ran:
                break;
            case HostBatchEnd::NoPort:
                core->Finish(RunCore::End::Refused, NoPortConfigured(), result);
                return;
            case HostBatchEnd::Refused:
                core->Finish(RunCore::End::Refused, ran.text, result);
                return;
            case HostBatchEnd::StoppedAtStartUp:  // not asked for: SetRunner passes an early stop on
                break;
        }
        const BatchResult& r = ran.result;
        result = {{"outcome", r.outcome},
                  {"error", r.error},
                  {"error_source", r.errorSource},
                  {"error_sample", r.errorSample},
                  {"last_injected", r.lastInjected},
                  {"injected", r.report.Injected()},
                  {"samples", r.report.samples.size()},
                  {"warnings", r.warnings},
                  {"log", options.logFile.string()},
                  {"report_file", options.reportFile.string()},
                  {"report", r.report.ToMarkdown()},
                  {"file", plan.listFile.string()}};
        RunCore::End end = RunCore::End::Done;
        std::string text = r.error;
        if (r.errorSource == "resume") {
            result["outcome"] = "refused";
            end = RunCore::End::Refused;
        } else if (r.outcome == batch_outcome::kStopped) {
            end = RunCore::End::Stopped;
        } else if (r.outcome == batch_outcome::kFailed) {
            end = r.errorSource == "bus" ? RunCore::End::BusFault : RunCore::End::Failed;
            if (r.errorSample) text = "sample " + std::to_string(r.errorSample) + ": " + text;
        }
        core->Finish(end, text, result);
    } catch (...) {
        result["outcome"] = "failed";
        result["error"] = CurrentExceptionText();
        core->Finish(RunCore::End::Failed, result["error"].get<std::string>(), result);
    }
}

std::filesystem::path BatchFile(const std::optional<std::string>& given, const std::filesystem::path& list,
                                const std::filesystem::path& home, const char* suffix) {
    if (given) return std::filesystem::absolute(std::filesystem::path(*given));
    return home / "batches" / (list.stem().string() + suffix);
}

std::unique_ptr<Run> RunBatch(const py::object& list, const py::object& simulate, std::optional<double> speed,
                              const py::object& log, const py::object& report, bool restart, int fromSample) {
    if (fromSample < 0) RaiseInput("from_sample must be a sample number");
    const std::string listFile = py::str(list).cast<std::string>();
    BatchPlan plan;
    try {
        plan = LoadBatchPlan(listFile, fromSample);
    } catch (const BatchError& e) {
        RaiseInput(e.what(), listFile, LineOf(e.what(), listFile));
    }
    // The log and report go to the installation's home, as the program's do (not to a simulated
    // installation's, which goes with its simulator), unless given; an empty path: none.
    std::filesystem::path home = Paths::Home();
    if (py::isinstance<Simulator>(simulate)) home = simulate.cast<Simulator&>().InstallationHome();
    BatchOptions options;
    const std::optional<std::string> logGiven = OptionalPath(log), reportGiven = OptionalPath(report);
    if (!(logGiven && logGiven->empty()))
        options.logFile = std::filesystem::absolute(BatchFile(logGiven, listFile, home, ".log.jsonl"));
    if (!(reportGiven && reportGiven->empty()))
        options.reportFile = std::filesystem::absolute(BatchFile(reportGiven, listFile, home, "-report.md"));
    options.restart = restart;

    RunSetting setting = SetUp(simulate, speed);
    auto core = std::make_shared<RunCore>();
    auto run =
        std::make_unique<Run>(core, std::move(setting.ownSimulator), setting.simulator, setting.oldScale);
    run->Start([core, plan = std::move(plan), options] { BatchThread(core, plan, options); });
    return run;
}

// ---- the pump run ----

struct PumpRunRequest {
    std::string method;
    std::string file;
    bool stopOnOverPressure = true;
};

void PumpThread(const std::shared_ptr<RunCore>& core, const PumpRunRequest& request) {
    Json result = {{"outcome", "refused"}, {"file", request.file}, {"method", request.method}};
    EventPublisher events;
    events.Subscribe([core](const BatchEvent& e) { core->Push(Json::parse(e.ToJson())); });
    auto finish = [&](RunCore::End end, const std::string& text) {
        static const char* outcomes[] = {"", "done", "stopped", "failed", "failed", "refused"};
        result["outcome"] = outcomes[static_cast<int>(end)];
        result["error"] = end == RunCore::End::Done ? std::string() : text;
        core->Finish(end, text, result);
    };
    const char* stoppedAtStart = "stopped during start-up: no pump was started, port closed";
    try {
        COstrelMethod check;
        check.LoadFromFile(request.file);
        const bool portConfigured = !ReadCommPortName().empty();
        COstrelControlPump pump;
        if (core->StopRequested()) return finish(RunCore::End::Stopped, stoppedAtStart);
        // Refused before the port is opened: a method these pumps would run otherwise than written.
        {
            const std::optional<PumpInstallation> pumps = ReadPumpInstallation();
            std::string refused;
            for (const MethodFinding& finding : CheckPumpMethod(check, pumps ? &*pumps : nullptr))
                refused += (refused.empty() ? "" : "\n") + request.file + ": " + finding.Text();
            if (!refused.empty()) return finish(RunCore::End::Refused, refused);
        }
        const std::string port = ReadCommPortName();
        // The start-up the command makes, with its watcher: a stop asked for while a pump does not
        // answer abandons the command in progress instead of waiting for the line's retries.
        const PumpStartOutcome start =
            StartPumpRun(pump, request.method, [&core] { return core->StopRequested(); });
        switch (start.end) {
            case PumpStartEnd::Started:
                break;
            case PumpStartEnd::Stopped:
                return finish(RunCore::End::Stopped, stoppedAtStart);
            case PumpStartEnd::PortNotOpened:
                if (!portConfigured)
                    return finish(RunCore::End::Failed, "cannot open the port: " + NoPortConfigured());
                return finish(RunCore::End::Failed, "cannot open the port \"" + port +
                                                        "\" (\"Comm Port\" under " + std::string(kCommsKey) +
                                                        ")" + PortProblemSuffix(port));
            case PumpStartEnd::MethodNotLoaded:
                return finish(RunCore::End::Refused, request.file + ": the method could not be loaded");
            case PumpStartEnd::Refused:
                return finish(RunCore::End::Failed, "the pumps refused the method: " + start.text);
            case PumpStartEnd::BusFault:
                core->SetBusFailure(FailureOfBus(pump.Machine()));
                return finish(RunCore::End::BusFault, "bus fault on " + port + ": " + start.text);
        }

        // From here the pumps deliver: every way out stops them.
        bool started = false;
        float lastElapsed = 0;
        auto runEnd = [&](const char* end, const std::string& text) {
            if (!started) return;
            started = false;
            events.Emit(pump_event::kRunEnd, 0,
                        {{"end", end},
                         {"text", text},
                         {"elapsed_min", std::round(static_cast<double>(lastElapsed) * 10000.0) / 10000.0}});
        };
        try {
            events.Emit(pump_event::kRunStart, 0,
                        PumpRunStartData(request.method, request.file, pump.StopTime(),
                                         pump.PressureMonitoring() != 0));
            started = true;
            PumpRunSettings settings;
            settings.stopOnOverPressure = request.stopOnOverPressure;
            PumpRunLoop loop(pump, settings);
            const PumpRunOutcome outcome =
                loop.Run([&core] { return core->StopRequested(); },
                         [&events](const PumpRunView& view) {
                             events.Emit(pump_event::kStatus, 0, PumpRunStatusData(view));
                             return true;
                         });
            lastElapsed = outcome.lastElapsed;
            result["elapsed_min"] = static_cast<double>(outcome.lastElapsed);
            result["end"] = PumpRunEndName(outcome.end);
            std::string failure = PumpRunFailureText(outcome, port);
            RunCore::End end = RunCore::End::Done;
            switch (outcome.end) {
                case PumpRunEnd::Finished:
                    break;
                case PumpRunEnd::Stopped:
                    end = RunCore::End::Stopped;
                    break;
                case PumpRunEnd::UnderPressure:
                case PumpRunEnd::OverPressure:
                case PumpRunEnd::RunError:
                    end = RunCore::End::Failed;
                    break;
                case PumpRunEnd::BusFault:
                    core->SetBusFailure(FailureOfBus(pump.Machine()));
                    end = RunCore::End::BusFault;
                    break;
            }
            failure += PumpCloseDownNote(CloseDownPumpRun(pump));
            runEnd(PumpRunEndName(outcome.end), failure.empty() ? outcome.text : failure);
            if (end == RunCore::End::Stopped) failure = "stopped: pumps stopped and unlocked, port closed";
            return finish(end, failure);
        } catch (...) {
            const std::string text = "the run ended early: " + CurrentExceptionText();
            ClosePumpRun(pump);
            try {
                runEnd(PumpRunEndName(PumpRunEnd::RunError), text);
            } catch (...) {
                // the run is over and the pumps stopped whatever happens to the event
            }
            return finish(RunCore::End::Failed, text + " (pumps stopped and unlocked, port closed)");
        }
    } catch (...) {
        return finish(RunCore::End::Failed, CurrentExceptionText());
    }
}

std::unique_ptr<Run> RunPump(const py::object& method, const py::object& simulate,
                             std::optional<double> speed, bool stopOnOverPressure) {
    PumpRunRequest request;
    request.method = py::str(method).cast<std::string>();
    request.file = AddMethodFileExtension("OSTREL", request.method);
    request.stopOnOverPressure = stopOnOverPressure;
    {
        COstrelMethod check;
        if (!check.LoadFromFile(request.file)) RaiseInput(check.GetLoadError(), request.file);
    }
    RunSetting setting = SetUp(simulate, speed);
    auto core = std::make_shared<RunCore>();
    auto run =
        std::make_unique<Run>(core, std::move(setting.ownSimulator), setting.simulator, setting.oldScale);
    run->Start([core, request] { PumpThread(core, request); });
    return run;
}

}  // namespace

void RegisterRuns(py::module_& m) {
    py::class_<Run>(m, "Run", R"doc(
A run under way: iterate it for its events, the same dicts (keys and values) that `--json` prints
one a line. Iteration ends after the last event; a run that failed then raises BusFailure (the bus
failed) or RunFailed, and a list or method it refused raises InputError at the first next().

stop() asks the run to stop in order from any thread; Ctrl-C (KeyboardInterrupt) while iterating
stops it the same way (pumps stopped and unlocked, arm home, port closed) before the
KeyboardInterrupt goes on. Leaving a `with` block, close() or dropping the run stops it too.)doc")
        .def(
            "__iter__", [](Run& r) -> Run& { return r; }, py::return_value_policy::reference_internal)
        .def("__next__", &Run::Next)
        .def("wait", &Run::Wait, py::arg("on_event") = py::none(),
             "Blocks until the run is over, calling on_event(event) with every event on this thread; returns "
             "the result dict. Raises as iteration does.")
        .def("stop", &Run::Stop, "Asks the run to stop in order (any thread); returns at once.")
        .def("close", &Run::Close, "Stops the run and waits for its end.")
        .def_property_readonly("result", &Run::Result,
                               "How the run ended (outcome, error, ...), None while it runs.")
        .def_property_readonly("events", &Run::Events, "The events taken so far.")
        .def_property_readonly("finished", &Run::Over,
                               "The run is over (after a KeyboardInterrupt its last events can still be "
                               "iterated).")
        .def(
            "__enter__", [](Run& r) -> Run& { return r; }, py::return_value_policy::reference_internal)
        .def("__exit__", [](Run& r, const py::object&, const py::object&, const py::object&) {
            r.Close();
            return false;
        });

    m.def("run_batch", &RunBatch, py::arg("sample_list"), py::kw_only(), py::arg("simulate") = py::none(),
          py::arg("speed") = py::none(), py::arg("log") = py::none(), py::arg("report") = py::none(),
          py::arg("restart") = false, py::arg("from_sample") = 0, R"doc(
Runs a sample list as `ostrel run` does: an LC-MS batch over the pumps, the autosampler and the UV
detector on the configured port, or with simulate (a Simulator, or a simulator configuration file
for one of its own) on simulated instruments. Returns a Run: iterate it for the events.

The list and every method it names are checked here (InputError naming the file and line); the
installation's checks and the batch log's refusals come at the first next(). log and report
default to OSTREL_HOME/batches/<list>.log.jsonl and <list>-report.md; "" writes none. speed is the
clock speed (60 runs a minute of the batch in a second).)doc");
    m.def("run_pump", &RunPump, py::arg("method"), py::kw_only(), py::arg("simulate") = py::none(),
          py::arg("speed") = py::none(), py::arg("stop_on_over_pressure") = true, R"doc(
Runs one pump method as `ostrel pump run` does: the pumps initialised, the method loaded and
started, its status read as the run goes, the pumps stopped and unlocked and the port closed at
the end. Returns a Run whose events are run_start, status and run_end. A method that cannot be
loaded raises InputError here.)doc");
}

}  // namespace ostrel::python
