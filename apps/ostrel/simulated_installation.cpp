/*
 * Copies two catalogue tables, the arm positions and the L61 settings, into vectors that own their
 * strings. Each vector is built on the first call and kept until exit, so callers may hold on to
 * the returned reference.
 */
#include "simulated_installation.h"

#include "catalogue/catalogue.h"

namespace ostrel::app {

const std::vector<SimulatedValue>& SimulatedArmPositions() {
    static const std::vector<SimulatedValue> values = [] {
        std::vector<SimulatedValue> v;
        for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
            v.push_back({std::string(p.name), p.simulated});
        return v;
    }();
    return values;
}

const std::vector<SimulatedValue>& SimulatedL61Settings() {
    static const std::vector<SimulatedValue> values = [] {
        std::vector<SimulatedValue> v;
        for (const catalogue::Setting& s : catalogue::kL61.simulatedSettings)
            v.push_back({std::string(s.name), s.value});
        return v;
    }();
    return values;
}

}  // namespace ostrel::app
