// "--trace FILE": the bus trace of one command to a file of the user's choosing, whatever the
// registry's "\Trace" says, with a header line per run.
#include "trace_option.h"

#include <iostream>
#include <string>
#include <vector>

#include "bus/serial_comm.h"
#include "commands.h"
#include "json_output.h"
#include "shown_text.h"

namespace ostrel::app {
namespace {

// Both are written by the parser and read by StartTrace afterwards. All leaf commands share them,
// which works because one process parses one command line.
std::string g_traceFile;
bool g_traceMs = false;

// The commands that drive the bus: every command below these.
const char* const kBusCommands[] = {"bus", "diag", "pump", "run", "autosampler", "uv", "demo"};

// Recurses down to the commands that have no subcommands and adds the options there. The filter
// that accepts everything is needed: without a filter CLI11 returns the subcommands already
// parsed, not the registered ones.
void AddToLeaves(CLI::App* app) {
    std::vector<CLI::App*> subs = app->get_subcommands([](CLI::App*) { return true; });
    if (subs.empty()) {
        app->add_option("--trace", g_traceFile,
                        "append the bus trace to FILE (created when missing), whatever \"\\Trace\" says; a "
                        "header line starts each run")
            ->type_name("FILE")
            ->check(
                [](const std::string& v) { return v.empty() ? std::string("a file name") : std::string(); });
        app->add_flag("--trace-ms", g_traceMs, "milliseconds in the trace's times (for timing the line)");
        return;
    }
    for (CLI::App* sub : subs) AddToLeaves(sub);
}

// An empty word is not plain: unquoted, it would vanish from the line, so it is printed as ''.
bool Plain(const std::string& word) {
    if (word.empty()) return false;
    for (unsigned char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string("_./:=,@%+-").find(static_cast<char>(c)) != std::string::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void AddTraceOptions(CLI::App& root) {
    for (const char* name : kBusCommands) {
        for (CLI::App* sub : root.get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name() == name) AddToLeaves(sub);
    }
}

std::string QuotedCommandLine(int argc, char** argv) {
    std::string line = "ostrel";
    // Starts at 1: the path in argv[0] is replaced by the fixed name above.
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (Plain(word)) {
            line += " " + word;
            continue;
        }
        // Single quotes, a quote inside as '\'' ; control characters made visible.
        std::string quoted = "'";
        // For example, it's becomes 'it'\''s': close the quote, add an escaped one, open again.
        // Shown runs first, so a line feed inside a word appears as the text <LF>.
        for (char c : Shown(word)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += " " + quoted + "'";
    }
    return line;
}

void SetTraceCommandLine(int argc, char** argv) {
    SetCommsTraceRunHeader(QuotedCommandLine(argc, argv));
}

void StartTrace(const CLI::App& root) {
    // Set before the early return, so --trace-ms counts without --trace too.
    if (g_traceMs) SetCommsTraceMilliseconds(true);
    if (g_traceFile.empty()) return;
    std::string why;
    if (SetCommsTraceFile(g_traceFile, &why)) return;
    std::string path;
    // Follows the parsed subcommands down from the root to name the command: "ostrel uv lamp on"
    // gives " uv lamp".
    for (const CLI::App* at = &root;;) {
        const auto subs = at->get_subcommands();
        if (subs.empty()) break;
        at = subs.front();
        path += " " + at->get_name();
    }
    const std::string message = "cannot open the trace file \"" + g_traceFile + "\": " + why;
    // Flushed first, so that output already written comes before the error.
    std::cout.flush();
    std::cerr << "ostrel" << path << ": " << message << "\n";
    if (JsonOutputOn())
        EndCommandEvents(kExitFailure, command_outcome::kRefused, message);  // nothing was started
    throw CLI::RuntimeError(kExitFailure);
}

}  // namespace ostrel::app
