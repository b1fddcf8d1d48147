#include "sim/pump_models.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "sim/builtin_models.h"
#include "sim/config_error.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

// The whole text is a decimal number (an optional minus sign, then digits).
bool ParseInt(const std::string& text, int& value) {
    // Nine characters at most keep std::stoi within int: the largest value is 999999999. The empty
    // text must go first, because text[0] is read next.
    if (text.empty() || text.size() > 9) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits, and std::stoi would throw on it.
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = std::stoi(text);
    return true;
}

// The overloads differ only in the argument type, which must suit the format: %f needs the double
// one, %d the int one.
std::string Printf(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Printf(const char* format, int value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A lone NUL (on the wire 0x80, the last character's high bit set): a reply whose text, read
// as a C string, is empty.
const std::string kEmptyReply(1, '\0');

PumpAlarm ParseAlarm(const std::string& text) {
    if (text == "none") return PumpAlarm::None;
    if (text == "low") return PumpAlarm::Low;
    if (text == "high") return PumpAlarm::High;
    throw ConfigError("", "alarm", "must be \"none\", \"low\" or \"high\"");
}

}  // namespace

// ---- PumpColumn ----

void PumpColumn::SetFlow(const void* pump, double mlMin) {
    std::lock_guard lock(m_mutex);
    // A pump at rest has no entry. Publishing again replaces the pump's earlier flow instead of
    // adding to it; the pointer serves only as a key and is never dereferenced.
    if (mlMin > 0)
        m_flows[pump] = mlMin;
    else
        m_flows.erase(pump);
}

void PumpColumn::Remove(const void* pump) {
    std::lock_guard lock(m_mutex);
    m_flows.erase(pump);
}

double PumpColumn::TotalFlow() const {
    std::lock_guard lock(m_mutex);
    double total = 0;
    for (const auto& [pump, flow] : m_flows) total += flow;
    return total;
}

// ---- PumpModel ----

namespace {
// Joined and Left must build the same key, or Left would not find the column that Joined took.
std::string ColumnKey(const std::string& name) {
    return "pump column " + name;
}
}  // namespace

// The identity is built from m_name, not from the parameter, which has been moved from by then;
// m_name must therefore be declared before m_identity. "P71" gives "P71 V1.0".
PumpModel::PumpModel(std::string name) : m_name(std::move(name)), m_identity(m_name + " V1.0") {}

// Other pumps may share the column and keep it alive; without this, the flow of a destroyed pump
// would go on counting in their pressure.
PumpModel::~PumpModel() {
    m_column->Remove(this);
}

void PumpModel::Joined(SharedState& shared) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<PumpColumn> column = shared.Get<PumpColumn>(ColumnKey(m_columnName));
    // Joining the same column again changes nothing. Otherwise the pump leaves the old column
    // before the pointer is replaced, or its flow would stay behind there, and then publishes its
    // flow to the new one.
    if (column == m_column) return;
    m_column->Remove(this);
    m_column = std::move(column);
    PublishFlowLocked();
}

void PumpModel::Left(SharedState& shared) {
    std::lock_guard lock(m_mutex);
    if (shared.Find<PumpColumn>(ColumnKey(m_columnName)) != m_column) return;  // joined elsewhere since
    m_column->Remove(this);
    // m_column is dereferenced without a check everywhere, so it is never left null: the pump gets
    // a fresh column of its own and from then on feels only its own flow.
    m_column = std::make_shared<PumpColumn>();
    PublishFlowLocked();
}

// Must follow every change of the flow, as the column keeps a copy of the number and does not ask
// the pump for it.
void PumpModel::PublishFlowLocked() {
    m_column->SetFlow(this, FlowLocked());
}

double PumpModel::ColumnFlowMlMin() const {
    std::lock_guard lock(m_mutex);
    return m_column->TotalFlow();
}

// Stores the name only; the pump stays on its present column until Joined runs again.
void PumpModel::SetColumn(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_columnName = name;
}

std::string PumpModel::Column() const {
    std::lock_guard lock(m_mutex);
    return m_columnName;
}

// Reads and checks every option before the first assignment, so a ConfigError leaves the model
// unchanged. Missing identity, back_pressure, pressure_offset, lag_seconds and column keep their
// present values, whereas a missing pressure, alarm, pump_error or empty_replies resets that
// setting.
void PumpModel::ApplyCommonOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    std::string identity = options.Text("identity", m_identity);
    if (identity.empty()) throw ConfigError("", "identity", "must not be empty");
    double back = options.Number("back_pressure", m_backPressure);
    if (back < 0) throw ConfigError("", "back_pressure", "must not be negative");
    double offset = options.Number("pressure_offset", m_offset);
    if (offset < 0) throw ConfigError("", "pressure_offset", "must not be negative");
    double lag = options.Number("lag_seconds", m_lag);
    if (lag < 0) throw ConfigError("", "lag_seconds", "must not be negative");
    std::optional<double> forced;
    // Has tells a missing option from "pressure": 0, which forces the pressure to zero.
    if (options.Has("pressure")) {
        forced = options.Number("pressure", 0);
        if (*forced < 0) throw ConfigError("", "pressure", "must not be negative");
    }
    PumpAlarm alarm = ParseAlarm(options.Text("alarm", "none"));
    bool error = options.Bool("pump_error", false);
    std::string empty = options.Text("empty_replies", "");
    std::string column = options.Text("column", m_columnName);
    if (column.empty()) throw ConfigError("", "column", "must not be empty");
    std::lock_guard lock(m_mutex);
    m_columnName = column;
    m_identity = identity;
    m_backPressure = back;
    m_offset = offset;
    m_lag = lag;
    m_forced = forced;
    m_alarm = alarm;
    m_pumpError = error;
    m_emptyReplies = empty;
    // Must come after the assignments above, because TargetLocked reads the new offset and back
    // pressure.
    m_lagged = TargetLocked();  // at rest from the start: the column's pressure at the flow set
}

