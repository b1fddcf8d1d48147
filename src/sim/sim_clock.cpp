#include "sim/sim_clock.h"

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace ostrel::sim {

// The platform's scaled millisecond ticks wrap after 49 days of simulated time; widen them here
// so that a long simulation never sees time run backwards.
double SimSeconds() {
    static std::mutex mutex;
    static uint32_t last = platform::Clock::Ticks();
    static uint64_t total = 0;
    std::lock_guard lock(mutex);
    uint32_t now = platform::Clock::Ticks();
    total += static_cast<uint32_t>(now - last);
    last = now;
    return static_cast<double>(total) / 1000.0;
}

}  // namespace ostrel::sim
