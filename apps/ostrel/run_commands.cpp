// "ostrel run SAMPLE_LIST": the main job, an LC-MS batch over the pumps, the autosampler and the
// UV detector on one bus, with a live view or the JSON event stream, a batch log and a report.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "batch_session.h"
#include "bus/comms_objects.h"
#include "command_context.h"
#include "commands.h"
#include "host/inlet_utilities.h"
#include "json_output.h"
#include "live_serve.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registry_keys.h"
#include "platform/user_interface.h"
#include "port_problem.h"
#include "publish_option.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_runner.h"
#include "run/host_batch.h"
#include "run/method_checks.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"
#include "stop_signals.h"
#include "view/batch_pictures.h"

namespace ostrel::app {
namespace {

// Called in the stop signal's handler: only the runner's atomic stop request.
void RequestBatchStop(void* runner) {
    if (runner) static_cast<BatchRunner*>(runner)->RequestStop();
}

// Rounds to the nearest cell: 1 of 3 at width 12 gives 4.5, cut to 4 '#' and 8 '-'. A count of 0
// draws a full bar and avoids the division. done must not exceed count, or the negative remainder
// turns into a huge string length.
std::string Bar(size_t done, size_t count, int width = 12) {
    // The share done is never below 0.
    // NOLINTBEGIN(bugprone-incorrect-roundings)
    int filled = count
                     ? static_cast<int>(static_cast<double>(done) / static_cast<double>(count) * width + 0.5)
                     : width;
    // NOLINTEND(bugprone-incorrect-roundings)
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '-') + "]";
}

// "07:03:12" of "2026-12-24T07:03:12".
std::string ClockOfDay(const std::string& time) {
    // Ten characters of date and the 'T' put the time at offset 11. Anything shorter than 19
    // characters, an empty time included, comes back unchanged.
    return time.size() >= 19 ? time.substr(11, 8) : time;
}

// The live view: one line per finished sample, above a status line rewritten in place.
class LiveView {
  public:
    // The stream is held by reference and must outlive the view. tty decides whether status lines
    // and escape sequences are written at all.
    LiveView(std::ostream& out, bool tty) : m_out(out), m_tty(tty) {}

    // Picks the action by event name and ignores names it does not know. Values are read with
    // defaults, so an absent key prints as empty or zero instead of throwing.
    void operator()(const BatchEvent& e) {
        const nlohmann::json& d = e.data;
        if (e.event == batch_event::kBatchStart) {
            m_count = d.value("samples", size_t{0});
            Line(Format("Batch %s: %zu samples, from sample %d%s", d.value("list", "").c_str(), m_count,
                        d.value("from", 0), d.value("uv", false) ? "" : " (no UV detector configured)"));
        } else if (e.event == batch_event::kSampleStart) {
            // Counted from 1, with 0 meaning that no sample has started; Status() subtracts one to
            // get the samples already finished.
            m_index = d.value("index", size_t{0});
        } else if (e.event == batch_event::kStatus) {
            // Without a terminal the status is dropped, so a file or pipe receives whole lines and
            // no control sequences.
            if (m_tty) Status(e);
        } else if (e.event == batch_event::kSampleEnd) {
            std::string result = d.value("outcome", "");
            std::string error = d.value("error", "");
            if (!error.empty()) result += ": " + error;
            std::string injected = d.value("injected", false)
                                       ? "injected " + ClockOfDay(d.value("injection_time", ""))
                                       : "not injected";
            // The 17-character column fits "injected 07:03:12" exactly, which keeps the outcomes
            // aligned.
            Line(Format("sample %-4d %-12s %8s ul  %-17s %s", e.sample, d.value("reference", "").c_str(),
                        FormatVolume(d.value("volume", 0.0)).c_str(), injected.c_str(), result.c_str()));
        } else if (e.event == batch_event::kBatchEnd) {
            // The status has no newline of its own, so it is erased here; otherwise the report
            // would start on the same row.
            if (m_tty && m_statusShown) m_out << "\r\033[K" << std::flush;
            m_statusShown = false;
        }
    }

  private:
    // Erases the status, writes the permanent line in its place and draws the last status again
    // below it, so the status does not vanish until the next status event.
    void Line(const std::string& text) {
        if (m_tty && m_statusShown) m_out << "\r\033[K";
        m_out << text << "\n";
        if (m_tty && !m_lastStatus.empty()) m_out << m_lastStatus << std::flush;
        m_out << std::flush;
    }

