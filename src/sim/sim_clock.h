#pragma once
// The simulator's notion of simulated time, on the platform clock (so the time-scale setting
// makes arms and syringes move faster along with the system's own waits).
namespace ostrel::sim {

// Simulated seconds since an arbitrary origin.
double SimSeconds();

}  // namespace ostrel::sim