void PumpModel::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    const double target = TargetLocked();
    // Without a lag the pressure jumps to the target, which also avoids dividing by zero below.
    // With a lag, a step of no time changes nothing.
    if (m_lag <= 0 || elapsed <= 0) {
        if (m_lag <= 0) m_lagged = target;
        return;
    }
    // Exponential approach: with a lag of 2 s and a target of 100 bar, 2 s take the pressure from
    // 0 to about 63.2. While the target is constant, the result does not depend on how the time is
    // cut into ticks.
    m_lagged += (target - m_lagged) * (1.0 - std::exp(-elapsed / m_lag));
}

std::optional<double> PumpModel::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    return NextPressureStepLocked();
}

std::optional<double> PumpModel::NextPressureStepLocked() const {
    // Settled within this much, the pressure waits for the next command to move it again.
    constexpr double kSettledBar = 0.005;
    // A forced pressure, no lag or a settled pressure means there is no gradual change to wait
    // for.
    if (m_forced || m_lag <= 0 || std::fabs(TargetLocked() - m_lagged) <= kSettledBar) return std::nullopt;
    // Twenty steps per lag time, within limits: a lag of 2 s gives steps of 0.1 s, a lag of 10 s
    // would give 0.5 and is held to 0.25.
    return std::clamp(m_lag / 20.0, 0.001, 0.25);
}

double PumpModel::TargetLocked() const {
    return m_offset + m_backPressure * m_column->TotalFlow();
}

// A forced value wins over everything. Without a lag the target is worked out afresh, so a flow
// change shows at once and not only after the next Tick.
double PumpModel::PressureLocked() const {
    if (m_forced) return *m_forced;
    return m_lag <= 0 ? TargetLocked() : m_lagged;
}

// m_emptyReplies is a set of command characters: "Q%" gives both Q and % the empty reply.
bool PumpModel::EmptyReplyLocked(char command) const {
    return m_emptyReplies.find(command) != std::string::npos;
}

void PumpModel::SetBackPressure(double barPerMlMin) {
    std::lock_guard lock(m_mutex);
    m_backPressure = barPerMlMin;
}

