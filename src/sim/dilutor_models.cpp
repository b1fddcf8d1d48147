/*
 * Simulates four dilutors that take buffered command lines and answer one-letter immediate
 * commands, with syringes and valves that move in simulated time. Buffered checks a line and sets
 * targets, returning nothing when it accepts and a reason when it refuses; Tick moves the parts
 * towards the targets, and SecondsToNextEvent gives the time until the next part arrives. A stroke
 * that would overrun a syringe is counted and leaves a flag that status replies show until "$"
 * clears it. Immediate, Buffered, Tick and the getters take m_mutex, while Reply and Busy rely on
 * the caller holding it.
 */
#include "sim/dilutor_models.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "sim/builtin_models.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

// Float strokes that add up to a full or empty syringe may miss by a rounding trace.
constexpr double kVolumeTolerance = 0.01;
// A stroke without a usable flow still ends: 100 µl/s.
constexpr double kDefaultRate = 100.0;
// In simulated seconds, for the L62, S48 and Quad models. The L61 does not use it: its move to
// position 0 initialises it and takes as long as the distance needs.
constexpr double kInitialiseSeconds = 0.5;

// Rounds to the nearest whole unit and pads with zeros: 249.6 gives "00250". A rounding trace
// below zero prints as "00000" instead of with a minus sign.
std::string Volume5(double volume) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", static_cast<int>(std::lround(std::max(0.0, volume))));
    return text;
}

// The whole text must be the number: strtod stops at the first character it cannot use, so "12a"
// fails on the end check. Empty text needs its own test, because there the end check alone would
// pass.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// Same whole-text rule as ParseNumber, in base 10, so "2.5" is refused.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0') return false;
    value = static_cast<int>(v);
    return true;
}

// Keeps empty fields, so n commas give n + 1 fields: "100,,50," becomes "100", "", "50", "". The
// Quad model depends on this, as a field's place names its syringe. Empty text gives one empty
// field.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// From ml/min to µl/s: 3 ml/min is 50 µl/s. Zero and negative flows get the default rate.
double RatePerSecond(double flowMlPerMin) {
    double rate = flowMlPerMin * 1000.0 / 60.0;
    return rate > 0 ? rate : kDefaultRate;
}

// Shared by the four FromOptions, which must each list "fault" among the allowed options. The
// error names only the field, and an outer caller can add file and path with ConfigError::Within.
void ReadCommonOptions(const ModelOptions& options, DilutorModel& model) {
    std::string fault = options.Text("fault", "none");
    MotorFault parsed;
    if (!ParseMotorFault(fault, parsed))
        throw ConfigError("", "fault", "must be none, lost_steps, locked, not_initialised or short_status");
    model.SetMotorFault(parsed);
}

}  // namespace

// Names must match exactly. For an unknown one the result is false and fault keeps its old value.
bool ParseMotorFault(const std::string& name, MotorFault& fault) {
    if (name == "none")
        fault = MotorFault::None;
    else if (name == "lost_steps")
        fault = MotorFault::LostSteps;
    else if (name == "locked")
        fault = MotorFault::Locked;
    else if (name == "not_initialised")
        fault = MotorFault::NotInitialised;
    else if (name == "short_status")
        fault = MotorFault::ShortStatus;
    else
        return false;
    return true;
}

// ---- parts ----

bool SimSyringe::Start(double delta, double ratePerSecond) {
    // A positive delta fills and a negative one empties, counted from the present volume and not
    // from the target of an unfinished stroke. A refusal leaves the syringe as it was. With size
    // 500 and volume 300, a delta of 200.005 ends at 500.005, inside the tolerance, and is
    // accepted.
    const double to = volume + delta;
    if (to < -kVolumeTolerance || to > size + kVolumeTolerance) return false;
    // Cuts off the tolerated trace, so it cannot add up from stroke to stroke.
    target = std::clamp(to, 0.0, size);
    rate = ratePerSecond > 0 ? ratePerSecond : kDefaultRate;
    return true;
}

