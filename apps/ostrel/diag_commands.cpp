// "ostrel diag": the bus diagnostics console on the configured port (or a simulator started from
// a configuration file). Without actions it reads console lines from the terminal; with
// --write, --read, --immediate, --buffered and --delay it carries them out in the order given
// and prints what each showed, for scripts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "bus/ostrel_diagnostics.h"
#include "command_context.h"
#include "commands.h"
#include "sim/config_error.h"
#include "sim/sim_bus.h"
#include "simulator_start.h"

namespace ostrel::app {
namespace {

// Holds the values of each action option separately; the order between different options is not
// kept here, and ScriptLines recovers it from the parser.
struct DiagOptions {
    std::string simulate;
    std::string port;
    std::vector<std::string> write, immediate, buffered, delay;
    int reads = 0;
};

// The console lines the action options stand for, in the order they were given.
std::vector<std::string> ScriptLines(const CLI::App& cmd, const DiagOptions& options) {
    const std::map<std::string, std::pair<const char*, const std::vector<std::string>*>> actions = {
        {"--write", {"write ", &options.write}},
        {"--immediate", {"immediate ", &options.immediate}},
        {"--buffered", {"buffered ", &options.buffered}},
        {"--delay", {"delay ", &options.delay}},
    };
    std::map<std::string, size_t> used;
    std::vector<std::string> lines;
    // The parse order names an option each time it was given, and the counter in used picks that
    // option's next value. "--write 27 --read --write 33" thus becomes "write 27", "read", "write
    // 33". Options that are no action, such as --port, are passed over.
    for (const CLI::Option* opt : cmd.parse_order()) {
        const std::string name = opt->get_name();
        if (name == "--read") {
            lines.push_back("read");
            continue;
        }
        auto action = actions.find(name);
        if (action == actions.end()) continue;
        const auto& values = *action->second.second;
        size_t& next = used[name];
        if (next < values.size()) lines.push_back(action->second.first + values[next++]);
    }
    return lines;
}

void Run(const CLI::App& cmd, const DiagOptions& options) {
    // This process is the console: the switches must not offer a second one on the same terminal.
    DeclineBusDiagnosticsOffer();
    // Declared before the dialog, so it is destroyed after it and the simulated line outlives the
    // console that has it open.
    std::unique_ptr<sim::SimBus> simulator;
    std::string port = options.port;
    if (!options.simulate.empty()) {
        simulator = StartSimulator("diag", options.simulate);
        port = simulator->DevicePath();
    }

    CMyDialog dialog;
    bool failed = false;
    // Set before OnInitDialog, so that messages shown while the port is being opened are caught as
    // well. Each message also marks the session as failed, which decides the exit code of a
    // scripted run.
    dialog.SetShow([&failed](const std::string& text) {
        failed = true;
        std::string shown = text;
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        std::cerr << shown << "\n";
    });
    std::string why;
    // A null port stands for the configured one. A port that does not open is reported but does
    // not end the session: the console still starts, and a script still runs its lines before it
    // ends with a failure.
    const bool opened = dialog.OnInitDialog(port.empty() ? nullptr : &port, &why);
    if (!opened) std::cerr << "ostrel diag: " << why << "\n";

    const std::vector<std::string> script = ScriptLines(cmd, options);
    std::string shown;
    if (!script.empty()) {
        // A line that fails does not stop those after it; the failure is remembered and turned
        // into the exit code once all have run.
        for (const std::string& line : script) {
            RunDiagConsoleLine(dialog, line, shown);
            if (!shown.empty()) std::cout << shown << "\n";
            // Flushed after each line, so that results on standard output keep their place among
            // the messages on standard error when both go to one file.
            std::cout.flush();
        }
        if (failed || !opened) CommandContext("diag").Finish(kExitFailure);
        return;
    }

    // The prompt appears only for a person at a terminal; piped input gets the results without it.
    // The loop ends at the end of input or when a console line asks to close.
    const bool terminal = ::isatty(STDIN_FILENO);
    std::cout << "Bus diagnostics console on " << (opened ? dialog.PortName() : std::string("no port"))
              << " (help lists the commands; ok closes)\n";
    std::string line;
    for (;;) {
        if (terminal) std::cout << "diag> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        if (!RunDiagConsoleLine(dialog, line, shown)) break;
        if (!shown.empty()) std::cout << shown << "\n";
        std::cout.flush();
    }
}

CommandRegistrar registrar(75, [](CLI::App& root) {
    auto options = std::make_shared<DiagOptions>();
    CLI::App* cmd = root.add_subcommand(
        "diag", "bus diagnostics console: raw bytes, immediate and buffered commands on the TALBUS port");
    CLI::Option* simulate = cmd->add_option("--simulate", options->simulate,
                                            "run against a simulator built from this configuration");
    CLI::Option* port =
        cmd->add_option("--port", options->port, "port to open instead of the configured \"Comm Port\"");
    simulate->excludes(port);
    port->excludes(simulate);
    // TakeAll keeps the value of every occurrence, which ScriptLines needs to match values to the
    // parse order.
    cmd->add_option("--write", options->write,
                    "send write items (0x1B, 033, 27, '$', \"text\"; comma-separated)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_flag("--read", options->reads, "read what the line holds");
    // An empty string from the check means accepted, and other text is the reason for refusal. The
    // size is counted in bytes, so a character that UTF-8 writes in two or more is refused.
    cmd->add_option("--immediate", options->immediate, "an immediate command to the selected unit")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check([](const std::string& v) { return v.size() == 1 ? std::string() : "exactly one character"; });
    cmd->add_option("--buffered", options->buffered, "a buffered command to the selected unit")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check([](const std::string& v) { return v.empty() ? "an empty command" : std::string(); });
    cmd->add_option("--delay", options->delay, "set the Small Comms Delay field (0 to 1000)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->callback([cmd, options] { Run(*cmd, *options); });
});

}  // namespace
}  // namespace ostrel::app
