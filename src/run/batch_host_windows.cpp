#include "run/batch_host_windows.h"

namespace ostrel {

BatchControlWindow::BatchControlWindow() {
    CreateEx(kHostControlClass, "Ostrel batch");
}

BatchControlWindow::~BatchControlWindow() {
    if (GetSafeHwnd()) DestroyWindow();
}

void BatchControlWindow::ClearTask() {
    m_taskName.clear();
    m_step.clear();
    m_task.clear();
}

LRESULT BatchControlWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kHostNotifyMessage) {
        if (wParam == 1 && lParam == 515) m_injectedNotes.fetch_add(1);
        std::string text = HostNotificationText(wParam, lParam);
        if (!text.empty()) {
            if (wParam == 0) {
                m_taskName = text;
                m_step.clear();
            } else {
                m_step = text;
            }
            m_task = m_taskName.empty() ? m_step : m_step.empty() ? m_taskName : m_taskName + ": " + m_step;
        }
        return 0;
    }
    if (message == kHostStatusMessage) {
        if (wParam == kRunStartedCode) m_runStarts.fetch_add(1);
        if (wParam == kRunEndedCode) m_runEnds.fetch_add(1);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

const char* HostTaskName(LPARAM code) {
    switch (code) {
        case 500:
            return "Inject Total Loop";
        case 501:
            return "Rinse Inside Needle";
        case 502:
            return "Inject Partial Loop";
        case 503:
            return "Rinse Outside Needle";
        case 504:
            return "Rinse Injection Port";
        case 505:
            return "Set Electrical Contact";
        case 506:
            return "Wait for Time";
        case 507:
            return "Wait for Contact";
        case 525:
            return "NMR Injection";
        case 526:
            return "NMR Post Run";
        case 1041:
            return "Go to Vial";
        case 1042:
            return "Move Needle to Height";
        case 1043:
            return "Wait for Message";
        default:
            return nullptr;
    }
}

std::string HostNotificationText(WPARAM kind, LPARAM code) {
    if (kind == 0) {
        if (const char* task = HostTaskName(code)) return task;
        switch (code) {
            case 522:
                return "ready to inject";
            case 523:
                return "changing the syringe";
            case 550:
                return "held by the login file";
            default:
                return "";
        }
    }
    switch (code) {
        case 509:
            return "moving to the vial";
        case 510:
            return "drawing";
        case 511:
            return "air gap";
        case 512:
            return "drawn";
        case 513:
            return "flushing the needle";
        case 514:
            return "dispensing";
        case 515:
            return "injected";
        case 516:
            return "dispensing the extra volume";
        case 517:
            return "valve to load";
        case 518:
            return "at the port";
        case 519:
            return "rinsing the needle";
        case 527:
            return "dispensing DMSO";
        default:
            return "";
    }
}

}  // namespace ostrel
