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
        UnlockPump();
        if (m_methodRunning.load()) {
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
            for (int i = 0; i < 4; ++i) m_pumps[i]->SetFlow(flows[i]);
        }
        status.SetErrorInfo(kOverPressureText);
    } else {
        m_stopFlag = 1;
        Sleep(2500);
        // The ending run restarts the pumps with its initial flows; they must be stopped after
        // that, however long the run takes to end on a busy bus.
        m_gradientWorker.Join(kThreadStopMs);
        StopPump();
        UnlockPump();
        status.SetErrorInfo(kUnderPressureText);
    }
    status.GetError() = 1;
}

}  // namespace ostrel
