#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_line_ui.h"
#include "commands.h"
#include "json_output.h"
#include "stop_signals.h"
#include "trace_option.h"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0.0.0"
#endif

namespace ostrel::app {
namespace {
std::multimap<int, CommandSetup>& Registry() {
    static std::multimap<int, CommandSetup> setups;
    return setups;
}
}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) {
    Registry().emplace(order, std::move(setup));
}

void RegisterAllCommands(CLI::App& root) {
    for (auto& [order, setup] : Registry()) setup(root);
}

}  // namespace ostrel::app

namespace {

// The subcommands the parser had reached ("bus identify"), to say where a usage error lies.
std::string CommandPath(const CLI::App& app) {
    std::string path;
    const CLI::App* at = &app;
    for (;;) {
        const auto subs = at->get_subcommands();
        if (subs.empty()) break;
        at = subs.front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
    return path;
}

// Edits between two names (insert, delete, replace, or swap two neighbours).
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// For arguments the parser did not expect: the nearest option (for "--simualte") or subcommand
// (for "rnu") of the command reached and the ones above it, as " (did you mean --simulate?)";
// empty when nothing is near enough to be a slip.
std::string NearestName(const CLI::App& app, const std::vector<std::string>& extras) {
    std::vector<const CLI::App*> chain{&app};
    while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
    std::vector<std::string> hints;
    for (const std::string& extra : extras) {
        const bool option = extra.rfind("--", 0) == 0 && extra.size() > 3;
        const std::string given = option ? extra.substr(2, extra.find('=') - 2) : extra;
        if (given.empty() || (!option && extra[0] == '-')) continue;
        std::vector<std::string> names;
        if (option) {
            for (const CLI::App* at : chain)
                for (const CLI::Option* opt : at->get_options())
                    for (const std::string& name : opt->get_lnames()) names.push_back(name);
        } else {
            for (const CLI::App* sub : chain.back()->get_subcommands([](const CLI::App*) { return true; }))
                names.push_back(sub->get_name());
        }
        std::string best;
        size_t bestDistance = 0;
        for (const std::string& name : names) {
            const size_t distance = EditDistance(given, name);
            if (best.empty() || distance < bestDistance) best = name, bestDistance = distance;
        }
        // A slip, not another word: at most two edits, and no more than a third of the name.
        if (best.empty() || bestDistance == 0 || bestDistance > 2 || bestDistance * 3 > best.size()) continue;
        const std::string hint = option ? "--" + best : best;
        if (std::find(hints.begin(), hints.end(), hint) == hints.end()) hints.push_back(hint);
    }
    if (hints.empty()) return {};
    std::string text = " (did you mean ";
    for (size_t i = 0; i < hints.size(); ++i) text += (i ? ", " : "") + hints[i];
    return text + "?)";
}

// Every usage error reads alike: "ostrel: [command: ]why", then where to find the usage.
int UsageError(const CLI::App& app, const std::string& why) {
    const std::string path = CommandPath(app);
    std::cout.flush();
    std::cerr << "ostrel: " << (path.empty() ? "" : path + ": ") << why << "\n"
              << "Run 'ostrel " << (path.empty() ? "" : path + " ") << "--help' for more information.\n";
    return ostrel::app::kExitUsageError;
}

// The commands that end in order on Ctrl-C, SIGTERM or SIGHUP (their --json output ends with the exit
// object even then), and so also on one that comes while they start up.
bool EndsInOrderOnAStop(const CLI::App& app) {
    const std::string path = CommandPath(app);
    for (const char* command : {"run", "pump run", "autosampler", "demo", "fleet"})
        if (path == command || path.rfind(std::string(command) + " ", 0) == 0) return true;
    return false;
}

// The command line defined, parsed and run.
int Run(int argc, char** argv) {
    // Before anything else: a Ctrl-C from here on is the command's to answer (see stop_signals.h).
    ostrel::app::NoteStopSignalsFromStart();
    CLI::App app{"ostrel: drive an Ostrel LC front end (pumps, autosampler, UV detector) over the TALBUS"};
    app.name("ostrel");
    app.set_version_flag("-V,--version", std::string("ostrel ") + OSTREL_VERSION);
    app.require_subcommand(0, 1);
    app.footer(
        "Exit codes: 0 done, 1 failed, 2 input that cannot be used (nothing sent), 3 autosampler "
        "error, 64 usage error, 128+N stopped by signal N (129 SIGHUP, 130 Ctrl-C, 143 SIGTERM).");
    ostrel::app::RegisterAllCommands(app);
    ostrel::app::AddNoInputFlags(app);
    ostrel::app::AddTraceOptions(app);
    ostrel::app::SetTraceCommandLine(argc, argv);
    // The commands that read the installation's configuration first make sure it can be read,
    // so that an unusable OSTREL_HOME or a registry file with a fault stops them with where and
    // why instead of every setting silently reading as missing.
    app.parse_complete_callback([&app] {
        static const char* const kUsesConfiguration[] = {"configure", "pump",   "autosampler", "uv",
                                                         "bus",       "layout", "run",         "diag"};
        for (CLI::App* sub : app.get_subcommands())
            for (const char* name : kUsesConfiguration)
                if (sub->get_name() == name) ostrel::app::RequireReadableRegistry(name);
        if (!EndsInOrderOnAStop(app)) ostrel::app::LeaveStopSignalsToTheirDefault();
        ostrel::app::InstallCommandLineUserInterface(app);
        ostrel::app::StartTrace(app);
    });

    if (argc <= 1) {
        // Nothing asked: the usage, as for any other command line ostrel cannot run.
        std::cerr << app.help();
        return ostrel::app::kExitUsageError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const std::string name = e.get_name();
        // Help, version and a command's own exit code are no usage errors.
        if (name == "CallForHelp" || name == "CallForAllHelp" || name == "CallForVersion" ||
            name == "RuntimeError")
            return app.exit(e);
        std::string why = e.what();
        // A misspelt option or subcommand: the nearest one it may have meant.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) || dynamic_cast<const CLI::RequiredError*>(&e))
            why += NearestName(app, app.remaining(true));
        const int code = UsageError(app, why);
        // With --json a usage error ends the output with the exit object too.
        if (ostrel::app::JsonOutputOn()) ostrel::app::EndCommandEvents(code, why);
        return code;
    } catch (const std::exception& e) {
        // What no command turned into its own message (an unusable OSTREL_HOME, a registry file
        // that cannot be read): said once, never an abort.
        std::cout.flush();
        std::cerr << "ostrel: " << e.what() << "\n";
        if (ostrel::app::JsonOutputOn()) ostrel::app::EndCommandEvents(ostrel::app::kExitFailure, e.what());
        return ostrel::app::kExitFailure;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << app.help();
        return ostrel::app::kExitUsageError;
    }
    return ostrel::app::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Run catches what its commands throw; what is left comes from defining them (before the
    // parse), and is said like any other failure instead of ending as an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "ostrel: " << e.what() << "\n";
    } catch (...) {
        std::cout.flush();
        std::cerr << "ostrel: a fault of unknown kind\n";
    }
    return ostrel::app::kExitFailure;
}
