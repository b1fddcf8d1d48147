/*
 * Simulates the arms of several sampling instruments: command text goes in, axes, contacts and
 * valves change as simulated time passes, and status text comes out. A shared base keeps axes,
 * outputs, inputs and faults, while each derived model sets its travel limits and reads its own
 * command letters. Immediate answers a single character at once. Buffered takes a whole line,
 * which at most sets targets for a move; Tick then carries the axes there and calls
 * OnMotionEndLocked when none is moving. Outside callers enter through methods that take m_mutex,
 * and the helpers ending in Locked, like AxisValue, expect it to be held already.
 */
#include "sim/sampler_models.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "catalogue/catalogue.h"
#include "platform/format.h"
#include "sim/builtin_models.h"
#include "sim/model_registry.h"
#include "sim/sim_clock.h"

namespace ostrel::sim {
namespace {

// A whole number, optionally negative, and nothing else.
bool ParseInt(const std::string& text, int& value) {
    // On failure value keeps its old content, so callers must look at the result before using it.
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // Rejects a lone "-", which would otherwise pass the loop below and come out as 0.
    if (i == text.size()) return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        n = n * 10 + (text[i] - '0');
        // Testing after each digit keeps n far below the limit of long long however long the text
        // is. The bound is applied before the sign, so -2147483647 is the lowest number accepted.
        if (n > std::numeric_limits<int>::max()) return false;
    }
    value = static_cast<int>(text[0] == '-' ? -n : n);
    return true;
}

// "<x>/<y>".
bool ParsePair(const std::string& text, int& x, int& y) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    // A second slash fails, because ParseInt takes digits only. x may already be written when y
    // turns out to be bad, so neither counts unless the result is true.
    return ParseInt(text.substr(0, slash), x) && ParseInt(text.substr(slash + 1), y);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int Rounded(double v) {
    return static_cast<int>(std::lround(v));
}

// A fixed-width field: "%0<width>d", or "-" and width - 1 digits when negative.
std::string Field(int value, int width) {
    // The sign uses up one place, so -12 in width 4 gives "-012" and 12 gives "0012". The width is
    // a minimum; longer numbers are not cut.
    if (value < 0) return "-" + Format("%0*d", width - 1, -value);
    return Format("%0*d", width, value);
}

// The place of a letter in motors is the motor number, in either case: "xz" with motors "XYZD"
// puts the fault on motors 0 and 2. SetMotorFault takes the lock itself, so the caller must not
// hold it.
void ApplyMotorFaults(SamplerArmModel& model, const std::string& letters, const std::string& motors,
                      ArmFault fault, const char* option) {
    for (char c : letters) {
        const size_t motor = motors.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (motor == std::string::npos)
            throw ConfigError("", option, "motors are named by the letters " + motors);
        model.SetMotorFault(static_cast<int>(motor), fault);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SamplerArmModel

SamplerArmModel::SamplerArmModel(std::string name, int axes, int outputs, int inputs)
    : m_name(std::move(name)),
      m_identity(m_name),
      m_axes(static_cast<size_t>(axes)),
      m_outputs(static_cast<size_t>(outputs)),
      m_inputs(static_cast<size_t>(inputs), '0') {}

// Each option falls back to the value the model already has, so the limits and identity set in a
// derived constructor act as its defaults. It must therefore run after that constructor.
void SamplerArmModel::ApplyCommonOptions(const ModelOptions& options) {
    std::lock_guard lock(m_mutex);
    m_identity = options.Text("identity", m_identity);
    if (m_identity.empty()) throw ConfigError("", "identity", "must not be empty");
    m_speed = options.Number("speed", m_speed);
    m_homed = options.Bool("homed", m_homed);
    const char* const mins[] = {"x_min", "y_min", "z_min"};
    const char* const maxs[] = {"x_max", "y_max", "z_max"};
    for (size_t a = 0; a < m_axes.size(); ++a) {
        const int kind = std::min<int>(static_cast<int>(a), 2);  // every height axis shares the Z travel
        if (static_cast<int>(a) > 5) break;                      // the Tetra's spacing has its own options
        // With seven axes, indexes 2 to 5 all read z_min and z_max, which gives the four probe
        // heights equal limits. TetraS48Model::BufferedLocked depends on that when it checks only
        // probe a.
        m_axes[a].minimum = options.Int(mins[kind], m_axes[a].minimum);
        m_axes[a].maximum = options.Int(maxs[kind], m_axes[a].maximum);
        if (m_axes[a].minimum > m_axes[a].maximum)
            throw ConfigError("", maxs[kind], "must not lie below the minimum");
    }
    const char* const homes[] = {"home_x", "home_y", "home_z"};
    for (int k = 0; k < 3; ++k)
        m_home[static_cast<size_t>(k)] = options.Int(homes[k], m_home[static_cast<size_t>(k)]);
    const std::string inputs = options.Text("inputs", m_inputs);
    if (inputs.empty() || inputs.find_first_not_of("01") != std::string::npos)
        throw ConfigError("", "inputs", "must be a text of '0' and '1'");
    m_inputs = inputs;
    m_positionError = options.Bool("position_error", false);
    // Testing for presence rather than for content lets an empty status_reply count as an override
    // too.
    if (options.Has("status_reply")) m_statusOverride = options.Text("status_reply", "");
}

// The faults go on after ApplyCommonOptions has returned and released the lock. A motor named in
// both options ends up in Error, since motor_error is applied last.
void SamplerArmModel::ApplyArmOptions(const ModelOptions& options, const std::string& motors) {
    ApplyCommonOptions(options);
    ApplyMotorFaults(*this, options.Text("unpowered", ""), motors, ArmFault::Unpowered, "unpowered");
    ApplyMotorFaults(*this, options.Text("motor_error", ""), motors, ArmFault::Error, "motor_error");
}

void SamplerArmModel::SetSpeed(double unitsPerSecond) {
    std::lock_guard lock(m_mutex);
    m_speed = unitsPerSecond;
}

// Rounds down on the way up and up on the way down. At 99.6 heading for 100 it gives 99, and at
// 100.4 heading down to 100 it gives 101, where plain rounding would report an arrival too early.
int SamplerArmModel::AxisValue(int axis) const {
    // Short of the target while on the way, so the target is reported only once reached.
    const Axis& a = m_axes.at(static_cast<size_t>(axis));
    if (a.position == a.target) return Rounded(a.position);
    return static_cast<int>(a.target > a.position ? std::floor(a.position) : std::ceil(a.position));
}

int SamplerArmModel::Position(int axis) const {
    std::lock_guard lock(m_mutex);
    return AxisValue(axis);
}

// This is where the axis will really stop, so it includes any shortening by stopShort and may
// differ from the commanded position.
int SamplerArmModel::Target(int axis) const {
    std::lock_guard lock(m_mutex);
    return Rounded(m_axes.at(static_cast<size_t>(axis)).target);
}

bool SamplerArmModel::Moving() const {
    std::lock_guard lock(m_mutex);
    return AnyMovingLocked();
}

bool SamplerArmModel::Homed() const {
    std::lock_guard lock(m_mutex);
    return m_homed;
}

std::string SamplerArmModel::DisplayText() const {
    std::lock_guard lock(m_mutex);
    return m_display;
}

std::string SamplerArmModel::OutputStates() const {
    std::lock_guard lock(m_mutex);
    std::string s;
    for (const Output& o : m_outputs) s += o.on ? '1' : '0';
    return s;
}

std::vector<OutputEvent> SamplerArmModel::OutputLog() const {
    std::lock_guard lock(m_mutex);
    return m_outputLog;
}

// Outputs are numbered from 1, as in the pulse command; a number out of range gives 0 rather than
// an error.
int SamplerArmModel::Pulses(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= static_cast<int>(m_outputs.size()) ? m_outputs[output - 1].pulses : 0;
}

int SamplerArmModel::LastPulseWidth(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= static_cast<int>(m_outputs.size()) ? m_outputs[output - 1].lastWidth : 0;
}

void SamplerArmModel::SetInputs(const std::string& inputs) {
    std::lock_guard lock(m_mutex);
    m_inputs = inputs;
}

// Error drops the rest of the move, so clearing the fault later does not resume it. Unpowered
// keeps the target: the axis stands still while the fault lasts and goes on once it is set back to
// None. Motor numbers out of range are ignored.
void SamplerArmModel::SetMotorFault(int motor, ArmFault fault) {
    std::lock_guard lock(m_mutex);
    if (motor < 0 || motor >= kMotors) return;
    m_faults[static_cast<size_t>(motor)] = fault;
    // A motor in error stops where it is.
    if (fault == ArmFault::Error)
        for (Axis& a : m_axes)
            if (a.motor == motor) a.target = a.position;
}

void SamplerArmModel::SetStatusOverride(std::optional<std::string> reply) {
    std::lock_guard lock(m_mutex);
    m_statusOverride = std::move(reply);
}

void SamplerArmModel::SetPositionError(bool on) {
    std::lock_guard lock(m_mutex);
    m_positionError = on;
}

// Takes effect from the next move command; a target already set stays as it is.
void SamplerArmModel::SetStopShort(int axis, int units) {
    std::lock_guard lock(m_mutex);
    if (axis >= 0 && axis < static_cast<int>(m_axes.size()))
        m_axes[static_cast<size_t>(axis)].stopShort = units;
}

std::vector<std::string> SamplerArmModel::Refusals() const {
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

// An axis whose motor has a fault does not count as moving even when it is short of its target.
// Otherwise an unpowered axis would keep the motion from ever ending.
bool SamplerArmModel::AxisMovingLocked(int axis) const {
    const Axis& a = m_axes[static_cast<size_t>(axis)];
    return a.position != a.target && m_faults[static_cast<size_t>(a.motor)] == ArmFault::None;
}

// One motor can drive several axes, as with the four probe heights of the Tetra, and it counts as
// running while at least one of them moves.
bool SamplerArmModel::MotorMovingLocked(int motor) const {
    for (size_t a = 0; a < m_axes.size(); ++a)
        if (m_axes[a].motor == motor && AxisMovingLocked(static_cast<int>(a))) return true;
    return false;
}

bool SamplerArmModel::AnyMovingLocked() const {
    for (size_t a = 0; a < m_axes.size(); ++a)
        if (AxisMovingLocked(static_cast<int>(a))) return true;
    return false;
}

// The order of the tests sets the priority: unpowered hides an error, and an error hides motion.
// After a refused command the motor therefore reads E even while it is still finishing an earlier
// move.
char SamplerArmModel::MotorStatusLocked(int motor) const {
    const ArmFault fault = m_faults[static_cast<size_t>(motor)];
    if (fault == ArmFault::Unpowered) return 'U';
    if (fault == ArmFault::Error || m_refusalError[static_cast<size_t>(motor)]) return 'E';
    return MotorMovingLocked(motor) ? 'R' : 'P';
}

// One letter per motor, in motor order. The override replaces this whole reply only; status
// letters inside position replies still come from MotorStatusLocked.
std::string SamplerArmModel::MotorStatusReplyLocked() const {
    if (m_statusOverride) return *m_statusOverride;
    std::string s;
    for (int m = 0; m < kMotors; ++m) s += MotorStatusLocked(m);
    return s;
}

// Both limits are allowed positions. The reason is written only on refusal, and nothing moves or
// is recorded here; that is left to RefuseLocked and MoveAxisLocked.
bool SamplerArmModel::CheckTargetLocked(int axis, double target, std::string& reason) const {
    const Axis& a = m_axes[static_cast<size_t>(axis)];
    if (target < a.minimum || target > a.maximum) {
        reason = Format("%c outside travel %d..%d", a.name, a.minimum, a.maximum);
        return false;
    }
    return true;
}

// Sets the target without a range check, so commanded positions go through CheckTargetLocked
// first. A new move also ends the E state that an earlier refusal left on this motor.
void SamplerArmModel::MoveAxisLocked(int axis, double target) {
    Axis& a = m_axes[static_cast<size_t>(axis)];
    m_refusalError[static_cast<size_t>(a.motor)] = false;
    // With the motor in error the order is dropped, while an unpowered motor still gets its target
    // below and Tick holds it back.
    if (m_faults[static_cast<size_t>(a.motor)] == ArmFault::Error) return;
    // With stopShort 10, a move from 0 to 500 ends at 490 and one from 500 to 100 ends at 110. A
    // move of only 6 is shortened by 6, so the axis stays put instead of running backwards.
    if (a.stopShort > 0 && target != a.position) {
        const double distance = std::fabs(target - a.position);
        const double shortBy = std::min<double>(a.stopShort, distance);
        target += target > a.position ? -shortBy : shortBy;
    }
    a.target = target;
}

// Logs the refused line and marks the motor of the axis as E until its next move or
// ClearErrorsLocked. A negative axis marks no motor. The reason comes back so that callers can
// return it directly as their reply.
std::string SamplerArmModel::RefuseLocked(const std::string& line, const std::string& reason, int axis) {
    m_refusals.push_back(line + ": " + reason);
    if (axis >= 0) m_refusalError[static_cast<size_t>(m_axes[static_cast<size_t>(axis)].motor)] = true;
    return reason;
}

// Clears only the marks left by refused commands; faults set through SetMotorFault stay.
void SamplerArmModel::ClearErrorsLocked() {
    m_refusalError.fill(false);
}

// Records the state of all outputs after the change, stamped with simulated time, so call it once
// the new states are in place.
void SamplerArmModel::LogOutputsLocked() {
    std::string s;
    for (const Output& o : m_outputs) s += o.on ? '1' : '0';
    m_outputLog.push_back(OutputEvent{SimSeconds(), s});
}

// Characters apply from output 1 onwards: "1X0" switches output 1 on, leaves 2 alone, switches 3
// off and does not touch those beyond the pattern. A bad pattern is refused before anything
// changes. The result is nullopt on success.
std::optional<std::string> SamplerArmModel::ContactsLocked(const std::string& pattern) {
    if (pattern.empty() || pattern.size() > m_outputs.size())
        return Format("pattern of 1 to %d characters expected", static_cast<int>(m_outputs.size()));
    if (pattern.find_first_not_of("01X") != std::string::npos)
        return std::string("pattern of 0, 1 and X expected");
    bool changed = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'X') continue;
        const bool on = pattern[i] == '1';
        changed = changed || m_outputs[i].on != on;
        m_outputs[i].on = on;
        // Ends a pulse still running on this output; otherwise Tick would switch off a contact
        // that was just set on. An X leaves a running pulse alone.
        m_outputs[i].pulseLeft = 0;
    }
    if (changed) LogOutputsLocked();
    return std::nullopt;
}

// "125" means output 1 with width 25. Only one digit names the output, so everything after it
// belongs to the width.
std::optional<std::string> SamplerArmModel::PulseLocked(const std::string& digits) {
    // One digit of output, then the width.
    int width = 0;
    if (digits.size() < 2 || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
        !ParseInt(digits.substr(1), width) || width < 0)
        return std::string("output and pulse width expected");
    const int output = digits[0] - '0';
    if (output < 1 || output > static_cast<int>(m_outputs.size())) return std::string("no such output");
    Output& o = m_outputs[static_cast<size_t>(output - 1)];
    // A width of 0 still counts as a pulse and is logged, but leaves the output off with no time
    // to run.
    ++o.pulses;
    o.lastWidth = width;
    o.on = width > 0;
    // The width counts tenths of a second: 25 gives 2.5 s for Tick to count down. A new pulse
    // replaces the time left of an earlier one.
    o.pulseLeft = width * 0.1;
    LogOutputsLocked();
    return std::nullopt;
}

std::string SamplerArmModel::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    switch (command) {
        case '%':
            return m_identity;
        case '$':
            ClearErrorsLocked();
            return "$";
        case 'I':
            return m_inputs;
        default:
            break;
    }
    // A character the model does not know gives an empty reply.
    return ImmediateLocked(command).value_or(std::string());
}

// Returns nullopt when the line is accepted and the reason when it is refused. Turning away empty
// lines here lets each BufferedLocked read line[0] and take the rest without a check.
std::optional<std::string> SamplerArmModel::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    return BufferedLocked(line);
}

