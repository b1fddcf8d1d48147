#pragma once
// CDummyPump fills a position without a configured pump, so that the controller can always
// address four drivers. It never touches the bus: commands do nothing (and report success),
// reads return 0 (QueryImmediate returns 0 and leaves the reply alone), the status text is
// " XXXXXX".
#include "pumps/ostrel_pump.h"

namespace ostrel {

inline constexpr const char* kDummyPumpStatus = " XXXXXX";

class CDummyPump : public COstrelPump {
  public:
    CDummyPump() = default;

    // Only returns 1: a dummy is bound to no bus.
    int Attach(COstrelComms* bus, const std::string& name) override;
    int SelectUnit() override { return 1; }
    int ResetUnit() override { return 1; }
    int SendBuffered(const std::string&) override { return 1; }
    int SendImmediate(char) override { return 1; }
    int QueryImmediate(char, int, std::string&) override { return 0; }
    void GetStatusText(std::string& text) override { text = kDummyPumpStatus; }
    void SendBufferedB(const std::string&) override {}
    int SetContact(int, int) override { return 1; }
};

}  // namespace ostrel
