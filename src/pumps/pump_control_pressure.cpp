// The pressure limits of a status read and the controller's reaction to a violation.
#include "platform/clock.h"
#include "pumps/ostrel_control_pump.h"

namespace ostrel {

void COstrelControlPump::CheckPressure(int pressure) {
    if (pressure < m_lowerLimit.load()) throw CPressureException(UNDER_PRESSURE);
    if (pressure > m_upperLimit.load()) throw CPressureException(OVER_PRESSURE);
}

void COstrelControlPump::ReactToPressure(const CPressureException& e, CInletSystemStatus& status,
                                         const float flows[4]) {
    if (e.GetPressure() == OVER_PRESSURE) {
        const bool running = m_methodRunning.load() != 0;
        if (running && m_haltOnOverPressure.load()) {
            // The host stops on over pressure: the run ends without another step (a step under
            // way sends no further command) or the restore of the initial flows, so that the
            // host's flow 0 is the next flow the pumps get.
            m_halt = 1;
            m_stopFlag = 1;
            m_stopEvent.SetEvent();
        }
        UnlockPump();
        if (running) {
            m_gradientGate.Suspend();
            try {
                Sleep(1500);
                LockPump();
            } catch (...) {
                m_gradientGate.Resume();
                throw;
            }
            m_gradientGate.Resume();
        } else {
            Sleep(1500);
            LockPump();
            // The flows go back after the relock, unless the host stops on over pressure: then
            // its flow 0 comes next, not the flow that raised the pressure.
            if (!m_haltOnOverPressure.load())
                for (int i = 0; i < 4; ++i) m_pumps[i]->SetFlow(flows[i]);
        }
        status.SetErrorInfo(kOverPressureText);
    } else {
        // The run ends without another step and without bringing back the initial flows: the
        // pumps are stopped next.
        m_halt = 1;
        m_stopFlag = 1;
        Sleep(2500);
        // Its last command must not come after the stop, however long the run takes to end on a
        // busy bus.
        m_gradientWorker.Join(kThreadStopMs);
        StopPump();
        UnlockPump();
        status.SetErrorInfo(kUnderPressureText);
    }
    status.GetError() = 1;
}

}  // namespace ostrel
