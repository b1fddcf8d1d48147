#pragma once
// COstrelS48Dilutor: the dilutor built into the S48 (its unit 2), with the syringe valve and
// eight column valves. A stroke is "D<valve><volume>,<flow>" (a negative volume dispenses).
#include <string>

#include "autosampler/ostrel_dilutor.h"

namespace ostrel {

// "V" and eight characters: "N" at position column (1 to 8), "R" elsewhere.
std::string S48ColumnValveCommand(int column);
// "V" and eight characters: "N" (needle) or "R" at position number, "X" (leave) elsewhere.
std::string S48SingleValveCommand(int number, int needle);
// "D<valve><volume %.2f>,<flow %.2f>".
std::string S48StrokeCommand(char valve, float volume, float flow);

class COstrelS48Dilutor : public COstrelDilutor {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int InitialiseSyringe(int size, int index) override;
    int Aspirate(int size, float volume, float flow) override;
    int Dispense(int size, float volume, float flow) override;
    int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) override;
    int SetValve(int position, int index) override;
    int SetValveForColumn(int column, int index) override;
    int SetSingleValve(int number, int position) override;

    // Motion "M" (a 4-character reply, 21 tries): fourth character "E" raises
    // CCommException(10000), "R" is busy. Without a 4-character reply: idle, or, when strict,
    // CCommException(10000).
    bool IsMoving(bool strict);
    void WaitUntilIdle(bool strict);
    // Valve "D" (a 6-character reply, 21 tries; none raises CCommException(10000)): the first
    // character, 'N' needle or 'R' reservoir.
    char ValveState();

  private:
    int Stroke(float volume, float flow);
};

}  // namespace ostrel
