/*
 * Moves a sampler arm, switches its contacts and writes its display, using single-letter immediate
 * queries and buffered commands. Attach loads the station coordinates that the move methods later
 * use, and HomeArm sets the park position from them, so both belong before normal moves. Position
 * queries give up after a fixed number of tries, whereas waiting for the motors has no limit.
 * IsMoving turns error states into exceptions, which pass through WaitUntilIdle to the caller.
 */
#include "autosampler/ostrel_s48.h"

#include <cmath>
#include <cstdlib>

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace ostrel {
namespace {

constexpr int kTries = 21;
constexpr int kDisplayTries = 100;
constexpr uint32_t kDisplayPollMs = 50;

}  // namespace

bool COstrelS48::ReadPositions() {
    // The chain stops at the first value that cannot be read, and Attach then fails before it
    // touches the bus.
    return ReadPosition("Right Inj X", m_injectorX) && ReadPosition("Right Inj Y", m_injectorY) &&
           ReadPosition("Right Inj Z", m_injectorZ) && ReadPosition("Left Rinse inside", m_rinseInsideX) &&
           ReadPosition("Left Rinse middle", m_rinseMiddleX) &&
           ReadPosition("Left Rinse outside", m_rinseOutsideX) &&
           ReadPosition("Left Rinse yOffset", m_rinseY) && ReadPosition("Left Rinse zOffset", m_rinseZ);
}

int COstrelS48::Attach(COstrelComms* bus, const std::string& name) {
    if (!ReadPositions()) return 0;
    // No check: kept as it was when the value cannot be read.
    int needle = 0;
    if (ReadRegistryPath(std::string(kSamplerConfigurationKey) + "\\Needle Height", needle))
        m_needleHeight = needle;
    return AttachBase(bus, name);
}

bool COstrelS48::IsPositionReply(const std::string& reply) {
    return reply.size() == 9 || reply.size() == 11;
}

// The first character is overwritten with '0' because atoi would stop at a letter there and return
// 0. A reply such as "P120" becomes "0120" and gives 120; any text after the digits, such as a
// '/', ends the number.
int COstrelS48::ReplyNumber(const std::string& reply) {
    if (reply.empty()) return 0;
    std::string text = reply;
    text[0] = '0';
    return std::atoi(text.c_str());
}

int COstrelS48::HomeArm() {
    // Cleared first, so a failed homing leaves the park position at 0, 0.
    m_parkX = 0;
    m_parkY = 0;
    std::string position;
    bool found = false;
    for (int attempt = 0; attempt < kTries && !found; ++attempt) {
        SendImmediate('X');
        std::string reply = TakeReply();
        if (!IsPositionReply(reply)) continue;
        // Unlike ReplyNumber, this parses from the first character: "00120/000" gives 120 and
        // counts as homed, while "00000/000" gives 0 and leads to the homing command.
        if (std::atoi(reply.c_str()) != 0) {
            position = reply;  // already homed
            found = true;
            break;
        }
        SendBuffered("H");
        // The position may only be read once the motors have stopped after "H".
        WaitUntilIdle();
        for (int read = 0; read < kTries; ++read) {
            SendImmediate('X');
            reply = TakeReply();
            if (IsPositionReply(reply)) {
                position = reply;
                found = true;
                break;
            }
        }
        // After homing the method either has a position or gives up here, so "H" is sent at most
        // once per call.
        if (!found) return 0;
    }
    if (!found) return 0;
    // A reply without '/' is refused even if its length fits, and the park position then stays at
    // 0, 0.
    if (position.find('/') == std::string::npos) return 0;
    m_parkX = m_rinseInsideX;
    m_parkY = m_rinseY;
    return 1;
}

int COstrelS48::ReadX() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SendImmediate('X');
        std::string reply = TakeReply();
        if (IsPositionReply(reply)) return ReplyNumber(reply);
    }
    return 0;
}

int COstrelS48::ReadZ() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SendImmediate('Z');
        std::string reply = TakeReply();
        if (reply.size() != 4) continue;
        if (reply[0] == 'E') throw CCommException(CCommException::kUnspecified);
        return ReplyNumber(reply);
    }
    // 0 also means that no usable reply came, so a caller cannot tell it from a real position of
    // 0.
    return 0;
}

