#pragma once
// The mass-spectrometer side of an injection, as far as the autosampler sees it: a window of class
// "Corvanix_DummyMSFrame" that receives the registered message "Corvanix_AutoSampler_Injected"
// once per injection, and the host status values the autosampler polls: value 28, the
// acquisition state (1 while acquiring), and value 51, set when an injected acquisition starts and
// reset by the autosampler afterwards.
//
// No mass spectrometer exists here, so DummyMSFrame stands in for it: it records every injection
// with the clock's time and can pretend to acquire for a given (system) time after each one. The
// autosampler never needs it: without the window the message is simply not delivered.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/worker.h"

namespace ostrel {

inline constexpr const char* kInjectedMessageName = "Corvanix_AutoSampler_Injected";
inline constexpr const char* kDummyMSFrameClass = "Corvanix_DummyMSFrame";
inline constexpr const char* kDummyMSFrameTitle = "Corvanix MS";

// The registered injection message (the same number in every part of the process).
UINT InjectedMessage();

class DummyMSFrame : public CWnd {
  public:
    struct Injection {
        uint32_t ticks = 0;       // system milliseconds (timeGetTime)
        std::time_t seconds = 0;  // system whole seconds
    };

    DummyMSFrame();
    ~DummyMSFrame() override;

    // Creates the window on the calling thread (which must pump messages). False when it exists.
    bool Create();
    void Destroy();

    // Each injection from now on starts an acquisition of this many system milliseconds (0: none).
    void SetAcquisitionTime(uint32_t ms);
    // Starts an acquisition now: value 28 is 1 until ms of system time have passed.
    void StartAcquisition(uint32_t ms);
    // Ends an acquisition at once (value 28 := 0).
    void StopAcquisition();
    bool Acquiring() const;

    int InjectionCount() const;
    std::vector<Injection> Injections() const;
    void ClearInjections();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnInjected();

    mutable std::mutex m_mutex;
    std::vector<Injection> m_injections;
    uint32_t m_acquisitionMs = 0;
    platform::Worker m_acquisition;
};

}  // namespace ostrel
