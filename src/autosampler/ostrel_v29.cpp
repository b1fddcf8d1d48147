/*
 * Switches eight injection valves as one block or sets a single one, after a state read that must
 * not be empty or "E".
 */
#include "autosampler/ostrel_v29.h"

namespace ostrel {

int COstrelV29::SwitchInjectionValve(int position) {
    const std::string state = ReadState();
    if (state.empty() || state == "E") return 0;
    if ((state == "LLLLLLLL" && position == 1) || (state == "IIIIIIII" && position == 0)) return 1;
    return SendBuffered(position != 0 ? "VLLLLLLLL" : "VIIIIIIII");
}

int COstrelV29::SetOne(int number, char letter) {
    const std::string state = ReadState();
    if (state.empty() || state == "E") return 0;
    // Number 3 with 'L' sends "VxxLxxxxx", leaving the other seven valves as they are.
    return SendBuffered(ValvePositionCommand(8, number, letter));
}

int COstrelV29::SelectColumn(int number) {
    return SetOne(number, 'I');
}
int COstrelV29::SelectLoadPort(int number) {
    return SetOne(number, 'L');
}

}  // namespace ostrel