void SimSyringe::Tick(double elapsed) {
    // Initialising goes before any stroke: until its time is over the volume stands still.
    if (initLeft > 0) {
        initLeft -= elapsed;
        if (initLeft <= 0) {
            initLeft = 0;
            // Target and volume are zeroed together, so a stroke interrupted by the initialisation
            // does not resume after it.
            volume = target = 0;
            initialised = true;
        }
        return;
    }
    if (!Moving()) return;
    const double step = rate * elapsed;
    // The last step takes the target itself instead of adding, so the volume neither overshoots
    // nor stops a rounding trace short. At 100 µl/s and 0.1 s a tick moves 10 µl; from 95 towards
    // 100 it lands on 100.
    if (std::fabs(target - volume) <= step)
        volume = target;
    else
        volume += target > volume ? step : -step;
}

// Follows the order of Tick, initialisation first. A stroke with 250 µl to go at 50 µl/s reports 5
// seconds; an idle syringe reports nothing.
std::optional<double> SimSyringe::SecondsToNextEvent() const {
    if (initLeft > 0) return initLeft;
    if (!Moving()) return std::nullopt;
    return rate > 0 ? std::fabs(target - volume) / rate : std::optional<double>();
}

void SimValve::TurnTo(char side) {
    // Asking for the side where the valve already rests does nothing. During a turn any request,
    // even for the same side, starts the full turning time again.
    if (side == state && !Turning()) return;
    next = side;
    left = kTurnSeconds;
}

void SimValve::Tick(double elapsed) {
    if (left <= 0) return;
    left -= elapsed;
    if (left <= 0) {
        left = 0;
        // The state changes only when the turn is complete; until then it still holds the old
        // side.
        state = next;
    }
}

std::optional<double> SimValve::SecondsToNextEvent() const {
    return left > 0 ? std::optional<double>(left) : std::nullopt;
}

namespace {

// The earliest of a model's parts' next events.
void Earliest(std::optional<double>& next, std::optional<double> t) {
    // An empty t is a part with nothing due and leaves next alone. If next is still empty after
    // the last part, the model is idle.
    if (t && (!next || *t < *next)) next = t;
}

}  // namespace

// Takes effect from the next command or status query. Movements already under way go on, as the
// Tick methods do not look at the fault.
void DilutorModel::SetMotorFault(MotorFault fault) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
}
MotorFault DilutorModel::GetMotorFault() const {
    std::lock_guard lock(m_mutex);
    return m_fault;
}
// Counts over the life of the model: neither "$" nor an initialisation sets it back.
int DilutorModel::Overruns() const {
    std::lock_guard lock(m_mutex);
    return m_overruns;
}

// ---- L61 ----

L61Model::L61Model(bool initialised) : m_initialised(initialised) {}

std::shared_ptr<L61Model> L61Model::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"initialised", "fault"});
    auto model = std::make_shared<L61Model>(options.Bool("initialised", false));
    ReadCommonOptions(options, *model);
    return model;
}

// Tick moves the position by fractions of a step, hence the rounding.
int L61Model::Position() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::lround(m_position));
}
char L61Model::Valve() const {
    std::lock_guard lock(m_mutex);
    return m_valve.Shown();
}
bool L61Model::Initialised() const {
    std::lock_guard lock(m_mutex);
    return m_initialised;
}
int L61Model::Speed() const {
    std::lock_guard lock(m_mutex);
    return m_speed;
}
// The three values are only stored and reported; motion in Tick depends on m_speed alone. Any
// other word gives -1.
int L61Model::Acceleration(const std::string& word) const {
    std::lock_guard lock(m_mutex);
    if (word == "GM") return m_gm;
    if (word == "GA") return m_ga;
    if (word == "GF") return m_gf;
    return -1;
}
int L61Model::ZeroOffset() const {
    std::lock_guard lock(m_mutex);
    return m_zero;
}

std::string L61Model::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    // The short_status fault cuts a reply to its first character, "E1@0" to "E". Identity and
    // reset stay whole, so a driver can still find and reset the unit.
    std::string reply = Reply(command);
    if (m_fault == MotorFault::ShortStatus && command != '%' && command != '$' && reply.size() > 1)
        reply.resize(1);
    return reply;
}

