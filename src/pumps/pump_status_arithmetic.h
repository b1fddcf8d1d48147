#pragma once
// The arithmetic of the pump controller's status and set-up, kept apart from the bus.
#include "pumps/ostrel_pump_status.h"

namespace ostrel {

// The flows of a method's initial conditions: flow of pump i = initial flow x share i x 0.01;
// every action left at "nothing pending".
COstrelPumpStatus InitialConditionFlows(float initialFlow, const float sharePercent[4]);

// The total of four flows (summed in order, single precision) and each flow's share of it in
// percent: flow i / total x 100, or 0 where flow i is 0. Returns the total.
float FlowShares(const float flows[4], float sharePercent[4]);

}  // namespace ostrel
