/*
 * Turns detector settings and lamp switching into command texts and sends them to the unit held by
 * the base driver. The static builders only format, so the sending methods hold no text of their
 * own. SetParameters has all its commands built before it stores or sends the first.
 */
#include "uv/ostrel_u46.h"

#include <cmath>

#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {
namespace {

// A setting that is not a finite number would print as "nan" or "inf", which the detector cannot
// take: refused before anything is sent.
void CheckSetting(const char* name, float value) {
    if (std::isfinite(value)) return;
    ThrowCCommunicationsException(
        1, Format("U46: setting %s out of range: %g; nothing sent", name, static_cast<double>(value)));
}

}  // namespace

std::vector<std::string> COstrelU46::SettingCommands(int wavelength, float settingP1, float settingP3) {
    CheckSetting("P1", settingP1);
    CheckSetting("P3", settingP3);
    // The formats fix the precision sent: 254, 0.001 and 4.0 give "P0=254", "P1=0.001" and
    // "P3=4.0", and further decimals are rounded away.
    return {Format("%s=%d", "P0", wavelength), Format("%s=%1.3f", "P1", static_cast<double>(settingP1)),
            Format("%s=%.1f", "P3", static_cast<double>(settingP3))};
}

std::string COstrelU46::LampCommand(bool on) {
    return Format("%c%d", 'L', on ? 1 : 0);
}

std::string COstrelU46::Parameter31Command() {
    return Format("%s=%d", "P31", kParameter31);
}

std::string COstrelU46::AuxCommand() {
    return Format("%c%d", 'Y', 1);
}

void COstrelU46::SetParameters(int wavelength, float settingP1, float settingP3) {
    // Built (and checked) before anything changes.
    const std::vector<std::string> commands = SettingCommands(wavelength, settingP1, settingP3);
    // Stored before sending: if a send throws, the remaining commands are not sent and these
    // fields already hold the new values.
    m_wavelength = wavelength;
    m_settingP1 = settingP1;
    m_settingP3 = settingP3;
    for (const std::string& command : commands) SendBuffered(command);
}

void COstrelU46::TurnLampOn() {
    SendBuffered(LampCommand(true));
}

void COstrelU46::TurnLampOff() {
    SendBuffered(LampCommand(false));
}

void COstrelU46::SetParameter31() {
    SendBuffered(Parameter31Command());
}

void COstrelU46::AuxCommandA() {
    SendBuffered(AuxCommand());
}

void COstrelU46::AuxCommandB() {
    SendBuffered(AuxCommand());
}

}  // namespace ostrel
