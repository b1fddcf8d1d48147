#pragma once
// Each area of the command-line host registers its subcommands from its own file through a
// static CommandRegistrar, so main.cpp never needs to know them.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace ostrel {
struct BatchPlan;
}

namespace ostrel::app {

using CommandSetup = std::function<void(CLI::App& root)>;

struct CommandRegistrar {
    CommandRegistrar(int order, CommandSetup setup);
};

// Registers every subcommand on root, in ascending order.
void RegisterAllCommands(CLI::App& root);

// ---- checks shared by the commands (command_checks.cpp) ----

// Stops the command (exit 1, "ostrel <command>: why" on stderr) when the installation's
// configuration cannot be read: an OSTREL_HOME that cannot be made or used (naming the folder),
// or a registry file that cannot be read or parsed ("file:line: why").
void RequireReadableRegistry(const std::string& command);

// Whether a registry write of this process failed since failedWritesBefore (a count taken from
// RegistryStore::FailedWrites()); if so, says so on stderr ("ostrel <command>: ...") and stops
// the command (exit 1), so that nothing reports success when a setting was not stored.
void RequireNoFailedWrites(const std::string& command, unsigned long failedWritesBefore);

// `ostrel run LIST --check`: the batch's checks before anything moves (methods against the pumps
// and the dilutor, every row's plate reference and volume) against the installation, or with
// simulate the one that simulator configuration would set up, and nothing more: no controller, no
// port, nothing sent. Prints what it checked against; a fault stops the command (exit 2).
void CheckBatchOnly(const BatchPlan& plan, const std::string& simulate, bool json);

// The file a method named on the command line stands for, alike in every command: the name with
// the method file extension added when it has none ("grad20" is grad20.json).
std::string MethodFilePath(const std::string& name);

// The --speed range every command shares: a number from Clock::kMinTimeScale to
// Clock::kMaxTimeScale (nan, inf and anything outside are refused with the range in the text).
CLI::Validator SpeedRange();
// A --seconds limit: 0 (no limit) or a number of seconds up to kMaxSeconds.
inline constexpr double kMaxSeconds = 7 * 24 * 3600.0;
CLI::Validator SecondsRange();

}  // namespace ostrel::app
