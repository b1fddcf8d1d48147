/*
 * Passes each operation to the instrument base with m_unit added, so derived drivers need not name
 * their unit. The COstrel:: qualifier picks the base's version, and the empty detector operations
 * let a derived driver override only what it supports.
 */
#include "uv/ostrel_uv_detector.h"

namespace ostrel {

int COstrelUVDetector::SelectUnit() {
    return COstrel::SelectUnit(m_unit);
}

int COstrelUVDetector::ResetUnit() {
    return COstrel::ResetUnit(m_unit);
}

int COstrelUVDetector::SendBuffered(const std::string& command) {
    return COstrel::SendBuffered(command, m_unit);
}

int COstrelUVDetector::SendImmediate(char command) {
    return COstrel::SendImmediate(command, m_unit);
}

void COstrelUVDetector::SetParameters(int, float, float) {}
void COstrelUVDetector::TurnLampOn() {}
void COstrelUVDetector::TurnLampOff() {}
void COstrelUVDetector::SetParameter31() {}
void COstrelUVDetector::AuxCommandA() {}
void COstrelUVDetector::AuxCommandB() {}

}  // namespace ostrel
