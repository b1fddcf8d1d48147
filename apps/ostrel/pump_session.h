#pragma once
// One pump method run by the command-line host: the pump controller created on this thread (which
// runs its message loop meanwhile), initialised, the method loaded and started, the live status
// shown once a second until the run ends or Ctrl-C, then the pumps stopped and unlocked and the
// port closed. Shared by `ostrel pump run` and `ostrel demo`.
#include <ostream>
#include <string>

namespace ostrel::app {

struct PumpRunOptions {
    std::string method;            // method file (the extension is added when missing)
    bool json = false;             // one JSON object per line instead of the status line
    std::string who = "pump run";  // for messages: "ostrel <who>: ..."
};

struct PumpRunResult {
    int exitCode = 0;
    bool interrupted = false;
    float stopTime = 0;     // min
    float lastElapsed = 0;  // min, the last elapsed time shown
    std::string error;      // why it failed, empty on success
};

// Runs the method against the configured port (the registry of OSTREL_HOME). Never throws; the
// exit code is 0, kExitUsage (missing or bad method) or kExitFailure (port, bus fault).
PumpRunResult RunPumpMethod(const PumpRunOptions& options, std::ostream& out);

}  // namespace ostrel::app
