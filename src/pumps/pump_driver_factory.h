#pragma once
// The pump drivers of positions A to D, made from the configured model and head names.
#include <functional>
#include <memory>
#include <string>

#include "bus/ostrel_comms.h"
#include "pumps/ostrel_p84_head.h"
#include "pumps/ostrel_pump.h"

namespace ostrel {

// The eight configuration strings the drivers are made from.
struct PumpDriverConfig {
    std::string heads[4];  // "\PumpAPiston" .. "\PumpDPiston"
    std::string types[4];  // "\PumpAType" .. "\PumpDType"
};

// Reads the heads A to D, then the types A to D, from the pump configuration.
PumpDriverConfig ReadPumpDriverConfig();

// For a two-head position: the head selection (in/out, starting as the right head) and the
// partner head driver whose body it shares, or none.
using PumpHeadModeFn = std::function<COstrelP84Head*(int position, int& head)>;

// Replaces the four drivers, in position order, each attached to bus:
// - "OstrelP71", "OstrelP72", "OstrelP73": the single-head driver on unit PUMPA + i;
// - "OstrelP84", "OstrelP85": the head driver with the selection and partner from headMode, on
//   the partner's unit when it has one;
// - anything else: a CDummyPump ("Dummy").
// One head value serves the positions in order: a known head name replaces it, anything else
// leaves the previous position's (none before the first known name). headMode may look at the
// drivers already made (the lower positions).
void CreatePumpDrivers(const PumpDriverConfig& config, COstrelComms* bus,
                       std::unique_ptr<COstrelPump> (&drivers)[4], const PumpHeadModeFn& headMode);

}  // namespace ostrel