void SamplerArmModel::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    // A speed of 0 or less makes the step infinite, so each free axis reaches its target in a
    // single tick.
    const double step = m_speed > 0 ? m_speed * elapsed : std::numeric_limits<double>::infinity();
    for (Axis& a : m_axes) {
        if (a.position == a.target || m_faults[static_cast<size_t>(a.motor)] != ArmFault::None) continue;
        const double distance = a.target - a.position;
        // Copying the target on the last step makes the two values exactly equal, which the tests
        // for motion rely on. With speed 100 and ticks of 0.25 s the step is 25, so a move from 0
        // to 60 passes 25 and 50 and ends on 60.
        a.position = std::fabs(distance) <= step ? a.target : a.position + (distance > 0 ? step : -step);
    }
    bool changed = false;
    for (Output& o : m_outputs) {
        // Contacts switched on by a pattern have no time left and so stay on; only pulses run out.
        if (o.pulseLeft <= 0) continue;
        o.pulseLeft -= elapsed;
        if (o.pulseLeft <= 0) {
            o.pulseLeft = 0;
            o.on = false;
            changed = true;
        }
    }
    if (changed) LogOutputsLocked();
    // Runs on each tick at rest, not just once after a move, so overrides must cope with repeated
    // calls. Targets set by them start to move with the next tick.
    if (!AnyMovingLocked()) OnMotionEndLocked();
}

