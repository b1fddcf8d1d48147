/*
 * Holds one flow and one contact action per pump position as a plain value that can be copied and
 * compared.
 */
#include "pumps/ostrel_pump_status.h"

namespace ostrel {

COstrelPumpStatus::COstrelPumpStatus() {
    for (int i = 0; i < kPumpPositions; ++i) {
        m_flow[i] = 0.0f;
        m_action[i] = kNoAction;
    }
}

// The window base is built fresh and assignment leaves it alone, so no window state passes between
// records.
COstrelPumpStatus::COstrelPumpStatus(const COstrelPumpStatus& other) : CWnd() {
    *this = other;
}

COstrelPumpStatus& COstrelPumpStatus::operator=(const COstrelPumpStatus& other) {
    if (this == &other) return *this;
    for (int i = 0; i < kPumpPositions; ++i) {
        m_flow[i] = other.m_flow[i];
        m_action[i] = other.m_action[i];
    }
    return *this;
}

bool COstrelPumpStatus::operator==(const COstrelPumpStatus& other) const {
    for (int i = 0; i < kPumpPositions; ++i) {
        if (m_flow[i] != other.m_flow[i] || m_action[i] != other.m_action[i]) return false;
    }
    return true;
}

}  // namespace ostrel