std::string L61Model::Reply(char command) {
    switch (command) {
        case '%':
            return "L61";
        case '$':
            // Clears only the mark of a refused move; position, target and settings stay.
            m_refused = false;
            return "$";
        // Four characters: the letter, syringe moving, valve turning, last move refused. A moving
        // syringe with a resting valve and no refusal reads "E1@0".
        case 'E': {
            std::string reply = "E";
            reply += m_position != m_moveTarget ? '1' : '0';
            reply += m_valve.Turning() ? 'A' : '@';
            reply += m_refused ? 'E' : '0';
            return reply;
        }
        case 'C': {
            std::string reply;
            // The first character is '0' for initialised, and the not_initialised fault forces '1'
            // whatever the real state. The last two tell whether the valve rests at R or at N, and
            // both are '0' during a turn. Initialised with the valve at N reads "0001".
            reply += m_initialised && m_fault != MotorFault::NotInitialised ? '0' : '1';
            reply += '0';
            reply += !m_valve.Turning() && m_valve.state == 'R' ? '1' : '0';
            reply += !m_valve.Turning() && m_valve.state == 'N' ? '1' : '0';
            return reply;
        }
        default:
            return {};
    }
}

std::optional<std::string> L61Model::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    size_t i = 0;
    // A line is a chain of commands, each with its number in front of the letter: "1000S500XD"
    // sets the speed to 1000 and the target to 500, then starts the move. Each is applied as it is
    // read, so those ahead of a faulty one stay in force.
    while (i < line.size()) {
        bool hasNumber = false;
        long number = 0;
        bool negative = false;
        if (line[i] == '-') {
            negative = true;
            ++i;
        }
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            number = number * 10 + (line[i] - '0');
            // Tested after each digit, so number cannot grow past 1000000009 before the refusal.
            // That fits a 32-bit long, and an accepted number fits the int it is cast to below.
            if (number > 100000000) return std::string("number too large");
            hasNumber = true;
            ++i;
        }
        // A minus sign without digits leaves hasNumber false and is refused by the commands that
        // need a number.
        if (negative) number = -number;
        if (i >= line.size()) return std::string("command letter expected");
        std::string word(1, line[i++]);
        // G is the one command with two letters, as in "100GM".
        if (word == "G") {
            if (i >= line.size()) return std::string("acceleration letter expected");
            word += line[i++];
        }
        const int value = static_cast<int>(number);
        auto needs = [&]() { return hasNumber; };
        if (word == "GM" || word == "GA" || word == "GF") {
            if (!needs()) return std::string("acceleration expected");
            (word == "GM" ? m_gm : word == "GA" ? m_ga : m_gf) = value;
        } else if (word == "S") {
            // Zero would leave a started move without an end, since Tick advances by speed times
            // elapsed time.
            if (!needs() || value <= 0) return std::string("positive speed expected");
            m_speed = value;
        } else if (word == "Z") {
            if (!needs()) return std::string("zero offset expected");
            m_zero = value;
        } else if (word == "X") {
            if (!needs()) return std::string("position expected");
            // Only notes the target. The move starts with D, which may come later in the line or
            // in another line.
            m_target = value;
        } else if (word == "T" || word == "M") {
            // Accepted for their form only: the number is checked for presence and then has no
            // effect.
            if (!needs()) return std::string("parameter expected");
        } else if (word == "D") {
            // The range is checked at D and not at X, so an X outside it passes until the move is
            // asked for. A refused D leaves m_moveTarget alone, and a move under way goes on to
            // its old end.
            if (m_target < 0 || m_target > kFullSteps) {
                ++m_overruns;
                m_refused = true;
                return std::string(m_target < 0 ? "move past empty refused" : "move past full refused");
            }
            // During a move this redirects the syringe from where it is now.
            m_moveTarget = m_target;
        } else if (word == "A" || word == "R") {
            // A turns the valve to N and R turns it to R; a number in front is ignored.
            m_valve.TurnTo(word == "A" ? 'N' : 'R');
        } else {
            return std::string("unknown command ") + word;
        }
    }
    return std::nullopt;
}

void L61Model::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    // Comes before the early return, or the valve would stop turning whenever the syringe is at
    // rest.
    m_valve.Tick(elapsed);
    if (m_position == m_moveTarget) return;
    const double step = m_speed * elapsed;
    if (std::fabs(m_moveTarget - m_position) <= step) {
        // Taking the exact target is what ends the move, since Tick, Reply and SecondsToNextEvent
        // compare the two for equality.
        m_position = m_moveTarget;
        if (m_position == 0) m_initialised = true;  // a completed move home initialises
    } else {
        m_position += m_moveTarget > m_position ? step : -step;
    }
}

