#include "run/pump_run_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "bus/bus_failure.h"
#include "bus/comms_objects.h"
#include "host/exceptions.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/window.h"

namespace ostrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The shortest pause between two reads, so that a line too slow for the budget still leaves the
// gradient room between them.
constexpr uint32_t kMinReadGapMs = 250;

// Handles this thread's messages (the controller's window lives here) for about ms of real time.
void PumpFor(uint32_t ms) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
    platform::RealSleep(ms);
}

uint32_t MsSince(SteadyClock::time_point start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

}  // namespace

PumpRunLoop::PumpRunLoop(COstrelControlPump& pump, PumpRunSettings settings)
    : m_pump(pump), m_settings(settings) {}

uint32_t PumpRunLoop::NextReadDelay(const PumpRunSettings& settings, uint32_t readMs) {
    const double share =
        settings.statusLineShare > 0 && settings.statusLineShare <= 1 ? settings.statusLineShare : 1;
    double target = readMs / share;
    target =
        std::clamp(target, static_cast<double>(settings.minStatusIntervalMs),
                   static_cast<double>(std::max(settings.minStatusIntervalMs, settings.maxStatusIntervalMs)));
    const double delay = target - readMs;
    return static_cast<uint32_t>(std::max(delay, static_cast<double>(kMinReadGapMs)));
}

PumpRunOutcome PumpRunLoop::Run(const StopRequest& stop, const ShowStatus& show) {
    PumpRunOutcome outcome;
    PumpRunView view;
    // Over pressure that ends the loop ends the run in the controller too, so that the gradient
    // sends nothing more before the close-down's flow 0.
    m_pump.SetHaltOnOverPressure(m_settings.stopOnOverPressure);
    view.stop = m_pump.StopTime();
    view.monitoring = m_pump.PressureMonitoring() != 0;
    bool ended = false;  // by something the loop saw, not by the caller

    // One status read and the reaction to it; false when the loop is to end.
    auto read = [&]() -> bool {
        view.running = m_pump.MethodRunning() != 0;
        view.error.clear();
        try {
            m_pump.ReadStatus(view.status);
            if (view.status.GetError()) view.error = view.status.GetErrorInfo();
        } catch (CCommunicationsException& e) {
            COstrelComms* bus = m_pump.Machine();
            if (e.GetCode() == 0 || (bus && bus->Fault())) throw;
            view.error = e.GetText();  // a pump's own alarm: shown, the run goes on
        }
        ++outcome.statusReads;
        outcome.lastElapsed = view.elapsed;
        const bool shown = !show || show(view);
        if (view.error == kUnderPressureText) {
            outcome.end = PumpRunEnd::UnderPressure;
            outcome.text = view.error;
            return false;
        }
        if (view.error == kOverPressureText && m_settings.stopOnOverPressure) {
            outcome.end = PumpRunEnd::OverPressure;
            outcome.text = view.error;
            return false;
        }
        if (!shown) {
            outcome.end = PumpRunEnd::Stopped;
            return false;
        }
        return true;
    };

    try {
        auto next = SteadyClock::now();
        bool underWay = false;  // the run has sent its first step and taken its first time
        for (;;) {
            if (stop && stop()) {
                outcome.end = PumpRunEnd::Stopped;
                break;
            }
            if (!m_pump.MethodRunning() && !m_pump.GradientThreadAlive()) {
                ended = true;
                break;
            }
            if (!underWay) {
                // The first read shows the method's own start, not the pumps before it.
                underWay = m_pump.Elapsed() > 0;
                if (!underWay) {
                    PumpFor(m_settings.pollMs);
                    next = SteadyClock::now();
                    continue;
                }
            }
            if (m_pump.Elapsed() > 0) view.elapsed = m_pump.Elapsed();  // the run sets 0 when it ends
            if (SteadyClock::now() >= next) {
                const auto started = SteadyClock::now();
                if (!read()) break;
                const uint32_t took = MsSince(started);
                next = SteadyClock::now() + std::chrono::milliseconds(NextReadDelay(m_settings, took));
            }
            PumpFor(m_settings.pollMs);
        }
        if (ended) read();
    } catch (CCommunicationsException& e) {
        outcome.end = PumpRunEnd::BusFault;
        outcome.text = BusFaultText(e, m_pump.Machine());
    } catch (CException& e) {
        outcome.end = PumpRunEnd::RunError;
        outcome.text = e.What();
    } catch (...) {
        // Whatever else failed on the way (a display, a sink): the caller's close-down follows.
        outcome.end = PumpRunEnd::RunError;
        outcome.text = CurrentExceptionText();
    }
    if ((outcome.end == PumpRunEnd::Finished || ended) && !m_pump.LastRunError().empty() &&
        outcome.end != PumpRunEnd::BusFault) {
        outcome.end = PumpRunEnd::RunError;
        outcome.text = m_pump.LastRunError();
    }
    return outcome;
}

void ClosePumpRun(COstrelControlPump& pump) {
    try {
        pump.CloseDownComms();
    } catch (...) {
        // Close-down catches the bus's own failures; nothing else may end the host here.
    }
}

bool RecoverAndStopPumps(COstrelControlPump& pump) {
    DeleteCommsObjects();
    bool stopped = false;
    try {
        // The port opened again without locking the keypads: flow 0 is the first thing the pumps
        // get, then the close-down unlocks them.
        if (pump.InitialisePumps(false)) {
            pump.CloseDownComms();
            COstrelComms* bus = pump.Machine();
            stopped = bus && !bus->Fault();
        }
    } catch (...) {
        // A pump that still does not answer: nothing more can be done over this line.
    }
    ClosePumpRun(pump);
    return stopped;
}

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const CCommunicationsException& e) {
        return e.GetText();
    } catch (const CException& e) {
        return e.What();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an unexpected error";
}

std::string BusFaultText(const CException& e, const COstrelComms* bus) {
    std::string text = e.What();
    // The cause the failure carries; a command refused over a failed bus points to the failure
    // that put the bus in its fault state.
    const BusFailure* failure = BusFailureOf(e);
    if (failure && *failure && failure->cause != BusFailureCause::FaultState)
        return text + " (" + failure->Text() + ")";
    if (bus && bus->Fault()) {
        const BusFailure first = bus->FaultFailure();
        if (first) return text + " (" + first.Text() + ")";
    }
    if (failure && *failure) return text + " (" + failure->Text() + ")";
    if (!bus || !bus->Fault()) return text;
    // The unit the bus was addressing when it gave up: the selected one, or the one whose connect
    // byte went unanswered (its ID is kept).
    const int id = bus->ConnectedID();
    BusUnit unit = bus->SelectedUnit();
    if (unit != NOTHING && COstrelComms::ReadUnitID(unit) != id) unit = NOTHING;  // a connect that failed
    if (unit == NOTHING && id >= 0) {
        for (BusUnit candidate : {PUMPA, PUMPB, PUMPC, PUMPD, UVDETECTOR, SAMPLER, DILUTOR, VALVE, TALBUS}) {
            if (COstrelComms::ReadUnitID(candidate) == id) {
                unit = candidate;
                break;
            }
        }
    }
    if (id < 0) return text;
    if (unit == NOTHING) return text + Format(" (unit ID %d)", id);
    return text + Format(" (unit %s, ID %d)", BusUnitName(unit), id);
}

}  // namespace ostrel
