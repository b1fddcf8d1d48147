// "ostrel autosampler inject|prime|install|contacts|status": the autosampler run through its
// controller alone (AutosamplerRun), on the configured port or against a simulator, with a live
// status line (the task, the vial, what the needle is doing, injecting or paused, the
// controller's error text) or one JSON object per change. Ctrl-C, SIGTERM or SIGHUP stops a run
// through the controller's StopMethod: the run ends at its next step with the arm sent home, and
// the port is released.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "autosampler_support.h"
#include "command_context.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "json_output.h"
#include "platform/atoms.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "publish_option.h"
#include "run/autosampler_run.h"
#include "run/method_checks.h"
#include "sim/model_registry.h"
#include "sim/sampler_models.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "simulate_session.h"

namespace ostrel::app {
namespace {

struct AutosamplerCommand {
    std::string what;  // inject, prime, install, contacts, status
    std::string reference;
    std::string method;
    // Without a value the method's own injection volume is used.
    std::optional<double> volume;
    std::optional<double> seconds;  // prime: stop after this much (system) time
    std::string simulate;
    // 0 means not given, which lets a time scale in the simulator's configuration take effect.
    double speed = 0;
    bool json = false;
};

// ---- one command ----

class Session {
  public:
    Session(const AutosamplerCommand& command, CommandContext& context)
        : m_command(command), m_context(context) {}

    int Run() {
        if (m_command.speed > 0) Clock::SetTimeScale(m_command.speed);
        CheckInputs();
        StartSimulator();
        const int code = RunOnPort();
        m_simulated.home.reset();
        m_simulated.bus.reset();
        return code;
    }

  private:
    void CheckInputs() {
        if (m_command.what == "inject" || m_command.what == "prime" || m_command.what == "install") {
            m_methodFile = MethodFilePath(m_command.method);
            if (!m_method.LoadFromFile(m_methodFile)) m_context.Fail(m_method.GetLoadError(), kExitBadInput);
            if (m_command.what == "inject" && m_method.GetTaskCount() == 0)
                m_context.Fail(m_methodFile + ": the method has no tasks", kExitBadInput);
            if (m_command.what != "inject" && m_methodFile.size() > platform::kMaxAtomLength)
                m_context.Fail(m_methodFile + ": the method's path is longer than " +
                                   std::to_string(platform::kMaxAtomLength) + " characters",
                               kExitBadInput);
        }
        if (m_command.what == "inject") {
            if (m_command.reference.empty()) RefuseUsage("the vial REFERENCE is empty");
            if (m_command.reference.size() >= OstrelStatusRecord::kGridReferenceSize)
                RefuseUsage("the vial REFERENCE is longer than 1023 characters");
            for (unsigned char c : m_command.reference)
                if (c < 0x20) RefuseUsage("the vial REFERENCE holds a control character");
            const int largest = std::max(m_method.GetSyringeSize1(), m_method.GetSyringeSize2());
            m_volume = m_command.volume ? *m_command.volume : m_method.GetInjectionVolume();
            if (!m_command.volume && m_volume == 0)
                m_context.Fail(
                    m_methodFile +
                        ": no injection volume: give --volume or set sampler.injectionVolume in the method",
                    kExitBadInput);
            if (!std::isfinite(m_volume) || m_volume <= 0 || m_volume > largest)
                m_context.Fail(
                    Format("--volume %g is outside 0 (exclusive) to %d µl, the method's largest syringe",
                           m_volume, largest),
                    kExitBadInput);
        }
        // 0 seconds: no limit.
        if (m_command.seconds && *m_command.seconds == 0) m_command.seconds.reset();
    }

    void StartSimulator() {
        if (m_command.simulate.empty()) return;
        m_simulated = StartSimulatedAutosampler(m_context, m_command.simulate, m_command.speed);
    }

    std::string Port() const { return ReadCommPortName(); }

