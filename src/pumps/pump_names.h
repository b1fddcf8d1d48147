#pragma once
// Pump models and positions with their configuration names, and the small classification
// functions offered to the host.
#include <string>

#include "pumps/piston.h"

namespace ostrel {

// Pump models; the names are the configuration strings. The configuration also knows the pump
// type "Dummy", which has no value here.
enum OstrelPump : int {
    OSTREL_P71 = 0,
    OSTREL_P72 = 1,
    OSTREL_P73 = 2,
    OSTREL_P84 = 3,
    OSTREL_P85 = 4,
};
inline constexpr int kOstrelPumpCount = 5;

// Pump positions.
enum PumpIndex : int { PUMP_A = 0, PUMP_B = 1, PUMP_C = 2, PUMP_D = 3 };
inline constexpr int kPumpPositions = 4;

// For 0..4 writes the model's name ("OstrelP71", ...) and returns 1; otherwise returns 0 and
// leaves name unchanged.
int PumpToString(OstrelPump pump, std::string& name);

// 1 for the P84 and P85 (the pumps with two heads and a mixer), 0 otherwise. The two are one
// test under two names.
int IsMixerAttached(OstrelPump pump);
int IsMultipleHeadPump(OstrelPump pump);
// The same for a model name; a name that matches none counts as the P71 and so yields 0.
int IsMixerAttached(std::string name);
int IsMultipleHeadPump(std::string name);

// The model of an exact, case-sensitive configuration name ("OstrelP84"), as the controller
// reads "\PumpAType"; false for anything else ("Dummy", "UNKNOWNPUMP"), pump left unchanged.
bool PumpFromName(const std::string& name, OstrelPump& pump);

// Whether a model can take a head: the single-head pumps (P71, P72, P73) the heads 5M1 to 200M3,
// the two-head pumps (P84, P85) T1 and T2. The drivers have no piston for any other pairing, so
// such a pump would deliver nothing. False for a value outside either enum.
bool HeadFitsPump(OstrelPump pump, Piston head);
// The heads a model takes, for messages: "T1 or T2", "5M1, 10M1, ... or 200M3".
std::string HeadsForPump(OstrelPump pump);

}  // namespace ostrel
