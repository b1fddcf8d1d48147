#pragma once
// COstrelUVDetector: the base driver of the UV/VIS detector on the TALBUS. It fills in the
// detector's own unit for the instrument base's operations and declares the detector's settings
// and lamp operations, which do nothing here; COstrelU46 gives them their commands.
//
// Bus failures reach the caller as CCommunicationsException; the drivers catch nothing.
#include <string>

#include "bus/ostrel.h"

namespace ostrel {

class COstrelUVDetector : public COstrel {
  public:
    COstrelUVDetector() = default;
    ~COstrelUVDetector() override = default;

    // The base's operations with this detector's unit filled in.
    using COstrel::ResetUnit;
    using COstrel::SelectUnit;
    using COstrel::SendBuffered;
    using COstrel::SendImmediate;
    virtual int SelectUnit();
    virtual int ResetUnit();
    // Return 1 (or throw).
    virtual int SendBuffered(const std::string& command);
    virtual int SendImmediate(char command);

    // Wavelength in nm and the two numbered settings of the detector. Does nothing here.
    virtual void SetParameters(int wavelength, float settingP1, float settingP3);
    virtual void TurnLampOn();
    virtual void TurnLampOff();
    // Parameter 31 of the detector (sent whenever the controller takes the port).
    virtual void SetParameter31();
    // Two auxiliary commands; nothing in the system calls them.
    virtual void AuxCommandA();
    virtual void AuxCommandB();

    // Logical unit of the detector; the controller sets UVDETECTOR.
    BusUnit m_unit = UVDETECTOR;
};

}  // namespace ostrel
