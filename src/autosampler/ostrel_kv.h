#pragma once
// COstrelKV: what the KV-series samplers (S56, S57, S58, S59) share. They differ from the S48
// family in homing (arm offsets held in instrument parameters 33 and 34), two rinse stations,
// eight contact outputs, waiting (the instrument holds further commands until its motion ends:
// buffered "W"), a built-in injection valve and, on the S59, two injection ports.
//
// Wire protocol (SAMPLER unit), beyond the base moves: buffered "@<n>=<v>" sets parameter n,
// "@<n>" selects it, immediate "@" answers the selected value; immediate "x" and "z" the arm's
// X and height (status letter "P"/"R" first), "I" the contact inputs; buffered "J<pattern>"
// (eight outputs), "I<n>" / "I<n>/" the valve, "W" wait.
#include <string>

#include "autosampler/ostrel_sampler.h"

namespace ostrel {

class COstrelKV : public COstrelSampler {
  public:
    // Where the last MoveToRinse went.
    enum RinseStation { NO_STATION = 0, LEFT_STATION = 1, RIGHT_STATION = 2 };

    COstrelKV() = default;
    ~COstrelKV() override = default;

    int Attach(COstrelComms* bus, const std::string& name) override = 0;
    int MoveToInjectPort(int port) override = 0;
    int LowerIntoInjectPort(int port) override = 0;
    int SwitchValve(int first, int second) override = 0;

    int HomeArm() override;
    int MoveToRinse(int side, int position, int left, int right) override;
    int SetContacts(const std::string& pattern) override;
    int SetContact(int contact, int state) override;
    int PulseContact(int contact) override;
    int MoveToWellDepth(int z) override;
    int LowerIntoRinse() override;
    int RaiseToTravelHeight() override;
    // Polls the height until it equals z; CCommException 10000 on a reply that is empty or
    // does not begin with "P" or "R".
    int ZMoved(int z) override;
    int ReadContact(int input) override;
    int Display(const std::string& text) override;
    int WaitUntilIdle() override;

    // The arm's X (immediate "x").
    int ReadArmX();
    // Which station MoveToRinse (side, ..., left, right) picks for an arm at armX (NO_STATION
    // when neither is used). side 1 right, 2 by armX, anything else left.
    static RinseStation ChooseStation(int side, int left, int right, int armX, int leftMiddleX,
                                      int rightMiddleX);

    int Station() const { return m_rinseStation; }
    int RightRinseInsideX() const { return m_rightRinseInsideX; }
    int RightRinseMiddleX() const { return m_rightRinseMiddleX; }
    int RightRinseOutsideX() const { return m_rightRinseOutsideX; }
    int RightRinseY() const { return m_rightRinseY; }
    int RightRinseZ() const { return m_rightRinseZ; }

  protected:
    // The eight shared "Positions" values, then the base attach step (which forgets the rinse
    // station). 0 at the first absent value.
    int AttachKV(COstrelComms* bus, const std::string& name);
    // The five right rinse values; false at the first absent one.
    bool ReadRightRinse();

    int m_rightRinseInsideX = 0;
    int m_rightRinseMiddleX = 0;
    int m_rightRinseOutsideX = 0;
    int m_rightRinseY = 0;
    int m_rightRinseZ = 0;
    int m_rinseStation = NO_STATION;
};

}  // namespace ostrel