// Gives the shortest wait until an axis arrives or a pulse ends, and nullopt when nothing is
// pending. At speed 100 with 250 units to go and a pulse with 0.5 s left, the answer is 0.5 and
// not 2.5.
std::optional<double> SamplerArmModel::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    std::optional<double> next;
    auto consider = [&next](double t) {
        if (!next || t < *next) next = t;
    };
    for (size_t a = 0; a < m_axes.size(); ++a) {
        if (!AxisMovingLocked(static_cast<int>(a))) continue;
        // Without a positive speed the next tick completes the move whatever its length, hence no
        // wait.
        consider(m_speed > 0 ? std::fabs(m_axes[a].target - m_axes[a].position) / m_speed : 0.0);
    }
    for (const Output& o : m_outputs)
        if (o.pulseLeft > 0) consider(o.pulseLeft);
    return next;
}

// ---------------------------------------------------------------------------------------------
// S48

S48Model::S48Model() : SamplerArmModel(std::string(catalogue::kS48.simName), 3, 4, 4) {
    const char names[] = {'X', 'Y', 'Z'};
    const int maxima[] = {20000, 9999, 2000};
    for (size_t a = 0; a < 3; ++a) {
        m_axes[a].name = names[a];
        m_axes[a].motor = static_cast<int>(a);
        m_axes[a].maximum = maxima[a];
    }
    m_identity = "S48 SAMPLER";
}

