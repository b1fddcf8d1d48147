/*
 * Drives the two-syringe protocol with the valve moves tied to the strokes. SetValve commands the
 * valve given by its index but waits on the valve of m_selectedSyringe, so the current selection
 * affects each valve wait. Flush borrows that selection for syringe 0 and puts it back afterwards.
 */
#include "autosampler/ostrel_l62_twin.h"

#include "autosampler/ostrel_l62.h"
#include "bus/serial_comm.h"

namespace ostrel {

int COstrelL62Twin::SendBuffered(const std::string& command) {
    if (!L62Ready(*this)) return 0;
    return COstrelDilutor::SendBuffered(command);
}

int COstrelL62Twin::InitialiseSyringe(int size, int index) {
    SetValve(1, 1);
    m_selectedSyringe = index;
    return L62Initialise(*this, m_selectedSyringe, size);
}

int COstrelL62Twin::SetValve(int position, int index) {
    const int syringe = index == 1 ? 0 : index;
    return L62MoveValve(*this, syringe, m_selectedSyringe, position);
}

int COstrelL62Twin::Aspirate(int size, float volume, float flow) {
    if (m_selectedSyringe == 1 && !SetValve(0, 0)) return 0;
    CommsTrace(kAspiratingTrace, static_cast<double>(volume));
    return L62Stroke(*this, m_selectedSyringe, 'A', size, volume, flow);
}

int COstrelL62Twin::Dispense(int size, float volume, float flow) {
    // Syringe 1 dispenses with valve 0 at the reservoir, the others with it at the needle.
    if (!SetValve(m_selectedSyringe == 1 ? 0 : 1, 0)) return 0;
    CommsTrace(kDispensingTrace, static_cast<double>(volume));
    return L62Stroke(*this, m_selectedSyringe, 'D', size, volume, flow);
}

int COstrelL62Twin::Flush(int size, float volume, float aspirateFlow, float dispenseFlow) {
    if (!SetValve(0, 0)) return 0;
    const int selected = m_selectedSyringe;
    // With syringe 0 selected, Aspirate makes no valve move of its own and draws from the
    // reservoir set above.
    m_selectedSyringe = 0;
    int result = Aspirate(size, volume, aspirateFlow);
    if (result) result = SetValve(1, 0);
    if (result) result = Dispense(size, volume, dispenseFlow);
    // A failed step only sets result to 0 and still comes through here, so the caller's selection
    // is restored.
    m_selectedSyringe = selected;
    return result;
}

}  // namespace ostrel
