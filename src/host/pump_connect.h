#pragma once
// The pump-connection set-up: which positions (0 = A to 3 = D) share one pump body, and whether
// a two-headed pump runs both heads as one pump. Read afresh from the registry on every call,
// under the pump configuration key (keys::kPumpConfiguration):
//   "\PumpAMode" .. "\PumpDMode"  number: 1 both heads as one pump, anything else or absent 0
//   "\Connected Pumps"            text: pairs of position letters that share a pump body,
//                                 separated by blanks or commas ("AB", "AB CD"); empty or absent:
//                                 none. Malformed pairs, a position paired with itself and a
//                                 position named a second time are ignored.
#include <string>

#include "platform/registry_keys.h"

namespace ostrel {

inline constexpr const char* kPumpConfigurationKey = keys::kPumpConfiguration;

class CPumpConnect {
  public:
    CPumpConnect() = default;
    CPumpConnect(const CPumpConnect&) = default;
    CPumpConnect& operator=(const CPumpConnect&) = default;

    // 0 single-head use, 1 both heads as one pump; 0 for a position outside 0..3.
    int GetPumpMode(int position) const;
    // 1 with partner set when the position shares a pump body with another; else 0, partner
    // untouched. The relation is symmetric: "AB" partners A with B and B with A.
    int IsPumpPartnered(int position, int& partner) const;
    // The connections as they stand ("AB" pairs in position order, blank separated; empty for
    // none). Also remembers it as the last text read.
    std::string ReadConnectedStr();
    const std::string& ConnectedStr() const { return m_connected; }

  private:
    std::string m_connected;
};

}  // namespace ostrel
