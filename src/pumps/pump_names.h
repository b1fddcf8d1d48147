#pragma once
// Pump models and positions with their configuration names, and the small classification
// functions offered to the host.
#include <string>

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

}  // namespace ostrel
