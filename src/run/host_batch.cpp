/*
 * Takes a batch through its gates in a fixed order on the calling thread: port name, controllers,
 * plan check, stop query, then the runner. A missing port, a plan that does not fit or an early
 * stop returns with its own end value; otherwise the default end, Ran, stays and the result comes
 * from BatchRunner.
 */
#include "run/host_batch.h"

#include <memory>

#include "autosampler/ostrel_control_auto_sampler.h"
#include "bus/comms_objects.h"
#include "host/inlet_utilities.h"
#include "platform/registry_keys.h"
#include "pumps/ostrel_control_pump.h"
#include "run/method_checks.h"
#include "uv/ostrel_control_uv_detector.h"

namespace ostrel {

HostBatchOutcome RunHostBatch(const BatchPlan& plan, const BatchOptions& options,
                              const HostBatchHooks& hooks) {
    HostBatchOutcome outcome;
    if (ReadCommPortName().empty()) {  // refused: nothing was sent
        outcome.end = HostBatchEnd::NoPort;
        return outcome;
    }
    COstrelControlPump pump;
    COstrelControlAutoSampler autosampler;
    int uvId = 0;
    std::unique_ptr<COstrelControlUVDetector> uv;
    if (ReadRegistryPath(keys::kUVDetectorID, uvId)) uv = std::make_unique<COstrelControlUVDetector>(0, 0);
    try {  // against the configuration the controllers have made sure of, before anything moves
        CheckBatch(plan, BatchInstallation::Read());
    } catch (const BatchError& e) {
        outcome.end = HostBatchEnd::Refused;
        outcome.text = e.what();
        return outcome;
    }
    if (hooks.stoppedAtStartUp && hooks.stoppedAtStartUp()) {
        outcome.end = HostBatchEnd::StoppedAtStartUp;
        return outcome;
    }

    // uv.get() is null when no detector ID is configured, so the runner then gets no detector.
    BatchRunner runner({&pump, &autosampler, uv.get()}, plan, options);
    for (const BatchListener& listener : hooks.listeners) runner.AddListener(listener);
    // Stop requests reach the runner only while it exists, on every way out.
    struct Reachable {
        const HostBatchHooks& hooks;
        ~Reachable() {
            if (hooks.running) hooks.running(nullptr);
        }
    } reachable{hooks};
    // reachable is declared after runner and so destroyed before it: the hook gets nullptr while
    // the runner still exists, even if Run throws.
    if (hooks.running) hooks.running(&runner);
    outcome.result = runner.Run();
    return outcome;
}

}  // namespace ostrel
