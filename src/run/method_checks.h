#pragma once
// Checks of a pump method that loading cannot make: against itself (a run that ends before its
// gradient or its events) and against the installation's pump configuration (solvents without a
// pump, heads a model cannot take, flows above a head's maximum). Loading only checks each field
// on its own; these find what would run "successfully" and deliver the wrong thing: 50 % C with no
// pump at C runs 100 % of the others, a flow above the head's range leaves the pump off, a
// gradient without a stop time ends at once. Hosts run them before they start anything.
#include <optional>
#include <string>
#include <vector>

#include "pumps/pump_driver_factory.h"
#include "run/batch_plan.h"

namespace ostrel {

class COstrelMethod;

// One thing wrong, named by the method field it is about ("gradient[3].percentC").
struct MethodFinding {
    std::string field;
    std::string why;
    // "<field>: <why>"
    std::string Text() const { return field + ": " + why; }
};

// The pump positions as the pump controller makes its drivers of them (CreatePumpDrivers): a
// position has a pump when its type is a model name; the head value carries over from the
// position before when a position's head name is not a head.
struct PumpInstallation {
    struct Position {
        std::string type;      // "\PumpAType" .. as configured
        std::string headName;  // "\PumpAPiston" .. as configured
        int model = -1;        // OstrelPump; -1: no pump here (the controller puts a dummy)
        int head = -1;         // Piston the driver gets; -1: none
        int headFrom = -1;     // the position whose head name gave head (another one when carried)
    };
    Position positions[4];

    static PumpInstallation FromConfig(const PumpDriverConfig& config);
    // "A OstrelP71 (10M1), B OstrelP84 (T1); no pump at C, D"
    std::string Describe() const;
};

// The installation's pump configuration, or nullopt when it has none ("\Configured Pumps" unset:
// the controller would ask for it first).
std::optional<PumpInstallation> ReadPumpInstallation();

// The method against itself: a gradient with no stop time, gradient points or events after it.
std::vector<MethodFinding> CheckMethodTimes(const COstrelMethod& method);

// The method against the pump positions: every solvent it asks for (a non-zero share in a
// gradient point, or in the initial conditions when their flow is not 0) needs a pump there with
// a head its model takes, and each pump's part of a flow must lie within its head's maximum.
std::vector<MethodFinding> CheckMethodPumps(const COstrelMethod& method, const PumpInstallation& pumps);

// Both of the above; installation nullptr checks the method against itself only.
std::vector<MethodFinding> CheckPumpMethod(const COstrelMethod& method, const PumpInstallation* installation);

// Every method of a batch from the sample it starts at (each file once, from the first sample that names it)
// checked as CheckPumpMethod does. Throws BatchError naming the list, the sample, the method and each fault
// of the first method that has any.
void CheckBatchMethods(const BatchPlan& plan, const PumpInstallation* installation);

}  // namespace ostrel
