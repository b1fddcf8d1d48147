/*
 * Drives four probes on one arm, each move following the same path: send a buffered command, poll
 * the motors until none runs, then read the position back and raise if it is off. Homing finds the
 * XY offsets, which are held in m_parkX and m_parkY and copied to process-wide state, so a driver
 * created later can work without homing again. The plain sampler interface acts on the selected
 * probe, while the probe variants take a letter. Faults surface as exceptions; a return of 0
 * mostly means a failed query or an unusable argument.
 */
#include "autosampler/ostrel_tetra_s48.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "platform/format.h"

namespace ostrel {
namespace {

constexpr int kXReplyLength = 23;
constexpr int kYReplyLength = 5;
constexpr int kZReplyLength = 19;
constexpr int kAnyLength = -1;

// The XY offsets found by the last homing of any Tetra driver; they outlive the driver.
struct TetraProcessState {
    std::atomic<int> xOffset{0};
    std::atomic<int> yOffset{0};
};
TetraProcessState& ProcessState() {
    static TetraProcessState state;
    return state;
}

int ParseField(const std::string& field) {
    // The sign is taken off by hand, so "- 12" with a space after it still reads as -12; atoi
    // alone would give 0. An empty field reads as 0.
    if (!field.empty() && field[0] == '-') return -std::atoi(field.c_str() + 1);
    return std::atoi(field.c_str());
}

}  // namespace

int COstrelTetraS48::ProcessXOffset() {
    return ProcessState().xOffset.load();
}
int COstrelTetraS48::ProcessYOffset() {
    return ProcessState().yOffset.load();
}
void COstrelTetraS48::SetProcessOffsets(int x, int y) {
    ProcessState().xOffset.store(x);
    ProcessState().yOffset.store(y);
}

COstrelTetraS48::COstrelTetraS48() {
    m_travelHeight = 619;
    m_parkX = ProcessXOffset();
    m_parkY = ProcessYOffset();
}

int COstrelTetraS48::ProbeField(const std::string& reply, char probe) {
    int index = probe == kAllProbes ? 0 : probe - kProbeA;
    // For "100,200,300,400" and 'c' the index is 2: the loop skips two commas and the field is
    // 300. A letter outside 'a' to 'e' falls back to the first field, and a missing comma gives 0.
    if (index < 0 || index > 3) index = 0;
    size_t start = 0;
    for (int k = 0; k < index; ++k) {
        const size_t comma = reply.find(',', start);
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
    // 'd' takes everything after the third comma.
    const size_t end = index == 3 ? std::string::npos : reply.find(',', start);
    return ParseField(reply.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

int COstrelTetraS48::Query(char command, int expectedLength, std::string& reply) {
    return QueryImmediate(command, expectedLength, reply, SAMPLER);
}

int COstrelTetraS48::Attach(COstrelComms* bus, const std::string& name) {
    const int attached = AttachBase(bus, name);
    if (!ReadPositions()) return 0;
    // This "Travel Height" comes from the Positions key and replaces the one AttachBase took from
    // Configuration. HomeArm writes its result to the same value, so a homed height survives to
    // the next attach.
    if (!ReadPosition("Rinse Width", m_rinseWidth) || !ReadPosition("Injector Width", m_injectorWidth) ||
        !ReadPosition("Travel Height", m_travelHeight))
        return 0;
    int needle = 0;
    if (ReadRegistryPath(std::string(kSamplerConfigurationKey) + "\\Needle Height", needle))
        m_needleHeight = needle;
    m_tetraNeedleHeight = m_needleHeight;
    // In this driver these two members hold the homing offsets, not a park position, so they are
    // set last from the process state.
    m_parkX = ProcessXOffset();
    m_parkY = ProcessYOffset();
    return attached;
}

int COstrelTetraS48::CheckError() {
    std::string reply;
    if (!Query('e', kAnyLength, reply)) return 0;
    const int number = std::atoi(reply.c_str());
    // Text that does not start with a number reads as 0 and so counts as no error.
    if (number <= 0) return 1;
    if (number >= 24 && number <= 29) throw CCommException(CCommException::kUnreachable);
    if (number == 41) throw CCommException(CCommException::kNoText);
    if (number == 45) throw CCommException(CCommException::kDilutorLostSteps);
    throw CCommException(CCommException::kUnspecified);
}

void COstrelTetraS48::CheckProbeX(char probe, int x) const {
    const int k = probe - kProbeA;
    if (k < 0 || k > 3) return;
    // Each probe needs room for those to its left. With tolerance 5 and spacing 90 the minimum is
    // 5 for 'a', 95 for 'b', 185 for 'c' and 275 for 'd', so 'd' at 274 raises with detail 4.
    if (x < m_xyTolerance + k * m_minProbeSpacing) throw CCommException(CCommException::kUnreachable, k + 1);
}

int COstrelTetraS48::WaitProbesIdle() {
    for (;;) {
        std::string reply;
        Query('m', kAnyLength, reply);
        if (reply.find_first_of("EU") != std::string::npos) {
            // CheckError goes first because it raises the more specific code. The general
            // exception below is reached only when it finds no error number.
            CheckError();
            throw CCommException(CCommException::kUnspecified);
        }
        if (reply.find('R') == std::string::npos) return 1;
    }
}

bool COstrelTetraS48::ReadProbeZValue(char probe, int& z) {
    std::string reply;
    if (!Query('Z', kZReplyLength, reply)) return false;
    // The fault must be caught before parsing, since a field starting with 'E' would read as
    // height 0.
    if (reply[0] == 'E') {
        CheckError();
        throw CCommException(CCommException::kUnspecified);
    }
    z = ProbeField(reply, probe);
    return true;
}

int COstrelTetraS48::MoveAllProbesZ(int z) {
    SendBuffered(Format("Z%i", z));
    WaitProbesIdle();
    std::string reply;
    if (!Query('Z', kZReplyLength, reply)) return 0;
    if (reply[0] == 'E') {
        CheckError();
        throw CCommException(CCommException::kUnspecified);
    }
    for (char probe = kProbeA; probe <= kProbeD; ++probe) {
        // The comparison is >=, so with tolerance 1 every probe must match exactly: 618 for a
        // target of 619 raises here, while MoveAxisProbe, which uses >, accepts it.
        if (std::abs(ProbeField(reply, probe) - z) >= m_zTolerance)
            throw CCommException(CCommException::kArmPositionError);
    }
    CheckError();
    return 1;
}

int COstrelTetraS48::SetProbeSpacing(int spacing) {
    SendBuffered(Format("w%i", spacing));
    WaitProbesIdle();
    std::string reply;
    if (!Query('w', kAnyLength, reply)) return 0;
    // With tolerance 5, a spacing of 900 accepts a read-back from 895 to 905.
    if (std::abs(std::atoi(reply.c_str()) - spacing) > m_xyTolerance)
        throw CCommException(CCommException::kArmPositionError);
    CheckError();
    return 1;
}

int COstrelTetraS48::ReadProbeSpacing() {
    std::string reply;
    if (!Query('w', kAnyLength, reply)) return 0;
    return std::atoi(reply.c_str());
}

int COstrelTetraS48::ReadProbeXY(char probe, SamplerPoint& pair) {
    if (probe == kAllProbes) return 0;
    std::string reply;
    if (!Query('X', kXReplyLength, reply)) return 0;
    const int x = ProbeField(reply, probe);
    if (!Query('Y', kYReplyLength, reply)) return 0;
    // The pair is filled only after both queries succeed, so a failure leaves the caller's values
    // as they were.
    pair.x = x;
    pair.y = ParseField(reply);
    return 1;
}

int COstrelTetraS48::ReadProbeX(char probe) {
    if (probe == kAllProbes) return 0;
    SamplerPoint pair;
    if (!ReadProbeXY(probe, pair)) return 0;
    return pair.x;
}

int COstrelTetraS48::ReadProbeZ(char probe) {
    int z = 0;
    if (!ReadProbeZValue(probe, z)) return 0;
    return z;
}

int COstrelTetraS48::MoveAxisProbe(char probe, int axis, int position) {
    int value = 0;
    std::string command;
    switch (axis) {
        case AXIS_X: {
            if (probe == kAllProbes) return 0;
            CheckProbeX(probe, position);
            value = position - m_parkX;
            // The X command also carries a Y, so the present Y is read and sent back unchanged to
            // keep the arm from moving along it.
            SamplerPoint current;
            if (!ReadProbeXY(probe, current)) return 0;
            command = Format("X%c%d/%d", probe, value, current.y);
            break;
        }
        case AXIS_Y:
            value = position - m_parkY;
            command = Format("Y%d", value);
            break;
        case AXIS_Z:
            value = position;
            command = probe == kAllProbes ? Format("Z%d", value) : Format("Z%c%d", probe, value);
            break;
        default:
            return 0;
    }
    SendBuffered(command);
    WaitProbesIdle();
    CheckError();

    int read = 0;
    int tolerance = m_xyTolerance;
    if (axis == AXIS_X) {
        SamplerPoint pair;
        if (!ReadProbeXY(probe, pair)) return 0;
        read = pair.x;
    } else if (axis == AXIS_Y) {
        // Y is common to all probes: a move for all of them reads it through probe 'a'.
        SamplerPoint pair;
        if (!ReadProbeXY(probe == kAllProbes ? kProbeA : probe, pair)) return 0;
        read = pair.y;
    } else {
        tolerance = m_zTolerance;
        if (!ReadProbeZValue(probe, read)) return 0;
    }
    // The read-back is compared with the value sent, not with the requested position. For X 1000
    // and offset 40 the command holds 960, and a reading from 955 to 965 passes.
    if (std::abs(read - value) > tolerance) throw CCommException(CCommException::kArmPositionError);
    return 1;
}

int COstrelTetraS48::MoveXYProbe(char probe, int mode, const SamplerPoint& pair) {
    if (mode != kXYMode) return 0;
    // An XY move needs one reference probe, so a move for all of them is placed by 'd'.
    if (probe == kAllProbes) probe = kProbeD;
    CheckProbeX(probe, pair.x);
    // Offsets are added here: x 1000 with offset 40 goes out as 1040, and the check below expects
    // the reading near 1040. The limit check above uses x without the offset.
    SendBuffered(Format("X%c%d/%d", probe, pair.x + m_parkX, pair.y + m_parkY));
    WaitProbesIdle();
    SamplerPoint read;
    if (!ReadProbeXY(probe, read)) return 0;
    if (std::abs(read.x - pair.x - m_parkX) > m_xyTolerance ||
        std::abs(read.y - m_parkY - pair.y) > m_xyTolerance)
        throw CCommException(CCommException::kArmPositionError);
    CheckError();
    return 1;
}

int COstrelTetraS48::HomeArm() {
    // If homing fails at the X query, this driver is left with offsets of 0, while the
    // process-wide ones keep their earlier values.
    m_parkX = 0;
    m_parkY = 0;
    SendBuffered("e");
    Display("Homing");
    SendBuffered("H");
    WaitProbesIdle();
    std::string reply;
    if (!Query('X', kXReplyLength, reply) || reply.find('?') != std::string::npos) return 0;
    SamplerPoint pair{0, 0};
    ReadProbeXY(kProbeA, pair);
    const int z = ReadZ();
    // The height read after homing becomes the travel height and is stored for later attaches. 0
    // is ignored, because ReadZ also returns it when the query fails.
    if (z != 0 && z != m_travelHeight) {
        m_travelHeight = z;
        WriteRegistryPath(std::string(kSamplerPositionsKey) + "\\Travel Height", z);
    }
    // Probe 'a' reads half a block width away from the origin: with width 84, a reading of 62
    // gives offset 20.
    m_parkX = pair.x - m_probeBlockWidth / 2;
    m_parkY = pair.y;
    SetProcessOffsets(m_parkX, m_parkY);
    CheckError();
    Display("        ");
    return 1;
}

int COstrelTetraS48::MoveToInjectPort(int port) {
    if (!SetProbeSpacing(m_injectorWidth)) return 0;
    // Port 0 lies four injector widths to the left: with width 900 and m_injectorX 5000, 'd' goes
    // to 1400. Other port numbers use m_injectorX itself.
    const int x = port == 0 ? m_injectorX - 4 * m_injectorWidth : m_injectorX;
    return MoveXYProbe(kProbeD, kXYMode, SamplerPoint{x, m_injectorY}) ? 1 : 0;
}

int COstrelTetraS48::LowerIntoInjectPort(int) {
    return MoveAllProbesZ(m_travelHeight - m_injectorZ);
}
int COstrelTetraS48::LowerAllIntoInjectPort() {
    return LowerIntoInjectPort(0);
}

int COstrelTetraS48::MoveToVial(const std::string&) {
    return 1;
}
int COstrelTetraS48::MoveToVialProbe(const std::string&, char) {
    return 1;
}

int COstrelTetraS48::GoHome() {
    int result = RaiseToTravelHeight();
    // The arm rests at the rinse station, and moves there only after all probes are at travel
    // height.
    if (result) result = MoveXYProbe(kProbeA, kXYMode, SamplerPoint{m_rinseInsideX, m_rinseY});
    Display("");
    return result;
}

int COstrelTetraS48::MoveToRinse(int, int, int, int) {
    Display("Rinsing");
    // The spacing is set before the move, so the probes are already apart as the station needs.
    // The "Rinsing" text stays until LowerIntoRinse or GoHome clears it.
    SetProbeSpacing(m_rinseWidth);
    return MoveXYProbe(kProbeA, kXYMode, SamplerPoint{m_rinseInsideX, m_rinseY});
}

int COstrelTetraS48::LowerIntoVial(const std::string& plateReference) {
    return LowerIntoVialProbe(plateReference, m_currentProbe);
}

int COstrelTetraS48::LowerIntoVialProbe(const std::string& plateReference, char probe) {
    double depth = 0;
    bool converted = false;
    if (!VialDepthAt(plateReference, depth, &converted) || !converted) return 0;
    // With needle height 1250, travel height 619 and depth 800.7 the target is 1250 + 619 + 800 -
    // 2500 = 169. A needle height larger by 10 raises it to 179.
    const int z = m_tetraNeedleHeight + m_travelHeight + static_cast<int>(std::trunc(depth)) - 2500;
    if (probe == kAllProbes) return MoveAllProbesZ(z);
    return MoveAxisProbe(probe, AXIS_Z, z);
}

int COstrelTetraS48::LowerIntoRinse() {
    const int result = MoveAllProbesZ(m_travelHeight - m_rinseZ);
    Display("");
    return result;
}

int COstrelTetraS48::LowerProbeIntoRinse(char probe) {
    if (probe == kAllProbes) return LowerIntoRinse();
    return MoveAxisProbe(probe, AXIS_Z, m_rinseZ - 100);
}

int COstrelTetraS48::MoveToDepth(int depth) {
    // The sum of LowerIntoVialProbe with the caller's depth: at the default heights, 1000 gives
    // 369.
    const int z = m_tetraNeedleHeight + m_travelHeight + depth - 2500;
    if (m_currentProbe == kAllProbes) return MoveAllProbesZ(z);
    return MoveAxisProbe(m_currentProbe, AXIS_Z, z);
}

int COstrelTetraS48::MoveToWellDepthProbe(int, int) {
    CommsTrace("Info : Cannot move to Well Depth.\n");
    return 1;
}

int COstrelTetraS48::RaiseToTravelHeight() {
    return MoveAllProbesZ(m_travelHeight);
}
int COstrelTetraS48::RaiseProbe(char probe) {
    return MoveAxisProbe(probe, AXIS_Z, m_travelHeight);
}

// Inherited moves such as MoveNeedleToHeight arrive here, so they act on the selected probe and
// get its read-back check.
int COstrelTetraS48::MoveAxis(int axis, int position) {
    return MoveAxisProbe(m_currentProbe, axis, position);
}
int COstrelTetraS48::MoveXY(int mode, const SamplerPoint& pair) {
    return MoveXYProbe(m_currentProbe, mode, pair);
}
int COstrelTetraS48::ReadX() {
    return ReadProbeX(m_currentProbe);
}
int COstrelTetraS48::ReadZ() {
    return ReadProbeZ(m_currentProbe);
}
int COstrelTetraS48::ProbeHook(int, int) {
    return 1;
}

int COstrelTetraS48::NextProbe() {
    if (m_currentProbe == 'd' || m_currentProbe == 'c' || m_currentProbe == 'b') {
        // A loop over the probes selects 'd' first and stops on 0. The selection then stays at
        // 'a', so the next round needs SelectProbe again.
        --m_currentProbe;
        return 1;
    }
    return 0;
}

}  // namespace ostrel
