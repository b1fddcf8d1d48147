#pragma once
// COstrelValve: the injection valve module on the VALVE unit. Every operation first reads the
// valve state ("V"); a valve reporting "E", or no usable state reply, makes the operation return
// 0 without a command. The drivers keep no state: the instrument's reply is the state.
//
// State letters: "L" load, "I" inject, "E" error; in commands "x" leaves a valve unchanged.
// Position 1 (any non-zero value) means load, 0 inject.
#include <string>

#include "bus/ostrel.h"

namespace ostrel {

class COstrelValve : public COstrel {
  public:
    using COstrel::ResetUnit;
    using COstrel::SelectUnit;
    using COstrel::SendBuffered;
    using COstrel::SendImmediate;

    int Attach(COstrelComms* bus, const std::string& name) override = 0;

    int SelectUnit() { return COstrel::SelectUnit(VALVE); }
    int ResetUnit() { return COstrel::ResetUnit(VALVE); }
    int SendBuffered(const std::string& command) { return SendBuffered(command, VALVE); }
    int SendImmediate(char command) { return SendImmediate(command, VALVE); }

    virtual int SwitchInjectionValve(int position);
    virtual int SelectColumn(int number);
    virtual int SelectLoadPort(int number);

  protected:
    // One "V" query; its reply (empty when none).
    std::string ReadState();
    // "V" queries until a reply of length characters, at most 21; false when none came.
    bool ReadState(int length, std::string& reply);
};

// "V" and count characters: letter at position number (1-based), "x" elsewhere.
std::string ValvePositionCommand(int count, int number, char letter);

}  // namespace ostrel
