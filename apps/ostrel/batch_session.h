#pragma once
// One batch run by the command-line host: the pump, autosampler and UV controllers created on this
// thread, the batch of src/run over them with a live view (one line per finished sample above a
// status line) or the JSON event stream, Ctrl-C asking for a stop in order, the report printed at
// the end. Shared by `ostrel run` and `ostrel demo`.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "run/batch_plan.h"
#include "run/event_stream.h"
#include "run/simulated_installation.h"  // FillSimulatedInstallation

namespace ostrel::app {

// Exit code of a batch stopped by something other than a signal; a signal's stop ends it with
// 128 + the signal.
constexpr int kExitBatchInterrupted = kExitInterrupted;

struct BatchSessionOptions {
    bool json = false;                 // the events as JSON lines instead of the live view
    std::filesystem::path logFile;     // empty: no log
    std::filesystem::path reportFile;  // empty: no report file
    bool restart = false;              // run the list again whatever the log holds of it (--restart)
    std::string who = "run";           // for messages: "ostrel <who>: ..."
    EventPublisher* events = nullptr;  // the batch's events go here too (the --json and --serve sinks)
};

struct BatchSessionResult {
    int exitCode = 0;     // 0 done, kExitFailure failed, 128 + the signal that stopped it
    std::string outcome;  // command_outcome::kDone, kFailed or kStopped
    std::string message;  // how it ended, for a person (what standard error says, without "ostrel run: ")
};

// Runs the plan on the configured port (the registry of OSTREL_HOME). Never throws.
BatchSessionResult RunBatchSession(const BatchPlan& plan, const BatchSessionOptions& options,
                                   std::ostream& out, std::ostream& err);

// The default log and report files of a list: under OSTREL_HOME/batches, named after the list.
std::filesystem::path DefaultBatchLog(const std::filesystem::path& list);
std::filesystem::path DefaultBatchReport(const std::filesystem::path& list);

// `ostrel demo`: the batch of examples/batch on simulated instruments in a throw-away OSTREL_HOME,
// at clock speed `speed`, ending with the report. Throws CLI::RuntimeError with the exit code.
void RunBatchDemo(double speed);

}  // namespace ostrel::app