void PumpModel::SetPressureOffset(double bar) {
    std::lock_guard lock(m_mutex);
    m_offset = bar;
}

// Leaves m_lagged alone, so with a lag the pressure goes on from its last lagged value.
void PumpModel::SetLag(double seconds) {
    std::lock_guard lock(m_mutex);
    m_lag = seconds;
}

// An empty optional returns to the computed pressure. Tick keeps moving m_lagged while a value is
// forced, so the pressure resumes from there and not from the forced value.
void PumpModel::ForcePressure(std::optional<double> bar) {
    std::lock_guard lock(m_mutex);
    m_forced = bar;
}

double PumpModel::Pressure() const {
    std::lock_guard lock(m_mutex);
    return PressureLocked();
}

double PumpModel::FlowMlMin() const {
    std::lock_guard lock(m_mutex);
    return FlowLocked();
}

void PumpModel::SetAlarm(PumpAlarm alarm) {
    std::lock_guard lock(m_mutex);
    m_alarm = alarm;
}

void PumpModel::SetPumpError(bool error) {
    std::lock_guard lock(m_mutex);
    m_pumpError = error;
}

void PumpModel::SetEmptyReplies(const std::string& commands) {
    std::lock_guard lock(m_mutex);
    m_emptyReplies = commands;
}

std::string PumpModel::Identity() const {
    std::lock_guard lock(m_mutex);
    return m_identity;
}

void PumpModel::SetIdentity(const std::string& identity) {
    std::lock_guard lock(m_mutex);
    m_identity = identity;
}

// ---- SingleHeadPumpModel ----

SingleHeadPumpModel::SingleHeadPumpModel(std::string name, int maxFlow)
    : PumpModel(std::move(name)), m_maxFlow(maxFlow) {}

std::shared_ptr<SingleHeadPumpModel> SingleHeadPumpModel::FromOptions(const std::string& name,
                                                                      const nlohmann::json& json) {
    // ApplyCommonOptions does not look for unknown names, so they are rejected here, before a
    // model is built.
    ModelOptions options(json);
    // AllowOnly takes a fixed list: the shared names and this family's.
    options.AllowOnly({"identity", "back_pressure", "pressure_offset", "lag_seconds", "pressure", "alarm",
                       "pump_error", "empty_replies", "column", "max_flow"});
    int maxFlow = options.Int("max_flow", 10);
    if (maxFlow < 1 || maxFlow > 1000) throw ConfigError("", "max_flow", "must lie from 1 to 1000");
    auto model = std::make_shared<SingleHeadPumpModel>(name, maxFlow);
    model->ApplyCommonOptions(json);
    return model;
}

double SingleHeadPumpModel::FlowLocked() const {
    return m_flowValue / 10000.0 * m_maxFlow;
}

std::string SingleHeadPumpModel::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    // Tested before the switch, so a listed command has no effect either: with "$" listed, the
    // pump is not reset.
    if (EmptyReplyLocked(command)) return kEmptyReply;
    switch (command) {
        case '%':
            return m_identity;
        // Stops the flow and unlocks; refill time, pressure monitor and compensation values
        // survive. The flow must be published, or the column would keep the old one.
        case '$':
            m_flowValue = 0;
            m_locked = false;
            PublishFlowLocked();
            return "$";
        case 's':
            return Printf("%05d", m_flowValue);
        case 'Q': {
            // Cut to whole bar, not rounded, and clamped to fit three digits: 12.9 is sent as
            // "012".
            const int bar = static_cast<int>(std::clamp(PressureLocked(), 0.0, 999.0));
            return Printf("%03d", bar);
        }
        // Three characters: running or stopped, locked or unlocked, then the trouble. A pump error
        // hides an alarm, so a running, unlocked pump with both sends "RUE".
        case '?': {
            std::string status;
            status += m_flowValue > 0 ? 'R' : 'S';
            status += m_locked ? 'L' : 'U';
            status += m_pumpError                  ? 'E'
                      : m_alarm == PumpAlarm::Low  ? 'L'
                      : m_alarm == PumpAlarm::High ? 'H'
                                                   : '-';
            return status;
        }
        default:
            // A text of no characters at all, unlike kEmptyReply, which holds one.
            return {};
    }
}

