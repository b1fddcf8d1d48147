// "ostrel method check FILE": validates a method file and prints what it holds; the pump part is
// also checked against itself and against the installation's pump configuration when there is one,
// the autosampler part against its dilutor. With --simulate CONFIG the installation is the one that
// simulator would set up (as `ostrel run --simulate` does), in a throw-away home.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_session.h"
#include "command_context.h"
#include "commands.h"
#include "host/ostrel_method.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "run/method_checks.h"
#include "sim/sim_config.h"
#include "simulate_session.h"

namespace ostrel::app {
namespace {

// Makes the widening from float explicit for the values handed to Format.
double D(float v) {
    return static_cast<double>(v);
}

// Prints the method as loaded, with its defaults filled in. The word "valid" speaks of the file
// itself: findings against the pumps or the dilutor are written to standard error afterwards.
void PrintSummary(const std::string& path, const COstrelMethod& m) {
    std::cout << path << ": valid " << COstrelMethod::kFormatName << " version "
              << COstrelMethod::kFormatVersion << "\n";
    if (!m.m_description.empty()) std::cout << "description  " << m.m_description << "\n";
    std::cout << Format("run length   %.2f min\n", m.GetRunLength());
    std::cout << Format("initial      %.3f ml/min, A %.1f %%, B %.1f %%, C %.1f %%, D %.1f %%\n",
                        D(m.GetInitialFlow()), D(m.GetInitialPercent(0)), D(m.GetInitialPercent(1)),
                        D(m.GetInitialPercent(2)), D(m.GetInitialPercent(3)));
    std::cout << Format("pressure     %d to %d bar, monitoring %s\n", m.GetLowerPressureLimit(),
                        m.GetUpperPressureLimit(), m.GetPressureMonitoring() ? "on" : "off");

    CGradientTable gradient = m.GetGradientTable();
    std::cout << "gradient     " << gradient.GetCount() << " point" << (gradient.GetCount() == 1 ? "" : "s")
              << "\n";
    for (int i = 0; i < gradient.GetCount(); ++i) {
        CGradient g;
        gradient.GetTableEntry(i, g);
        std::cout << Format("  %8.2f min  %7.3f ml/min  A %5.1f  B %5.1f  C %5.1f  D %5.1f\n", D(g.GetTime()),
                            D(g.GetFlow()), D(g.GetPercentA()), D(g.GetPercentB()), D(g.GetPercentC()),
                            D(g.GetPercentD()));
    }

    CEventTable events = m.GetEventTable();
    std::cout << "events       " << events.GetCount() << " event" << (events.GetCount() == 1 ? "" : "s")
              << "\n";
    // Indexed by the value of Action(), so the order must stay that of its values: 0 close, 1
    // open, 2 pulse.
    static const char* actions[] = {"close", "open", "pulse"};
    for (int i = 0; i < events.GetCount(); ++i) {
        CExternalEvent e;
        events.GetTableEntry(i, e);
        // Outputs are numbered from 0 in the event and from 1 in the print, so event 0 shows as
        // output 1.
        std::cout << Format("  %8.2f min  output %d  %s\n", D(e.Time()), static_cast<int>(e.Event()) + 1,
                            actions[static_cast<int>(e.Action())]);
    }

    std::cout << Format("uv           %d nm, P1 %1.3f, P3 %.1f\n", m.GetUVWavelength(), D(m.GetUVSettingP1()),
                        D(m.GetUVSettingP3()));
    std::cout << Format("sampler      injection %.2f ul, syringes %d / %d ul, air gaps %d / %d ul\n",
                        D(m.GetInjectionVolume()), m.GetSyringeSize1(), m.GetSyringeSize2(), m.GetAirGap1(),
                        m.GetAirGap2());
    std::cout << "tasks        " << m.GetTaskCount() << " task" << (m.GetTaskCount() == 1 ? "" : "s") << "\n";
    for (int i = 0; i < m.GetTaskCount(); ++i)
        std::cout << Format("  %3d  ", i + 1) << DescribeTask(*m.TaskEntry(i)) << "\n";
}

// What the pump part was checked against, for the summary.
std::string InstallationLine(const std::optional<PumpInstallation>& pumps, const std::string& unreadable) {
    // Comes first because pumps may be empty just because reading failed, which must not be
    // reported as an installation without pumps.
    if (!unreadable.empty())
        return "pumps        not checked against the installation (its configuration cannot be read: " +
               unreadable + ")\n";
    if (!pumps) return "pumps        no pump configuration in this installation: not checked against one\n";
    return "pumps        checked against the pump configuration: " + pumps->Describe() + "\n";
}

std::string DilutorLine(const std::optional<DilutorInstallation>& dilutor, const std::string& unreadable) {
    if (!unreadable.empty()) return {};  // said on the pump line
    if (!dilutor) return "dilutor      no dilutor configured in this installation: not checked against one\n";
    return "dilutor      checked against the dilutor: " + dilutor->Describe() + "\n";
}

// Loads the method, sets up a simulated installation if asked, reads whichever installation is
// then in force, and checks the method against it. The method is printed even when there are
// findings; they decide the exit code.
void Check(const std::string& name, bool asJson, const std::string& simulate) {
    const std::string path = MethodFilePath(name);
    COstrelMethod method;
    // A result of 0 or less is a failure, and GetLoadError gives its text. Nothing has been
    // printed by then.
    if (method.LoadFromFile(path) <= 0)
        CommandContext("method check").Fail(method.GetLoadError(), kExitBadInput);
    // Declared outside the block below so that the throw-away home lasts until Check returns; the
    // configuration is read from it after that block ends.
    std::unique_ptr<SimulatedHome> home;
    std::vector<std::string> simulated;
    if (!simulate.empty()) {
        sim::SimConfig config;
        try {
            // Loaded before the home is made, so a faulty simulator configuration ends the command
            // as bad input with no home created.
            config = sim::LoadSimConfig(simulate);
        } catch (const sim::ConfigError& e) {
            CommandContext("method check").Fail(e.what(), kExitBadInput);
        }
        try {  // nothing is opened: only the configuration the simulator would give is wanted
            home = std::make_unique<SimulatedHome>("(not opened by method check)", "ostrel-method");
        } catch (const std::exception& e) {
            CommandContext("method check").Fail(e.what(), kExitFailure);
        }
        // Has to run before the installation is read below, which would otherwise find the new
        // home without pumps or dilutor. The lines it returns are for the summary and are left out
        // with --json.
        simulated = FillSimulatedInstallation(config);
    }
    std::optional<PumpInstallation> pumps;
    std::optional<DilutorInstallation> dilutor;
    std::string unreadable;
    try {
        // The method command is not among those for which main checks the registry before they
        // run, so it is verified here. Without this a faulty file could read as missing settings
        // and pass for an installation with no pumps.
        platform::RegistryStore::Machine().Verify();
        pumps = ReadPumpInstallation();
        dilutor = ReadDilutorInstallation();
    } catch (const std::exception& e) {  // PathError, RegistryError
        // Not an error of the command: a method can be checked on a machine with an unusable
        // configuration, and the reason is given in the summary.
        unreadable = e.what();
    }
    // A null installation still has the pump part checked against itself.
    std::vector<MethodFinding> findings = CheckPumpMethod(method, pumps ? &*pumps : nullptr);
    // The dilutor check has no such form without an installation, so it is skipped when none is
    // configured. Its findings follow those of the pumps.
    if (dilutor) {
        const std::vector<MethodFinding> more = CheckMethodDilutor(method, *dilutor);
        findings.insert(findings.end(), more.begin(), more.end());
    }
    // With --json standard output holds the method alone; the findings go to standard error in
    // both cases.
    if (asJson) {
        std::cout << method.ToJsonText();
    } else {
        for (const std::string& line : simulated) std::cout << "Simulated installation: " << line << "\n";
        PrintSummary(path, method);
        std::cout << InstallationLine(pumps, unreadable) << DilutorLine(dilutor, unreadable);
    }
    if (findings.empty()) return;
    // Brings the summary out ahead of the findings when both streams go to the same terminal.
    std::cout.flush();
    for (const MethodFinding& finding : findings)
        std::cerr << "ostrel method check: " << path << ": " << finding.Text() << "\n";
    // Ends the command with the bad input code after all findings are listed, so that one run
    // shows everything there is to correct.
    CommandContext("method check").Finish(kExitBadInput);
}

CommandRegistrar registrar(40, [](CLI::App& root) {
    CLI::App* method = root.add_subcommand("method", "method files (see docs/method-format.md)");
    method->require_subcommand(1);

    // Shared for the same reason as in the other commands: the parser writes to these values after
    // this setup has returned.
    auto path = std::make_shared<std::string>();
    auto asJson = std::make_shared<bool>(false);
    auto simulate = std::make_shared<std::string>();
    CLI::App* check =
        method->add_subcommand("check",
                               "validate a method file (against the installation's pumps and dilutor when "
                               "they are configured) and print its gradient, events and tasks");
    check->add_option("FILE", *path, "method file (.json; the extension may be left out)")->required();
    // A plain flag and not AddJsonFlag, because the output here is the method itself and not the
    // lines of the command's event stream.
    check->add_flag("--json", *asJson, "print the method with every default filled in instead");
    check->add_option("--simulate", *simulate,
                      "check against the installation this simulator configuration would set up (see "
                      "docs/simulator.md); nothing is started");
    check->callback([path, asJson, simulate] { Check(*path, *asJson, *simulate); });
});

}  // namespace
}  // namespace ostrel::app
