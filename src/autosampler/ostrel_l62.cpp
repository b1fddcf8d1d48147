/*
 * Runs the syringes and valves of a two-syringe dilutor through free functions that take the
 * dilutor and a syringe index; the COstrelL62 methods pass themselves and m_selectedSyringe.
 * InitialiseSyringe sets that selection, and later strokes and valve moves follow it. Commands
 * sent through COstrelL62 wait for readiness first, so an instrument that is not ready turns into
 * a 0 which ends the sequence. After starting a motion, the functions poll the syringe or valve
 * state until it leaves its moving letter.
 */
#include "autosampler/ostrel_l62.h"

#include <cmath>

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {

char L62SyringeLetter(int syringe) {
    switch (syringe) {
        case 1:
            return 'R';
        case 2:
            return 'B';
        default:
            return 'L';
    }
}

// The -1 for an unknown size doubles as a refusal: in L62Stroke a flow of 1.0 is above -1, so the
// stroke ends before anything is sent.
float L62MaximumFlow(int size) {
    switch (size) {
        case 100:
            return 6.0f;
        case 250:
            return 15.0f;
        case 500:
            return 30.0f;
        case 1000:
            return 60.0f;
        case 5000:
            return 120.0f;
        case 10000:
        case 25000:
            return 240.0f;
        default:
            CommsTrace("Unrecognised syringe size.\n");
            return -1.0f;
    }
}

const std::vector<int>& L62SyringeSizes() {
    static const std::vector<int> sizes = {100, 250, 500, 1000, 5000, 10000, 25000};
    return sizes;
}

int L62SpeedCode(int size) {
    switch (size) {
        case 100:
        case 250:
            return 500;
        case 500:
            return 450;
        case 1000:
            return 250;
        case 5000:
            return 50;
        case 10000:
            return 18;
        case 25000:
            return 10;
        default:
            CommsTrace("Unrecognised syringe size.\n");
            return -1;
    }
}

// "00" is ready, "10" asks again, and "01" or "11" fails. Callers treat false as the end of their
// sequence, not as a reason to retry.
bool L62Ready(COstrelDilutor& dilutor) {
    for (;;) {
        const std::string reply = dilutor.Ask('S');
        if (reply.size() != 2) return false;
        if (reply == "10") continue;  // busy: ask again
        return reply[1] != '1';
    }
}

namespace {

// Throws instead of returning a default, because the polling loops would read a made-up character
// as the end of the motion.
char StatusAt(COstrelDilutor& dilutor, char command, size_t index) {
    const std::string reply = dilutor.Ask(command);
    if (reply.size() <= index) throw CCommException(CCommException::kUnspecified);
    return reply[index];
}

}  // namespace

char L62SyringeStatus(COstrelDilutor& dilutor, int syringe) {
    return StatusAt(dilutor, 'M', syringe == 0 ? 0 : 6);
}

char L62ValveStatus(COstrelDilutor& dilutor, int syringe) {
    return StatusAt(dilutor, 'V', syringe == 0 ? 0 : 1);
}

// The order matters: the size goes out before "O" starts the initialisation, and the settings
// after it wait until the syringe has left state 'I'.
int L62Initialise(COstrelDilutor& dilutor, int syringe, int size) {
    const char letter = L62SyringeLetter(syringe);
    if (!L62Ready(dilutor)) return 0;
    if (!dilutor.SendBuffered(Format("P%c%d", letter, size))) return 0;
    if (!dilutor.SendBuffered(Format("O%c", letter))) return 0;
    if (!L62Ready(dilutor)) return 0;
    while (L62SyringeStatus(dilutor, syringe) == 'I') {
    }
    if (!dilutor.SendBuffered(Format("X%c%d", letter, 150))) return 0;
    const int code = L62SpeedCode(size);
    // An unknown size is noticed only here, after the size, the initialisation and the "X" command
    // have already gone out.
    if (code == -1) return 0;
    return dilutor.SendBuffered(Format("Y%c%d", letter, code));
}

int L62Stroke(COstrelDilutor& dilutor, int syringe, char stroke, int size, float volume, float flow) {
    // Volume and flow belong to one syringe; "both" cannot take them.
    if (syringe == 2) return dilutor.Refuse("A stroke needs one syringe, not both.");
    const char letter = L62SyringeLetter(syringe);
    // flow command
    if (flow > L62MaximumFlow(size))
        return dilutor.Refuse(Format("%.2f ml/min is above the %.2f ml/min the %d microlitre syringe takes.",
                                     static_cast<double>(flow), static_cast<double>(L62MaximumFlow(size)),
                                     size));
    if (!dilutor.SendBuffered(Format("S%c%.2f", letter, static_cast<double>(flow)))) return 0;
    // volume command
    const int whole = static_cast<int>(std::trunc(volume));
    // Only an aspirate is checked against the size. The volume is sent in whole microlitres with
    // the fraction cut off, so 49.8 on syringe 0 becomes "AL49".
    if (stroke == 'A' && size < whole)
        return dilutor.Refuse(Format("%.2f microlitres do not fit the %d microlitre syringe.",
                                     static_cast<double>(volume), size));
    if (!dilutor.SendBuffered(Format("P%c%d", letter, size))) return 0;
    if (!dilutor.SendBuffered(Format("%c%c%d", stroke, letter, whole))) return 0;
    // start
    if (!dilutor.SendBuffered(Format("B%c", letter))) return 0;
    // "B" has started the stroke. Readiness is checked first, then the syringe state is polled
    // until it is no longer 'R', so a return of 1 means the plunger has stopped.
    if (!L62Ready(dilutor)) return 0;
    while (L62SyringeStatus(dilutor, syringe) == 'R') {
    }
    return 1;
}

int L62MoveValve(COstrelDilutor& dilutor, int valveSyringe, int watchSyringe, int position) {
    // Sends nothing if the valve already reports the wanted side. Another state, such as 'X',
    // falls through and the command is sent.
    const char state = L62ValveStatus(dilutor, valveSyringe);
    if (position > 0 && state == 'N') return 1;
    if (position <= 0 && state == 'R') return 1;
    if (!dilutor.SendBuffered(Format("V%c%c", L62SyringeLetter(valveSyringe), position > 0 ? 'N' : 'R')))
        return 0;
    if (!L62Ready(dilutor)) return 0;
    while (L62ValveStatus(dilutor, watchSyringe) == 'X') {
    }
    return 1;
}

int COstrelL62::SendBuffered(const std::string& command) {
    if (!L62Ready(*this)) return 0;
    // The class name is needed: an unqualified call would enter this override again without end.
    return COstrelDilutor::SendBuffered(command);
}

int COstrelL62::InitialiseSyringe(int size, int index) {
    // Stored before the result is known, so the new syringe stays selected even when its
    // initialisation fails.
    m_selectedSyringe = index;
    return L62Initialise(*this, m_selectedSyringe, size);
}

int COstrelL62::Aspirate(int size, float volume, float flow) {
    CommsTrace(kAspiratingTrace, static_cast<double>(volume));
    return L62Stroke(*this, m_selectedSyringe, 'A', size, volume, flow);
}

int COstrelL62::Dispense(int size, float volume, float flow) {
    CommsTrace(kDispensingTrace, static_cast<double>(volume));
    return L62Stroke(*this, m_selectedSyringe, 'D', size, volume, flow);
}

int COstrelL62::Flush(int size, float volume, float aspirateFlow, float dispenseFlow) {
    return FlushThroughValve(size, volume, aspirateFlow, dispenseFlow);
}

// The index argument is ignored; the valve moved is that of the syringe chosen in
// InitialiseSyringe.
int COstrelL62::SetValve(int position, int) {
    return L62MoveValve(*this, m_selectedSyringe, m_selectedSyringe, position);
}

}  // namespace ostrel
