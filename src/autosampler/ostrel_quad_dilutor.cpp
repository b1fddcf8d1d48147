/*
 * Drives four syringes and their valves, one at a time or together, by building comma-separated or
 * four-letter commands and polling the replies. A stroke passes from the mode methods to
 * StrokeMode or StrokeAll, which set the size, load the volume and leave StartAndWait to set the
 * flow and start. MotorCheck and ValveCheck both fetch the status and throw on error letters, so a
 * fault breaks out of the waiting loops as an exception, while failed sends come back as 0. Modes
 * 3 to 6 mean syringes 0 to 3, and m_syringeMode holds the current choice.
 */
#include "autosampler/ostrel_quad_dilutor.h"

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {

// Letters 'a' to 'c' give modes 3 to 5, so 'b' is mode 4, syringe 1. Letters without a case of
// their own, 'd' among them, give mode 6.
int QuadModeForProbe(char probe) {
    switch (probe) {
        case 'a':
            return 3;
        case 'b':
            return 4;
        case 'c':
            return 5;
        case 'e':
            return 7;
        default:
            return 6;
    }
}

// The number of commas before the volume selects the syringe, and the total is three: 'A', syringe
// 1 and 50 give "A,50.00,,". The syringe must be 0 to 3, since a negative count would turn into a
// huge size_t.
std::string QuadSingleStrokeCommand(char letter, int syringe, float volume) {
    std::string command(1, letter);
    command.append(static_cast<size_t>(syringe), ',');
    command += Format("%.2f", static_cast<double>(volume));
    command.append(static_cast<size_t>(3 - syringe), ',');
    return command;
}

std::string QuadAllStrokeCommand(char letter, float volume) {
    const std::string v = Format("%.2f", static_cast<double>(volume));
    return std::string(1, letter) + v + "," + v + "," + v + "," + v;
}

std::string QuadFlowCommand(float flow) {
    const std::string f = Format("%.2f", static_cast<double>(flow));
    return "S" + f + "," + f + "," + f + "," + f;
}

// An 'x' fills the places of the valves not addressed: position 1 with syringe 2 gives "VxxNx".
// Syringe 4 stands for all four, so position 1 then gives "VNNNN".
std::string QuadValveCommand(int position, int syringe) {
    const char side = position > 0 ? 'N' : 'R';
    if (syringe == 4) return std::string("V") + std::string(4, side);
    std::string command = "Vxxxx";
    command[static_cast<size_t>(syringe) + 1] = side;
    return command;
}

namespace {

bool AnyIn(const std::string& reply, char c) {
    return reply.find(c) != std::string::npos;
}

bool AnyInFirstFour(const std::string& reply, char c) {
    return reply.substr(0, 4).find(c) != std::string::npos;
}

}  // namespace

// A failed query returns an empty string, in which no state letter is found, so loops waiting on
// 'I' or 'R' end. Only the first four characters are searched for errors, and 'O' is reported
// ahead of 'M'.
std::string COstrelQuadDilutor::MotorCheck() {
    std::string reply;
    if (!QueryImmediate('M', -1, reply, DILUTOR)) return std::string();
    if (AnyInFirstFour(reply, 'O')) throw CCommException(CCommException::kDilutorLostSteps);
    if (AnyInFirstFour(reply, 'M')) throw CCommException(CCommException::kDilutorDefective);
    return reply;
}

// Unlike MotorCheck, an empty reply throws here, so MoveValve has a real state to compare when it
// decides whether to send.
std::string COstrelQuadDilutor::ValveCheck() {
    const std::string reply = Ask('V');
    if (reply.empty()) throw CCommException(CCommException::kWriteImmediate);
    if (AnyInFirstFour(reply, 'I')) throw CCommException(CCommException::kDilutorNotInitialised);
    if (AnyInFirstFour(reply, 'O')) throw CCommException(CCommException::kDilutorLostSteps);
    if (AnyInFirstFour(reply, 'M')) throw CCommException(CCommException::kNoText);
    return reply;
}

int COstrelQuadDilutor::SetSyringeSize(int size) {
    // The size is sent only when it changes. It is remembered after a successful send, so a failed
    // one is tried again on the next call.
    if (size == m_syringeSizeSet) return 1;
    if (!SendBuffered(Format("P%i", size))) return 0;
    m_syringeSizeSet = size;
    MotorCheck();
    return 1;
}

// Checks for motor errors before sending anything, then waits out 'I' before setting the size, and
// finally waits until no 'R' is left.
int COstrelQuadDilutor::InitialiseSyringe(int size, int) {
    MotorCheck();
    if (!SendBuffered("O")) return 0;
    while (AnyIn(MotorCheck(), 'I')) {
    }
    if (!SetSyringeSize(size)) return 0;
    MotorCheck();
    while (AnyIn(MotorCheck(), 'R')) {
    }
    return 1;
}

// The stroke command must have been sent already: this adds the flow, and "B" then starts what was
// loaded. The first MotorCheck throws on a motor error before the start.
int COstrelQuadDilutor::StartAndWait(float flow) {
    MotorCheck();
    if (!SendBuffered(QuadFlowCommand(flow))) return 0;
    if (!SendBuffered("B")) return 0;
    while (AnyIn(MotorCheck(), 'R')) {
    }
    return 1;
}

int COstrelQuadDilutor::StrokeMode(char letter, int size, float volume, float flow, int mode) {
    // Mode 0 means the current selection. kAllSyringes has to be handled before the range check,
    // which accepts only the single syringes 3 to 6.
    if (mode == 0) mode = m_syringeMode;
    if (mode == kAllSyringes) return StrokeAll(letter, size, volume, flow);
    if (mode < 3 || mode > 6) return Refuse(Format("No syringe is selected (mode %d).", mode));
    // A stroke larger than the syringe would drive the plunger past its end.
    if (size > 0 && volume > static_cast<float>(size))
        return Refuse(Format("%.2f microlitres do not fit the %d microlitre syringe.",
                             static_cast<double>(volume), size));
    if (!SetSyringeSize(size)) return 0;
    // Mode 5 becomes syringe 2, so the volume lands in the third field.
    if (!SendBuffered(QuadSingleStrokeCommand(letter, mode - 3, volume))) return 0;
    return StartAndWait(flow);
}

// The volume is per syringe: 100 makes each of the four move 100 microlitres, so it is compared
// with the size of one syringe.
int COstrelQuadDilutor::StrokeAll(char letter, int size, float volume, float flow) {
    if (size > 0 && volume > static_cast<float>(size))
        return Refuse(Format("%.2f microlitres do not fit the %d microlitre syringe.",
                             static_cast<double>(volume), size));
    if (!SetSyringeSize(size)) return 0;
    if (!SendBuffered(QuadAllStrokeCommand(letter, volume))) return 0;
    return StartAndWait(flow);
}

int COstrelQuadDilutor::AspirateMode(int size, float volume, float flow, int mode) {
    CommsTrace(kAspiratingTrace, static_cast<double>(volume));
    return StrokeMode('A', size, volume, flow, mode);
}
int COstrelQuadDilutor::DispenseMode(int size, float volume, float flow, int mode) {
    CommsTrace(kDispensingTrace, static_cast<double>(volume));
    return StrokeMode('D', size, volume, flow, mode);
}
// Goes straight to StrokeAll, so unlike AspirateMode it writes no trace line.
int COstrelQuadDilutor::AspirateAll(int size, float volume, float flow) {
    return StrokeAll('A', size, volume, flow);
}
int COstrelQuadDilutor::DispenseAll(int size, float volume, float flow) {
    return StrokeAll('D', size, volume, flow);
}
int COstrelQuadDilutor::Aspirate(int size, float volume, float flow) {
    return AspirateMode(size, volume, flow, m_syringeMode);
}
int COstrelQuadDilutor::Dispense(int size, float volume, float flow) {
    return DispenseMode(size, volume, flow, m_syringeMode);
}

int COstrelQuadDilutor::MoveValve(int position, int syringe) {
    const char side = position > 0 ? 'N' : 'R';
    const std::string state = ValveCheck();
    // Assumes the valves are in place until one that matters is not. With syringe 2, position 1
    // and state "RRNR" only the third letter counts, so nothing is sent. A reply too short to hold
    // the valve's letter counts as not there.
    bool there = true;
    for (int k = 0; k < 4; ++k) {
        if (syringe != 4 && k != syringe) continue;
        if (static_cast<int>(state.size()) <= k || state[static_cast<size_t>(k)] != side) there = false;
    }
    if (there) return 1;
    if (!SendBuffered(QuadValveCommand(position, syringe))) return 0;
    // Until no valve is moving any more: one valve still turning is enough to wait for.
    while (AnyInFirstFour(ValveCheck(), 'X')) {
    }
    return 1;
}

// Indexes 0 and 1 move all four valves, just as kAllSyringes does; 3 to 6 move one, so 5 moves
// valve 2. An index not listed returns 0 and sends nothing.
int COstrelQuadDilutor::SetValve(int position, int index) {
    switch (index) {
        case 0:
        case 1:
        case kAllSyringes:
            return MoveValve(position, 4);
        case 3:
        case 4:
        case 5:
        case 6:
            return MoveValve(position, index - 3);
        default:
            return 0;
    }
}

// Puts the valve of one column, counted from 1, on 'N' and the other three on 'R'. Column -1 takes
// the column from the current mode, so mode 5 means column 3. Column 0 matches no valve and sends
// all four to 'R'.
int COstrelQuadDilutor::SetValveForColumn(int column, int index) {
    if (column > 4) return 0;
    if (index == kAllSyringes) return MoveValve(1, 4);
    if (column == -1) {
        if (m_syringeMode == kAllSyringes) return MoveValve(1, 4);
        column = m_syringeMode - 3 + 1;
    }
    int all = 1;
    for (int k = 1; k <= 4; ++k) {
        // A failed valve does not stop the loop: the others are still moved, and the result is 0
        // at the end.
        if (!MoveValve(k == column ? 1 : 0, k - 1)) all = 0;
    }
    return all;
}

// Valve numbers count from 1 here, while MoveValve counts from 0. Without the range check, number
// 5 would become 4, its code for all valves.
int COstrelQuadDilutor::SetSingleValve(int number, int position) {
    if (number > 4 || number < 1) return 0;
    return MoveValve(position, number - 1);
}

// Works on all four syringes whatever mode is selected: valves to 'R', aspirate, valves to 'N',
// dispense. Stopping at the first 0 keeps a dispense from following an aspirate or a valve move
// that failed.
int COstrelQuadDilutor::Flush(int size, float volume, float aspirateFlow, float dispenseFlow) {
    if (!MoveValve(0, 4)) return 0;
    if (!AspirateMode(size, volume, aspirateFlow, kAllSyringes)) return 0;
    if (!MoveValve(1, 4)) return 0;
    return DispenseMode(size, volume, dispenseFlow, kAllSyringes);
}

}  // namespace ostrel