std::shared_ptr<S48Model> S48Model::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"identity", "speed", "homed", "x_min", "x_max", "y_min", "y_max", "z_min", "z_max",
                       "home_x", "home_y", "home_z", "inputs", "position_error", "status_reply", "unpowered",
                       "motor_error"});
    auto model = std::make_shared<S48Model>();
    // The letters give motors 0 to 3. No axis is assigned to D, so it can carry a fault but never
    // counts as running.
    model->ApplyArmOptions(options, "XYZD");
    return model;
}

std::optional<std::string> S48Model::ImmediateLocked(char command) {
    switch (command) {
        case 'X':
            if (!m_homed)
                return std::string(
                    "????"
                    "/????");
            // At x 1042 and y 50 the reply is "101042/0050". Clamping keeps the number of digits
            // fixed and the sign out.
            return Format("1%05d/%04d", std::clamp(AxisValue(0), 0, 99999),
                          std::clamp(AxisValue(1), 0, 9999));
        case 'Z': {
            // The position error shows only in this reply; the M reply does not look at it.
            const char status = m_positionError ? 'E' : MotorStatusLocked(2);
            return Format("%c%03d", status, std::clamp(AxisValue(2), 0, 999));
        }
        case 'M':
            return MotorStatusReplyLocked();
        default:
            return std::nullopt;
    }
}

// A line that cannot be read just returns a reason. A readable position outside the travel goes
// through RefuseLocked, which also logs it and sets the motor to E.
std::optional<std::string> S48Model::BufferedLocked(const std::string& line) {
    const char letter = line[0];
    const std::string rest = line.substr(1);
    std::string reason;
    switch (letter) {
        case 'x':
        case 'y':
        case 'Z': {
            const int axis = letter == 'x' ? 0 : letter == 'y' ? 1 : 2;
            int value = 0;
            if (!ParseInt(rest, value)) return std::string("position expected");
            if (!CheckTargetLocked(axis, value, reason)) return RefuseLocked(line, reason, axis);
            MoveAxisLocked(axis, value);
            return std::nullopt;
        }
        case 'X': {
            int x = 0, y = 0;
            if (!ParsePair(rest, x, y)) return std::string("<x>/<y> expected");
            if (!CheckTargetLocked(0, x, reason)) return RefuseLocked(line, reason, 0);
            // Both coordinates are checked before either axis moves, so a refused pair leaves the
            // arm where it was.
            if (!CheckTargetLocked(1, y, reason)) return RefuseLocked(line, reason, 1);
            MoveAxisLocked(0, x);
            MoveAxisLocked(1, y);
            return std::nullopt;
        }
        case 'H':
            if (!rest.empty()) return std::string("unknown command");
            ClearErrorsLocked();
            // The position reads as question marks from here until OnMotionEndLocked sees the arm
            // at rest. The flags change even if the arm already stands at home, in which case the
            // next tick completes the homing.
            m_homed = false;
            m_homing = true;
            for (int a = 0; a < 3; ++a) MoveAxisLocked(a, m_home[static_cast<size_t>(a)]);
            return std::nullopt;
        case 'W':
            m_display = rest;
            return std::nullopt;
        case 'J':
            return ContactsLocked(rest);
        case 'j':
            return PulseLocked(rest);
        default:
            return std::string("unknown command");
    }
}

