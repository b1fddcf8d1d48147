/*
 * Forms the common base under the pump drivers. The one-unit forms of the bus calls add m_unit and
 * pass on to COstrel, while the other operations are neutral defaults for a driver to override
 * where its pump has the feature. Bus exceptions pass straight through, so a returned 1 carries no
 * further information.
 */
#include "pumps/ostrel_pump.h"

#include "platform/format.h"

namespace ostrel {

std::string COstrelPump::Describe() const {
    return m_name + " (" + BusUnitName(m_unit) + ")";
}

int COstrelPump::SelectUnit() {
    return COstrel::SelectUnit(m_unit);
}

int COstrelPump::ResetUnit() {
    return COstrel::ResetUnit(m_unit);
}

int COstrelPump::SendBuffered(const std::string& command) {
    COstrel::SendBuffered(command, m_unit);
    return 1;
}

int COstrelPump::SendImmediate(char command) {
    COstrel::SendImmediate(command, m_unit);
    return 1;
}

int COstrelPump::QueryImmediate(char command, int expectedLength, std::string& reply) {
    return COstrel::QueryImmediate(command, expectedLength, reply, m_unit);
}

void COstrelPump::GetStatusText(std::string&) {}
void COstrelPump::Start() {}
void COstrelPump::Stop() {}
void COstrelPump::Lock() {}
void COstrelPump::Unlock() {}
float COstrelPump::GetFlow() {
    return 0.0f;
}
void COstrelPump::SetFlow(float) {}

// The four mixer and inlet fields are ignored here. The inner call is virtual, so a driver
// overriding only the three-value form is still reached.
void COstrelPump::Configure(PumpSetup& setup) {
    Configure(setup.m_flow, setup.m_refillTime, setup.m_compressibility);
}

int COstrelPump::Configure(float, int, int) {
    return 1;
}

void COstrelPump::SendBufferedB(const std::string& command) {
    SendBuffered(command + "B");
}

int COstrelPump::GetPressure() {
    return 0;
}
void COstrelPump::EnablePressureMonitor() {}
void COstrelPump::CompensateCompressibility(int) {}

// Action 2 on output 3 gives "P310": the letter, the output, then the fixed 10.
int COstrelPump::SetContact(int output, int action) {
    std::string command;
    switch (action) {
        case 0:
            command = Format("%c%d", 'C', output);
            break;
        case 1:
            command = Format("%c%d", 'D', output);
            break;
        case 2:
            command = Format("%c%d%d", 'P', output, 10);
            break;
        default:
            return 1;
    }
    COstrel::SendBuffered(command, TALBUS);
    return 1;
}

void COstrelPump::SetMaxPressure(int) {}
void COstrelPump::SetMinPressure(int) {}

}  // namespace ostrel
