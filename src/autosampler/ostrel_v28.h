#pragma once
// COstrelV28: four injection valves plus a column selector. Its state reply is eight characters:
// the four injection valves, then the selector's.
#include "autosampler/ostrel_valve.h"

namespace ostrel {

class COstrelV28 : public COstrelValve {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int SwitchInjectionValve(int position) override;
    // "V" and one character per column position: "I" at number, "x" elsewhere.
    int SelectColumn(int number) override;

    int ColumnPositions() const { return m_columnPositions; }

  private:
    int m_columnPositions = 4;
};

}  // namespace ostrel
