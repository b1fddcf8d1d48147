#pragma once
// COstrelL62: the two-syringe L62 dilutor (left "L", right "R", both "B"). Commands are a letter,
// the syringe letter, then a number; every buffered command first waits until the instrument is
// ready ("S") and is not sent when it is not.
//
// The protocol steps shared with the twin dilutor are the free functions L62...; they act on a
// syringe given by its index so that the twin can address another syringe than the selected one.
#include <vector>

#include "autosampler/ostrel_dilutor.h"

namespace ostrel {

// "L", "R", "B" for 0, 1, 2; 'L' for anything else.
char L62SyringeLetter(int syringe);
// Maximum flow in ml/min by syringe size; -1.0 (traced) for an unrecognised size.
float L62MaximumFlow(int size);
// The syringe sizes the L62 family takes (those L62MaximumFlow and L62SpeedCode know), smallest
// first; for these neither traces.
const std::vector<int>& L62SyringeSizes();
// Speed code sent at initialisation; -1 (traced) for an unrecognised size.
int L62SpeedCode(int size);

// Ready "S": asks again while busy ("10"); false when the reply is not 2 characters or its
// second character is "1".
bool L62Ready(COstrelDilutor& dilutor);
// Syringe state "M" at index 0 (left) or 6 (otherwise): 'I' initialising, 'R' running.
// A missing or short reply raises CCommException(10000).
char L62SyringeStatus(COstrelDilutor& dilutor, int syringe);
// Valve state "V" at index 0 (left) or 1 (otherwise): 'X' moving, 'R' reservoir, 'N' needle.
// A missing or short reply raises CCommException(10000).
char L62ValveStatus(COstrelDilutor& dilutor, int syringe);

// The L62 steps, for syringe s.
int L62Initialise(COstrelDilutor& dilutor, int syringe, int size);
int L62Stroke(COstrelDilutor& dilutor, int syringe, char letter, int size, float volume, float flow);
// Valve of syringe valveSyringe to the needle (position > 0) or the reservoir; the wait afterwards
// watches the valve of watchSyringe.
int L62MoveValve(COstrelDilutor& dilutor, int valveSyringe, int watchSyringe, int position);

class COstrelL62 : public COstrelDilutor {
  public:
    using COstrelDilutor::SendBuffered;

    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    // Waits for ready; 0 without sending when the instrument is not ready.
    int SendBuffered(const std::string& command) override;
    int InitialiseSyringe(int size, int index) override;
    int Aspirate(int size, float volume, float flow) override;
    int Dispense(int size, float volume, float flow) override;
    int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) override;
    int SetValve(int position, int index) override;

    int SelectedSyringe() const { return m_selectedSyringe; }

  protected:
    int m_selectedSyringe = 0;
};

}  // namespace ostrel
