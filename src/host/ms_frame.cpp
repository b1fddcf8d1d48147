#include "host/ms_frame.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    m_acquisition.StopAndJoin();
    CXStatusSetInt(kHostAcquisitionState, 1);
    m_acquisition.Start([ms](std::stop_token stop) {
        const uint32_t start = platform::timeGetTime();
        // Asleep until the acquisition's end by the system clock, and woken at once by a stop at
        // any time scale. Each wait is at most a second, so that a time scale changed meanwhile
        // is followed.
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            const uint32_t elapsed = platform::timeGetTime() - start;
            if (elapsed >= ms) break;
            const double realMs = std::min(1000.0, Clock::ToRealMs(ms - elapsed));
            stopped.wait_for(lock, stop, std::chrono::duration<double, std::milli>(std::max(1.0, realMs)),
                             [] { return false; });
        }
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
