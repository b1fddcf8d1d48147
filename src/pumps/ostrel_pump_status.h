#pragma once
// COstrelPumpStatus: per position A to D, the flow the pump is to run at and the pending action
// of external contact output i+1 (0, 1 or 2 as for SetContact; 3 = nothing pending). The gradient
// run computes it, the controller applies it. A CWnd by descent, never created as a window.
#include "platform/window.h"
#include "pumps/pump_names.h"

namespace ostrel {

class COstrelPumpStatus : public CWnd {
  public:
    static constexpr int kNoAction = 3;

    COstrelPumpStatus();
    // Copying copies the four pairs (never a window).
    COstrelPumpStatus(const COstrelPumpStatus& other);
    COstrelPumpStatus& operator=(const COstrelPumpStatus& other);

    // Records differ when any flow differs (exact comparison) or any action differs.
    bool operator==(const COstrelPumpStatus& other) const;
    bool operator!=(const COstrelPumpStatus& other) const { return !(*this == other); }

    float m_flow[kPumpPositions];
    int m_action[kPumpPositions];
};

}  // namespace ostrel
