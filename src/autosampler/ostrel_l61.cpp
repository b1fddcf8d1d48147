/*
 * Turns volumes and flows into plunger steps and speeds for a one-syringe dilutor, sends them as
 * buffered commands and polls the status until the motion ends. Plunger targets are absolute, so
 * m_content links the strokes: Aspirate and Dispense compute the end position from it and change
 * it only after Move has succeeded. InitialiseSyringe has to complete first, because it brings the
 * plunger and the count to the same zero. Failures travel up as 0, except an empty valve status,
 * which throws.
 */
#include "autosampler/ostrel_l61.h"

#include <cmath>

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "platform/format.h"

namespace ostrel {

namespace {

// Float sums of strokes may leave a trace of rounding; a stroke is only refused when it goes past
// the limit by more than this.
constexpr float kVolumeTolerance = 0.001f;

}  // namespace

// stepsFactor is the plunger position of a full syringe: L61AspirateSteps multiplies by the volume
// and divides by the size, so 500 microlitres in the 500 syringe end at step 31840. Both outputs
// stay untouched for an unsupported size. A size added here also belongs in L61SyringeSizes.
bool L61AspirateConstants(int size, int& stepsFactor, int& brakingAcceleration) {
    switch (size) {
        case 500:
            stepsFactor = 31840;
            brakingAcceleration = 500000;
            return true;
        case 1000:
            stepsFactor = 31904;
            brakingAcceleration = 300000;
            return true;
        case 5000:
            stepsFactor = 31920;
            brakingAcceleration = 70000;
            return true;
        case 10000:
            stepsFactor = 31936;
            brakingAcceleration = 20000;
            return true;
        default:
            return false;
    }
}

const std::vector<int>& L61SyringeSizes() {
    static const std::vector<int> sizes = {500, 1000, 5000, 10000};
    return sizes;
}

// Truncates twice, once to an int and once in the integer division. Size 1000, factor 31904 and 6
// ml/min give 100 microlitres per second, then 3190400, then 3190 steps per second.
int L61AspirateSpeed(int size, int stepsFactor, float flow) {
    const float rate = flow * 1000.0f * 0.016666668f;  // microlitres per second
    return static_cast<int>(std::trunc(static_cast<float>(stepsFactor) * rate)) / size;
}

// 250 microlitres in the 500 syringe: 31840 * 250 = 7960000, divided by 500 gives step 15920.
int L61AspirateSteps(int size, int stepsFactor, float volume) {
    return static_cast<int>(std::trunc(static_cast<float>(stepsFactor) * volume)) / size;
}

// Divides in floating point and truncates once, unlike the aspirate speed: 6 ml/min with size 1000
// gives 3200. The size must not be 0; Dispense checks that before calling.
int L61DispenseSpeed(int size, float flow) {
    return static_cast<int>(std::trunc(static_cast<double>(flow) * 1000.0 * 0.016666668 * 32000.0 / size));
}

// Works from what remains, on a scale of 32000 steps for every size: content 500 less 200 in the
// 1000 syringe leaves 300, which is step 9600.
int L61DispensePosition(int size, float content, float volume) {
    return static_cast<int>(std::trunc(static_cast<double>(content - volume) * 32000.0 / size));
}

// Since -1 marks an absent value, a setting can't hold -1 itself. The caller's variable changes
// only on success.
bool COstrelL61::ReadSetting(const char* name, int& value) {
    int read = -1;
    if (!ReadRegistryPath(std::string(kL61DilutorKey) + "\\" + name, read) || read == -1) return false;
    value = read;
    return true;
}

int COstrelL61::SendNumber(const char* suffix, int value) {
    return SendBuffered(platform::Format("%d%s", value, suffix));
}

// A reply shorter than two characters counts as idle, so WaitUntilIdle ends on it instead of
// polling on.
bool COstrelL61::IsBusy() {
    const std::string reply = Ask('E');
    return reply.size() >= 2 && (static_cast<unsigned char>(reply[1]) & 1);
}

bool COstrelL61::IsValveMoving() {
    const std::string reply = Ask('E');
    if (reply.empty()) throw CCommException(CCommException::kUnspecified);
    // The mask keeps bits 0 and 4, and only bit 0 set with bit 4 clear means moving: 'A' (0x41)
    // gives 1, while '1' (0x31) gives 0x11 and counts as still.
    return reply.size() >= 3 && (static_cast<unsigned char>(reply[2]) & 0x11) == 1;
}

void COstrelL61::WaitUntilIdle() {
    while (IsBusy()) {
    }
}

// A character that is not a digit also gives 0, so callers can't tell it from a real "0". SetValve
// then sends its command, and InitialiseSyringe skips its first move.
int COstrelL61::ConfigurationDigit(int i) {
    const std::string reply = Ask('C');
    if (static_cast<int>(reply.size()) <= i) return 0;
    const char c = reply[static_cast<size_t>(i)];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// "X" only sets the target and "D" starts the motion. Returning after the wait lets callers update
// m_content for a stroke that has ended.
int COstrelL61::Move(int steps) {
    if (!SendNumber("X", steps)) return 0;
    if (!SendBuffered("D")) return 0;
    WaitUntilIdle();
    return 1;
}

int COstrelL61::InitialiseSyringe(int, int index) {
    if (index == 1) return 1;  // one syringe only

    struct Setting {
        const char* name;
        const char* suffix;
    };
    // The settings go out in table order. The loop stops at the first absent one, and those before
    // it have already been sent.
    static const Setting kSettings[] = {
        {"Emergency Acceleration", "GM"},
        {"SpeedUp Acceleration", "GA"},
        {"Braking Acceleration", "GF"},
        {"Working Speed", "S"},
    };
    for (const Setting& s : kSettings) {
        int value = 0;
        if (!ReadSetting(s.name, value)) return 0;
        if (!SendNumber(s.suffix, value)) return 0;
    }
    if (ConfigurationDigit(0) != 0) {
        if (!SendBuffered("200X5T1MD")) return 0;
    }
    WaitUntilIdle();

    int zeroOffset = 0;
    if (!ReadSetting("Zero Offset", zeroOffset)) return 0;
    if (!SendNumber("Z", zeroOffset)) return 0;
    if (!SendBuffered("D")) return 0;
    WaitUntilIdle();
    WaitUntilIdle();

    if (!SendBuffered("0X5T1MD")) return 0;
    WaitUntilIdle();
    // The plunger is at 0 now: the syringe is empty whatever was counted before.
    m_content = 0.0f;
    return 1;
}

int COstrelL61::Aspirate(int size, float volume, float flow) {
    if (volume > static_cast<float>(size))
        return Refuse(platform::Format("%.2f microlitres do not fit the %d microlitre syringe.",
                                       static_cast<double>(volume), size));
    // Comes before the size lookup, so a zero stroke succeeds without sending anything, even for a
    // size the table does not know.
    if (volume == 0.0f) return 1;
    CommsTrace(kAspiratingTrace, static_cast<double>(volume));
    int factor = 0, braking = 0;
    if (!L61AspirateConstants(size, factor, braking))
        return Refuse(platform::Format("%d Syringe size not supported.", size));
    // Past full: the plunger would be driven beyond the end of the syringe.
    if (m_content + volume > static_cast<float>(size) + kVolumeTolerance)
        return Refuse(
            platform::Format("%.2f microlitres more do not fit the %d microlitre syringe, which holds %.2f "
                             "microlitres already.",
                             static_cast<double>(volume), size, static_cast<double>(m_content)));
    // Braking depends on the syringe size, so this replaces the general value that
    // InitialiseSyringe loaded from the registry.
    if (!SendNumber("GF", braking)) return 0;
    if (!SendNumber("S", L61AspirateSpeed(size, factor, flow))) return 0;
    // The target includes what is already held: content 100 plus 150 in the 500 syringe goes to
    // step 15920, the position for 250.
    if (!Move(L61AspirateSteps(size, factor, m_content + volume))) return 0;
    m_content += volume;
    return 1;
}

int COstrelL61::Dispense(int size, float volume, float flow) {
    CommsTrace(kDispensingTrace, static_cast<double>(volume));
    // Also protects the speed and position formulas below, which divide by size.
    if (size <= 0) return Refuse(platform::Format("%d Syringe size not supported.", size));
    // Past empty: more than the syringe holds would drive the plunger below 0.
    if (volume > m_content + kVolumeTolerance)
        return Refuse(
            platform::Format("%.2f microlitres cannot be dispensed: the syringe holds %.2f microlitres.",
                             static_cast<double>(volume), static_cast<double>(m_content)));
    if (!SendNumber("S", L61DispenseSpeed(size, flow))) return 0;
    int position = L61DispensePosition(size, m_content, volume);
    if (position < 0) position = 0;
    if (!Move(position)) return 0;
    m_content -= volume;
    // The tolerance lets a stroke exceed the content by up to 0.001, which would leave a small
    // negative count and shift the next target.
    if (m_content < 0.0f) m_content = 0.0f;
    return 1;
}

int COstrelL61::Flush(int size, float volume, float aspirateFlow, float dispenseFlow) {
    return FlushThroughValve(size, volume, aspirateFlow, dispenseFlow);
}

int COstrelL61::SetValve(int position, int) {
    // Digit 3 of the configuration reply answers for a non-zero position and digit 2 for position
    // 0; a non-zero digit means there is nothing to send.
    const int digit = ConfigurationDigit(position != 0 ? 3 : 2);
    if (digit != 0) return 1;  // already there
    if (!SendBuffered(position != 0 ? "A" : "R")) return 0;
    while (IsValveMoving()) {
    }
    return 1;
}

}  // namespace ostrel
