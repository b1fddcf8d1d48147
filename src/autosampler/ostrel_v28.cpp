/*
 * Drives four injection valves together and a column selector, each command preceded by an
 * eight-character state reply.
 */
#include "autosampler/ostrel_v28.h"

namespace ostrel {

int COstrelV28::SwitchInjectionValve(int position) {
    std::string state;
    if (!ReadState(8, state)) return 0;
    if (state.find('E') != std::string::npos) return 0;
    // Only the injection valves' characters are compared, so the selector's position cannot force
    // a needless switch.
    if (state.compare(0, 4, "LLLL") == 0 && position == 1) return 1;
    if (state.compare(0, 4, "IIII") == 0 && position == 0) return 1;
    return SendBuffered(position != 0 ? "VLLLLxxxx" : "VIIIIxxxx");
}

int COstrelV28::SelectColumn(int number) {
    std::string state;
    if (!ReadState(8, state)) return 0;
    if (state == "E") return 0;
    return SendBuffered(ValvePositionCommand(m_columnPositions, number, 'I'));
}

}  // namespace ostrel
