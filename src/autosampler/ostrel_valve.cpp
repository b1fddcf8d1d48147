/*
 * Gives the valve drivers their state queries and command text; operations a model does not
 * override do nothing and return 0.
 */
#include "autosampler/ostrel_valve.h"

namespace ostrel {

int COstrelValve::SwitchInjectionValve(int) {
    return 0;
}
int COstrelValve::SelectColumn(int) {
    return 0;
}
int COstrelValve::SelectLoadPort(int) {
    return 0;
}

std::string COstrelValve::ReadState() {
    SendImmediate('V');
    return TakeReply();
}

bool COstrelValve::ReadState(int length, std::string& reply) {
    return QueryImmediate('V', length, reply, VALVE) != 0;
}

std::string ValvePositionCommand(int count, int number, char letter) {
    std::string command = "V";
    // A number outside 1 to count matches no position and yields only "x" after the "V".
    for (int i = 1; i <= count; ++i) command += i == number ? letter : 'x';
    return command;
}

}  // namespace ostrel