int COstrelS48::IsMoving() {
    std::string reply;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SendImmediate('M');
        reply = TakeReply();
        // Four characters, one per motor, end the retries. If that length never comes, the last
        // reply is still judged below, and only an empty one counts as not moving.
        if (reply.size() == 4) break;
        CommsTrace("M status command returned with buffer (%s) with length(%d)\n", reply.c_str(),
                   static_cast<int>(reply.size()));
    }
    if (reply.empty()) return 0;
    static const char* const kUnpowered[] = {"X Motor unpowered\n", "Y Motor unpowered\n",
                                             "Z Motor unpowered\n", "Dilutor Motor unpowered\n"};
    bool running = false;
    // The scan goes on after an 'R', so an 'E' or an unknown character later in the reply still
    // throws.
    for (size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        switch (c) {
            case 'P':
                break;
            case 'R':
                running = true;
                break;
            case 'U':
                // The name table has four entries, so a 'U' further on must not index it. An
                // unpowered motor is traced but does not count as running.
                if (i < 4)
                    CommsTrace("%s", kUnpowered[i]);
                else
                    CommsTrace("Invalid unpowered returned\n");
                break;
            case 'E':
                CommsTrace("Error in status item %d\n", static_cast<int>(i) + 1);
                throw CCommException(CCommException::kUnspecified);
            default:
                CommsTrace("Invalid character in status return (%c)\n", c);
                throw CCommException(CCommException::kUnspecified);
        }
    }
    return running ? 1 : 0;
}

int COstrelS48::WaitUntilIdle() {
    // Back to back and without a limit: only the motors stopping or an exception ends it.
    while (IsMoving()) {
    }
    return 1;
}

int COstrelS48::MoveToInjectPort(int) {
    const int result = MoveXY(kXYMode, SamplerPoint{m_injectorX, m_injectorY});
    // Waits even when the move was refused, so the motors are still on return and the needle can
    // be lowered next.
    WaitUntilIdle();
    return result;
}

int COstrelS48::LowerIntoInjectPort(int) {
    return MoveAxis(AXIS_Z, Corrected(m_injectorZ));
}

int COstrelS48::MoveToRinse(int, int position, int, int) {
    const int x = StationX(position, m_rinseInsideX, m_rinseMiddleX, m_rinseOutsideX);
    return MoveXY(kXYMode, SamplerPoint{x, m_rinseY});
}

int COstrelS48::SetContacts(const std::string& pattern) {
    return SendBuffered("J" + pattern);
}

// Contacts count from 1: contact 2, state 1 and count 4 give "X1XX". An empty string marks a
// contact out of range, which SetContact turns into a 0 without sending.
std::string COstrelS48::ContactPattern(int contact, int state, int count) {
    if (contact < 1 || contact > count) return {};
    std::string pattern(static_cast<size_t>(count), 'X');
    pattern[static_cast<size_t>(contact - 1)] = state ? '1' : '0';
    return pattern;
}

int COstrelS48::SetContact(int contact, int state) {
    const std::string pattern = ContactPattern(contact, state, 4);
    if (pattern.empty()) {
        CommsTrace("Invalid Contact number Sent.\n");
        return 0;
    }
    return SendBuffered("J" + pattern);
}

int COstrelS48::PulseContact(int contact) {
    return SendBuffered(Format("j%d%d", contact, PulseWidth()));
}

int COstrelS48::ReadContact(int input) {
    SendImmediate('I');
    const std::string reply = TakeReply();
    if (reply.empty()) return 0;
    if (input < 1 || input > static_cast<int>(reply.size())) return 0;
    // Any character other than '0' counts as on. A missing reply or an input out of range also
    // gives 0, the same as off.
    return reply[static_cast<size_t>(input - 1)] != '0' ? 1 : 0;
}

int COstrelS48::LowerIntoVial(const std::string& plateReference) {
    double depth = 0;
    if (!VialDepthAt(plateReference, depth)) return 0;
    // A needle height of 1250 leaves the depth as it is and a larger one reduces it: depth 900.6
    // with height 1300 gives 850.6, truncated to 850.
    const int z = static_cast<int>(std::trunc(depth - (static_cast<double>(m_needleHeight) - 1250.0)));
    return MoveAxis(AXIS_Z, z);
}

int COstrelS48::MoveToWellDepth(int) {
    CommsTrace("Info : Cannot move to Well Depth.\n");
    // Reports success although nothing moves, so a sequence that includes this step carries on.
    return 1;
}

int COstrelS48::LowerIntoRinse() {
    return MoveAxis(AXIS_Z, Corrected(m_rinseZ));
}

int COstrelS48::RaiseToTravelHeight() {
    return MoveAxis(AXIS_Z, m_travelHeight);
}

int COstrelS48::ZMoved(int) {
    return 1;
}

int COstrelS48::Display(const std::string& text) {
    SendBuffered("W" + text);
    // The instrument has to echo the command between a line feed and a carriage return; the text
    // "HELLO" is confirmed by "WHELLO" framed that way.
    const std::string expected = Format("%c%s%c", '\n', ("W" + text).c_str(), '\r');
    for (int attempt = 0; attempt < kDisplayTries; ++attempt) {
        if (PeekReply() == expected) return 1;
        // No pause follows the last try, so a missing echo costs 99 pauses of 50 ms, about 5
        // seconds, before 0 is returned.
        if (attempt + 1 < kDisplayTries) platform::Sleep(kDisplayPollMs);
    }
    return 0;
}

}  // namespace ostrel
