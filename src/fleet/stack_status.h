#pragma once
// Where a stack is, folded from its run's events: what the retained status topic carries and the
// fleet view shows. The publisher folds each event it is handed; the view reads the payloads back.
//
// Payload (one JSON object):
//   {"stack","run","kind","state","sample","samples","pressure_bar","flow_ml_min","last_event",
//    "last_time","seq","error","updated_ms"}
// state: "starting" (the command started, no run event yet), "running", then how the run ended:
// "done", "failed", "stopped" or "refused". sample/samples: for a batch the sample running and the
// list's count (0 of 0 for a pump run or an injection); pressure_bar, flow_ml_min: the last
// pressure and flow read, null before one; last_event, last_time: the name and clock time of the
// last event; seq: its sequence number; updated_ms: the publishing host's wall clock (ms since
// 1970) when the status was made.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "run/batch_events.h"

namespace ostrel::fleet {

namespace stack_state {
inline constexpr const char* kStarting = "starting";
inline constexpr const char* kRunning = "running";
}  // namespace stack_state

struct StackStatus {
    std::string stack;
    std::string run;
    std::string kind;  // "batch", "pump", "inject"
    std::string state = stack_state::kStarting;
    int sample = 0;
    int samples = 0;
    std::optional<double> pressure;  // bar
    std::optional<double> flow;      // ml/min
    std::string lastEvent;
    std::string lastTime;
    uint64_t seq = 0;
    std::string error;
    int64_t updatedMs = 0;

    // Folds one event of the run (seq is its sequence number).
    void Apply(const BatchEvent& event, uint64_t eventSeq);
    // True once the run has ended (done, failed, stopped, refused).
    bool Ended() const;

    nlohmann::json ToJson() const;
    // The reverse; nullopt for a payload that is not a status.
    static std::optional<StackStatus> FromJson(const std::string& payload);
};

// Wall-clock milliseconds since 1970, as updated_ms holds them.
int64_t WallClockMs();

}  // namespace ostrel::fleet
