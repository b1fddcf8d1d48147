/*
 * Drives one position of a pump body that has a left and a right head, by turning the host's calls
 * into short text commands and parsing the replies. Drivers of the same body share one state
 * object, which records whether the body is configured or locked, where the mixer valve stands and
 * which one-time parameters have gone out, so the second driver does not repeat body-wide
 * commands. Configure sends the settings but only stores the flow; Start sends that flow later.
 * Each pressure reading is kept because the next flow command carries it.
 */
#include "pumps/ostrel_p84_head.h"

#include <climits>
#include <cstdlib>

#include "host/exceptions.h"
#include "host/host_windows.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "pumps/wire_value.h"

namespace ostrel {
namespace {

// An unknown head type gives null. The driver then still works, but SendFlow sends nothing and
// Configure leaves out the head size.
CPistonP84Type* P84Head(int head) {
    switch (head) {
        case PISTON_T1:
            return new CPistonT1;
        case PISTON_T2:
            return new CPistonT2;
        default:
            return nullptr;
    }
}

const char* HeadLetter(COstrelP84Head::PumpHead head) {
    switch (head) {
        case COstrelP84Head::LEFT_HEAD:
            return "L";
        case COstrelP84Head::RIGHT_HEAD:
            return "R";
        case COstrelP84Head::BOTH_HEADS:
            return "B";
        default:
            return "";
    }
}

}  // namespace

// With a partner the new driver joins the partner's body state; without one it creates its own.
// The applied flow starts at 0, so a Start before Configure sends zero flow and leaves the mixer
// valve alone.
COstrelP84Head::COstrelP84Head(int head, PumpHead pumpHead, COstrelP84Head* partner)
    : m_body(partner ? partner->m_body : std::make_shared<P84Body>()),
      m_piston(P84Head(head)),
      m_head(pumpHead) {
    m_appliedFlow = 0.0f;
}

int COstrelP84Head::Attach(COstrelComms* bus, const std::string& name) {
    return COstrel::Attach(bus, name);
}

void COstrelP84Head::GetStatusText(std::string&) {}

// By printf rules the empty precision in "%.i" prints a zero as no digits: number 7 with value 25
// gives "E7=25", with value 0 it gives "E7=".
std::string COstrelP84Head::ParameterCommand(int number, int value) {
    return "E" + Format("%.i=%.i", number, value);
}

void COstrelP84Head::SetParameter(int number, int value) {
    SendBuffered(ParameterCommand(number, value));
}

// The flag is raised before sending, so two callers on the same body cannot both send. The value
// is not compared: while the flag is 1, a call with a different value sends nothing either.
void COstrelP84Head::SetParameterOnce(std::atomic<int>& flag, int number, int value) {
    if (flag.exchange(1)) return;
    try {
        SetParameter(number, value);
    } catch (...) {
        flag = 0;  // not sent: the next call tries again
        throw;
    }
}

// A reply without '=' counts as a failed attempt and the question is sent again. "E12=5000"
// returns "5000"; when the attempts are used up, CUserException is thrown.
std::string COstrelP84Head::GetParameter(int number) {
    for (int attempt = 0; attempt < p84::kGetParameterAttempts; ++attempt) {
        SendBuffered("E" + Format("%.i", number));
        std::string reply;
        QueryImmediate('E', -1, reply);
        const auto equals = reply.find('=');
        if (equals != std::string::npos) return reply.substr(equals + 1);
    }
    throw CUserException();
}

// Turns alarm letters in two status replies into communications exceptions with code 1. The first
// match wins, so a pressure alarm hides a head error. A first reply that is not exactly 5
// characters long is ignored.
void COstrelP84Head::CheckStatus() {
    std::string reply;
    QueryImmediate('?', 5, reply);
    if (reply.size() == 5) {
        if (reply[1] == 'L') ThrowCCommunicationsException(1, kLowPressureAlarm);
        if (reply[1] == 'H') ThrowCCommunicationsException(1, kHighPressureAlarm);
        if (reply[2] == 'I') ThrowCCommunicationsException(1, kPumpInError);
        if (reply[3] == 'E' || reply[4] == 'E') {
            switch (m_head) {
                case LEFT_HEAD:
                    ThrowCCommunicationsException(1, kLeftHeadError);
                case RIGHT_HEAD:
                    ThrowCCommunicationsException(1, kRightHeadError);
                case BOTH_HEADS:
                    ThrowCCommunicationsException(1, kPumpHeadError);
                default:
                    ThrowCCommunicationsException(1, "");
            }
        }
    }
    reply.clear();
    QueryImmediate('F', 3, reply);
    if (!reply.empty() && reply.size() <= 3) {
        // The head mode is compared only once Configure has sent it; before that, the body may
        // still hold another mode.
        if (m_body->m_configured.load()) {
            const bool both = m_head == BOTH_HEADS;
            const bool single = m_head == LEFT_HEAD || m_head == RIGHT_HEAD;
            if ((reply[0] == 'S' && both) || (reply[0] == 'D' && single)) {
                ThrowCCommunicationsException(1, kInvalidModeSetting);
            }
        }
        if (reply.find('E') != std::string::npos) ThrowCCommunicationsException(1, kMotorJammed);
    }
}

// Flow is capped first, then scaled by 10000, and the shares by 10. Left head, flow 1.5, no
// pressure reading yet, shares 100, 0, 0: "FLF15000,10,1000,0,0". A last pressure of zero or below
// is replaced by 10.
std::string COstrelP84Head::FlowCommand(PumpHead head, float flow, int maxFlow, int lastPressure, float p1,
                                        float p2, float p3, const std::string& who) {
    if (flow > maxFlow) flow = static_cast<float>(maxFlow);
    const int flowValue = WireInt(flow * 10000, 0, INT_MAX, "flow command value", who);
    const int proportion1 = WireInt(p1 * 10, 0, 1000, "proportion", who);
    const int proportion2 = WireInt(p2 * 10, 0, 1000, "proportion", who);
    const int proportion3 = WireInt(p3 * 10, 0, 1000, "proportion", who);
    return Format("F%s", HeadLetter(head)) + Format("F%i,%i,%i,%i,%i", flowValue,
                                                    lastPressure > 0 ? lastPressure : 10, proportion1,
                                                    proportion2, proportion3);
}

void COstrelP84Head::SendFlow(float flow, float p1, float p2, float p3) {
    if (!m_piston) return;
    SendBuffered(
        FlowCommand(m_head, flow, m_piston->GetMaxFlow(), m_lastPressure.load(), p1, p2, p3, Describe()));
}

void COstrelP84Head::SetMixerValve(int state) {
    // After a release the valve command must go out again even for the same state, so the
    // remembered state alone is not enough to skip it.
    if (m_body->m_mixerValve.load() == state && !m_body->m_mixerReleased.load()) return;
    SendBuffered(state == 1 ? "MR" : "MS");
    m_body->m_mixerValve = state;
    // Makes the next Configure on this body send the head mode and mixer settings again.
    if (state == 0) m_body->m_configured = 0;
    m_body->m_mixerReleased = 0;
}

void COstrelP84Head::Start() {
    if (m_appliedFlow.load() != 0.0f) SetMixerValve(m_body->m_mixerInUse.load());
    SendFlow(m_appliedFlow.load(), 0, 0, 0);
}

// Flow goes to zero before the valve is moved and released. Without a mixer, "M-" is sent only if
// the valve is not already released, so a partner's Stop does not repeat it.
void COstrelP84Head::Stop() {
    SendFlow(0.0f, 0, 0, 0);
    if (m_body->m_mixerInUse.load()) SetMixerValve(0);
    if (!m_body->m_mixerReleased.load()) {
        SendBuffered("M-");
        m_body->m_mixerReleased = 1;
    }
}

void COstrelP84Head::Lock() {
    if (m_body->m_locked.load()) return;
    SendBuffered("K=");
    // Set before the display is written, so if a display write fails, Unlock still sends its
    // release.
    m_body->m_locked = 1;
    SendBuffered(std::string("W") + kSlavedDisplay);
    for (int line = 1; line <= 5; ++line) SendBuffered("W" + Format("%i= ", line));
}

void COstrelP84Head::Unlock() {
    if (!m_body->m_locked.load()) return;
    SendBuffered("K");
    m_body->m_locked = 0;
    // One "W" for each of the six display writes made by Lock.
    for (int i = 0; i < 6; ++i) SendBuffered("W");
}

// Status comes first, so an alarm throws instead of returning a flow. The factor undoes the
// scaling of the flow command: "15000" reads as 1.5.
float COstrelP84Head::GetFlow() {
    CheckStatus();
    switch (m_head) {
        case LEFT_HEAD:
            return static_cast<float>(std::atoi(GetParameter(p84::kLeftFlow).c_str()) * 0.0001);
        case RIGHT_HEAD:
            return static_cast<float>(std::atoi(GetParameter(p84::kRightFlow).c_str()) * 0.0001);
        case BOTH_HEADS: {
            const int right = std::atoi(GetParameter(p84::kRightFlow).c_str());
            const int left = std::atoi(GetParameter(p84::kLeftFlow).c_str());
            // Added as double, since the sum of two large int readings could overflow.
            return static_cast<float>((static_cast<double>(right) + left) * 0.0001);
        }
        default:
            return 0.0f;
    }
}

// Takes effect at once but leaves the applied flow alone, so a later Start goes back to the
// configured flow.
void COstrelP84Head::SetFlow(float flow) {
    SendFlow(flow, 100, 0, 0);
}

void COstrelP84Head::Configure(PumpSetup& setup) {
    Progress progress(kInitializingPump);
    progress.SetProgress(0, "");

    // 1. Head mode.
    if (!m_body->m_configured.load()) SetParameter(p84::kHeadMode, m_head == BOTH_HEADS ? 2 : 1);
    progress.SetProgress(15, "");

    // 2. Mixer.
    m_body->m_mixerInUse = setup.m_mixerInUse;
    if (setup.m_mixerInUse && !m_body->m_configured.load()) {
        m_body->m_lowPressureMixing = setup.m_lowPressureMixing;
        SetParameter(p84::kLowPressureMixing, setup.m_lowPressureMixing);
        SetParameter(p84::kMixerVolume,
                     WireInt(setup.m_mixerVolume * 100, 0, INT_MAX, "mixer volume", Describe()));
    }
    // Set only after the head mode and mixer settings went out: a failure before this point makes
    // the next Configure send them again, while success lets the partner skip them.
    m_body->m_configured = 1;
    progress.SetProgress(30, "");

    // 3. Flow (applied at Start) and the body's mode parameter.
    m_appliedFlow = setup.m_flow;
    SetParameterOnce(m_body->m_modeParameterSent, p84::kModeParameter, 2);
    progress.SetProgress(45, "");

    // 4. Refill time.
    if (m_head == LEFT_HEAD) SetParameter(p84::kLeftRefill, setup.m_refillTime);
    if (m_head == RIGHT_HEAD) SetParameter(p84::kRightRefill, setup.m_refillTime);
    m_appliedRefill = setup.m_refillTime;
    progress.SetProgress(60, "");

    // 5. Compressibility, unless the solvents are mixed on the low-pressure side.
    if (m_body->m_lowPressureMixing.load() != 1) {
        if (m_head == LEFT_HEAD || m_head == BOTH_HEADS)
            SetParameter(p84::kLeftCompressibility, setup.m_compressibility);
        if (m_head == RIGHT_HEAD || m_head == BOTH_HEADS)
            SetParameter(p84::kRightCompressibility, setup.m_compressibility);
        m_appliedCompressibility = setup.m_compressibility;
    }
    progress.SetProgress(75, "");

    // 6. Head size.
    if (m_piston) {
        const int size = m_piston->GetHeadSize();
        if (m_head == LEFT_HEAD || m_head == BOTH_HEADS) SetParameter(p84::kLeftHeadSize, size);
        if (m_head == RIGHT_HEAD || m_head == BOTH_HEADS) SetParameter(p84::kRightHeadSize, size);
    }

    // 7. Head inlet pressure.
    const int inlet = WireInt(setup.m_headInletPressure * 10, 0, INT_MAX, "head inlet pressure", Describe());
    if (m_head == LEFT_HEAD) SetParameter(p84::kLeftInletPressure, inlet);
    if (m_head == RIGHT_HEAD) SetParameter(p84::kRightInletPressure, inlet);
    progress.SetProgress(100, "");
}

void COstrelP84Head::SendBufferedB(const std::string&) {}

// The first letter selects the scale and fractions are cut off: "b120" gives 120, "k2" gives 137,
// "p20.5" gives 205. The range is checked before each cast, as converting a double that does not
// fit an int is undefined.
int COstrelP84Head::PressureFromReply(const std::string& reply) {
    if (reply.empty()) return 0;
    const char* number = reply.c_str() + 1;
    switch (reply[0]) {
        // A number no int can hold is no reading: it counts as an unknown reply (0 bar).
        case 'b': {
            const long long bar = std::strtoll(number, nullptr, 10);
            return bar >= INT_MIN && bar <= INT_MAX ? static_cast<int>(bar) : 0;
        }
        case 'k': {
            const double bar = std::atof(number) * 68.94757;
            return FitsWireInt(bar, INT_MIN, INT_MAX) ? static_cast<int>(bar) : 0;
        }
        case 'p': {
            const double bar = std::atof(number) * 10;
            return FitsWireInt(bar, INT_MIN, INT_MAX) ? static_cast<int>(bar) : 0;
        }
        default:
            return 0;
    }
}

// An unknown or empty reply is stored as 0, and the next flow command then carries 10.
int COstrelP84Head::GetPressure() {
    std::string reply;
    QueryImmediate('Q', -1, reply);
    const int pressure = PressureFromReply(reply);
    m_lastPressure = pressure;
    return pressure;
}

void COstrelP84Head::EnablePressureMonitor() {
    SetParameterOnce(m_body->m_pressureMonitorSent, p84::kPressureMonitor, 1);
}

void COstrelP84Head::CompensateCompressibility(int) {}

// One letter for each of four outputs, X for those left alone: output 2 with action 1 gives
// "JXCXX". An unknown action gives an empty string, for which SetContact sends nothing and still
// returns 1.
std::string COstrelP84Head::ContactCommand(int output, int action) {
    char letter;
    switch (action) {
        case 0:
            letter = 'D';
            break;
        case 1:
            letter = 'C';
            break;
        case 2:
            letter = 'P';
            break;
        default:
            return {};
    }
    std::string command = "J";
    for (int i = 1; i <= 4; ++i) command += i == output ? letter : 'X';
    return command;
}

int COstrelP84Head::SetContact(int output, int action) {
    const std::string command = ContactCommand(output, action);
    if (!command.empty()) SendBuffered(command);
    return 1;
}

void COstrelP84Head::SetMaxPressure(int limit) {
    SetParameterOnce(m_body->m_maxPressureSent, p84::kMaxPressure, limit);
}

void COstrelP84Head::SetMinPressure(int limit) {
    SetParameterOnce(m_body->m_minPressureSent, p84::kMinPressure, limit);
}

}  // namespace ostrel
