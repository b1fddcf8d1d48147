#pragma once
// The event stream of a pump method run, in the same form as a batch's (run/batch_events.h): what
// `ostrel pump run --json` prints and its live page shows. docs/json-output.md lists the fields.
#include <nlohmann/json.hpp>
#include <string>

#include "run/pump_run_loop.h"

namespace ostrel {

namespace pump_event {
inline constexpr const char* kRunStart = "run_start";  // the method is loaded and started
inline constexpr const char* kStatus = "status";       // one status read
inline constexpr const char* kRunEnd = "run_end";      // how the run ended, the pumps closed down
}  // namespace pump_event

// The fields of a run_start event for a method file.
nlohmann::json PumpRunStartData(const std::string& method, const std::string& file, float stopMin,
                                bool monitoring);
// The fields of a status event: elapsed_min, stop_min, flow_ml_min, percent {A..D},
// pressure_bar (null without pressure monitoring), pump_on, running, error (1 with a text),
// error_text.
nlohmann::json PumpRunStatusData(const PumpRunView& view);
// The word of an end for the run_end event: "finished", "stopped", "under_pressure",
// "over_pressure", "run_error", "bus_fault".
const char* PumpRunEndName(PumpRunEnd end);
// What the user is told of a run that did not end as planned ("the run was stopped: ...", "the run
// ended early: ...", "bus fault on PORT: ..."); empty for a run that finished or was stopped.
std::string PumpRunFailureText(const PumpRunOutcome& outcome, const std::string& port);

}  // namespace ostrel
