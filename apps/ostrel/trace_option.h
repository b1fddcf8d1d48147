#pragma once
// "--trace FILE" on every command that drives the bus, and the header line each run gives the
// trace (command line, start time, port).
#include <CLI/CLI.hpp>
#include <string>

namespace ostrel::app {

// Adds --trace FILE to every command below "bus", "diag", "pump", "run", "autosampler", "uv" and
// "demo" (call once every command is registered).
void AddTraceOptions(CLI::App& root);

// Gives the trace this run's command line for its header line.
void SetTraceCommandLine(int argc, char** argv);

// Once the command line is parsed: opens the --trace file when one was given, or stops the
// command (exit 1, "ostrel <command>: cannot open the trace file ...") before anything is sent.
void StartTrace(const CLI::App& root);

// The command line as a shell would read it back: plain words as they are, others quoted.
std::string QuotedCommandLine(int argc, char** argv);

}  // namespace ostrel::app