std::optional<double> L61Model::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    std::optional<double> next = m_valve.SecondsToNextEvent();
    // 1000 steps to go at a speed of 500 gives 2 seconds.
    if (m_position != m_moveTarget && m_speed > 0)
        Earliest(next, std::fabs(m_moveTarget - m_position) / m_speed);
    return next;
}

// ---- L62 ----

L62Model::L62Model(int busyAnswers, bool initialised) : m_busyAnswers(busyAnswers) {
    for (Side& side : m_sides) side.syringe.initialised = initialised;
}

std::shared_ptr<L62Model> L62Model::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"initialised", "fault", "busy_answers"});
    // How many "S" queries are answered as busy after a buffered command; with 0 the unit shows
    // its real state at once.
    const int busy = options.Int("busy_answers", 1);
    if (busy < 0 || busy > 100) throw ConfigError("", "busy_answers", "must lie from 0 to 100");
    auto model = std::make_shared<L62Model>(busy, options.Bool("initialised", false));
    ReadCommonOptions(options, *model);
    return model;
}

// Side 0 is the left syringe and 1 the right, as Buffered maps L and R. Any other index throws
// std::out_of_range.
double L62Model::Volume(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).syringe.volume;
}
char L62Model::Valve(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).valve.Shown();
}
bool L62Model::Initialised(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).syringe.initialised;
}
int L62Model::Size(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).size;
}
int L62Model::SpeedCode(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).speedCode;
}
double L62Model::Flow(int s) const {
    std::lock_guard lock(m_mutex);
    return m_sides.at(static_cast<size_t>(s)).flow;
}

std::string L62Model::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    std::string reply = Reply(command);
    // "S" is spared as well as identity and reset, so the two-digit readiness stays readable under
    // short_status; only "M" and "V" are cut.
    if (m_fault == MotorFault::ShortStatus && command != '%' && command != '$' && command != 'S' &&
        reply.size() > 1)
        reply.resize(1);
    return reply;
}

std::string L62Model::Reply(char command) {
    switch (command) {
        case '%':
            return "L62";
        case '$':
            m_notReady = false;
            return "$";
        case 'S':
            // Busy is counted in queries and not in time: with two left, the next two answers are
            // "10" and the third tells the real state.
            if (m_busyLeft > 0) {
                --m_busyLeft;
                return "10";
            }
            if (m_notReady || m_fault == MotorFault::Locked || m_fault == MotorFault::NotInitialised)
                return "01";
            return "00";
        case 'M': {
            // For each side a state letter and a five-digit volume, left first. Left moving at 120
            // and right at rest and empty reads "R00120S00000".
            std::string reply;
            for (const Side& side : m_sides) {
                reply += side.syringe.Initialising() ? 'I' : side.syringe.Moving() ? 'R' : 'S';
                reply += Volume5(side.syringe.volume);
            }
            return reply;
        }
        case 'V':
            return std::string{m_sides[0].valve.Shown(), m_sides[1].valve.Shown()};
        default:
            return {};
    }
}

