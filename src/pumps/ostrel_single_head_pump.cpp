/*
 * Drives a pump with one head by turning flows and pressures into scaled integer commands and
 * parsing its text replies. Configure stores the settings that Start and CompensateCompressibility
 * use later, so it has to run before them for the method's values to count. The static functions
 * do the arithmetic, and the members around them add the piston check and the bus traffic.
 */
#include "pumps/ostrel_single_head_pump.h"

#include <climits>
#include <cstdlib>

#include "bus/serial_comm.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "pumps/wire_value.h"

namespace ostrel {
namespace {

// The single-head pumps take head types 0..8 only.
CPiston* SingleHead(int head) {
    // CPiston::Create would also build heads 9 and 10, whose stroke volume of 0 would end up as a
    // divisor in CompensationValue.
    return head >= PISTON_5M1 && head <= PISTON_200M3 ? CPiston::Create(head) : nullptr;
}

}  // namespace

COstrelSingleHeadPump::COstrelSingleHeadPump(int head) : m_piston(SingleHead(head)) {}

int COstrelSingleHeadPump::Attach(COstrelComms* bus, const std::string& name) {
    return COstrel::Attach(bus, name);
}

bool COstrelSingleHeadPump::HavePiston(const char* what) {
    if (m_piston) return true;
    // The exchange sets the flag and reads its old value in one step, so when several threads are
    // refused at once only one writes the trace.
    if (!m_noPistonTraced.exchange(true)) {
        CommsTrace("WARNING : Pump %s has no valid head type; %s not sent.\n", m_name.c_str(), what);
    }
    return false;
}

int COstrelSingleHeadPump::FlowCommandValue(float flow, int maxFlow, const std::string& who) {
    // In C's arithmetic: the division and product in single precision, the rounding in double.
    return WireInt(flow / maxFlow * 10000 + 0.5, 0, INT_MAX, "flow command value", who);
}

float COstrelSingleHeadPump::FlowFromReply(const std::string& reply, int maxFlow) {
    const int n = std::atoi(reply.c_str());
    return static_cast<float>(n) * static_cast<float>(maxFlow) * 0.0001f;
}

int COstrelSingleHeadPump::PressureFromReply(const std::string& reply) {
    const std::string tail = reply.size() > 3 ? reply.substr(reply.size() - 3) : reply;
    return std::atoi(tail.c_str());
}

// Adds the solvent's compression, scaled by dead volume over stroke volume plus 1, to the head's
// own offset and pressure term. With factor 0.1, compressibility 100, 100 bar and the 5M1 head,
// that is 2.9086 * 0.00909 + 0.0169, or about 433 after scaling by 10000.
int COstrelSingleHeadPump::CompensationValue(float compressionFactor, int compressibility, int pressure,
                                             const CPiston& piston, const std::string& who) {
    const double k = compressionFactor;
    const double p = pressure;
    // No compressibility configured yet: nothing to compensate for the solvent itself (the
    // formula would divide by zero).
    const double compression = compressibility == 0 ? 0.0 : k / (k * 1e6 / compressibility + p) * p;
    const double volumeRatio =
        static_cast<double>(static_cast<float>(piston.GetDeadVolume())) / piston.GetStrokeVolume() + 1;
    const double total =
        volumeRatio * compression + (piston.GetCompensationOffset() + piston.GetPressureCoefficient() * p);
    double value = total * 10000;
    // Written as a negated comparison so that NaN becomes 0 as well as negative results.
    if (!(value > 0)) value = 0;
    return WireInt(value, 0, INT_MAX, "compensation value", who);
}

void COstrelSingleHeadPump::SendFlowValue(float flow) {
    if (!HavePiston("flow command")) return;
    SendBuffered(Format("%c%d", 's', FlowCommandValue(flow, m_piston->GetMaxFlow(), Describe())));
}

void COstrelSingleHeadPump::GetStatusText(std::string& text) {
    SendImmediate('?');
    const std::string reply = COstrel::TakeReply();
    if (IsEmptyReply(reply)) throw CUserException();
    text = reply;
}

// SetFlow and Stop leave m_flow alone, so Start returns to the flow of the last Configure, or to 1
// ml/min before any.
void COstrelSingleHeadPump::Start() {
    SendFlowValue(m_flow.load());
}

void COstrelSingleHeadPump::Stop() {
    SetFlow(0.0f);
}

void COstrelSingleHeadPump::Lock() {
    SendBuffered("L");
}

void COstrelSingleHeadPump::Unlock() {
    SendBuffered("U");
}

float COstrelSingleHeadPump::GetFlow() {
    if (!HavePiston("flow read")) return 0.0f;
    SendImmediate('s');
    const std::string reply = COstrel::TakeReply();
    if (IsEmptyReply(reply)) throw CUserException();
    return FlowFromReply(reply, m_piston->GetMaxFlow());
}

void COstrelSingleHeadPump::SetFlow(float flow) {
    SendFlowValue(flow);
}

int COstrelSingleHeadPump::Configure(float flow, int refillTime, int compressibility) {
    m_flow = flow;
    m_refill = refillTime;
    m_compressibility = compressibility;
    m_compressionFactor = compressibility >= 44 && compressibility <= 46 ? 0.1368f : 0.1f;
    Lock();
    SendBuffered(Format("%c%d", 'R', refillTime));
    // Updated only after both sends have returned; if one throws, the applied values still
    // describe the previous configuration.
    m_appliedRefill = refillTime;
    m_appliedCompressibility = compressibility;
    m_appliedFlow = flow;
    return 1;
}

int COstrelSingleHeadPump::GetPressure() {
    SendImmediate('Q');
    const std::string reply = COstrel::TakeReply();
    if (IsEmptyReply(reply)) throw CUserException();
    return PressureFromReply(reply);
}

void COstrelSingleHeadPump::EnablePressureMonitor() {
    SendBufferedB("Q");
}

void COstrelSingleHeadPump::CompensateCompressibility(int pressure) {
    if (!HavePiston("compensation")) return;
    const int value = CompensationValue(m_compressionFactor.load(), m_compressibility.load(), pressure,
                                        *m_piston, Describe());
    SendBuffered(Format("%c%d", 'z', value));
}

// The qualified call reaches the shared Start; an unqualified one would recurse.
void COstrelP71::Start() {
    Lock();
    COstrelSingleHeadPump::Start();
}

}  // namespace ostrel
