/*
 * Converts between a total flow with percentage shares and the four separate pump flows.
 */
#include "pumps/pump_status_arithmetic.h"

namespace ostrel {

COstrelPumpStatus InitialConditionFlows(float initialFlow, const float sharePercent[4]) {
    COstrelPumpStatus record;
    for (int i = 0; i < 4; ++i) record.m_flow[i] = initialFlow * sharePercent[i] * 0.01f;
    return record;
}

float FlowShares(const float flows[4], float sharePercent[4]) {
    float total = 0;
    for (int i = 0; i < 4; ++i) total += flows[i];
    // Flows 1, 3, 0, 0 give 25, 75, 0, 0; with four zero flows the test avoids dividing by zero.
    for (int i = 0; i < 4; ++i) sharePercent[i] = flows[i] != 0 ? flows[i] / total * 100.0f : 0.0f;
    return total;
}

}  // namespace ostrel