std::optional<std::string> L62Model::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    // Command letter, syringe letter (L, R or B for both), then the value: "SL3" sets the left
    // flow to 3 ml/min, "AL250" prepares to draw 250 µl and "BL" starts that stroke.
    if (line.size() < 2) return std::string("command and syringe letter expected");
    const char command = line[0];
    std::vector<Side*> sides;
    switch (line[1]) {
        case 'L':
            sides = {&m_sides[0]};
            break;
        case 'R':
            sides = {&m_sides[1]};
            break;
        case 'B':
            sides = {&m_sides[0], &m_sides[1]};
            break;
        default:
            return std::string("syringe letter L, R or B expected");
    }
    const std::string rest = line.substr(2);
    const bool stalled = m_fault == MotorFault::Locked || m_fault == MotorFault::NotInitialised;
    // Set before the command itself is checked, so a refused command also makes the unit answer
    // busy. A line with a wrong syringe letter returns earlier and does not.
    m_busyLeft = m_busyAnswers;
    switch (command) {
        case 'P': {
            int size = 0;
            if (!ParseInt(rest, size) || size <= 0) return std::string("syringe size expected");
            // The size is kept twice: the side's own is what Size reports, the syringe's is what
            // limits its strokes.
            for (Side* s : sides) s->size = size, s->syringe.size = size;
            return std::nullopt;
        }
        case 'O':
            if (!rest.empty()) return std::string("nothing expected after the syringe");
            if (m_fault == MotorFault::Locked) return std::string("motor locked");
            // Drops a prepared stroke, so a later B does not run one that was planned from the old
            // volume. The not_initialised fault lets this command through, but strokes stay
            // refused afterwards.
            for (Side* s : sides) s->syringe.initLeft = kInitialiseSeconds, s->pending = 0;
            m_notReady = false;
            return std::nullopt;
        case 'X':
        case 'Y': {
            int value = 0;
            if (!ParseInt(rest, value)) return std::string("number expected");
            // Both values are only stored; the speed of a stroke comes from the flow set with S.
            for (Side* s : sides) (command == 'X' ? s->backOff : s->speedCode) = value;
            return std::nullopt;
        }
        case 'S': {
            double flow = 0;
            if (!ParseNumber(rest, flow) || flow <= 0) return std::string("flow expected");
            for (Side* s : sides) s->flow = flow;
            return std::nullopt;
        }
        case 'A':
        case 'D': {
            int volume = 0;
            if (!ParseInt(rest, volume) || volume < 0) return std::string("volume expected");
            // Checks the chosen sides before preparing any, so with B one unready syringe leaves
            // both without a new stroke.
            for (Side* s : sides) {
                if (stalled || !s->syringe.initialised) {
                    m_notReady = true;
                    return std::string("syringe not initialised");
                }
            }
            // The sign carries the direction for SimSyringe::Start. A second A or D replaces the
            // first, and a volume of 0 cancels it.
            for (Side* s : sides) s->pending = command == 'A' ? volume : -volume;
            return std::nullopt;
        }
        case 'B':
            if (!rest.empty()) return std::string("nothing expected after the syringe");
            for (Side* s : sides) {
                // A side with nothing prepared is skipped ahead of the fault check, so B without a
                // stroke is accepted even with a locked motor.
                if (s->pending == 0) continue;
                // Sides start one after the other, so with both chosen the left may already be
                // running when the right is refused.
                if (stalled || !s->syringe.Start(s->pending, RatePerSecond(s->flow))) {
                    ++m_overruns;
                    m_notReady = true;
                    s->pending = 0;
                    return std::string(stalled ? "motor stalled" : "stroke past empty or full refused");
                }
                s->pending = 0;
            }
            return std::nullopt;
        case 'V':
            if (rest != "N" && rest != "R") return std::string("valve N or R expected");
            for (Side* s : sides) s->valve.TurnTo(rest[0]);
            return std::nullopt;
        default:
            return std::string("unknown command");
    }
}

void L62Model::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    for (Side& side : m_sides) {
        side.syringe.Tick(elapsed);
        side.valve.Tick(elapsed);
    }
}

std::optional<double> L62Model::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    std::optional<double> next;
    for (const Side& side : m_sides) {
        Earliest(next, side.syringe.SecondsToNextEvent());
        Earliest(next, side.valve.SecondsToNextEvent());
    }
    return next;
}

// ---- S48 dilutor ----

S48DilutorModel::S48DilutorModel(bool initialised) {
    m_syringe.initialised = initialised;
    // Holds until an "@4=" command sets another size.
    m_syringe.size = 500;
    // Setting state and next alike puts the column valves at rest at R, with no turn pending.
    for (SimValve& v : m_columns) v.state = v.next = 'R';
}

std::shared_ptr<S48DilutorModel> S48DilutorModel::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"initialised", "fault"});
    auto model = std::make_shared<S48DilutorModel>(options.Bool("initialised", false));
    ReadCommonOptions(options, *model);
    return model;
}

double S48DilutorModel::Volume() const {
    std::lock_guard lock(m_mutex);
    return m_syringe.volume;
}
char S48DilutorModel::Valve() const {
    std::lock_guard lock(m_mutex);
    return m_valve.Shown();
}
std::string S48DilutorModel::ColumnValves() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const SimValve& v : m_columns) text += v.Shown();
    return text;
}
int S48DilutorModel::Size() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_syringe.size);
}
bool S48DilutorModel::Initialised() const {
    std::lock_guard lock(m_mutex);
    return m_syringe.initialised;
}

// Takes no lock: Reply calls it with m_mutex held, and locking a std::mutex twice from one thread
// is not allowed.
bool S48DilutorModel::Busy() const {
    if (m_syringe.Moving() || m_syringe.Initialising() || m_valve.Turning()) return true;
    for (const SimValve& v : m_columns)
        if (v.Turning()) return true;
    return false;
}

