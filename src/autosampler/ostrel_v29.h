#pragma once
// COstrelV29: eight injection valves; state reply eight characters, or "E".
#include "autosampler/ostrel_valve.h"

namespace ostrel {

class COstrelV29 : public COstrelValve {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int SwitchInjectionValve(int position) override;
    // "V" and eight characters: "I" at number, "x" elsewhere.
    int SelectColumn(int number) override;
    // "V" and eight characters: "L" at number, "x" elsewhere.
    int SelectLoadPort(int number) override;

  private:
    int SetOne(int number, char letter);
};

}  // namespace ostrel