    // The draw against the dilutor the engine is about to drive (the first-use questions have
    // been answered by now), before anything is sent: a syringe it does not take, a volume that
    // does not fit with its air gaps and extra volume, a flow it cannot run.
    void CheckAgainstDilutor() const {
        const std::optional<DilutorInstallation> dilutor = ReadDilutorInstallation();
        if (!dilutor) return;  // the engine says what is missing
        const InjectionVolume volume{m_volume, m_command.volume ? "--volume" : "sampler.injectionVolume"};
        std::string faults;
        for (const MethodFinding& finding : CheckMethodDilutor(m_method, *dilutor, &volume))
            faults += (faults.empty() ? "" : "; ") + finding.Text();
        if (!faults.empty())
            m_context.Fail(m_methodFile + ": " + faults + "; nothing was started", kExitBadInput);
    }

    int RunOnPort() {
        // Restarted, not cut short: a write the signal lands in must finish (a failed write would
        // leave the stream unusable and the closing message unsaid); the waits look at the note.
        m_context.WatchStopSignals();
        m_context.FailIfStopped();
        COstrelControlAutoSampler controller;
        AutosamplerRun run(controller, m_method.GetTaskCount());
        // Ctrl-C at a first-use question (the model dialog, the arm heights) ends the command there.
        if (m_context.Stopped())
            m_context.Fail("stopped at a first-use question: nothing was started", m_context.StopExitCode());
        int code = kExitOk;
        try {
            if (m_command.what == "contacts")
                code = Contacts();
            else if (m_command.what == "status")
                code = Status(run);
            else
                code = RunMethod(run);
        } catch (...) {
            controller.StopMethod();
            controller.CloseDownComms();
            throw;
        }
        if (!controller.CloseDownComms())
            m_context.Fail("the run did not end within " + std::to_string(EngineStopWaitMs() / 1000) + " s",
                           kExitFailure);
        return code;
    }

    int Contacts() {
        const ContactsResult contacts = SetInitialContacts();
        switch (contacts.end) {
            case ContactsEnd::NotAvailable:
                m_context.Fail("the injector is not available: " + contacts.why, kExitFailure);
            case ContactsEnd::NoEngine:
                m_context.Fail(AutosamplerOpenFailure(), AutosamplerOpenFailureCode());
            case ContactsEnd::BusFault:
                m_context.Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
            case ContactsEnd::NotSet:
                m_context.Fail("the initial contacts " + contacts.pattern + " could not be set",
                               kExitFailure);
            case ContactsEnd::Set:
                break;
        }
        if (m_command.json) {
            CommandEvents().Emit("contacts", 0,
                                 {{"pattern", contacts.pattern}, {"set", !contacts.pattern.empty()}});
            return kExitOk;
        }
        if (contacts.pattern.empty())
            std::cout << "No initial contacts configured (\"Initial Contact\" under "
                      << kAutoSamplerConfigurationKey << "): nothing set." << std::endl;
        else
            std::cout << "Initial contacts set: " << contacts.pattern << std::endl;
        ShowSimulatedSampler(m_simulated);
        return kExitOk;
    }

    int Status(AutosamplerRun& run) {
        int samplerId = COstrelComms::ReadUnitID(SAMPLER);
        const std::string port = Port();
        const std::string sampler = ModelText("Sampler Version");
        const std::string dilutor = ModelText("Dilutor Version");
        const std::string valve = ModelText("Valve Version");
        const bool opened = EnsureEngine() != 0;
        AutosamplerRunView view;
        if (opened) run.Read(view, false);
        if (m_command.json) {
            nlohmann::json j = nlohmann::json::parse(JsonText(Json("status", view)));
            j["port"] = port;
            j["sampler"] = sampler;
            j["sampler_id"] = samplerId;
            j["dilutor"] = dilutor;
            j["valve"] = valve;
            j["connected"] = opened;
            CommandEvents().Emit("status", 0, std::move(j));
        } else {
            std::cout << "Port: " << (port.empty() ? "not configured" : port) << "\n"
                      << "Sampler: " << sampler << " (unit " << samplerId << ")\n"
                      << "Dilutor: " << dilutor << "\n"
                      << "Valve: " << valve << "\n"
                      << "Connected: " << (opened ? "yes" : "no") << "\n";
            if (opened) std::cout << "Status: " << Line("status", view) << "\n";
            std::cout << std::flush;
        }
        if (!opened) m_context.Fail(AutosamplerOpenFailure(), AutosamplerOpenFailureCode());
        return view.error ? kExitRunError : kExitOk;
    }