std::string S48DilutorModel::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    std::string reply = Reply(command);
    if (m_fault == MotorFault::ShortStatus && command != '%' && command != '$' && reply.size() > 1)
        reply.resize(1);
    return reply;
}

std::string S48DilutorModel::Reply(char command) {
    switch (command) {
        case '%':
            return "S48 DILUTOR";
        case '$':
            m_error = false;
            return "$";
        case 'M': {
            const bool fault =
                m_error || m_fault == MotorFault::Locked || m_fault == MotorFault::NotInitialised;
            // An error hides movement: the answer is "M00E" even while a part still runs. Without
            // one, "M00R" means something is moving and "M00S" that all is at rest.
            return std::string("M00") + (fault ? 'E' : Busy() ? 'R' : 'S');
        }
        case 'D':
            // Valve letter and volume together, such as "N00250".
            return std::string(1, m_valve.Shown()) + Volume5(m_syringe.volume);
        default:
            return {};
    }
}

std::optional<std::string> S48DilutorModel::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    // A prefix test: "@4=250" sets a size of 250 µl. The volume already in the syringe is not
    // changed.
    if (line.rfind("@4=", 0) == 0) {
        int size = 0;
        if (!ParseInt(line.substr(3), size) || size <= 0) return std::string("syringe size expected");
        m_syringe.size = size;
        return std::nullopt;
    }
    // Case matters: "d" alone initialises, while a line starting with "D" moves valve and syringe.
    if (line == "d") {
        if (m_fault == MotorFault::Locked) return std::string("motor locked");
        m_syringe.initLeft = kInitialiseSeconds;
        m_error = false;
        return std::nullopt;
    }
    if (line[0] == 'V') {
        if (line.size() != 9) return std::string("eight valve letters expected");
        // The letters are checked before any valve turns, so a faulty line changes nothing. X, in
        // upper case here, leaves its valve where it is.
        for (size_t i = 1; i < 9; ++i)
            if (line[i] != 'N' && line[i] != 'R' && line[i] != 'X')
                return std::string("valve letter N, R or X expected");
        for (size_t i = 1; i < 9; ++i)
            if (line[i] != 'X') m_columns[i - 1].TurnTo(line[i]);
        return std::nullopt;
    }
    if (line[0] == 'D') {
        if (line.size() < 3) return std::string("valve and volume expected");
        const char valve = line[1];
        if (valve != 'N' && valve != 'R' && valve != 'x')
            return std::string("valve letter N, R or x expected");
        // "DN100,2" turns the valve to N and draws 100 µl at 2 ml/min, about 33 µl/s; a negative
        // volume dispenses. Without a second field the flow is 1 ml/min.
        const auto fields = SplitCommas(line.substr(2));
        double volume = 0, flow = 1.0;
        if (fields.size() > 2 || !ParseNumber(fields[0], volume)) return std::string("volume expected");
        if (fields.size() == 2 && (!ParseNumber(fields[1], flow) || flow <= 0))
            return std::string("flow expected");
        // The valve is turned ahead of the syringe checks, so it turns even if the stroke is then
        // refused. Otherwise both move at the same time.
        if (valve != 'x') m_valve.TurnTo(valve);
        // A volume of 0 only works the valve, which needs no initialised syringe.
        if (volume == 0) return std::nullopt;
        if (!m_syringe.initialised || m_fault == MotorFault::NotInitialised ||
            m_fault == MotorFault::Locked) {
            m_error = true;
            return std::string("syringe not initialised");
        }
        if (!m_syringe.Start(volume, RatePerSecond(flow))) {
            // Only a stroke that does not fit counts as an overrun; the refusal for a missing
            // initialisation just sets the error.
            ++m_overruns;
            m_error = true;
            return std::string("stroke past empty or full refused");
        }
        return std::nullopt;
    }
    return std::string("unknown command");
}

void S48DilutorModel::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    m_syringe.Tick(elapsed);
    m_valve.Tick(elapsed);
    for (SimValve& v : m_columns) v.Tick(elapsed);
}

