/*
 * Drives the arm, its contacts and up to two rinse stations by sending short text commands and
 * parsing the replies. Attaching loads the configured positions, and homing then sets the axis
 * offsets before the arm moves. MoveToRinse chooses a station and remembers it, and LowerIntoRinse
 * takes its depth from that memory, so the sideways move has to come first.
 */
#include "autosampler/ostrel_kv.h"

#include <cstdlib>

#include "autosampler/ostrel_s48.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace ostrel {
namespace {

constexpr int kXOffsetParameter = 33;
constexpr int kYOffsetParameter = 34;
constexpr int kContacts = 8;

}  // namespace

// Stops at the first position that cannot be read, leaving the later fields as they were.
bool COstrelKV::ReadRightRinse() {
    return ReadPosition("Right Rinse inside", m_rightRinseInsideX) &&
           ReadPosition("Right Rinse middle", m_rightRinseMiddleX) &&
           ReadPosition("Right Rinse outside", m_rightRinseOutsideX) &&
           ReadPosition("Right Rinse yOffset", m_rightRinseY) &&
           ReadPosition("Right Rinse zOffset", m_rightRinseZ);
}

// Every position read here is required: one missing value returns 0 before the base attaches to
// the bus. The right rinse is loaded separately by ReadRightRinse.
int COstrelKV::AttachKV(COstrelComms* bus, const std::string& name) {
    if (!ReadPosition("Left Rinse inside", m_rinseInsideX) ||
        !ReadPosition("Left Rinse middle", m_rinseMiddleX) ||
        !ReadPosition("Left Rinse outside", m_rinseOutsideX) ||
        !ReadPosition("Left Rinse yOffset", m_rinseY) || !ReadPosition("Left Rinse zOffset", m_rinseZ) ||
        !ReadPosition("Right Inj X", m_injectorX) || !ReadPosition("Right Inj Y", m_injectorY) ||
        !ReadPosition("Right Inj Z", m_injectorZ))
        return 0;
    // Until MoveToRinse picks a station, LowerIntoRinse refuses to move.
    m_rinseStation = NO_STATION;
    return AttachBase(bus, name);
}

// An offset is optional, with -1 meaning none, so the unit's own value stays in force. An X offset
// of 12 sends "@33=12", then "@33" and an immediate '@' to read it back. An empty reply on either
// axis returns 0 before the arm homes.
int COstrelKV::HomeArm() {
    int yOffset = -1, xOffset = -1;
    if (!ReadConfiguration("Y Offset", yOffset)) yOffset = -1;
    if (!ReadConfiguration("X Offset", xOffset)) xOffset = -1;

    if (xOffset >= 0) SendBuffered(Format("%s%d=%d", "@", kXOffsetParameter, xOffset));
    SendBuffered(Format("@%d", kXOffsetParameter));
    SendImmediate('@');
    std::string reply = TakeReply();
    if (reply.empty()) return 0;
    m_parkX = std::atoi(reply.c_str());

    if (yOffset >= 0) SendBuffered(Format("%s%d=%d", "@", kYOffsetParameter, yOffset));
    SendBuffered(Format("@%d", kYOffsetParameter));
    SendImmediate('@');
    reply = TakeReply();
    // The Y reply only proves that the unit answered; its number isn't kept, unlike X, which
    // becomes the park position.
    if (reply.empty()) return 0;
    m_parkY = 0;
    return GoHome();
}

int COstrelKV::ReadArmX() {
    SendImmediate('x');
    return COstrelS48::ReplyNumber(TakeReply());
}

// A lone available station wins whatever the side asks for. With both available, side 1 takes the
// right, side 2 decides by the arm's X, and any other value takes the left.
COstrelKV::RinseStation COstrelKV::ChooseStation(int side, int left, int right, int armX, int leftMiddleX,
                                                 int rightMiddleX) {
    if (!left && !right) return NO_STATION;
    if (right && !left) return RIGHT_STATION;
    if (left && !right) return LEFT_STATION;
    if (side == 1) return RIGHT_STATION;
    if (side == 2) return armX >= (rightMiddleX - leftMiddleX) / 2 ? RIGHT_STATION : LEFT_STATION;
    return LEFT_STATION;
}

