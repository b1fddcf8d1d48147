/*
 * Queries the valve before moving it, and returns 1 without a command when the reported position
 * already matches.
 */
#include "autosampler/ostrel_v27.h"

namespace ostrel {

int COstrelV27::SwitchInjectionValve(int position) {
    const std::string state = ReadState();
    if (state.empty() || state == "E") return 0;
    if ((state == "L" && position == 1) || (state == "I" && position == 0)) return 1;
    return SendBuffered(position != 0 ? "VL" : "VI");
}

}  // namespace ostrel