    // Builds the whole line before writing, since Line() needs the same text to redraw it. The bar
    // shows finished samples: during sample 3 of 5 it stands at 2 of 5, which is 5 cells of 12.
    void Status(const BatchEvent& e) {
        const nlohmann::json& d = e.data;
        // Unlike value(), operator[] on a const object does not tolerate a missing key. A status
        // event must therefore carry "pump" and "uv", null where there is nothing to show, and a
        // pump object must carry "percent".
        const nlohmann::json& pump = d["pump"];
        std::string line =
            Format("%s sample %zu of %zu | %s", Bar(m_index ? m_index - 1 : 0, m_count).c_str(),
                   d.value("index", size_t{0}), d.value("count", size_t{0}), d.value("task", "").c_str());
        if (pump.is_object()) {
            const nlohmann::json& p = pump["percent"];
            line += Format(" | %.3f ml/min A %.1f B %.1f C %.1f D %.1f | %.0f bar", pump.value("flow", 0.0),
                           p.value("A", 0.0), p.value("B", 0.0), p.value("C", 0.0), p.value("D", 0.0),
                           pump.value("pressure", 0.0));
        }
        if (d.value("acquiring", false)) line += " | acquiring";
        if (d["uv"].is_object()) line += d["uv"].value("lamp", false) ? " | UV lamp on" : " | UV lamp off";
        std::string error = d.value("error", "");
        if (!error.empty()) line += " | " + error;
        m_lastStatus = line;
        // The new text overwrites the old and the erase comes last, removing the tail of a longer
        // previous status without blanking the row first.
        m_out << "\r" << line << "\033[K" << std::flush;
        m_statusShown = true;
    }

    std::ostream& m_out;
    bool m_tty;
    size_t m_count = 0, m_index = 0;
    bool m_statusShown = false;
    std::string m_lastStatus;
};

}  // namespace

// Built from the stem alone: "lists/monday.json" gives "monday.log.jsonl". Lists with the same
// stem in different directories therefore share one log path.
std::filesystem::path DefaultBatchLog(const std::filesystem::path& list) {
    return Paths::Home() / "batches" / (list.stem().string() + ".log.jsonl");
}

std::filesystem::path DefaultBatchReport(const std::filesystem::path& list) {
    return Paths::Home() / "batches" / (list.stem().string() + "-report.md");
}

