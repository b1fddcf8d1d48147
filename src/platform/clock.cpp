#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/wait_internal.h"

namespace ostrel::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Scaled time is kept as an anchor (real instant, scaled milliseconds at that instant) plus the
// current scale, so that changing the scale re-anchors and scaled time never jumps back.
struct ClockState {
    std::mutex mutex;
    double scale = 1.0;
    SteadyClock::time_point realAnchor;
    double scaledAnchorMs = 0;
    double epochOriginMs = 0;  // wall-clock time at the origin, in ms since the epoch
};

double ScaleFromEnvironment() {
    const char* text = std::getenv("OSTREL_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !Clock::ValidTimeScale(value)) return 1.0;
    return value;
}

ClockState& State() {
    // Never destroyed: threads still running at exit may read the clock.
    static ClockState* state = [] {
        auto* s = new ClockState;
        s->scale = ScaleFromEnvironment();
        s->realAnchor = SteadyClock::now();
        s->epochOriginMs =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return s;
    }();
    return *state;
}

double ScaledMsLocked(ClockState& s, SteadyClock::time_point now) {
    return s.scaledAnchorMs + std::chrono::duration<double, std::milli>(now - s.realAnchor).count() * s.scale;
}

double ScaledMs() {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    return ScaledMsLocked(s, SteadyClock::now());
}

}  // namespace

double Clock::TimeScale() {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    return s.scale;
}

bool Clock::SetTimeScale(double scale) {
    if (!ValidTimeScale(scale)) return false;
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    auto now = SteadyClock::now();
    s.scaledAnchorMs = ScaledMsLocked(s, now);
    s.realAnchor = now;
    s.scale = scale;
    return true;
}

uint32_t Clock::Ticks() {
    // Wraps like the system's millisecond counter.
    return static_cast<uint32_t>(static_cast<uint64_t>(ScaledMs()));
}

std::time_t Clock::Now() {
    ClockState& s = State();
    double ms;
    {
        std::lock_guard lock(s.mutex);
        ms = s.epochOriginMs + ScaledMsLocked(s, SteadyClock::now());
    }
    return static_cast<std::time_t>(ms / 1000.0);
}

double Clock::ToRealMs(double systemMs) {
    return systemMs / TimeScale();
}

uint32_t timeGetTime() {
    return Clock::Ticks();
}
uint32_t GetTickCount() {
    return Clock::Ticks();
}

void Sleep(uint32_t ms) {
    // A zero sleep still hands sent messages to their windows and yields.
    detail::WaitUntil([] { return false; }, detail::SystemDeadline(ms));
    if (ms == 0) std::this_thread::yield();
}

void RealSleep(uint32_t ms) {
    detail::WaitUntil([] { return false; }, SteadyClock::now() + std::chrono::milliseconds(ms));
}

}  // namespace ostrel::platform

namespace ostrel::platform::detail {

Deadline SystemDeadline(uint32_t ms) {
    if (ms == 0xFFFFFFFFu) return std::nullopt;
    auto real = std::chrono::duration<double, std::milli>(Clock::ToRealMs(ms));
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(real);
}

}  // namespace ostrel::platform::detail
