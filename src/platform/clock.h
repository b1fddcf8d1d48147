#pragma once
// The one clock of the system. Every wait, Sleep, whole-second time and millisecond tick goes
// through it. The time scale (default 1; environment OSTREL_TIME_SCALE or SetTimeScale) makes
// simulated time run faster: with scale 60 a one-minute Sleep lasts one real second, and ticks
// and seconds advance 60 times faster. Serial-line timing (read/write time-outs, the delay after
// each character) must NOT go through the scaled calls: use the Real* functions for those.
#include <cstdint>
#include <ctime>

namespace ostrel::platform {

class Clock {
  public:
    // The scales the clock takes. Past these the conversions lose their meaning (a scaled
    // millisecond tick would overflow, or a one-second wait would last for hours).
    static constexpr double kMinTimeScale = 0.01;
    static constexpr double kMaxTimeScale = 10000;
    static bool ValidTimeScale(double scale) { return scale >= kMinTimeScale && scale <= kMaxTimeScale; }

    static double TimeScale();
    // Answers false and changes nothing for a scale outside kMinTimeScale to kMaxTimeScale (nan
    // included); OSTREL_TIME_SCALE outside them is ignored too.
    static bool SetTimeScale(double scale);

    // Scaled milliseconds since an arbitrary origin (timeGetTime / GetTickCount).
    static uint32_t Ticks();
    // Scaled whole seconds since the epoch (CTime::GetCurrentTime / time()).
    static std::time_t Now();

    // Converts a duration of system time into real milliseconds under the current scale.
    static double ToRealMs(double systemMs);
};

// Sleeps for ms of system time (scaled). On a thread that owns windows, sent messages are
// handled while sleeping, so a worker sending to this thread cannot deadlock against it.
void Sleep(uint32_t ms);
uint32_t timeGetTime();
uint32_t GetTickCount();

// Real-time sleep, unaffected by the time scale; also pumps sent messages.
void RealSleep(uint32_t ms);

}  // namespace ostrel::platform

namespace ostrel {
using platform::Clock;
using platform::GetTickCount;
using platform::Sleep;
using platform::timeGetTime;
}  // namespace ostrel
