#include "sim/sim_clock.h"

#include <chrono>

namespace ostrel::sim {

// Until the platform clock is in the library the simulator runs on real time.
double SimSeconds() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

}  // namespace ostrel::sim