// The test of m_homing matters because this is called on each tick at rest; without it an arm that
// was never homed would become homed by merely standing still.
void S48Model::OnMotionEndLocked() {
    if (!m_homing) return;
    m_homing = false;
    m_homed = true;
}

// ---------------------------------------------------------------------------------------------
// Tetra S48

TetraS48Model::TetraS48Model() : SamplerArmModel(std::string(catalogue::kTetraS48.simName), 7, 4, 4) {
    const char names[] = {'X', 'Y', 'a', 'b', 'c', 'd', 'w'};
    for (size_t a = 0; a < m_axes.size(); ++a) {
        m_axes[a].name = names[a];
        // The four probe heights share motor 2 and the spacing has motor 3, so a refusal or fault
        // on one probe shows for all four.
        m_axes[a].motor = a < 2 ? static_cast<int>(a) : a < 6 ? 2 : 3;
        // The lowest height, -999, still fits the four characters of a height field.
        m_axes[a].minimum = a >= 2 && a < 6 ? -999 : 0;
        m_axes[a].maximum = a == 0 ? 20000 : a == 1 ? 9999 : a < 6 ? 9999 : 1000;
    }
    Axis& spacing = m_axes[kSpacingAxis];
    spacing.minimum = 84;
    spacing.position = spacing.target = 90;
    m_home = {1042, 50, 619};
    m_identity = "TETRA S48 SAMPLER";
}

std::shared_ptr<TetraS48Model> TetraS48Model::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"identity",     "speed",
                       "homed",        "x_min",
                       "x_max",        "y_min",
                       "y_max",        "z_min",
                       "z_max",        "home_x",
                       "home_y",       "home_z",
                       "inputs",       "position_error",
                       "status_reply", "unpowered",
                       "motor_error",  "spacing",
                       "min_spacing",  "max_spacing",
                       "error_number", "stop_short_probe",
                       "stop_short_by"});
    auto model = std::make_shared<TetraS48Model>();
    model->ApplyArmOptions(options, "XYZW");
    {
        // The block ends the lock before SetProbeStopShort below, which takes it again through
        // SetStopShort.
        std::lock_guard lock(model->m_mutex);
        Axis& spacing = model->m_axes[kSpacingAxis];
        spacing.minimum = options.Int("min_spacing", spacing.minimum);
        spacing.maximum = options.Int("max_spacing", spacing.maximum);
        if (spacing.minimum < 1 || spacing.minimum > spacing.maximum)
            throw ConfigError("", "max_spacing", "the spacing range must be 1 or more and not empty");
        // The default is checked like a given value: with min_spacing 100 and no spacing option,
        // 90 lies below the range and the configuration is refused.
        const int initial = options.Int("spacing", 90);
        if (initial < spacing.minimum || initial > spacing.maximum)
            throw ConfigError("", "spacing", "must lie within min_spacing..max_spacing");
        spacing.position = spacing.target = initial;
        model->m_errorNumber = options.Int("error_number", 0);
    }
    const std::string probe = options.Text("stop_short_probe", "");
    if (!probe.empty()) {
        if (probe.size() != 1 || probe[0] < 'a' || probe[0] > 'd')
            throw ConfigError("", "stop_short_probe", "must be a probe letter a to d");
        model->SetProbeStopShort(probe[0], options.Int("stop_short_by", 10));
    }
    return model;
}

// The X axis carries probe a, and the others follow at multiples of the spacing. With X at 1000
// and spacing 90, probe c stands at 1180.
int TetraS48Model::ProbeX(char probe) const {
    std::lock_guard lock(m_mutex);
    return Rounded(m_axes[0].position + (probe - 'a') * m_axes[kSpacingAxis].position);
}

int TetraS48Model::ProbeZ(char probe) const {
    return Position(ProbeZAxis(probe));
}
int TetraS48Model::Spacing() const {
    return Position(kSpacingAxis);
}

int TetraS48Model::ErrorNumber() const {
    std::lock_guard lock(m_mutex);
    return m_errorNumber;
}

void TetraS48Model::SetErrorNumber(int number) {
    std::lock_guard lock(m_mutex);
    m_errorNumber = number;
}

void TetraS48Model::SetProbeStopShort(char probe, int units) {
    if (probe >= 'a' && probe <= 'd') SetStopShort(ProbeZAxis(probe), units);
}

