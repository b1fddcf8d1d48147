/*
 * A window that records each injected message with its time and, if an acquisition time is set,
 * shows an acquisition in the host status for that long. WindowProc passes the message to
 * OnInjected, which starts the timed worker through StartAcquisition. The mutex guards the
 * acquisition time and the injection list, while the acquiring state lives in the host status.
 */
#include "host/ms_frame.h"

#include "host/host_status.h"
#include "platform/clock.h"

namespace ostrel {

UINT InjectedMessage() {
    static const UINT message = platform::RegisterWindowMessage(kInjectedMessageName);
    return message;
}

DummyMSFrame::DummyMSFrame() = default;

DummyMSFrame::~DummyMSFrame() {
    m_acquisition.StopAndJoin();
    Destroy();
}

bool DummyMSFrame::Create() {
    return CreateEx(kDummyMSFrameClass, kDummyMSFrameTitle);
}

void DummyMSFrame::Destroy() {
    if (m_hWnd) DestroyWindow();
}

void DummyMSFrame::SetAcquisitionTime(uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_acquisitionMs = ms;
}

void DummyMSFrame::StartAcquisition(uint32_t ms) {
    // The old worker ends by writing 0, so it must be joined before the 1 is set, or it could wipe
    // out the new state.
    m_acquisition.StopAndJoin();
    CXStatusSetInt(kHostAcquisitionState, 1);
    m_acquisition.Start([ms](std::stop_token stop) {
        const uint32_t start = platform::timeGetTime();
        // Short real-time steps, so that a stop ends the acquisition at once at any time scale.
        while (!stop.stop_requested() && platform::timeGetTime() - start < ms) platform::RealSleep(5);
        CXStatusSetInt(kHostAcquisitionState, 0);
    });
}

void DummyMSFrame::StopAcquisition() {
    m_acquisition.StopAndJoin();
    CXStatusSetInt(kHostAcquisitionState, 0);
}

bool DummyMSFrame::Acquiring() const {
    return CXStatusGetInt(kHostAcquisitionState) == 1;
}

int DummyMSFrame::InjectionCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_injections.size());
}

std::vector<DummyMSFrame::Injection> DummyMSFrame::Injections() const {
    std::lock_guard lock(m_mutex);
    return m_injections;
}

void DummyMSFrame::ClearInjections() {
    std::lock_guard lock(m_mutex);
    m_injections.clear();
}

void DummyMSFrame::OnInjected() {
    const Injection injection{platform::timeGetTime(), Clock::Now()};
    uint32_t acquire = 0;
    {
        // Locked only for the read, so the mutex is not held while StartAcquisition waits for the
        // previous worker.
        std::lock_guard lock(m_mutex);
        acquire = m_acquisitionMs;
    }
    CXStatusSetInt(kHostInjectedAcquisition, 1);
    if (acquire) StartAcquisition(acquire);
    // Counted only once its acquisition shows: whoever sees the injection also sees it acquiring.
    std::lock_guard lock(m_mutex);
    m_injections.push_back(injection);
}

LRESULT DummyMSFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The number is registered at run time, so it cannot be a case label.
    if (message == InjectedMessage()) {
        OnInjected();
        return 1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace ostrel
