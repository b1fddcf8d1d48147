/*
 * Simulates a box of switchable outputs that answers one-character queries at once and runs
 * buffered command lines against a vector of output states. Buffered returns nullopt on success or
 * the reason for a refusal, and it checks the whole line before it changes an output. Tick counts
 * running pulses down in simulated seconds, and SecondsToNextEvent tells how long the nearest one
 * still has. One mutex guards the states for accessors, commands and ticks alike.
 */
#include "sim/contact_unit.h"

#include <cctype>

#include "sim/builtin_models.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

bool AllDigits(const std::string& text) {
    // Refusing the empty string keeps a bare "C" away from std::stoi, which would throw on it.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace

ContactUnit::ContactUnit(int outputs, std::string identity)
    : m_outputs(outputs), m_identity(std::move(identity)), m_state(static_cast<size_t>(outputs)) {}

std::shared_ptr<ContactUnit> ContactUnit::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"outputs", "identity"});
    int outputs = options.Int("outputs", 8);
    // 99 is the highest output a command can address, as Buffered accepts at most two digits for
    // it.
    if (outputs < 1 || outputs > 99) throw ConfigError("", "outputs", "must lie from 1 to 99");
    std::string identity = options.Text("identity", "TALBUS CONTACTS");
    if (identity.empty()) throw ConfigError("", "identity", "must not be empty");
    return std::make_shared<ContactUnit>(outputs, identity);
}

bool ContactUnit::Closed(int output) const {
    std::lock_guard lock(m_mutex);
    // The range test comes first, so the 1-based number never indexes outside the vector.
    return output >= 1 && output <= m_outputs && m_state[output - 1].closed;
}

int ContactUnit::Pulses(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= m_outputs ? m_state[output - 1].pulses : 0;
}

int ContactUnit::LastPulseWidth(int output) const {
    std::lock_guard lock(m_mutex);
    return output >= 1 && output <= m_outputs ? m_state[output - 1].lastWidth : 0;
}

std::string ContactUnit::States() const {
    std::lock_guard lock(m_mutex);
    return StatesLocked();
}

// The caller must hold m_mutex already; std::mutex is not recursive, so it cannot be locked here
// again.
std::string ContactUnit::StatesLocked() const {
    std::string text;
    for (const Output& o : m_state) text += o.closed ? 'C' : 'D';
    return text;
}

std::string ContactUnit::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    switch (command) {
        case '%':
            return m_identity;
        case '$':
            // Clears the pulse counts and widths too, not just the contacts.
            for (Output& o : m_state) o = Output{};
            return "$";
        case '?':
            return StatesLocked();
        default:
            return {};  // not a command of this unit: no answer
    }
}

std::optional<std::string> ContactUnit::Buffered(const std::string& line) {
    if (line.empty()) return std::string("empty command");
    const char letter = line[0];
    std::string digits = line.substr(1);
    if (letter != 'C' && letter != 'D' && letter != 'P') return std::string("unknown command");
    if (!AllDigits(digits)) return std::string("output number expected");
    int width = 0;
    if (letter == 'P') {
        // The pulse width is the last two digits; what comes before is the output.
        if (digits.size() < 3) return std::string("output and pulse width expected");
        // "P1205" has the digits "1205": the width is 05 and output 12 remains.
        width = std::stoi(digits.substr(digits.size() - 2));
        digits.resize(digits.size() - 2);
    }
    if (digits.size() > 2) return std::string("no such output");
    int output = std::stoi(digits);
    std::lock_guard lock(m_mutex);
    if (output < 1 || output > m_outputs) return std::string("no such output");
    Output& o = m_state[output - 1];
    if (letter == 'C') {
        o.closed = true;
        // Cancels a running pulse, whose end would otherwise open the output again.
        o.pulseLeft = 0;
    } else if (letter == 'D') {
        o.closed = false;
        o.pulseLeft = 0;
    } else {
        ++o.pulses;
        o.lastWidth = width;
        o.closed = width > 0;
        // Width 10 gives 0.1 s. Width 0 still counts as a pulse but leaves the output open.
        o.pulseLeft = width * 0.01;
    }
    return std::nullopt;
}

void ContactUnit::Tick(double elapsed) {
    std::lock_guard lock(m_mutex);
    for (Output& o : m_state) {
        // An output closed by "C" has no time left to run down and so stays closed.
        if (o.pulseLeft <= 0) continue;
        o.pulseLeft -= elapsed;
        if (o.pulseLeft <= 0) {
            o.pulseLeft = 0;
            o.closed = false;
        }
    }
}

std::optional<double> ContactUnit::SecondsToNextEvent() const {
    std::lock_guard lock(m_mutex);
    std::optional<double> next;
    for (const Output& o : m_state)
        if (o.pulseLeft > 0 && (!next || o.pulseLeft < *next)) next = o.pulseLeft;
    return next;
}

void RegisterContactModels(ModelRegistry& registry) {
    registry.Register("contacts", [](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
        return ContactUnit::FromOptions(options);
    });
}

}  // namespace ostrel::sim