// Builds four comma-separated fields for probes a to d. With X at 1042, spacing 90 and width 5 the
// result is "01042,01132,01222,01312". The X values are rounded, while the heights use AxisValue
// and so hold back the target until it is reached.
std::string TetraS48Model::FieldsLocked(int width, bool xs) const {
    std::string s;
    for (int k = 0; k < 4; ++k) {
        const int v = xs ? Rounded(m_axes[0].position + k * m_axes[kSpacingAxis].position)
                         : AxisValue(ProbeZAxis(static_cast<char>('a' + k)));
        if (k) s += ',';
        s += Field(v, width);
    }
    return s;
}

std::optional<std::string> TetraS48Model::ImmediateLocked(char command) {
    switch (command) {
        case 'X':
            if (!m_homed) return std::string("?????,?????,?????,?????");
            return FieldsLocked(5, true);
        case 'Y':
            if (!m_homed) return std::string("?????");
            return Field(AxisValue(1), 5);
        case 'Z': {
            std::string s = FieldsLocked(4, false);
            // Replaces the first digit or sign of probe a, so "0619,..." becomes "E619,..." and
            // the length stays the same.
            if (m_positionError) s[0] = 'E';
            return s;
        }
        case 'w':
            return Format("%d", AxisValue(kSpacingAxis));
        case 'm':
        case 'M':
            return MotorStatusReplyLocked();
        case 'e':
            return Format("%d", m_errorNumber);
        default:
            return std::nullopt;
    }
}

// Checking the two outer probes is enough, as b and c lie between them. With spacing 90 and a
// maximum of 20000, probe a can go no further than 19730, which puts d at exactly 20000.
bool TetraS48Model::CheckArmLocked(double xa, double spacing, std::string& reason) const {
    const Axis& x = m_axes[0];
    if (xa < x.minimum || xa + 3 * spacing > x.maximum) {
        reason = Format("probes outside X travel %d..%d", x.minimum, x.maximum);
        return false;
    }
    return true;
}

// The number stays until the e command or SetErrorNumber changes it; the immediate $ clears only
// the E marks of the motors.
std::optional<std::string> TetraS48Model::RefuseTetraLocked(const std::string& line,
                                                            const std::string& reason, int axis) {
    m_errorNumber = 24;  // a position the probes cannot reach
    return RefuseLocked(line, reason, axis);
}

std::optional<std::string> TetraS48Model::BufferedLocked(const std::string& line) {
    const char letter = line[0];
    const std::string rest = line.substr(1);
    std::string reason;
    // Takes the spacing the arm is heading for, so an X command sent while the spacing still
    // changes is worked out for where the probes will end up.
    const double spacing = m_axes[kSpacingAxis].target;
    switch (letter) {
        case 'e':
            if (!rest.empty()) return std::string("unknown command");
            m_errorNumber = 0;
            ClearErrorsLocked();
            return std::nullopt;
        case 'W':
            m_display = rest;
            return std::nullopt;
        case 'J':
            return ContactsLocked(rest);
        case 'j':
            return PulseLocked(rest);
        case 'H':
            if (!rest.empty()) return std::string("unknown command");
            // Homing leaves the spacing and the error number alone. E marks on the X, Y and height
            // motors go away through MoveAxisLocked, but one on the spacing motor stays.
            m_homed = false;
            m_homing = true;
            MoveAxisLocked(0, m_home[0]);
            MoveAxisLocked(1, m_home[1]);
            for (char p = 'a'; p <= 'd'; ++p) MoveAxisLocked(ProbeZAxis(p), m_home[2]);
            return std::nullopt;
        case 'X': {
            if (rest.empty() || rest[0] < 'a' || rest[0] > 'd')
                return std::string("probe letter a to d expected");
            int x = 0, y = 0;
            if (!ParsePair(rest.substr(1), x, y)) return std::string("<probe><x>/<y> expected");
            // Turns the position of the named probe into that of probe a. With spacing 90,
            // "b1000/50" gives 910, while "d100/50" gives -170 and is refused at the default X
            // minimum of 0.
            const double xa = x - (rest[0] - 'a') * spacing;
            if (!CheckArmLocked(xa, spacing, reason)) return RefuseTetraLocked(line, reason, 0);
            if (!CheckTargetLocked(1, y, reason)) return RefuseTetraLocked(line, reason, 1);
            MoveAxisLocked(0, xa);
            MoveAxisLocked(1, y);
            return std::nullopt;
        }
        case 'Y': {
            int y = 0;
            if (!ParseInt(rest, y)) return std::string("position expected");
            if (!CheckTargetLocked(1, y, reason)) return RefuseTetraLocked(line, reason, 1);
            MoveAxisLocked(1, y);
            return std::nullopt;
        }
        case 'Z': {
            // "Zb300" moves probe b alone and "Z300" moves all four.
            const bool one = !rest.empty() && rest[0] >= 'a' && rest[0] <= 'd';
            int z = 0;
            if (!ParseInt(one ? rest.substr(1) : rest, z)) return std::string("[probe]<height> expected");
            // The limits of probe a stand for all probes, since the constructor and the z options
            // set the four alike.
            if (!CheckTargetLocked(ProbeZAxis('a'), z, reason))
                return RefuseTetraLocked(line, reason, ProbeZAxis('a'));
            if (one) {
                MoveAxisLocked(ProbeZAxis(rest[0]), z);
            } else {
                for (char p = 'a'; p <= 'd'; ++p) MoveAxisLocked(ProbeZAxis(p), z);
            }
            return std::nullopt;
        }
        case 'w': {
            int w = 0;
            if (!ParseInt(rest, w)) return std::string("spacing expected");
            if (!CheckTargetLocked(kSpacingAxis, w, reason))
                return RefuseTetraLocked(line, reason, kSpacingAxis);
            // A wider spacing can push probe d off the end even though the width itself is
            // allowed. With X heading for 19730, 90 fits, but 91 would put d at 20003.
            if (!CheckArmLocked(m_axes[0].target, w, reason))
                return RefuseTetraLocked(line, reason, kSpacingAxis);
            MoveAxisLocked(kSpacingAxis, w);
            return std::nullopt;
        }
        default:
            return std::string("unknown command");
    }
}

