/*
 * Keeps one process-wide event stream and two atomic flags, one set when JSON printing is
 * subscribed and one set when the command's ending is published. Parsing the flag attaches
 * standard output to the stream. Whichever path ends the command first publishes the outcome, and
 * later calls find the flag set and return.
 */
#include "json_output.h"

#include <atomic>
#include <iostream>

#include "commands.h"

namespace ostrel::app {
namespace {

std::atomic<bool> g_jsonOn{false};
std::atomic<bool> g_ended{false};

}  // namespace

EventPublisher& CommandEvents() {
    static EventPublisher stream;
    return stream;
}

CLI::Option* AddJsonFlag(CLI::App* command, bool& value, const std::string& help) {
    CLI::Option* flag = command->add_flag("--json", value, help);
    flag->trigger_on_parse();
    flag->each([](const std::string&) {
        // exchange returns the old value, so a repeated --json does not subscribe a second sink
        // and print each object twice.
        if (g_jsonOn.exchange(true)) return;
        // One line per object, written at once: a reader sees each as it happens.
        CommandEvents().Subscribe([](const BatchEvent& e) { std::cout << e.ToJson() << std::endl; });
    });
    return flag;
}

bool JsonOutputOn() {
    return g_jsonOn.load();
}

const char* OutcomeOfExitCode(int exitCode) {
    if (exitCode == kExitOk) return command_outcome::kDone;
    // Strictly above 128: 130 gives stopped, while 3 falls through to failed.
    if (exitCode > kExitSignalBase) return command_outcome::kStopped;
    if (exitCode == kExitBadInput || exitCode == kExitUsageError) return command_outcome::kRefused;
    return command_outcome::kFailed;
}

void EndCommandEvents(int exitCode, const std::string& outcome, const std::string& message) {
    if (g_ended.exchange(true)) return;
    if (exitCode != kExitOk && !message.empty())
        CommandEvents().Emit(command_event::kError, 0, {{"source", "command"}, {"text", message}});
    CommandEvents().Emit(command_event::kExit, 0,
                         {{"outcome", outcome}, {"exit_code", exitCode}, {"message", message}});
}

bool CommandEventsEnded() {
    return g_ended.load();
}

}  // namespace ostrel::app
