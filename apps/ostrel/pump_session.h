#pragma once
// One pump method run by the command-line host: the pump controller created on this thread (which
// runs its message loop meanwhile), initialised, the method loaded and started, the live status
// shown as the run library's loop reads it until the run ends or a signal, then the pumps stopped
// and unlocked and the port closed. Shared by `ostrel pump run` and `ostrel demo`.
#include <ostream>
#include <string>

#include "run/event_stream.h"

namespace ostrel::app {

struct PumpRunOptions {
    std::string method;              // method file (the extension is added when missing)
    bool json = false;               // one JSON object per line instead of the status line
    std::string who = "pump run";    // for messages: "ostrel <who>: ..."
    bool stopOnOverPressure = true;  // "System Over Pressure." ends the run and stops the pumps
    // The run's events (run_start, status, run_end) go here (the --json and --serve sinks).
    EventPublisher* events = nullptr;
};

struct PumpRunResult {
    int exitCode = 0;
    bool interrupted = false;
    float stopTime = 0;     // min
    float lastElapsed = 0;  // min, the last elapsed time shown
    std::string error;      // why it failed, empty on success
    std::string outcome;    // command_outcome: done, failed, stopped or refused
};

// Runs the method against the configured port (the registry of OSTREL_HOME). Never throws; the
// exit code is 0, kExitBadInput (missing or bad method), kExitFailure (port, bus fault, pressure,
// a failed run), 128 + the signal that stopped it (SIGINT 130, SIGTERM 143, SIGHUP 129) or 141
// when the output went away (a broken pipe). On every way out the pumps that were started are
// stopped and unlocked where the bus allows, and the port is closed.
PumpRunResult RunPumpMethod(const PumpRunOptions& options, std::ostream& out);

}  // namespace ostrel::app
