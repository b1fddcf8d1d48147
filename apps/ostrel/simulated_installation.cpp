/*
 * Holds two fixed name-and-value tables, each built on the first call of its function and handed
 * out by constant reference to the one shared vector.
 */
#include "simulated_installation.h"

namespace ostrel::app {

const std::vector<SimulatedValue>& SimulatedArmPositions() {
    // Initialised once, even with several threads calling, and alive until the process ends, so a
    // caller may keep the reference.
    static const std::vector<SimulatedValue> values = {
        {"Right Inj X", 4000},        {"Right Inj Y", 600},          {"Right Inj Z", 400},
        {"Left Rinse inside", 100},   {"Left Rinse middle", 150},    {"Left Rinse outside", 200},
        {"Left Rinse yOffset", 700},  {"Left Rinse zOffset", 300},   {"Rinse Width", 900},
        {"Injector Width", 900},      {"Travel Height", 619},        {"Right Rinse inside", 2050},
        {"Right Rinse middle", 2100}, {"Right Rinse outside", 2150}, {"Right Rinse yOffset", 710},
        {"Right Rinse zOffset", 310}, {"Left Inj X", 3000},          {"Left Inj Y", 620},
        {"Left Inj Z", 420},
    };
    return values;
}

const std::vector<SimulatedValue>& SimulatedL61Settings() {
    // Same lifetime as the arm table above.
    static const std::vector<SimulatedValue> values = {
        {"Emergency Acceleration", 900000},
        {"SpeedUp Acceleration", 400000},
        {"Braking Acceleration", 450000},
        {"Working Speed", 3000},
        {"Zero Offset", 25},
    };
    return values;
}

}  // namespace ostrel::app
