/*
 * Brings a pump run up and takes it down. Start-up opens the pumps, loads the method and starts
 * it, while a second thread polls the stop request and can break a blocked command by deleting the
 * shared bus. That thread is joined before any close-down, so the two never work on the bus
 * together. Closing down retries over a fresh bus only if the old one had failed.
 */
#include "run/pump_start.h"

#include <atomic>

#include "bus/comms_objects.h"
#include "bus/ostrel_comms.h"
#include "host/exceptions.h"
#include "platform/clock.h"
#include "platform/worker.h"
#include "run/pump_run_loop.h"

namespace ostrel {
namespace {

// Watches for a stop while the start-up runs; see pump_start.h.
class StartupWatch {
  public:
    // The thread keeps a reference to stop, so the callable must outlive this object.
    explicit StartupWatch(const std::function<bool()>& stop) {
        m_worker.Start([this, &stop](std::stop_token token) {
            while (!token.stop_requested()) {
                if (stop()) {
                    COstrelComms* bus = ReregisterCommsObject();
                    // Until the pumps have opened the bus there is nothing to abandon; the loop
                    // keeps polling.
                    if (bus && (bus->OpenedBy() & COstrelComms::kOpenedByPump)) {
                        // Set before the reset, so the start-up thread finds it true when its
                        // command fails because of the reset.
                        m_abandoned = true;
                        DeleteCommsObjects();
                        return;
                    }
                }
                platform::RealSleep(10);
            }
        });
    }
    ~StartupWatch() { m_worker.StopAndJoin(); }
    StartupWatch(const StartupWatch&) = delete;
    StartupWatch& operator=(const StartupWatch&) = delete;
    // Ends the watch (the start-up is over).
    void Done() { m_worker.StopAndJoin(); }
    bool Abandoned() const { return m_abandoned.load(); }

  private:
    std::atomic<bool> m_abandoned{false};
    Worker m_worker;
};

}  // namespace

PumpStartOutcome StartPumpRun(COstrelControlPump& pump, const std::string& methodFile,
                              const std::function<bool()>& stop) {
    StartupWatch watch(stop);
    try {
        if (!pump.InitialisePumps()) {
            watch.Done();
            return {stop() ? PumpStartEnd::Stopped : PumpStartEnd::PortNotOpened, {}};
        }
        if (!pump.LoadMethod(methodFile)) {
            watch.Done();
            ClosePumpRun(pump);
            return {PumpStartEnd::MethodNotLoaded, {}};
        }
        watch.Done();
        // Catches a stop that came after the watcher's last look, before anything is started.
        if (stop()) {
            ClosePumpRun(pump);
            return {PumpStartEnd::Stopped, {}};
        }
        pump.StartMethod();
    } catch (CCommunicationsException& e) {
        watch.Done();
        ClosePumpRun(pump);
        // Tested first, because an abandoned command also arrives as a communications exception
        // and would read as a fault.
        if (watch.Abandoned() || stop()) return {PumpStartEnd::Stopped, {}};
        if (e.GetCode() != 0) return {PumpStartEnd::Refused, e.GetText()};
        return {PumpStartEnd::BusFault, BusFaultText(e, pump.Machine())};
    }
    return {};
}

PumpCloseDown CloseDownPumpRun(COstrelControlPump& pump) {
    COstrelComms* bus = pump.Machine();
    // Read before the close-down, which closes the port.
    const bool busFailed = bus && bus->Fault();
    ClosePumpRun(pump);
    if (!busFailed) return PumpCloseDown::Closed;
    // Over the failed bus the pumps could not be told anything: one more try on a fresh one.
    return RecoverAndStopPumps(pump) ? PumpCloseDown::Recovered : PumpCloseDown::Unreached;
}

const char* PumpCloseDownNote(PumpCloseDown closeDown) {
    switch (closeDown) {
        case PumpCloseDown::Closed:
            break;
        case PumpCloseDown::Recovered:
            return " (communications reset: pumps stopped and unlocked, port closed)";
        case PumpCloseDown::Unreached:
            return " (the pumps could not be reached to stop them: check them)";
    }
    return "";
}

}  // namespace ostrel