BatchSessionResult RunBatchSession(const BatchPlan& plan, const BatchSessionOptions& options,
                                   std::ostream& out, std::ostream& err) {
    BatchSessionResult session;
    const std::string who = "ostrel " + options.who + ": ";
    auto end = [&](int code, const char* outcome, const std::string& message) {
        session.exitCode = code;
        session.outcome = outcome;
        session.message = message;
        return session;
    };
    const std::string port = ReadCommPortName();
    BatchOptions batchOptions;
    // The batch's events on the clock of the command's own (the live page's "serving", "exit").
    if (options.events) batchOptions.clock = options.events->Clock();
    batchOptions.logFile = options.logFile;
    batchOptions.reportFile = options.reportFile;
    batchOptions.restart = options.restart;
    batchOptions.drawPictures = [&plan](BatchReport& report, const std::filesystem::path& file,
                                        std::vector<std::string>& warnings) {
        view::DrawBatchPictures(report, plan, file, warnings);
    };
    const bool tty = !options.json && &out == &std::cout && ::isatty(STDOUT_FILENO);
    LiveView view(out, tty);
    HostBatchHooks hooks;
    if (!options.json) hooks.listeners.push_back([&view](const BatchEvent& e) { view(e); });
    if (options.events)
        hooks.listeners.push_back([events = options.events](const BatchEvent& e) { events->Publish(e); });
    hooks.stoppedAtStartUp = [] { return StopSignalNoted() != 0; };  // while the controllers started up
    // While the batch runs, SIGINT, SIGTERM and SIGHUP ask it to stop in order (a write the
    // signal lands in finishes; the batch polls its stop).
    std::unique_ptr<StopSignalWatch> signals;
    hooks.running = [&signals](BatchRunner* runner) {
        if (!runner) {
            signals.reset();
            return;
        }
        StopSignalWatch::Options stopOptions;
        stopOptions.onStop = RequestBatchStop;
        stopOptions.context = runner;
        signals = std::make_unique<StopSignalWatch>(stopOptions);
    };
    const HostBatchOutcome ran = RunHostBatch(plan, batchOptions, hooks);
    switch (ran.end) {
        case HostBatchEnd::Ran:
            break;
        case HostBatchEnd::NoPort: {
            const std::string why = NoPortConfigured();
            err << who << why << "\n";
            return end(kExitBadInput, command_outcome::kRefused, why);
        }
        case HostBatchEnd::Refused:
            err << who << ran.text << "\n";
            return end(kExitBadInput, command_outcome::kRefused, ran.text);
        case HostBatchEnd::StoppedAtStartUp:
            err << who << kStoppedDuringStartUp << "\n";
            return end(kExitSignalBase + StopSignalNoted(), command_outcome::kStopped, kStoppedDuringStartUp);
    }
    const BatchResult& result = ran.result;
    for (const std::string& warning : result.warnings) err << who << "warning: " << warning << "\n";
    if (result.errorSource == "resume" || result.errorSource == "log") {
        // Refused before anything moved: another batch holds the log or report, or the log holds
        // injections this run was not told what to do with.
        err << who << result.error << "\n";
        const bool resume = result.errorSource == "resume";
        return end(resume ? kExitBadInput : kExitFailure,
                   resume ? command_outcome::kRefused : command_outcome::kFailed, result.error);
    }

    if (!options.json) {
        out << "\n" << result.report.ToMarkdown();
        if (!options.reportFile.empty()) out << "\nReport: " << options.reportFile.string() << "\n";
        if (result.outcome == batch_outcome::kStopped)
            out << "Stopped: autosampler stopped, pumps stopped and unlocked, port closed. "
                << (result.lastInjected
                        ? "The last sample injected was " + std::to_string(result.lastInjected) + "."
                        : std::string("No sample was injected."))
                << "\n";
        else if (result.errorSource == "bus")
            out << "Bus fault: the instruments could not be told to stop; port closed.\n";
        else
            out << "Autosampler stopped, pumps stopped and unlocked, port closed.\n";
    }
    if (result.outcome == batch_outcome::kDone)
        return end(kExitOk, command_outcome::kDone,
                   Format("batch done: %d of %zu samples injected", result.report.Injected(),
                          result.report.samples.size()));
    const std::string injected = result.lastInjected
                                     ? "the last sample injected was " + std::to_string(result.lastInjected)
                                     : std::string("no sample was injected");
    // Where to go on, from what every sample went through (this run's and, from the log, earlier
    // runs'): never at a sample whose acquisition is complete.
    const ResumePoint resume = FindResumePoint(result.report.samples);
    const bool advise = result.errorSample != 0 || resume.anyInjected;
    const std::string detail = resume.Detail();
    if (result.outcome == batch_outcome::kStopped) {
        std::string why = "stopped";
        if (result.errorSample) why += " at sample " + std::to_string(result.errorSample);
        why += "; " + injected;
        if (advise) why += " (" + resume.Advice() + ")";
        if (advise && !detail.empty()) why += "; " + detail;
        err << who << why << "\n";
        const int signal = StopSignalNoted();
        return end(signal ? kExitSignalBase + signal : kExitBatchInterrupted, command_outcome::kStopped, why);
    }
    std::string why =
        (result.errorSample ? "sample " + std::to_string(result.errorSample) + ": " : std::string()) +
        result.error;
    if (result.errorSource == "bus") why += " (port \"" + port + "\")";
    err << who << why << "\n";
    if (advise) {
        std::string next = injected + "; " + resume.Advice();
        if (!detail.empty()) next += "; " + detail;
        err << who << next << "\n";
        why += "; " + next;
    }
    return end(kExitFailure, command_outcome::kFailed, why);
}

