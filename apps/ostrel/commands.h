#pragma once
// Each area of the command-line host registers its subcommands from its own file through a
// static CommandRegistrar, so main.cpp never needs to know them.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::app {

using CommandSetup = std::function<void(CLI::App& root)>;

struct CommandRegistrar {
    CommandRegistrar(int order, CommandSetup setup);
};

// Registers every subcommand on root, in ascending order.
void RegisterAllCommands(CLI::App& root);

// Steps of `ostrel configure` (pumps and port, autosampler, UV, ...), each from its own area's file.
// A step returns 0 on success or an exit code; the steps run in ascending order.
struct ConfigureStep {
    int order;
    std::string name;
    std::function<int()> run;
};
struct ConfigureStepRegistrar {
    ConfigureStepRegistrar(int order, std::string name, std::function<int()> run);
};
const std::vector<ConfigureStep>& ConfigureSteps();

// Exit codes shared by the subcommands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // the operation failed (bus fault, instrument error)
constexpr int kExitUsage = 2;     // bad arguments, missing or malformed input file

}  // namespace ostrel::app
