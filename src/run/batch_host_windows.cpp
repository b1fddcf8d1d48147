/*
 * Turns the autosampler's window messages into counters and one line of text that the batch can
 * read between its steps. WindowProc answers the notify and status messages itself with 0 and
 * hands other messages to CWnd. The wording comes from the engine's notice decoder, which the two
 * free functions call in batch wording.
 */
#include "run/batch_host_windows.h"

#include "run/engine_notices.h"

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
        // Counted before the code is decoded, so the tally does not depend on the code having a
        // text.
        if (wParam == 1 && lParam == 515) m_injectedNotes.fetch_add(1);
        std::string text = HostNotificationText(wParam, lParam);
        if (!text.empty()) {
            // A new task drops the old step, which belonged to the task before it.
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
    const std::optional<EngineNotice> notice = DecodeEngineNotice(0, code);
    if (!notice || KindOf(*notice) != EngineNoticeKind::Task) return nullptr;
    return EngineNoticeText(*notice, NoticeWording::Batch);
}

std::string HostNotificationText(WPARAM kind, LPARAM code) {
    const std::optional<EngineNotice> notice = DecodeEngineNotice(kind, code);
    return notice ? EngineNoticeText(*notice, NoticeWording::Batch) : "";
}

}  // namespace ostrel
