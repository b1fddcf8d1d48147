#pragma once
// The values a simulated installation is given where its copy of the registry has none, as the
// catalogue holds them: arm positions and heights inside the simulated arms' travel (X 0..20000,
// Y 0..9999, Z 0..2000) and the motion settings the L61 reads when it initialises its syringe.
#include <string>
#include <vector>

namespace ostrel::app {

struct SimulatedValue {
    std::string name;
    int value;
};

// Under the autosampler's "Positions" key.
const std::vector<SimulatedValue>& SimulatedArmPositions();
// Under the L61 dilutor's key.
const std::vector<SimulatedValue>& SimulatedL61Settings();

}  // namespace ostrel::app
