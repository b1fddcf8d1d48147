// The controller's two threads: the gradient run (one step per second) and the pressure watch,
// each on a platform worker; starting, finishing and stopping them.
#include <exception>

#include "bus/serial_comm.h"
#include "platform/clock.h"
#include "pumps/ostrel_control_pump.h"

namespace ostrel {

// ---- starting a run ----

int COstrelControlPump::StartMethod() {
    return StartRun(false);
}

int COstrelControlPump::StartRun(bool fromSampler) {
    RefreshBusFromHost();
    for (;;) {
        {
            std::lock_guard lock(m_runMutex);
            if (fromSampler) m_autosamplerFlag = 0;
            fromSampler = false;
            if (m_methodRunning.load()) return 1;
            if (!m_gradientWorker.Running()) {
                m_stopFlag = 0;
                m_halt = 0;
                // A stop signal left over from an earlier shutdown must not end this run at its
                // first step.
                m_stopEvent.ResetEvent();
                RecordRunError({});
                // Set before the thread exists: a start that follows at once sees the run.
                m_methodRunning = 1;
                const std::string file = m_methodFile;
                const bool started = m_gradientWorker.Start([this, file](std::stop_token token) {
                    std::stop_callback wake(token, [this] {
                        m_stopFlag = 1;
                        m_stopEvent.SetEvent();
                    });
                    m_gradientGate.Bind();
                    RunThread(file);
                    platform::SetCurrentThreadGate(nullptr);
                });
                if (started) return 1;
                m_methodRunning = 0;
                return 0;
            }
        }
        // The previous run is over (it cleared method running as its last act): its thread is
        // only returning. Waited for outside the lock, which that thread may still be leaving.
        if (!m_gradientWorker.Join(kThreadStopMs)) return 0;
    }
}

// ---- gradient run ----

int COstrelControlPump::Thr_Events(void* controller) {
    if (!controller) return 0;
    return static_cast<COstrelControlPump*>(controller)->RunGradient();
}

void COstrelControlPump::RunThread(const std::string& methodFile) {
    m_runMethodFile = methodFile;
    try {
        Thr_Events(this);
        return;
    } catch (CException& e) {
        // A bus failure ends the run; the controller must stay able to start the next one once
        // communications have been reset, so the run's flags are cleared like at a normal end.
        RecordRunError(e.What());
        CommsTrace("ERROR : Pump method ended : %s\n", e.What().c_str());
    } catch (std::exception& e) {
        RecordRunError(e.what());
        CommsTrace("ERROR : Pump method ended : %s\n", e.what());
    }
    FinishRun(true);
}

void COstrelControlPump::FinishRun(bool samplerReady) {
    std::lock_guard lock(m_runMutex);
    m_elapsed = 0;
    if (samplerReady) m_autosamplerFlag = 1;
    // Last: a host that reads "not running" may start again at once.
    m_methodRunning = 0;
}

uint32_t COstrelControlPump::StopPollSlice() {
    // kStopPollRealMs of real time in the clock's milliseconds; never 0, which would spin.
    const double scaled = kStopPollRealMs * Clock::TimeScale();
    if (scaled < 1) return 1;
    if (scaled > 1e9) return 1000000000u;
    return static_cast<uint32_t>(scaled);
}

int COstrelControlPump::RunGradient() {
    COstrelPumpStatus current, lastSent;
    int gradientIndex = -1, eventIndex = -1;
    m_methodRunning = 1;

    int gradientCount = 0, eventCount = 0;
    if (!m_events->PrepareRun(m_runMethodFile, current, gradientCount, eventCount)) {
        FinishRun(false);
        return 0;
    }
    m_gradientCount = gradientCount;
    m_eventCount = eventCount;
    m_stopTime = m_events->Method().GetStopTime();

    lastSent = current;
    SendNewStatus(current);

    m_elapsed = 0;
    // Steps fall on whole seconds after the run's own start instant (not on the clock's second
    // boundaries), so each value sent is the method's value at its step. A step that comes late
    // (a busy line) takes the second it is in.
    const uint32_t start = Clock::Ticks();
    m_runStartTicks = start;
    uint32_t nextSecond = 1;
    if (!m_stopFlag.load()) {
        while (!(m_elapsed.load() > m_stopTime.load())) {
            const uint32_t since = Clock::Ticks() - start;
            const uint32_t due = nextSecond * 1000u;
            // The wait is cut into slices of at most kStopPollRealMs of real time, so a stop is
            // seen promptly however slow the clock runs; the steps still fall on their seconds.
            const uint32_t slice = StopPollSlice();
            const uint32_t left = due > since ? due - since : 0;
            if (m_stopEvent.Wait(left < slice ? left : slice) == WAIT_OBJECT_0) break;
            if (m_stopFlag.load()) break;
            if (Clock::Ticks() - start < due) continue;  // not yet the step's second
            m_gradientGate.Pass();
            // Held at the gate while the host decided to stop: the step it waited for is not sent.
            if (m_stopFlag.load()) break;
            const uint32_t seconds = (Clock::Ticks() - start) / 1000u;
            if (seconds < nextSecond) continue;  // woken a moment early
            nextSecond = seconds + 1;
            const float elapsed = static_cast<float>(seconds) * 0.016666668f;
            m_elapsed = elapsed;
            m_events->Advance(elapsed, gradientIndex, eventIndex, current);
            if (gradientCount > 0) m_events->Interpolate(elapsed, current);
            if (current != lastSent) {
                SendNewStatus(current);
                lastSent = current;
            }
            if (m_stopFlag.load()) break;
        }
    }

    // The pumps take the method's initial flows back before the run says it is over; not when
    // the run was halted, where flow 0 is what the pumps get next.
    m_elapsed = 0;
    if (!m_halt.load()) StartPump();
    FinishRun(true);
    return 1;
}

void COstrelControlPump::SendNewStatus(COstrelPumpStatus& record) {
    if (!AllPumps()) return;
    // A halt can come between two commands of a step (the step held at a command's gate while the
    // pumps were relocked): nothing more of it goes out.
    for (int i = 0; i < 4; ++i) {
        if (m_halt.load()) return;
        m_pumps[i]->SetFlow(record.m_flow[i]);
    }
    for (int output = 1; output <= 4; ++output) {
        int& action = record.m_action[output - 1];
        if (action == COstrelPumpStatus::kNoAction) continue;
        if (m_halt.load()) return;
        m_pumps[0]->SetContact(output, action);
        action = COstrelPumpStatus::kNoAction;
    }
}

int COstrelControlPump::Thr_PollPressure(void* controller) {
    if (!controller) return 0;
    auto* self = static_cast<COstrelControlPump*>(controller);
    try {
        return self->SetCompressibility();
    } catch (CException& e) {
        // A bus failure ends the watch; the gradient run and the status reads report the bus.
        CommsTrace("ERROR : Pump pressure watch ended : %s\n", e.What().c_str());
    }
    return 0;
}

int COstrelControlPump::SetCompressibility() {
    for (;;) {
        if (m_pressureStopEvent.Wait(2000) == WAIT_OBJECT_0) return 1;
        if (!m_pressureMonitoring.load()) continue;
        try {
            const int pressure = m_pumps[0]->GetPressure();
            for (auto& pump : m_pumps) pump->CompensateCompressibility(pressure);
        } catch (CUserException&) {
            // An empty reply; the next round tries again.
        }
    }
}

void COstrelControlPump::StartPollPressure() {
    RefreshBusFromHost();
    if (!AllPumps()) return;
    m_pressureStopEvent.ResetEvent();
    m_pressureWorker.Start([this](std::stop_token token) {
        std::stop_callback wake(token, [this] { m_pressureStopEvent.SetEvent(); });
        Thr_PollPressure(this);
    });
}

void COstrelControlPump::KillThreads() {
    StopThreads();
}

bool COstrelControlPump::StopThreads(bool halt) {
    if (halt) m_halt = 1;
    m_stopEvent.SetEvent();
    m_pressureStopEvent.SetEvent();
    m_stopFlag = 1;
    // Bounded in real time whatever the clock's speed; a thread inside a slow command ends when
    // the line gives the command up.
    const bool gradient = m_gradientWorker.StopAndJoin(kThreadStopMs);
    const bool pressure = m_pressureWorker.StopAndJoin(kThreadStopMs);
    return gradient && pressure;
}

}  // namespace ostrel
