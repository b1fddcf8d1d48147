/*
 * Gives the four KV models their injection port moves, valve commands and attach steps. An Attach
 * reads the positions that only its model needs first and calls AttachKV last, so an absent value
 * ends it with 0 before the shared step starts. Port moves come in two halves, X and Y through
 * MoveXY and the height through MoveAxis, and both take their targets from member fields, so
 * Attach has to succeed before a move means anything.
 */
#include "autosampler/ostrel_kv_models.h"

#include "platform/format.h"

namespace ostrel {

int COstrelS56::MoveToInjectPort(int) {
    return MoveXY(kXYMode, SamplerPoint{m_injectorX, m_injectorY});
}
int COstrelS56::LowerIntoInjectPort(int) {
    return MoveAxis(AXIS_Z, m_injectorZ);
}
int COstrelS57::MoveToInjectPort(int) {
    return MoveXY(kXYMode, SamplerPoint{m_injectorX, m_injectorY});
}
int COstrelS57::LowerIntoInjectPort(int) {
    return MoveAxis(AXIS_Z, m_injectorZ);
}
int COstrelS58::MoveToInjectPort(int) {
    return MoveXY(kXYMode, SamplerPoint{m_injectorX, m_injectorY});
}
int COstrelS58::LowerIntoInjectPort(int) {
    return MoveAxis(AXIS_Z, m_injectorZ);
}

int COstrelS56::Attach(COstrelComms* bus, const std::string& name) {
    if (!ReadRightRinse()) return 0;
    return AttachKV(bus, name);
}
// Answers success rather than 0, so a caller that stops on 0 runs the same sequence on a model
// without a valve.
int COstrelS56::SwitchValve(int, int) {
    return 1;
}

int COstrelS57::Attach(COstrelComms* bus, const std::string& name) {
    return AttachKV(bus, name);
}
int COstrelS57::SwitchValve(int first, int) {
    return SendBuffered(Format("I%d", first));
}

int COstrelS58::Attach(COstrelComms* bus, const std::string& name) {
    if (!ReadRightRinse()) return 0;
    return AttachKV(bus, name);
}
int COstrelS58::SwitchValve(int first, int) {
    return SendBuffered(Format("I%d", first));
}

int COstrelS59::Attach(COstrelComms* bus, const std::string& name) {
    if (!ReadPosition("Left Inj X", m_leftInjectorX) || !ReadPosition("Left Inj Y", m_leftInjectorY) ||
        !ReadPosition("Left Inj Z", m_leftInjectorZ) || !ReadPosition("Right Inj X", m_rightInjectorX) ||
        !ReadPosition("Right Inj Y", m_rightInjectorY) || !ReadPosition("Right Inj Z", m_rightInjectorZ))
        return 0;
    if (!ReadRightRinse()) return 0;
    return AttachKV(bus, name);
}

int COstrelS59::MoveToInjectPort(int port) {
    // The shared injector position is the fallback: ports 0 and 1 replace it, while another
    // number, such as 2, still moves, to the shared point.
    SamplerPoint target{m_injectorX, m_injectorY};
    if (port == 0) target = SamplerPoint{m_leftInjectorX, m_leftInjectorY};
    if (port == 1) target = SamplerPoint{m_rightInjectorX, m_rightInjectorY};
    return MoveXY(kXYMode, target);
}

int COstrelS59::LowerIntoInjectPort(int port) {
    int z = m_injectorZ;
    if (port == 0) z = m_leftInjectorZ;
    if (port == 1) z = m_rightInjectorZ;
    return MoveAxis(AXIS_Z, z);
}

int COstrelS59::SwitchValve(int first, int second) {
    // With first 2, a second of 0 sends "I2/" and a second of 1 sends "I2".
    return SendBuffered(Format("I%d", first) + (second == 0 ? "/" : ""));
}

}  // namespace ostrel