std::optional<std::string> SingleHeadPumpModel::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line == "L") {
        m_locked = true;
        return std::nullopt;
    }
    if (line == "U") {
        m_locked = false;
        return std::nullopt;
    }
    if (line == "QB") {
        m_monitor = true;
        return std::nullopt;
    }
    // Must come before substr(1), which throws on an empty string.
    if (line.empty()) return std::string("empty command");
    int value = 0;
    const std::string rest = line.substr(1);
    switch (line[0]) {
        case 's':
            // value is only a local until the checks have passed, so a refused command leaves the
            // old flow running.
            if (!ParseInt(rest, value) || value < 0 || value > 10000)
                return std::string("flow value 0..10000 expected");
            m_flowValue = value;
            PublishFlowLocked();
            return std::nullopt;
        case 'R':
            if (!ParseInt(rest, value) || value < 0) return std::string("refill time expected");
            m_refill = value;
            return std::nullopt;
        case 'z':
            if (!ParseInt(rest, value) || value < 0) return std::string("compensation value expected");
            // Values are appended, so CompensationValues returns each accepted one in the order of
            // arrival, repeats included.
            m_compensation.push_back(value);
            return std::nullopt;
        default:
            return std::string("unknown command");
    }
}

int SingleHeadPumpModel::FlowValue() const {
    std::lock_guard lock(m_mutex);
    return m_flowValue;
}

bool SingleHeadPumpModel::Locked() const {
    std::lock_guard lock(m_mutex);
    return m_locked;
}

int SingleHeadPumpModel::Refill() const {
    std::lock_guard lock(m_mutex);
    return m_refill;
}

bool SingleHeadPumpModel::PressureMonitor() const {
    std::lock_guard lock(m_mutex);
    return m_monitor;
}

std::vector<int> SingleHeadPumpModel::CompensationValues() const {
    std::lock_guard lock(m_mutex);
    return m_compensation;
}

// ---- TwoHeadPumpModel ----

TwoHeadPumpModel::TwoHeadPumpModel(std::string name) : PumpModel(name), m_keypad(name != "P85") {}

std::shared_ptr<TwoHeadPumpModel> TwoHeadPumpModel::FromOptions(const std::string& name,
                                                                const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"identity", "back_pressure", "pressure_offset", "lag_seconds", "pressure", "alarm",
                       "pump_error", "empty_replies", "column", "pressure_unit", "head_error",
                       "mode_mismatch", "motor_jammed", "limit_alarms"});
    std::string unit = options.Text("pressure_unit", "b");
    if (unit != "b" && unit != "k" && unit != "p")
        throw ConfigError("", "pressure_unit", "must be \"b\" (bar), \"k\" (kpsi) or \"p\" (MPa)");
    std::string headError = options.Text("head_error", "none");
    if (headError != "none" && headError != "left" && headError != "right" && headError != "both")
        throw ConfigError("", "head_error", "must be \"none\", \"left\", \"right\" or \"both\"");
    auto model = std::make_shared<TwoHeadPumpModel>(name);
    model->ApplyCommonOptions(json);
    // The check above leaves exactly one letter in unit, so the first character is the whole
    // value.
    model->SetPressureUnit(unit[0]);
    model->SetHeadError(LEFT, headError == "left" || headError == "both");
    model->SetHeadError(RIGHT, headError == "right" || headError == "both");
    model->SetModeMismatch(options.Bool("mode_mismatch", false));
    model->SetMotorJammed(options.Bool("motor_jammed", false));
    model->SetLimitAlarms(options.Bool("limit_alarms", false));
    return model;
}

// Head flows count ten-thousandths of a ml/min: 5000 left and 15000 right give 2.0. ParseInt's
// nine-character limit keeps the int sum of both heads from overflowing.
double TwoHeadPumpModel::FlowLocked() const {
    return (m_headFlow[LEFT] + m_headFlow[RIGHT]) / 10000.0;
}

