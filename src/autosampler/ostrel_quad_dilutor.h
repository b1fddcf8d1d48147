#pragma once
// COstrelQuadDilutor: the L64 with four syringes (one per probe of the four-probe sampler),
// driven one at a time (syringe modes 3 to 6 for syringes 0 to 3) or all four together (mode 7).
// A stroke is the letter with four comma-separated volumes (empty: that syringe stays), the flow
// "S" with four flows, then "B" to start.
#include <string>

#include "autosampler/ostrel_dilutor.h"

namespace ostrel {

// The syringe mode of a probe letter: 'a' 3, 'b' 4, 'c' 5, 'e' 7 (all four), anything else 6.
int QuadModeForProbe(char probe);
// letter, k commas, the volume, 3 - k commas (k = syringe 0 to 3).
std::string QuadSingleStrokeCommand(char letter, int syringe, float volume);
// letter and the volume four times, comma-separated.
std::string QuadAllStrokeCommand(char letter, float volume);
// "S" and the flow four times, comma-separated.
std::string QuadFlowCommand(float flow);
// "V" and four characters: all "N"/"R" (syringe 4 = all), or "N"/"R" at syringe and "x" elsewhere.
std::string QuadValveCommand(int position, int syringe);

class COstrelQuadDilutor : public COstrelDilutor {
  public:
    static constexpr int kAllSyringes = 7;

    int Attach(COstrelComms* bus, const std::string& name) override { return COstrel::Attach(bus, name); }
    int InitialiseSyringe(int size, int index) override;
    int Aspirate(int size, float volume, float flow) override;
    int Dispense(int size, float volume, float flow) override;
    int Flush(int size, float volume, float aspirateFlow, float dispenseFlow) override;
    int SetValve(int position, int index) override;
    int SetValveForColumn(int column, int index) override;
    int SetSingleValve(int number, int position) override;

    virtual int AspirateMode(int size, float volume, float flow, int mode);
    virtual int AspirateAll(int size, float volume, float flow);
    virtual int DispenseMode(int size, float volume, float flow, int mode);
    virtual int DispenseAll(int size, float volume, float flow);

    void SelectSyringeForProbe(char probe) { m_syringeMode = QuadModeForProbe(probe); }
    int SyringeMode() const { return m_syringeMode; }
    int SyringeSizeSet() const { return m_syringeSizeSet; }

    // Motor state "M" (21 tries for a reply; none passes): "O" in the first four characters
    // raises CCommException(10011), "M" 10012. Returns the reply.
    std::string MotorCheck();
    // Valve state "V" (no reply: CCommException(10004)): "I" raises 10013, "O" 10011, "M" 10014.
    std::string ValveCheck();

  private:
    int StrokeMode(char letter, int size, float volume, float flow, int mode);
    int StrokeAll(char letter, int size, float volume, float flow);
    int SetSyringeSize(int size);
    int StartAndWait(float flow);
    // Syringe k (0 to 3, 4 for all four) to the needle (position > 0) or the reservoir.
    int MoveValve(int position, int syringe);

    int m_syringeSizeSet = 0;
    int m_syringeMode = 6;
};

}  // namespace ostrel