    int RunMethod(AutosamplerRun& run) {
        AutosamplerRunRequest request;
        request.methodFile = m_methodFile;
        request.seconds = m_command.seconds;
        if (m_command.what == "inject") {
            CheckAgainstDilutor();
            request.job = AutosamplerJob::Inject;
            request.reference = m_command.reference;
            request.volume = static_cast<float>(m_volume);
        } else {
            request.job = m_command.what == "prime" ? AutosamplerJob::Prime : AutosamplerJob::Install;
        }
        switch (run.Start(request)) {
            case AutosamplerStart::NameNotHandedOver:
                m_context.Fail(m_methodFile + ": the method's name cannot be handed over", kExitBadInput);
            case AutosamplerStart::NotStarted:
                m_context.Fail(AutosamplerOpenFailure(), AutosamplerOpenFailureCode());
            case AutosamplerStart::Started:
                break;
        }

        const bool tty = !m_command.json && ::isatty(STDOUT_FILENO);
        std::string last;
        auto show = [&](const AutosamplerRunView& view) {
            const std::string text =
                m_command.json ? JsonText(Json(m_command.what, view)) : Line(m_command.what, view);
            if (text == last) return;
            last = text;
            if (!m_command.json && PublishingOn())  // the broker gets the events --json would print
                CommandEvents().Emit("status", 0, Json(m_command.what, view));
            if (m_command.json)
                CommandEvents().Emit("status", 0, nlohmann::json::parse(text));  // --json prints it
            else if (tty)
                std::cout << "\r" << text << "\033[K" << std::flush;
            else
                std::cout << text << std::endl;
        };
        auto stopping = [&](AutosamplerStopCause cause) {
            if (m_command.json) return;
            if (tty) std::cout << "\n";
            std::cout << StopText(cause) << std::endl;
            last.clear();
        };
        const AutosamplerRunOutcome outcome =
            run.Follow([this] { return m_context.Stopped(); }, show, stopping);
        if (!outcome.earlyEnd.empty()) m_context.Fail(outcome.earlyEnd, kExitFailure);
        m_interrupted = outcome.stopRequested;
        if (tty) std::cout << "\n";
        return Report(outcome);
    }

    static const char* StopText(AutosamplerStopCause cause) {
        switch (cause) {
            case AutosamplerStopCause::Requested:
                return "Stopping: the arm goes home and the run ends.";
            case AutosamplerStopCause::TimeLimit:
                return "Stopping the prime: the arm goes home and the dilutor's valve turns to the "
                       "reservoir.";
            case AutosamplerStopCause::BusFault:
                break;
        }
        return "Bus fault: stopping the run.";
    }

    int Report(const AutosamplerRunOutcome& outcome) {
        const AutosamplerRunView& view = outcome.view;
        if (!m_command.json) ShowSimulatedArm(m_simulated);
        if (outcome.faulted)
            m_context.Fail("bus fault on " + Port() + ": " + kAutoSamplerFaultText, kExitFailure);
        if (view.error)
            m_context.Fail("the run ended with an error: " + OneLine(view.errorText), kExitRunError);
        if (m_command.what == "prime" && (m_interrupted || m_command.seconds)) {
            if (!m_command.json) std::cout << "Prime stopped: arm home, port released." << std::endl;
            return kExitOk;
        }
        if (m_interrupted) {
            if (!m_command.json) std::cout << "Stopped: arm home, port released." << std::endl;
            return m_context.StopExitCode() ? m_context.StopExitCode() : kExitInterrupted;
        }
        if (!m_command.json) {
            if (m_command.what == "install")
                std::cout << "Syringe drawn down: change the syringe now. Arm home, port released."
                          << std::endl;
            else
                std::cout << Format("Method finished: %d injection%s, arm home, port released.",
                                    outcome.injections, outcome.injections == 1 ? "" : "s")
                          << std::endl;
        }
        return kExitOk;
    }

