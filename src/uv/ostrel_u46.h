#pragma once
// COstrelU46: the driver of the U46 UV/VIS detector. Every command is buffered:
//   "P0=<wavelength>"  ("%s=%d")      wavelength in nm
//   "P1=<value>"       ("%s=%1.3f")   setting P1
//   "P3=<value>"       ("%s=%.1f")    setting P3
//   "L1" / "L0"        ("%c%d")       lamp on / off
//   "P31=16"                          sent whenever the controller takes the port
//   "Y1"                              the two auxiliary commands
// The command texts are built by the static functions below, so they can be checked alone.
#include <string>
#include <vector>

#include "uv/ostrel_uv_detector.h"

namespace ostrel {

class COstrelU46 : public COstrelUVDetector {
  public:
    static constexpr int kInitialWavelength = 190;
    static constexpr float kInitialSettingP1 = 0.001f;
    static constexpr float kInitialSettingP3 = 4.0f;
    static constexpr int kParameter31 = 16;

    COstrelU46() = default;
    ~COstrelU46() override = default;

    // Stores the three values, then sends P0, P1 and P3 in this order, each as its own command.
    void SetParameters(int wavelength, float settingP1, float settingP3) override;
    void TurnLampOn() override;
    void TurnLampOff() override;
    void SetParameter31() override;
    void AuxCommandA() override;
    void AuxCommandB() override;

    int Wavelength() const { return m_wavelength; }
    float SettingP1() const { return m_settingP1; }
    float SettingP3() const { return m_settingP3; }

    // The three setting commands of SetParameters, in the order they are sent.
    // A setting that is not a finite number is an error (communications exception, code 1).
    static std::vector<std::string> SettingCommands(int wavelength, float settingP1, float settingP3);
    // "L1" for on, "L0" for off.
    static std::string LampCommand(bool on);
    // "P31=16".
    static std::string Parameter31Command();
    // "Y1".
    static std::string AuxCommand();

  private:
    int m_wavelength = kInitialWavelength;
    float m_settingP1 = kInitialSettingP1;
    float m_settingP3 = kInitialSettingP3;
};

}  // namespace ostrel
