#include "autosampler/ostrel_s48_dilutor.h"

#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/sample_list.h"
#include "platform/format.h"

namespace ostrel {

std::string S48ColumnValveCommand(int column) {
    std::string command = "V";
    for (int i = 1; i <= 8; ++i) command += i == column ? 'N' : 'R';
    return command;
}

// Number 2 with needle 1 gives "VXNXXXXXX". A number outside 1 to 8 gives eight "X", which changes
// no valve.
std::string S48SingleValveCommand(int number, int needle) {
    std::string command = "V";
    for (int i = 1; i <= 8; ++i) command += i == number ? (needle ? 'N' : 'R') : 'X';
    return command;
}

std::string S48StrokeCommand(char valve, float volume, float flow) {
    return Format("D%c%.2f,%.2f", valve, static_cast<double>(volume), static_cast<double>(flow));
}

bool COstrelS48Dilutor::IsMoving(bool strict) {
    std::string reply;
    const int ok = QueryImmediate('M', 4, reply, DILUTOR);
    if (!ok) {
        if (strict) throw CCommException(CCommException::kUnspecified);
        // The last reply is used: shorter than four characters counts as idle.
        if (reply.size() < 4) return false;
    }
    // A lenient call whose query failed can still get here with the last reply, so 'E' raises even
    // when strict is false.
    if (reply[3] == 'E') throw CCommException(CCommException::kUnspecified);
    return reply[3] == 'R';
}

void COstrelS48Dilutor::WaitUntilIdle(bool strict) {
    while (IsMoving(strict)) {
    }
}

char COstrelS48Dilutor::ValveState() {
    std::string reply;
    if (!QueryImmediate('D', 6, reply, DILUTOR)) throw CCommException(CCommException::kUnspecified);
    return reply[0];
}

int COstrelS48Dilutor::InitialiseSyringe(int size, int index) {
    if (index == 1) return 1;
    if (!SendBuffered(Format("@4=%d", size))) return 0;
    if (!SendBuffered("d")) return 0;
    WaitUntilIdle(false);
    return 1;
}

int COstrelS48Dilutor::Stroke(float volume, float flow) {
    // The stroke command has to name a valve side, so the present one is read and repeated to keep
    // the stroke from switching it.
    const char valve = MultiInjectSampler() ? 'x' : (ValveState() == 'N' ? 'N' : 'R');
    if (!SendBuffered(S48StrokeCommand(valve, volume, flow))) return 0;
    WaitUntilIdle(false);
    return 1;
}

int COstrelS48Dilutor::Aspirate(int size, float volume, float flow) {
    CommsTrace(kAspiratingTrace, static_cast<double>(volume));
    // More than the syringe holds would drive the plunger past full.
    if (volume > static_cast<float>(size))
        return Refuse(Format("%.2f microlitres do not fit the %d microlitre syringe.",
                             static_cast<double>(volume), size));
    return Stroke(volume, flow);
}

int COstrelS48Dilutor::Dispense(int size, float volume, float flow) {
    CommsTrace(kDispensingTrace, static_cast<double>(volume));
    if (volume > static_cast<float>(size))
        return Refuse(Format("%.2f microlitres do not fit the %d microlitre syringe.",
                             static_cast<double>(volume), size));
    return Stroke(-volume, flow);
}

int COstrelS48Dilutor::Flush(int size, float volume, float aspirateFlow, float dispenseFlow) {
    return FlushThroughValve(size, volume, aspirateFlow, dispenseFlow);
}

int COstrelS48Dilutor::SetValve(int position, int) {
    const char state = ValveState();
    // Already in place, so no command is sent. A non-zero position means the needle side.
    if ((position != 0 && state == 'N') || (position == 0 && state == 'R')) return 1;
    if (!SendBuffered(position != 0 ? "DN0" : "DR0")) return 0;
    WaitUntilIdle(true);
    return 1;
}

int COstrelS48Dilutor::SetValveForColumn(int column, int) {
    if (!SendBuffered(S48ColumnValveCommand(column))) return 0;
    WaitUntilIdle(true);
    return 1;
}

int COstrelS48Dilutor::SetSingleValve(int number, int position) {
    if (!SendBuffered(S48SingleValveCommand(number, position))) return 0;
    WaitUntilIdle(true);
    return 1;
}

}  // namespace ostrel
