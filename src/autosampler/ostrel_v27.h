#pragma once
// COstrelV27: one two-position injection valve; state "L", "I" or "E".
#include "autosampler/ostrel_valve.h"

namespace ostrel {

class COstrelV27 : public COstrelValve {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int SwitchInjectionValve(int position) override;
};

}  // namespace ostrel