int COstrelKV::MoveToRinse(int side, int position, int left, int right) {
    if (!left && !right) return 0;
    // The arm's X is read only when the choice depends on it.
    const int armX = (left && right && side == 2) ? ReadArmX() : 0;
    const RinseStation station = ChooseStation(side, left, right, armX, m_rinseMiddleX, m_rightRinseMiddleX);
    // Stored before the move, so the depth used later belongs to the station targeted here.
    m_rinseStation = station;
    SamplerPoint target;
    if (station == RIGHT_STATION) {
        target.x = StationX(position, m_rightRinseInsideX, m_rightRinseMiddleX, m_rightRinseOutsideX);
        target.y = m_rightRinseY;
    } else {
        target.x = StationX(position, m_rinseInsideX, m_rinseMiddleX, m_rinseOutsideX);
        target.y = m_rinseY;
    }
    return MoveXY(kXYMode, target);
}

int COstrelKV::LowerIntoRinse() {
    switch (m_rinseStation) {
        case RIGHT_STATION:
            return MoveAxis(AXIS_Z, m_rightRinseZ);
        case LEFT_STATION:
            return MoveAxis(AXIS_Z, m_rinseZ);
        default:
            CommsTrace(" Error : Position Unknown in MoveToRinseDepth\n");
            return 0;
    }
}

int COstrelKV::SetContacts(const std::string& pattern) {
    return SendBuffered("J" + pattern);
}

// An empty pattern marks a contact number that cannot be set, and nothing is sent for it.
int COstrelKV::SetContact(int contact, int state) {
    const std::string pattern = COstrelS48::ContactPattern(contact, state, kContacts);
    if (pattern.empty()) {
        CommsTrace("Invalid Contact number Sent.\n");
        return 0;
    }
    return SendBuffered("J" + pattern);
}

// Ends with the contact at 1, after a spell at 0. The width counts tenths of a second: 5 gives 500
// ms before the drop and 500 ms at 0.
int COstrelKV::PulseContact(int contact) {
    const int width = PulseWidth();
    // Clamping a negative width to 0 keeps the unsigned conversion from producing an enormous
    // sleep.
    const uint32_t pauseMs = static_cast<uint32_t>(width > 0 ? width : 0) * 100u;
    if (!SetContact(contact, 1)) return 0;
    platform::Sleep(pauseMs);
    if (!SetContact(contact, 0)) return 0;
    platform::Sleep(pauseMs);
    return SetContact(contact, 1);
}

int COstrelKV::MoveToWellDepth(int z) {
    return MoveAxis(AXIS_Z, z);
}

int COstrelKV::RaiseToTravelHeight() {
    return MoveAxis(AXIS_Z, m_travelHeight);
}

int COstrelKV::ZMoved(int z) {
    // No pause and no limit: the arm reports the target height, or a fault ends the wait.
    for (;;) {
        SendImmediate('z');
        const std::string reply = TakeReply();
        // Emptiness is tested first because the prefix check reads the first character. A reply
        // starting with neither P nor R is treated as a fault.
        if (reply.empty() || (reply[0] != 'P' && reply[0] != 'R'))
            throw CCommException(CCommException::kUnspecified);
        if (COstrelS48::ReplyNumber(reply) == z) return 1;
    }
}

// Inputs count from 1: with the reply "0100", input 2 gives 1 and input 5 gives 0. A result of 0
// therefore also covers an empty reply or an input out of range.
int COstrelKV::ReadContact(int input) {
    SendImmediate('I');
    const std::string reply = TakeReply();
    if (reply.empty()) return 0;
    if (input < 1 || input > static_cast<int>(reply.size())) return 0;
    return reply[static_cast<size_t>(input - 1)] != '0' ? 1 : 0;
}

int COstrelKV::Display(const std::string&) {
    return 1;
}

// Queues the wait on the unit and returns the send's result; unlike ZMoved, it does no polling
// here.
int COstrelKV::WaitUntilIdle() {
    return SendBuffered("W");
}

}  // namespace ostrel