    AutosamplerCommand m_command;
    CommandContext& m_context;
    std::string m_methodFile;
    COstrelMethod m_method;
    double m_volume = 0;
    bool m_interrupted = false;
    SimulatedAutosampler m_simulated;
};

void Run(const AutosamplerCommand& command) {
    CommandContext context("autosampler " + command.what);
    int code = kExitOk;
    const auto publishing = StartPublishing("autosampler " + command.what);  // inject: to the broker
    {
        Session session(command, context);
        code = session.Run();
    }
    context.Finish(code, code > kExitSignalBase ? "stopped: arm home, port released" : "");
}

// The options are bound to the fields by reference and filled in later, during parsing, so the
// command object must live at least that long.
void AddCommon(CLI::App* app, AutosamplerCommand& command) {
    app->add_option("--simulate", command.simulate,
                    "run against a simulator built from this configuration (see docs/simulator.md)");
    app->add_option("--speed", command.speed, "clock speed: 60 runs a minute of the method in a second")
        ->check(SpeedRange());
    AddJsonFlag(app, command.json,
                "print the status as one JSON object per line, ending with how the command ended (see "
                "docs/json-output.md)");
}

CommandRegistrar registrar(45, [](CLI::App& root) {
    CLI::App* as = root.add_subcommand("autosampler", "run the autosampler (sampler, dilutor, valve)");
    as->require_subcommand(1);

    auto inject = std::make_shared<AutosamplerCommand>();
    inject->what = "inject";
    CLI::App* injectCmd = as->add_subcommand(
        "inject",
        "inject one sample: run an autosampler method for a vial, with a live status line; Ctrl-C stops "
        "(the arm goes home, exit 130)");
    injectCmd->add_option("REFERENCE", inject->reference, "the vial's plate reference, such as 1,1:A1")
        ->required();
    injectCmd->add_option("METHOD", inject->method, "method file (JSON, see docs/method-format.md)")
        ->required();
    injectCmd->add_option("--volume", inject->volume, "injection volume in µl (default: the method's)");
    AddPublishOption(injectCmd, "inject");
    AddCommon(injectCmd, *inject);
    injectCmd->callback([inject] { Run(*inject); });

    auto prime = std::make_shared<AutosamplerCommand>();
    prime->what = "prime";
    CLI::App* primeCmd = as->add_subcommand(
        "prime", "prime the dilutor with the method's syringe sizes and flows until Ctrl-C or --seconds");
    primeCmd->add_option("METHOD", prime->method, "method file (JSON)")->required();
    primeCmd->add_option("--seconds", prime->seconds, "stop the prime after this many seconds (0: no limit)")
        ->check(SecondsRange());
    AddCommon(primeCmd, *prime);
    primeCmd->callback([prime] { Run(*prime); });

    auto install = std::make_shared<AutosamplerCommand>();
    install->what = "install";
    CLI::App* installCmd = as->add_subcommand(
        "install", "change the syringe: the plunger is drawn fully down, then the arm goes home");
    installCmd->add_option("METHOD", install->method, "method file (JSON)")->required();
    AddCommon(installCmd, *install);
    installCmd->callback([install] { Run(*install); });

    auto contacts = std::make_shared<AutosamplerCommand>();
    contacts->what = "contacts";
    CLI::App* contactsCmd =
        as->add_subcommand("contacts", "initialise communications: set the configured initial contacts");
    AddCommon(contactsCmd, *contacts);
    contactsCmd->callback([contacts] { Run(*contacts); });

    auto status = std::make_shared<AutosamplerCommand>();
    status->what = "status";
    CLI::App* statusCmd =
        as->add_subcommand("status", "show the configured autosampler and whether it can be reached");
    AddCommon(statusCmd, *status);
    statusCmd->callback([status] { Run(*status); });
});

}  // namespace
}  // namespace ostrel::app
