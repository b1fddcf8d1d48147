// The registered messages by which the autosampler side starts and stops the pump method and
// tells its status.
#include "bus/comms_objects.h"
#include "pumps/ostrel_control_pump.h"

namespace ostrel {

long COstrelControlPump::StartMethod(WPARAM, LPARAM) {
    // Flag and start decided together: a run that ends meanwhile cannot leave the flag at 0.
    StartRun(true);
    return 1;
}

long COstrelControlPump::StopMethod(WPARAM, LPARAM) {
    StopMethod();
    return 1;
}

long COstrelControlPump::SetAutosamplerStatus(WPARAM, LPARAM lParam) {
    m_autosamplerFlag = static_cast<int>(lParam);
    return 1;
}

LRESULT COstrelControlPump::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MethodStartMessage()) return StartMethod(wParam, lParam);
    if (message == MethodStopMessage()) return StopMethod(wParam, lParam);
    if (message == AutosamplerStatusMessage()) return SetAutosamplerStatus(wParam, lParam);
    return CPump::WindowProc(message, wParam, lParam);
}

}  // namespace ostrel
