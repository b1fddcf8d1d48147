#pragma once
// The events of a command and its --json output.
//
// A command that runs something (a batch, a pump method) publishes what happens on one stream,
// CommandEvents(); its sinks are the JSON lines on standard output (--json) and the live page
// (--serve). With --json, standard output carries nothing but JSON objects, one a line: the
// command's events, an "error" object for a failure (never plain text; the text also goes to
// standard error for a person), and last an "exit" object saying how the command ended. The
// fields are listed in docs/json-output.md.
#include <CLI/CLI.hpp>
#include <string>

#include "run/event_stream.h"

namespace ostrel::app {

// The names of the command's own events.
namespace command_event {
inline constexpr const char* kError = "error";  // source "command", text
inline constexpr const char* kExit = "exit";    // outcome, exit_code, message: always the last line
}  // namespace command_event

// How a command ended, the "outcome" of the exit object.
namespace command_outcome {
inline constexpr const char* kDone = "done";        // it did what was asked
inline constexpr const char* kFailed = "failed";    // it started and failed (bus, instrument, port)
inline constexpr const char* kStopped = "stopped";  // a signal stopped it (Ctrl-C, SIGTERM, SIGHUP)
inline constexpr const char* kRefused = "refused";  // nothing was started: arguments or input unusable
}  // namespace command_outcome

// The process's command stream (one command runs per process).
EventPublisher& CommandEvents();

// Adds the --json flag to a command. The JSON output starts as soon as the flag is parsed, so that
// a usage error found later on the command line still ends with the exit object.
CLI::Option* AddJsonFlag(CLI::App* command, bool& value, const std::string& help);

// Whether --json was given.
bool JsonOutputOn();

// The outcome an exit code stands for when the command did not say: 0 done, a signal's 128 + N
// stopped, the usage and input codes refused, anything else failed.
const char* OutcomeOfExitCode(int exitCode);

// Ends the command's stream: with a message and an exit code other than 0, an "error" object
// first; then the "exit" object. Only the first call does anything; safe without --json (the
// live page gets the same objects).
void EndCommandEvents(int exitCode, const std::string& outcome, const std::string& message);
inline void EndCommandEvents(int exitCode, const std::string& message) {
    EndCommandEvents(exitCode, OutcomeOfExitCode(exitCode), message);
}
bool CommandEventsEnded();

}  // namespace ostrel::app