// Tick calls this whenever the arm is at rest, so only a homing in progress may set the homed
// flag.
void TetraS48Model::OnMotionEndLocked() {
    if (!m_homing) return;
    m_homing = false;
    m_homed = true;
}

// ---------------------------------------------------------------------------------------------
// KV series

namespace {
int ValvesOf(const std::string& name) {
    if (name == "S56") return 0;
    if (name == "S59") return 2;
    return 1;
}
}  // namespace

KVSamplerModel::KVSamplerModel(const std::string& name)
    : SamplerArmModel(name, 3, 8, 8), m_valves(ValvesOf(name)) {
    const char names[] = {'X', 'Y', 'Z'};
    const int maxima[] = {20000, 9999, 9999};
    for (size_t a = 0; a < 3; ++a) {
        m_axes[a].name = names[a];
        m_axes[a].motor = static_cast<int>(a);
        m_axes[a].maximum = maxima[a];
    }
    // Parameters 33 and 34 are the offsets added to single x and y moves; the options x_offset and
    // y_offset set them.
    m_parameters[33] = 0;
    m_parameters[34] = 0;
    m_identity = name + " KV SAMPLER";
    m_homed = true;  // the KV arm finds its origin at power-up
}

std::shared_ptr<KVSamplerModel> KVSamplerModel::FromOptions(const std::string& name,
                                                            const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"identity", "speed", "homed", "x_min", "x_max", "y_min", "y_max", "z_min", "z_max",
                       "home_x", "home_y", "home_z", "inputs", "position_error", "status_reply", "unpowered",
                       "motor_error", "x_offset", "y_offset"});
    auto model = std::make_shared<KVSamplerModel>(name);
    model->ApplyArmOptions(options, "XYZV");
    std::lock_guard lock(model->m_mutex);
    model->m_parameters[33] = options.Int("x_offset", 0);
    model->m_parameters[34] = options.Int("y_offset", 0);
    return model;
}

int KVSamplerModel::Parameter(int number) const {
    std::lock_guard lock(m_mutex);
    // find is used because operator[] would insert an entry, which a const method cannot do. A
    // parameter never set reads as 0.
    auto it = m_parameters.find(number);
    return it == m_parameters.end() ? 0 : it->second;
}

// Valves count from 0 here, and -1 means the model has no such valve.
int KVSamplerModel::ValvePosition(int valve) const {
    std::lock_guard lock(m_mutex);
    return valve >= 0 && valve < m_valves ? m_valve[static_cast<size_t>(valve)] : -1;
}

std::vector<std::string> KVSamplerModel::ValveLog() const {
    std::lock_guard lock(m_mutex);
    return m_valveLog;
}

// True while lines wait behind a W for the motion to end.
bool KVSamplerModel::Holding() const {
    std::lock_guard lock(m_mutex);
    return !m_held.empty();
}

std::optional<std::string> KVSamplerModel::ImmediateLocked(char command) {
    switch (command) {
        case '@':
            // Before a parameter is selected the reply is 0. Selecting one that was never set also
            // gives 0, as the lookup creates it with that value.
            return Format("%d", m_selected >= 0 ? m_parameters[m_selected] : 0);
        case 'x':
            return Format("%c%05d", MotorStatusLocked(0), std::clamp(AxisValue(0), 0, 99999));
        case 'z': {
            const char status = m_positionError ? 'E' : MotorStatusLocked(2);
            return Format("%c%04d", status, std::clamp(AxisValue(2), 0, 9999));
        }
        case 'X':
            return Format("%c%05d/%05d", MotorStatusLocked(0), std::clamp(AxisValue(0), 0, 99999),
                          std::clamp(AxisValue(1), 0, 99999));
        case 'M':
            return MotorStatusReplyLocked();
        default:
            return std::nullopt;
    }
}