PumpAlarm TwoHeadPumpModel::AlarmLocked() const {
    // An alarm set by hand wins; the limits are looked at only when there is none and limit alarms
    // are on.
    if (m_alarm != PumpAlarm::None || !m_limitAlarms) return m_alarm;
    const double pressure = PressureLocked();
    auto parameter = [this](int n) {
        auto it = m_parameters.find(n);
        return it == m_parameters.end() ? 0 : it->second;
    };
    // Parameters 56 and 57 are limits in bar; one that is missing, zero or negative is off. With
    // 56 at 300, 301 bar raises High and exactly 300 does not. Low also needs a flow, so a stopped
    // pump without pressure raises no alarm.
    const int high = parameter(56), low = parameter(57);
    if (high > 0 && pressure > high) return PumpAlarm::High;
    if (low > 0 && FlowLocked() > 0 && pressure < low) return PumpAlarm::Low;
    return PumpAlarm::None;
}

std::string TwoHeadPumpModel::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    if (EmptyReplyLocked(command)) return kEmptyReply;
    switch (command) {
        case '%':
            return m_identity;
        case '$':
            // Only flows and keypad lock are reset; parameters, the selected number, display and
            // contacts stay.
            m_headFlow = {0, 0};
            m_locked = false;
            PublishFlowLocked();
            return "$";
        case '?': {
            const PumpAlarm alarm = AlarmLocked();
            // Five characters: running, alarm, pump error, left head, right head. "RL-E-" is a
            // running pump with a low alarm and an error on the left head.
            std::string status;
            status += FlowLocked() > 0 ? 'R' : 'S';
            status += alarm == PumpAlarm::Low ? 'L' : alarm == PumpAlarm::High ? 'H' : '-';
            status += m_pumpError ? 'I' : '-';
            status += m_headError[LEFT] ? 'E' : '-';
            status += m_headError[RIGHT] ? 'E' : '-';
            return status;
        }
        case 'F': {
            // D is sent when parameter 15 is 2 and S otherwise, also when it was never written. A
            // mode mismatch swaps the two, so the answer contradicts the parameter.
            auto it = m_parameters.find(15);
            bool both = it != m_parameters.end() && it->second == 2;
            if (m_modeMismatch) both = !both;
            return std::string(1, both ? 'D' : 'S') + (m_motorJammed ? "EE" : "OK");
        }
        case 'Q': {
            const double bar = std::max(0.0, PressureLocked());
            // The model works in bar and converts only here: 150 bar is sent as "k2.176", "p15.0"
            // or "b150". Bar is cut to a whole number; any unit letter other than k and p is sent
            // as bar.
            switch (m_pressureUnit) {
                case 'k':
                    return "k" + Printf("%.3f", bar / 68.94757);
                case 'p':
                    return "p" + Printf("%.1f", bar / 10.0);
                default:
                    return "b" + Printf("%d", static_cast<int>(bar));
            }
        }
        case 'E': {
            // A negative m_selected means that no number is selected. The buffered "E15" selects
            // 15, and this command then answers, for example, "15=2".
            if (m_selected < 0) return "E?";
            int value = 0;
            // 68 and 69 answer with the present head flows, whatever was written under those
            // numbers. Other numbers never written read as 0.
            if (m_selected == 68)
                value = m_headFlow[RIGHT];
            else if (m_selected == 69)
                value = m_headFlow[LEFT];
            else if (auto it = m_parameters.find(m_selected); it != m_parameters.end())
                value = it->second;
            return Printf("%d", m_selected) + "=" + Printf("%d", value);
        }
        default:
            return {};
    }
}