std::optional<double> S48DilutorModel::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    std::optional<double> next = m_syringe.SecondsToNextEvent();
    Earliest(next, m_valve.SecondsToNextEvent());
    for (const SimValve& v : m_columns) Earliest(next, v.SecondsToNextEvent());
    return next;
}

// ---- Quad ----

QuadDilutorModel::QuadDilutorModel(bool initialised) {
    for (SimSyringe& s : m_syringes) s.initialised = initialised;
}

std::shared_ptr<QuadDilutorModel> QuadDilutorModel::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"initialised", "fault"});
    auto model = std::make_shared<QuadDilutorModel>(options.Bool("initialised", false));
    ReadCommonOptions(options, *model);
    return model;
}

double QuadDilutorModel::Volume(int s) const {
    std::lock_guard lock(m_mutex);
    return m_syringes.at(static_cast<size_t>(s)).volume;
}
char QuadDilutorModel::Valve(int s) const {
    std::lock_guard lock(m_mutex);
    return m_valves.at(static_cast<size_t>(s)).Shown();
}
int QuadDilutorModel::Size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}
bool QuadDilutorModel::Initialised() const {
    std::lock_guard lock(m_mutex);
    // One syringe not yet initialised makes the whole unit count as not initialised.
    for (const SimSyringe& s : m_syringes)
        if (!s.initialised) return false;
    return true;
}

std::string QuadDilutorModel::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    std::string reply = Reply(command);
    if (m_fault == MotorFault::ShortStatus && command != '%' && command != '$' && reply.size() > 1)
        reply.resize(1);
    return reply;
}

std::string QuadDilutorModel::Reply(char command) {
    switch (command) {
        case '%':
            return "L64 QUAD";
        case '$':
            m_stalled = false;
            return "$";
        case 'M': {
            std::string reply;
            for (const SimSyringe& s : m_syringes) {
                // One letter per syringe, with faults ahead of movement: lost steps as O, then a
                // locked motor or a refused start as M. Both apply to the unit, so the four
                // letters are then alike.
                if (m_fault == MotorFault::LostSteps)
                    reply += 'O';
                else if (m_fault == MotorFault::Locked || m_stalled)
                    reply += 'M';
                else
                    reply += s.Initialising() ? 'I' : s.Moving() ? 'R' : 'S';
            }
            return reply;
        }
        case 'V': {
            std::string reply;
            for (size_t k = 0; k < 4; ++k) {
                // Unlike "M", this does not show m_stalled, so the valve sides stay readable after
                // a refused stroke. An uninitialised syringe hides its valve's side behind I.
                if (m_fault == MotorFault::LostSteps)
                    reply += 'O';
                else if (m_fault == MotorFault::Locked)
                    reply += 'M';
                else if (m_fault == MotorFault::NotInitialised || !m_syringes[k].initialised)
                    reply += 'I';
                else
                    reply += m_valves[k].Shown();
            }
            return reply;
        }
        default:
            return {};
    }
}