namespace {

struct RunCommand {
    std::string list;
    std::string simulate;
    double speed = 0;
    bool json = false;
    int from = 0;
    bool restart = false;
    std::string log;
    std::string report;
    ServeOptions serve;
    bool check = false;
};

void Run(const RunCommand& command) {
    const CommandContext context("run");
    if (command.speed < 0) RefuseUsage("--speed must be greater than 0");
    if (command.from < 0) RefuseUsage("--from must be a sample number");
    CheckServeOptions(command.serve);

    // Checked before anything moves: a list or method the batch cannot run is refused here.
    std::optional<BatchPlan> plan;
    try {
        plan = LoadBatchPlan(command.list, command.from);
    } catch (const BatchError& e) {
        context.Fail(e.what(), kExitBadInput);
    }
    if (command.check) return CheckBatchOnly(*plan, command.simulate, command.json);
    // The log and report go to the installation's home even when the run is simulated.
    BatchSessionOptions options;
    options.json = command.json;
    options.logFile =
        command.log.empty() ? DefaultBatchLog(command.list) : std::filesystem::path(command.log);
    options.reportFile =
        command.report.empty() ? DefaultBatchReport(command.list) : std::filesystem::path(command.report);
    options.logFile = std::filesystem::absolute(options.logFile);
    options.reportFile = std::filesystem::absolute(options.reportFile);
    options.restart = command.restart;
    // A list the log holds injections of runs again only as --from or --restart says. The batch
    // checks again under the log's lock; this refuses before the simulator or the page starts.
    if (BatchLogInUse(options.logFile))
        context.Fail("cannot open the batch log: " + options.logFile.string() +
                         ": in use by another batch (one batch at a time writes a log)",
                     kExitFailure);
    {
        const std::string refusal =
            ResumeRefusal(*plan, ReadSampleHistory(options.logFile, *plan), command.restart, options.logFile);
        if (!refusal.empty()) context.Fail(refusal, kExitBadInput);
    }

    if (command.speed > 0) Clock::SetTimeScale(command.speed);
    std::unique_ptr<sim::SimBus> simulator;
    std::unique_ptr<SimulatedHome> home;
    StartupNotice notice("ostrel run");  // says what start-up does when it takes more than a moment
    if (!command.simulate.empty()) {
        sim::SimConfig config;
        try {
            notice.Step("reading the simulator's configuration " + command.simulate);
            config = sim::LoadSimConfig(command.simulate);
            simulator = std::make_unique<sim::SimBus>();
            sim::ApplySimConfig(*simulator, config, sim::ModelRegistry::Builtin(), command.simulate);
            // Nobody reads the simulator's wire log or transcripts here: an overnight batch must
            // not fill them (their limits are a few megabytes).
            simulator->SetLogLimits({0, 0});
            if (config.timeScale && command.speed == 0) Clock::SetTimeScale(*config.timeScale);
        } catch (const sim::ConfigError& e) {
            context.Fail(e.what(), kExitBadInput);
        }
        notice.Step("starting the simulator");
        if (!simulator->Start())
            context.Fail("cannot start the simulator: " + simulator->LastError(), kExitFailure);
        try {
            notice.Step("copying the installation's registry for the simulated session");
            home = std::make_unique<SimulatedHome>(simulator->DevicePath(), "ostrel-run");
        } catch (const std::exception& e) {
            context.Fail(e.what(), kExitFailure);
        }
        notice.Step("filling in the simulated installation (units, arm positions, bed layouts)");
        for (const std::string& line : FillSimulatedInstallation(config))
            if (!command.json) std::cout << "Simulated installation: " << line << "\n";
    }
    notice.Done();

    context.FailIfStopped();
    options.events = &CommandEvents();
    // The run starts here: t 0 of every event that follows, the page's and the batch's alike.
    CommandEvents().RestartClock();
    const auto publishing = StartPublishing("run");  // the run's events to the lab's broker
    // The page reads the bed of the installation, or of the simulated one filled in above.
    std::unique_ptr<view::LiveServer> page =
        StartLiveServer(command.serve, view::LiveRunOfBatch(*plan), "run");
    const BatchSessionResult result = RunBatchSession(*plan, options, std::cout, std::cerr);
    EndCommandEvents(result.exitCode, result.outcome, result.message);
    if (page) page->Stop();  // after the page has had the exit object
    home.reset();
    simulator.reset();
    context.Finish(result.exitCode, result.outcome, result.message);
}

CommandRegistrar registrar(20, [](CLI::App& root) {
    auto command = std::make_shared<RunCommand>();
    CLI::App* run = root.add_subcommand(
        "run",
        "run a sample list: an LC-MS batch over the pumps, autosampler and UV detector (see docs/batch.md)");
    run->add_option("SAMPLE_LIST", command->list, "sample list (see docs/sample-list.md)")->required();
    run->add_option("--simulate", command->simulate,
                    "run against a simulator built from this configuration (see docs/simulator.md)");
    run->add_option("--speed", command->speed, "clock speed: 60 runs a minute of the batch in a second")
        ->check(SpeedRange());
    AddJsonFlag(run, command->json,
                "print the batch's events as one JSON object per line, ending with how the command ended "
                "(see docs/json-output.md)");
    run->add_option("--from", command->from,
                    "start at this sample (resume a batch: the batch log says where; see docs/batch.md)");
    run->add_flag(
        "--restart", command->restart,
        "run the list again from its start (or --from) whatever the batch log holds of earlier runs");
    run->add_option("--log", command->log, "batch log file (default $OSTREL_HOME/batches/<list>.log.jsonl)");
    run->add_option("--report", command->report,
                    "report file (default $OSTREL_HOME/batches/<list>-report.md)");
    AddServeOptions(run, command->serve);
    AddPublishOption(run, "batch");
    run->add_flag("--check", command->check,
                  "check the list against the installation (with --simulate, the one the simulator would set "
                  "up): methods, plate references, volumes; nothing is sent");
    run->callback([command] { Run(*command); });
});

}  // namespace
}  // namespace ostrel::app