std::optional<std::string> TwoHeadPumpModel::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    const std::string rest = line.substr(1);
    switch (line[0]) {
        case 'E': {
            const auto equals = rest.find('=');
            int number = 0;
            // Without "=", equals is npos and substr takes the whole rest, so one check serves
            // both "E15" (select) and "E15=2" (write). A write does not change the selection.
            if (!ParseInt(rest.substr(0, equals), number) || number < 0)
                return std::string("parameter number expected");
            if (equals == std::string::npos) {
                m_selected = number;
                return std::nullopt;
            }
            const std::string text = rest.substr(equals + 1);
            int value = 0;
            // "E15=" is accepted and writes 0.
            if (!text.empty() && !ParseInt(text, value)) return std::string("parameter value expected");
            m_parameters[number] = value;
            // Counts each accepted write, even one that repeats the stored value.
            ++m_writes[number];
            return std::nullopt;
        }
        case 'F': {
            // Guards the reads of rest[0] and rest[1] below.
            if (rest.size() < 2) return std::string("head and flow expected");
            const char head = rest[0];
            if ((head != 'L' && head != 'R' && head != 'B') || rest[1] != 'F')
                return std::string("head letter L, R or B and F expected");
            int values[5];
            // The added comma ends the last field like the others, so one loop reads all five.
            // "FLF5000,0,0,0,0" leaves "5000,0,0,0,0," here.
            std::string fields = rest.substr(2) + ",";
            size_t start = 0;
            for (int i = 0; i < 5; ++i) {
                const size_t comma = fields.find(',', start);
                if (comma == std::string::npos || !ParseInt(fields.substr(start, comma - start), values[i]))
                    return std::string("five numbers expected");
                start = comma + 1;
            }
            // After five fields, start must be at the very end; a sixth number leaves text over
            // and the command is refused.
            if (start != fields.size()) return std::string("five numbers expected");
            // Only the first of the five numbers is used; a negative one stops the flow. L and R
            // leave the other head as it was.
            const int flow = std::max(0, values[0]);
            if (head == 'L') m_headFlow[LEFT] = flow;
            if (head == 'R') m_headFlow[RIGHT] = flow;
            if (head == 'B') {
                // The right head takes the odd unit, so the sum stays exact: 5001 becomes 2500 and
                // 2501.
                m_headFlow[LEFT] = flow / 2;
                m_headFlow[RIGHT] = flow - flow / 2;
            }
            PublishFlowLocked();
            return std::nullopt;
        }
        case 'M':
            if (rest == "R" || rest == "S") {
                m_mixer = rest[0];
                return std::nullopt;
            }
            if (rest == "-") {
                m_mixer = '-';
                return std::nullopt;
            }
            return std::string("mixer R, S or - expected");
        case 'K':
            if (!m_keypad) return std::string("no keypad lock on this pump");
            if (rest == "=")
                m_locked = true;
            else if (rest.empty())
                m_locked = false;
            else
                return std::string("keypad K or K= expected");
            return std::nullopt;
        case 'W': {
            if (rest.empty()) {
                for (std::string& l : m_display) l.clear();
                return std::nullopt;
            }
            // The size is tested first, as rest[0] and rest[1] are read after it. The range 0 to 5
            // also keeps the index below within m_display.
            if (rest.size() < 2 || rest[0] < '0' || rest[0] > '5' || rest[1] != '=')
                return std::string("display line 0..5 and = expected");
            m_display[rest[0] - '0'] = rest.substr(2);
            return std::nullopt;
        }
        case 'J': {
            if (rest.size() != 4) return std::string("four contact letters expected");
            // All letters are checked before any output changes, so a refused command such as
            // "DPZC" has no partial effect.
            for (char c : rest)
                if (c != 'D' && c != 'C' && c != 'P' && c != 'X')
                    return std::string("contact letter D, C, P or X expected");
            for (int i = 0; i < 4; ++i) {
                Output& o = m_outputs[i];
                switch (rest[i]) {
                    case 'D':
                        o.closed = true;
                        // Ends a running pulse, or Tick would later open a contact that is meant
                        // to stay closed.
                        o.pulseLeft = 0;
                        break;
                    case 'C':
                        o.closed = false;
                        o.pulseLeft = 0;
                        break;
                    case 'P':
                        o.closed = true;
                        // The contact closes for 0.1 s and Tick opens it. Another P during the
                        // pulse restarts the time and counts as a new pulse.
                        o.pulseLeft = 0.1;
                        ++o.pulses;
                        break;
                    // X leaves the output as it is, including a pulse still running.
                    default:
                        break;
                }
            }
            return std::nullopt;
        }
        default:
            return std::string("unknown command");
    }
}