std::optional<std::string> QuadDilutorModel::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    const char command = line[0];
    const std::string rest = line.substr(1);
    switch (command) {
        case 'P': {
            int size = 0;
            if (!ParseInt(rest, size) || size <= 0) return std::string("syringe size expected");
            m_size = size;
            // The unit has one size for its four syringes, so m_size and each syringe's limit are
            // set together.
            for (SimSyringe& s : m_syringes) s.size = size;
            return std::nullopt;
        }
        case 'O':
            if (!rest.empty()) return std::string("nothing expected");
            if (m_fault == MotorFault::Locked) return std::string("motor locked");
            for (SimSyringe& s : m_syringes) s.initLeft = kInitialiseSeconds;
            // Strokes prepared before the initialisation are dropped, since they were planned from
            // the old volumes.
            m_pending = {};
            m_stalled = false;
            return std::nullopt;
        case 'A':
        case 'D':
        case 'S': {
            // A field's place selects the syringe: "A100,,50," prepares 100 µl for the first and
            // 50 µl for the third.
            const auto fields = SplitCommas(rest);
            if (fields.size() != 4) return std::string("four comma-separated values expected");
            std::array<double, 4> values{};
            for (size_t k = 0; k < 4; ++k) {
                // An empty field keeps the value 0. For S that syringe's flow is left as it was,
                // but for A and D it means no stroke and clears one prepared earlier.
                if (fields[k].empty()) continue;
                if (!ParseNumber(fields[k], values[k]) || values[k] < 0)
                    return std::string("number expected");
            }
            if (command == 'S') {
                for (size_t k = 0; k < 4; ++k)
                    if (!fields[k].empty()) m_flows[k] = values[k];
                return std::nullopt;
            }
            // One uninitialised syringe with a volume refuses the whole line before anything is
            // stored; syringes given 0 are not checked.
            for (size_t k = 0; k < 4; ++k) {
                if (values[k] != 0 && !m_syringes[k].initialised)
                    return std::string("syringe not initialised");
            }
            for (size_t k = 0; k < 4; ++k) m_pending[k] = command == 'A' ? values[k] : -values[k];
            return std::nullopt;
        }
        case 'B': {
            if (!rest.empty()) return std::string("nothing expected");
            // The four strokes are tested before the first one starts, so they start together or
            // not at all. At size 500 and volume 450, a pending 100 would end at 550 and stops the
            // others too. The limits are those of SimSyringe::Start, whose result is therefore not
            // looked at below.
            bool fits = true;
            for (size_t k = 0; k < 4; ++k) {
                const double to = m_syringes[k].volume + m_pending[k];
                if (m_pending[k] != 0 &&
                    (to < -kVolumeTolerance || to > m_syringes[k].size + kVolumeTolerance))
                    fits = false;
            }
            if (!fits || m_fault == MotorFault::Locked) {
                // A locked motor alone is no overrun. If a stroke also does not fit, it is counted
                // and the answer gives that reason.
                if (!fits) ++m_overruns;
                m_stalled = true;
                // The refused strokes are forgotten, so B cannot repeat them after a reset; they
                // must be sent again with A or D.
                m_pending = {};
                return std::string(fits ? "motor locked" : "stroke past empty or full refused");
            }
            for (size_t k = 0; k < 4; ++k)
                if (m_pending[k] != 0) m_syringes[k].Start(m_pending[k], RatePerSecond(m_flows[k]));
            m_pending = {};
            return std::nullopt;
        }
        case 'V': {
            if (rest.size() != 4) return std::string("four valve letters expected");
            // As with the strokes, the letters are checked before the first valve turns. "NxRx"
            // turns the first and third valves and leaves the others.
            for (char c : rest)
                if (c != 'N' && c != 'R' && c != 'x') return std::string("valve letter N, R or x expected");
            for (size_t k = 0; k < 4; ++k)
                if (rest[k] != 'x') m_valves[k].TurnTo(rest[k]);
            return std::nullopt;
        }
        default:
            return std::string("unknown command");
    }
}

void QuadDilutorModel::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    for (SimSyringe& s : m_syringes) s.Tick(elapsed);
    for (SimValve& v : m_valves) v.Tick(elapsed);
}

std::optional<double> QuadDilutorModel::SecondsToNextEvent() const {
    // Covers the four syringes and the four valves, each of which runs on its own time.
    std::lock_guard lock(m_mutex);
    std::optional<double> next;
    for (const SimSyringe& s : m_syringes) Earliest(next, s.SecondsToNextEvent());
    for (const SimValve& v : m_valves) Earliest(next, v.SecondsToNextEvent());
    return next;
}

// The catalogue's dilutors under their simulator names ("no dilutor" has nothing to simulate).
void RegisterDilutorModels(ModelRegistry& registry) {
    // The names come from the same catalogue rows that BySimName searches when an installation is
    // filled in, so both sides agree on them. Each lambda states its return type to turn the
    // concrete model's pointer into one to UnitModel.
    registry.Register(
        std::string(catalogue::kL61.simName),
        [](const nlohmann::json& o) -> std::shared_ptr<UnitModel> { return L61Model::FromOptions(o); });
    registry.Register(
        std::string(catalogue::kL62.simName),
        [](const nlohmann::json& o) -> std::shared_ptr<UnitModel> { return L62Model::FromOptions(o); });
    registry.Register(std::string(catalogue::kS48Dilutor.simName),
                      [](const nlohmann::json& o) -> std::shared_ptr<UnitModel> {
                          return S48DilutorModel::FromOptions(o);
                      });
    registry.Register(std::string(catalogue::kL64Quad.simName),
                      [](const nlohmann::json& o) -> std::shared_ptr<UnitModel> {
                          return QuadDilutorModel::FromOptions(o);
                      });
}

}  // namespace ostrel::sim
