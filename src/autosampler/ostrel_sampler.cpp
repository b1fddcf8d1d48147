/*
 * Turns positions and plate references into axis and XY commands for the sampler unit, and
 * supplies defaults for operations a driver does not override. Vial moves resolve the reference
 * first, then hand the result to MoveXY or MoveAxis, which send the command and wait for the arm
 * before going on. Those calls are virtual, so the composite moves here run through a driver's own
 * overrides. The park position and travel height they use are members shared with the drivers.
 */
#include "autosampler/ostrel_sampler.h"

#include <cmath>
#include <string>

#include "autosampler/autosampler_config.h"
#include "bus/serial_comm.h"
#include "host/inlet_utilities.h"
#include "host/sample_list.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"

namespace ostrel {
namespace {

bool ReadValue(const char* key, const char* name, int& value) {
    int read = 0;
    if (!ReadRegistryPath(std::string(key) + "\\" + name, read)) return false;
    if (read == -1) return false;
    // The output is written only on success, so a caller's default survives an absent value.
    value = read;
    return true;
}

}  // namespace

bool COstrelSampler::ReadPosition(const char* name, int& value) {
    return ReadValue(kSamplerPositionsKey, name, value);
}

bool COstrelSampler::ReadConfiguration(const char* name, int& value) {
    return ReadValue(kSamplerConfigurationKey, name, value);
}

int COstrelSampler::PulseWidth() {
    int width = 100;
    if (!ReadConfiguration("Pulse Width", width)) width = 100;
    return width;
}

int COstrelSampler::AttachBase(COstrelComms* bus, const std::string& name) {
    // No check: an absent value leaves the travel height as constructed.
    int travel = 0;
    if (ReadRegistryPath(std::string(kSamplerConfigurationKey) + "\\Travel Height", travel))
        m_travelHeight = travel;
    return COstrel::Attach(bus, name);
}

int COstrelSampler::ResetUnit() {
    return COstrel::ResetUnit(SAMPLER);
}
int COstrelSampler::SendBuffered(const std::string& text) {
    return COstrel::SendBuffered(text, SAMPLER);
}
int COstrelSampler::SendImmediate(char command) {
    return COstrel::SendImmediate(command, SAMPLER);
}
int COstrelSampler::SelectUnit() {
    return COstrel::SelectUnit(SAMPLER);
}

// From here to WaitUntilIdle stand the defaults for steps a driver may lack. HomeArm, ZMoved,
// ReadContact and Display return 1 so that callers carry on; the others return 0, so a driver has
// to override what it supports.
int COstrelSampler::HomeArm() {
    return 1;
}
int COstrelSampler::MoveToInjectPort(int) {
    return 0;
}
int COstrelSampler::LowerIntoInjectPort(int) {
    return 0;
}
int COstrelSampler::MoveToRinse(int, int, int, int) {
    return 0;
}
int COstrelSampler::SetContacts(const std::string&) {
    return 0;
}
int COstrelSampler::SetContact(int, int) {
    return 0;
}
int COstrelSampler::PulseContact(int) {
    return 0;
}
int COstrelSampler::SwitchValve(int, int) {
    return 0;
}
int COstrelSampler::MoveToWellDepth(int) {
    return 0;
}
int COstrelSampler::LowerIntoRinse() {
    return 0;
}
int COstrelSampler::RaiseToTravelHeight() {
    return 0;
}
int COstrelSampler::ZMoved(int) {
    return 1;
}
int COstrelSampler::ReadContact(int) {
    return 1;
}
int COstrelSampler::Display(const std::string&) {
    return 1;
}
int COstrelSampler::WaitUntilIdle() {
    return 0;
}

int COstrelSampler::StationX(int position, int inside, int middle, int outside) {
    switch (position) {
        case 0:
            return inside;
        case 1:
            return middle;
        case 2:
            return outside;
        default:
            return 0;
    }
}

int COstrelSampler::MoveAxis(int axis, int position) {
    int value = 0;
    char letter = 0;
    switch (axis) {
        case AXIS_X:
            letter = 'x';
            value = position - m_parkX;
            break;
        case AXIS_Y:
            letter = 'y';
            value = position - m_parkY;
            break;
        case AXIS_Z:
            letter = 'Z';
            value = position;
            break;
        default:
            return 0;
    }
    // X and Y are sent relative to the park position. With m_parkX at 120, position 500 goes out
    // as "x380", while 100 gives -20 and goes out as "x0".
    if (value < 0) value = 0;
    SendBuffered(Format("%c%d", letter, value));
    WaitUntilIdle();
    // ZMoved gets the height after the clamp, and only once the wait has returned.
    if (axis == AXIS_Z) ZMoved(value);
    return 1;
}

int COstrelSampler::MoveXY(int mode, const SamplerPoint& pair) {
    if (mode != kXYMode) return 0;
    SendBuffered(Format("X%d/%d", pair.x, pair.y));
    WaitUntilIdle();
    // The position query serves as the success test: a non-empty reply counts, whatever
    // coordinates it holds.
    SendImmediate('X');
    return TakeReply().empty() ? 0 : 1;
}

int COstrelSampler::MoveToVial(const std::string& plateReference) {
    PlateResolution resolved;
    const int ok = ResolvePlateReference(plateReference, resolved);
    // A reference without a colon ends here, ahead of the traces that print its rack, column and
    // row.
    if (resolved.failure == ResolveFailure::NoColon) return 0;
    CommsTrace("Rack Reference %s \n", resolved.parts.rackPart.c_str());
    CommsTrace("Rack Column %d and Rack Row %d", resolved.parts.column, resolved.parts.row);
    CommsTrace("Rack Offset x = %d , y = %d \n", resolved.rackX, resolved.rackY);
    if (resolved.failure == ResolveFailure::InvalidRack) {
        CommsTrace("Error : Invalid Rack.\n");
        return 0;
    }
    if (!ok) {
        CommsTrace("Invalid referenc for plate.\n");
        return 0;
    }
    SamplerPoint target{resolved.x, resolved.y};
    // With a V29 valve and single samples the arm goes to the well X the plate record holds.
    if (SamplerVersion() != TetraS48 && ValveVersion() == V29 && GetTotalSimultaneousSamples() < 2)
        target.x = PlateRecordX(resolved);
    MoveXY(kXYMode, target);
    return 1;
}

bool COstrelSampler::VialDepthAt(const std::string& plateReference, double& depth, bool* converted) {
    COstrelDB db;
    RackAtReference rack;
    const int ok = FindRackAtReference(plateReference, db, rack);
    // Set ahead of the first failure return, so the caller learns it even when no depth is found.
    if (converted) *converted = !rack.relative.empty();
    if (rack.failure == ResolveFailure::NoColon) return false;
    CommsTrace("Rack Reference %s \n", rack.parts.rackPart.c_str());
    CommsTrace("Rack Column %d and Rack Row %d", rack.parts.column, rack.parts.row);
    CommsTrace(" Rack Name : %s \n", rack.rackName.c_str());
    if (!ok || rack.rackName.empty()) {
        CommsTrace("Error : Invalid Rack.\n");
        return false;
    }
    // Without a definition of that name the record set stands where the search left it.
    depth = db.m_rack.m_vialDepth;
    return true;
}

int COstrelSampler::LowerIntoVial(const std::string& plateReference) {
    double depth = 0;
    if (!VialDepthAt(plateReference, depth)) return 0;
    // Narrowing to float comes before the truncation: 799.99999999 becomes 800.0f and stays 800,
    // where the double alone would give 799.
    const int z = static_cast<int>(std::trunc(static_cast<float>(depth)));
    return MoveAxis(AXIS_Z, z);
}

int COstrelSampler::DipHeight(int travelHeight, int height) {
    // Travel height 800 and height 400 give 800 - 400 / 4 = 700, a quarter of the way from travel
    // height to the target.
    if (travelHeight > height) return travelHeight - (travelHeight - height) / 4;
    return (height - travelHeight) / 4;
}

int COstrelSampler::MoveNeedleToHeight(int height) {
    const int travel = m_travelHeight;
    const int dip = DipHeight(travel, height);
    // The dip starts and ends at travel height. A failed step returns at once, so the needle then
    // stays where that step left it.
    int result = MoveAxis(AXIS_Z, travel);
    if (!result) return 0;
    result = MoveAxis(AXIS_Z, dip);
    if (!result) return 0;
    return MoveAxis(AXIS_Z, travel);
}

int COstrelSampler::GoHome() {
    // The needle goes to travel height before the arm moves sideways; if that fails, the XY move
    // is not attempted.
    if (!MoveAxis(AXIS_Z, m_travelHeight)) {
        CommsTrace("Could not move Z arm \n");
        return 0;
    }
    if (!MoveXY(kXYMode, SamplerPoint{m_parkX, m_parkY})) {
        CommsTrace("Could not move XY \n");
        return 0;
    }
    return 1;
}

}  // namespace ostrel