void TwoHeadPumpModel::Tick(double elapsed) {
    // The base method takes m_mutex itself, so it must run before the lock below.
    PumpModel::Tick(elapsed);
    std::lock_guard lock(m_mutex);
    for (Output& o : m_outputs) {
        // No time left means no pulse, so a contact closed by D is not opened here.
        if (o.pulseLeft <= 0) continue;
        o.pulseLeft -= elapsed;
        if (o.pulseLeft <= 0) {
            o.pulseLeft = 0;
            o.closed = false;
        }
    }
}

std::optional<double> TwoHeadPumpModel::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    // Calls the Locked helper because m_mutex is already held. The earliest event wins: with a
    // pressure step due in 0.25 s and 0.1 s left of a pulse, the result is 0.1.
    std::optional<double> next = NextPressureStepLocked();
    for (const Output& o : m_outputs)
        if (o.pulseLeft > 0 && (!next || o.pulseLeft < *next)) next = o.pulseLeft;
    return next;
}

// 0 stands both for a stored zero and for a number never written; HasParameter tells them apart.
int TwoHeadPumpModel::Parameter(int number) const {
    std::lock_guard lock(m_mutex);
    auto it = m_parameters.find(number);
    return it == m_parameters.end() ? 0 : it->second;
}

bool TwoHeadPumpModel::HasParameter(int number) const {
    std::lock_guard lock(m_mutex);
    return m_parameters.count(number) != 0;
}

int TwoHeadPumpModel::ParameterWrites(int number) const {
    std::lock_guard lock(m_mutex);
    auto it = m_writes.find(number);
    return it == m_writes.end() ? 0 : it->second;
}

int TwoHeadPumpModel::HeadFlow(Head head) const {
    std::lock_guard lock(m_mutex);
    return m_headFlow[head];
}

char TwoHeadPumpModel::MixerValve() const {
    std::lock_guard lock(m_mutex);
    return m_mixer;
}

bool TwoHeadPumpModel::Locked() const {
    std::lock_guard lock(m_mutex);
    return m_locked;
}

std::string TwoHeadPumpModel::DisplayLine(int line) const {
    std::lock_guard lock(m_mutex);
    return line >= 0 && line < 6 ? m_display[line] : std::string();
}

// Outputs are numbered from 1 to 4 here, while the array starts at 0; any other number reads as
// open.
bool TwoHeadPumpModel::ContactClosed(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= 4 && m_outputs[output - 1].closed;
}

int TwoHeadPumpModel::ContactPulses(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= 4 ? m_outputs[output - 1].pulses : 0;
}

void TwoHeadPumpModel::SetPressureUnit(char unit) {
    std::lock_guard lock(m_mutex);
    m_pressureUnit = unit;
}

void TwoHeadPumpModel::SetHeadError(Head head, bool error) {
    std::lock_guard lock(m_mutex);
    m_headError[head] = error;
}

void TwoHeadPumpModel::SetModeMismatch(bool mismatch) {
    std::lock_guard lock(m_mutex);
    m_modeMismatch = mismatch;
}

void TwoHeadPumpModel::SetMotorJammed(bool jammed) {
    std::lock_guard lock(m_mutex);
    m_motorJammed = jammed;
}

// Has an effect only once parameter 56 or 57 holds a positive limit, and not while an alarm is set
// by hand.
void TwoHeadPumpModel::SetLimitAlarms(bool on) {
    std::lock_guard lock(m_mutex);
    m_limitAlarms = on;
}

// Every pump of the catalogue, by its number of heads.
void RegisterPumpModels(ModelRegistry& registry) {
    for (const catalogue::ModelRow* row : catalogue::kPumps) {
        const std::string name(row->simName);
        if (row->headCount == 1) {
            registry.Register(name, [name](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
                return SingleHeadPumpModel::FromOptions(name, options);
            });
        } else {
            registry.Register(name, [name](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
                return TwoHeadPumpModel::FromOptions(name, options);
            });
        }
    }
}

}  // namespace ostrel::sim
