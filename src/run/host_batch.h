#pragma once
// A batch as a host runs it on the installation: the pump, autosampler and UV controllers created
// on the calling thread (which runs their windows' messages while the batch waits), the plan
// checked against the configuration they have made sure of, then the batch over them. Shared by
// `ostrel run`, `ostrel demo` and the Python module; each shows the events and the end its own way.
//
// Errors: never throws for an instrument failure or a refusal (they are the outcome); what the
// controllers throw while they are created goes on to the caller.
#include <functional>
#include <string>
#include <vector>

#include "run/batch_plan.h"
#include "run/batch_runner.h"

namespace ostrel {

enum class HostBatchEnd {
    Ran,               // the batch ran: its BatchResult says how it ended
    NoPort,            // no port is configured: nothing was created or sent
    Refused,           // the plan does not fit the installation (text: the BatchError's)
    StoppedAtStartUp,  // a stop came while the controllers started up: the batch did not run
};

struct HostBatchOutcome {
    HostBatchEnd end = HostBatchEnd::Ran;
    std::string text;
    BatchResult result;  // when Ran
};

struct HostBatchHooks {
    // Each gets every event of the batch, in order, on the calling thread.
    std::vector<BatchListener> listeners;
    // Asked once the controllers are up, before the batch: true ends it as StoppedAtStartUp.
    std::function<bool()> stoppedAtStartUp;
    // Told the runner before the batch runs and nullptr once it is over, so that a stop request
    // from elsewhere (a signal, another thread) can reach it while it exists.
    std::function<void(BatchRunner*)> running;
};

HostBatchOutcome RunHostBatch(const BatchPlan& plan, const BatchOptions& options,
                              const HostBatchHooks& hooks);

}  // namespace ostrel
