#pragma once
// COstrelL61: the single-syringe L61 dilutor. Commands are a decimal number followed by letters;
// a move is "<n>X" (the absolute plunger position in steps) followed by "D" (execute).
//
// The driver counts the syringe's content: Aspirate adds, Dispense subtracts and a completed
// initialisation (which drives the plunger to 0) empties it. Plunger targets are computed from
// the content so that consecutive strokes (air gap, sample, extra volume) add up, and a stroke
// that would drive the plunger past full or past empty is refused.
#include <vector>

#include "autosampler/ostrel_dilutor.h"
#include "platform/registry_keys.h"

namespace ostrel {

// Registry key of the L61's motion settings.
inline constexpr const char* kL61DilutorKey = keys::kL61Dilutor;

// The per-size constants of the aspirate stroke; false for an unsupported size.
bool L61AspirateConstants(int size, int& stepsFactor, int& brakingAcceleration);
// The syringe sizes the L61 takes (those L61AspirateConstants knows), smallest first.
const std::vector<int>& L61SyringeSizes();
// Steps per second of an aspirate stroke (single precision, as the instrument's firmware table).
int L61AspirateSpeed(int size, int stepsFactor, float flow);
// The plunger position, in steps, that holds volume microlitres on the aspirate scale.
int L61AspirateSteps(int size, int stepsFactor, float volume);
// Steps per second of a dispense stroke (double precision, factor 32000).
int L61DispenseSpeed(int size, float flow);
// The plunger position after dispensing volume from content.
int L61DispensePosition(int size, float content, float volume);

class COstrelL61 : public COstrelDilutor {
  public:
    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int InitialiseSyringe(int size, int index) override;
    int Aspirate(int size, float volume, float flow) override;
    int Dispense(int size, float volume, float flow) override;
    int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) override;
    int SetValve(int position, int index) override;

    float Content() const { return m_content; }

    // Status "E": busy while the second character has its lowest bit set.
    bool IsBusy();
    // Status "E": the valve is moving while the third character masked with 0x11 is 1. An empty
    // reply raises CCommException(10000).
    bool IsValveMoving();
    // Repeats the status until the plunger is still.
    void WaitUntilIdle();
    // Configuration "C": digit i (0-based) of the reply; 0 when the reply is too short.
    int ConfigurationDigit(int i);

  private:
    int Move(int steps);
    int SendNumber(const char* suffix, int value);
    // The value under kL61DilutorKey; false when absent or -1.
    static bool ReadSetting(const char* name, int& value);

    float m_content = 0.0f;
};

}  // namespace ostrel
