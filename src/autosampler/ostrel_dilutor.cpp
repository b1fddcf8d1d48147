/*
 * Shared behaviour beneath the concrete syringe drivers. Operations a driver doesn't override
 * return 0, which callers such as the flush read as failure, and a refused stroke leaves its
 * reason under a mutex so that another thread can read it whole.
 */
#include "autosampler/ostrel_dilutor.h"

#include "bus/serial_comm.h"

namespace ostrel {

std::string COstrelDilutor::Ask(char command) {
    SendImmediate(command);
    return TakeReply();
}

int COstrelDilutor::InitialiseSyringe(int, int) {
    return 0;
}
int COstrelDilutor::SetValve(int, int) {
    return 0;
}
int COstrelDilutor::SetValveForColumn(int, int index) {
    return SetValve(1, index);
}
int COstrelDilutor::SetSingleValve(int, int) {
    return 0;
}

std::string COstrelDilutor::LastRefusal() const {
    std::lock_guard lock(m_refusalMutex);
    return m_refusal;
}

void COstrelDilutor::ClearRefusal() {
    std::lock_guard lock(m_refusalMutex);
    m_refusal.clear();
}

int COstrelDilutor::Refuse(const std::string& reason) {
    CommsTrace("Error : %s\n", reason.c_str());
    std::lock_guard lock(m_refusalMutex);
    m_refusal = reason;
    return 0;
}

// Draws with the valve at 0, then pushes with it at 1. The first zero ends the sequence, so
// nothing is dispensed after a failed draw or valve move.
int COstrelDilutor::FlushThroughValve(int size, float volume, float aspirateFlow, float dispenseFlow) {
    if (!SetValve(0, 0)) return 0;
    if (!Aspirate(size, volume, aspirateFlow)) return 0;
    if (!SetValve(1, 0)) return 0;
    return Dispense(size, volume, dispenseFlow);
}

}  // namespace ostrel