// Checks the line completely and then queues it, so a bad line is refused at once even when
// earlier ones are still held. ExecuteLocked has no way to report an error later.
std::optional<std::string> KVSamplerModel::BufferedLocked(const std::string& line) {
    const char letter = line[0];
    const std::string rest = line.substr(1);
    std::string reason;
    switch (letter) {
        case '@': {
            // Parameters are set and selected at once, even while motion commands are held.
            const size_t eq = rest.find('=');
            int number = 0, value = 0;
            // Without an equals sign eq is npos and substr returns the whole text. "@33=5" stores
            // 5 without selecting, and "@33" selects the parameter so that the immediate @ replies
            // 5.
            if (!ParseInt(rest.substr(0, eq), number) || number < 0)
                return std::string("parameter number expected");
            if (eq == std::string::npos) {
                m_selected = number;
                return std::nullopt;
            }
            if (!ParseInt(rest.substr(eq + 1), value)) return std::string("parameter value expected");
            m_parameters[number] = value;
            return std::nullopt;
        }
        case 'W':
            if (!rest.empty()) return std::string("unknown command");
            break;
        case 'x':
        case 'y':
        case 'Z': {
            const int axis = letter == 'x' ? 0 : letter == 'y' ? 1 : 2;
            int value = 0;
            if (!ParseInt(rest, value)) return std::string("position expected");
            // The limits apply to the position with the offset included: "x100" with an offset of
            // 20 is checked as 120. Heights and the paired X command take no offset.
            const int target = axis == 2 ? value : value + m_parameters[axis == 0 ? 33 : 34];
            if (!CheckTargetLocked(axis, target, reason)) return RefuseLocked(line, reason, axis);
            break;
        }
        case 'X': {
            int x = 0, y = 0;
            if (!ParsePair(rest, x, y)) return std::string("<x>/<y> expected");
            if (!CheckTargetLocked(0, x, reason)) return RefuseLocked(line, reason, 0);
            if (!CheckTargetLocked(1, y, reason)) return RefuseLocked(line, reason, 1);
            break;
        }
        case 'H':
            if (!rest.empty()) return std::string("unknown command");
            break;
        case 'I': {
            if (m_valves == 0) return std::string("no valve");
            std::string digits = rest;
            // A closing slash limits the command to the first valve. For "/" alone nothing is left
            // to parse, so it is refused, and ExecuteLocked can count on a text that is not empty.
            if (!digits.empty() && digits.back() == '/') digits.pop_back();
            int position = 0;
            if (!ParseInt(digits, position) || position < 0 || position > 1)
                return std::string("valve position 0 or 1 expected");
            break;
        }
        // Repeats the test of ContactsLocked because the line may run much later, where its result
        // is ignored.
        case 'J':
            if (rest.empty() || rest.size() > m_outputs.size() ||
                rest.find_first_not_of("01X") != std::string::npos)
                return std::string("pattern of 1 to 8 characters 0, 1 and X expected");
            break;
        default:
            return std::string("unknown command");
    }
    // Lines go through the queue even when nothing is held, which keeps them in order. With no W
    // blocking, RunHeldLocked carries this one out before the reply.
    m_held.push_back(line);
    RunHeldLocked();
    return std::nullopt;
}

// Carries out one line that BufferedLocked has accepted, which is why the parse results are not
// tested here.
void KVSamplerModel::ExecuteLocked(const std::string& line) {
    const char letter = line[0];
    const std::string rest = line.substr(1);
    int value = 0;
    switch (letter) {
        case 'x':
        case 'y':
        case 'Z': {
            const int axis = letter == 'x' ? 0 : letter == 'y' ? 1 : 2;
            ParseInt(rest, value);
            // The offset is read at this point, so a change made while the line was held takes
            // effect.
            MoveAxisLocked(axis, axis == 2 ? value : value + m_parameters[axis == 0 ? 33 : 34]);
            break;
        }
        case 'X': {
            int x = 0, y = 0;
            ParsePair(rest, x, y);
            MoveAxisLocked(0, x);
            MoveAxisLocked(1, y);
            break;
        }
        case 'H':
            ClearErrorsLocked();
            for (int a = 0; a < 3; ++a) MoveAxisLocked(a, m_home[static_cast<size_t>(a)]);
            break;
        case 'I': {
            const bool firstOnly = rest.back() == '/';
            ParseInt(firstOnly ? rest.substr(0, rest.size() - 1) : rest, value);
            m_valve[0] = value;
            // "I1" turns both valves of a two-valve model to 1, and "I1/" turns only the first.
            if (m_valves > 1 && !firstOnly) m_valve[1] = value;
            m_valveLog.push_back(line);
            break;
        }
        case 'J':
            ContactsLocked(rest);
            break;
        default:
            break;
    }
}

// Runs lines in order until the queue is empty or a W meets an arm in motion. Only W waits: after
// "Z0", "W", "x500" the x move starts once Z has stopped, whereas two moves without a W between
// them start together.
void KVSamplerModel::RunHeldLocked() {
    while (!m_held.empty()) {
        if (m_held.front() == "W") {
            if (AnyMovingLocked()) return;  // the instrument waits for the motion to end
            m_held.erase(m_held.begin());
            continue;
        }
        // The copy is needed because erasing the front element destroys the text it holds.
        const std::string line = m_held.front();
        m_held.erase(m_held.begin());
        ExecuteLocked(line);
    }
}

// The W that blocked the queue now finds the arm at rest and is dropped, and the lines after it
// run up to the next W that meets motion. With nothing held this does nothing.
void KVSamplerModel::OnMotionEndLocked() {
    RunHeldLocked();
}

// ---------------------------------------------------------------------------------------------

// The catalogue's samplers under their simulator names: the S48, the four-probe Tetra, and the
// KV series.
void RegisterSamplerModels(ModelRegistry& registry) {
    registry.Register(std::string(catalogue::kS48.simName),
                      [](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
                          return S48Model::FromOptions(options);
                      });
    registry.Register(std::string(catalogue::kTetraS48.simName),
                      [](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
                          return TetraS48Model::FromOptions(options);
                      });
    for (const catalogue::ModelRow* row :
         {&catalogue::kS56, &catalogue::kS57, &catalogue::kS58, &catalogue::kS59}) {
        const std::string name(row->simName);
        // Capturing name by value gives each factory its own copy, which stays valid after the
        // loop has moved on to the next row.
        registry.Register(name, [name](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
            return KVSamplerModel::FromOptions(name, options);
        });
    }
}

}  // namespace ostrel::sim
