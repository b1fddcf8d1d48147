/*
 * Plays the detector's side of the command protocol against a state held under one mutex.
 * Immediate and Buffered change that state, the kept setting texts and the counters; the const
 * readers lock the same mutex and return copies, so another thread can look while the bus is
 * serving. A buffered line is parsed completely before anything is stored, so a refused line
 * leaves no trace. FromOptions builds the power-on state that "$" later restores.
 */
#include "sim/uv_model.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "sim/builtin_models.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

// False for empty text, which is how "P=5" (no number) and a lone "+" in ParseWhole get refused.
// The cast matters because isdigit is undefined for a negative char.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A decimal number filling the whole text.
std::optional<double> ParseNumber(const std::string& text) {
    // strtod skips leading white space and consumes nothing from empty text, which would then pass
    // the end check below as 0, so both are turned away first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // strtod sets errno on a range error but does not clear it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// A whole number (optionally signed) filling the whole text.
std::optional<int> ParseWhole(const std::string& text) {
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (!AllDigits(text.substr(start))) return std::nullopt;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int the two comparisons catch the excess; where both are 32 bits
    // errno does.
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

U46Model::U46Model(const State& powerOn, std::string identity)
    : m_powerOn(powerOn), m_identity(std::move(identity)), m_state(powerOn) {}

// Each option falls back to the value State already holds. A wavelength of 0 or less throws before
// a model is made.
std::shared_ptr<U46Model> U46Model::FromOptions(const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"identity", "wavelength", "p1", "p3", "lamp"});
    State state;
    state.wavelength = options.Int("wavelength", state.wavelength);
    if (state.wavelength <= 0) throw ConfigError("", "wavelength", "must be a wavelength in nm (above 0)");
    state.p1 = options.Number("p1", state.p1);
    state.p3 = options.Number("p3", state.p3);
    state.lamp = options.Bool("lamp", state.lamp);
    return std::make_shared<U46Model>(state, options.Text("identity", "U46 V1.0"));
}

int U46Model::Wavelength() const {
    std::lock_guard lock(m_mutex);
    return m_state.wavelength;
}

double U46Model::SettingP1() const {
    std::lock_guard lock(m_mutex);
    return m_state.p1;
}

double U46Model::SettingP3() const {
    std::lock_guard lock(m_mutex);
    return m_state.p3;
}

bool U46Model::LampOn() const {
    std::lock_guard lock(m_mutex);
    return m_state.lamp;
}

// Copies all fields under one lock, so they belong together; separate calls to the single readers
// could straddle a command.
U46Model::State U46Model::GetState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

// The text as received: after "P1=0.0010" this gives "0.0010" while SettingP1 gives 0.001.
// Power-on values are not listed here, so a setting not yet sent, or cleared by "$", gives
// nullopt.
std::optional<std::string> U46Model::Parameter(int n) const {
    std::lock_guard lock(m_mutex);
    auto it = m_parameters.find(n);
    if (it == m_parameters.end()) return std::nullopt;
    return it->second;
}

int U46Model::LampSwitches() const {
    std::lock_guard lock(m_mutex);
    return m_lampSwitches;
}

int U46Model::AuxCommands() const {
    std::lock_guard lock(m_mutex);
    return m_auxCommands;
}

int U46Model::Resets() const {
    std::lock_guard lock(m_mutex);
    return m_resets;
}

std::string U46Model::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    switch (command) {
        case '%':
            return m_identity;
        case '$':
            // The lamp and aux counters are left running over a reset.
            m_state = m_powerOn;
            m_parameters.clear();
            ++m_resets;
            return "$";
        default:
            return {};
    }
}

// Runs with m_mutex already held by Buffered and must not lock it again, as std::mutex is not
// recursive.
std::optional<std::string> U46Model::Setting(const std::string& line) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::string("P<n>=<value> expected");
    const std::string number = line.substr(1, equals - 1);
    const std::string value = line.substr(equals + 1);
    // Four digits at most keep stoi within range. "P31=16" splits into "31" and "16".
    if (!AllDigits(number) || number.size() > 4) return std::string("setting number expected after P");
    const int n = std::stoi(number);
    if (n == 0) {
        auto wavelength = ParseWhole(value);
        if (!wavelength) return std::string("wavelength must be a whole number");
        m_state.wavelength = *wavelength;
    } else {
        auto parsed = ParseNumber(value);
        if (!parsed) return std::string("setting value must be a number");
        if (n == 1) m_state.p1 = *parsed;
        if (n == 3) m_state.p3 = *parsed;
    }
    // Reached only after the value has parsed. Settings other than 0, 1 and 3 live on in this map
    // alone.
    m_parameters[n] = value;
    return std::nullopt;
}

std::optional<std::string> U46Model::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.empty()) return std::string("empty command");
    switch (line[0]) {
        case 'P':
            return Setting(line);
        case 'L':
            // The whole line is compared, so "L10" is refused. Repeating "L1" with the lamp on
            // still counts.
            if (line == "L1" || line == "L0") {
                m_state.lamp = line == "L1";
                ++m_lampSwitches;
                return std::nullopt;
            }
            return std::string("L1 or L0 expected");
        case 'Y':
            if (line == "Y1") {
                ++m_auxCommands;
                return std::nullopt;
            }
            return std::string("Y1 expected");
        default:
            return std::string("unknown command");
    }
}

void RegisterUVModels(ModelRegistry& registry) {
    registry.Register(std::string(catalogue::kU46.simName),
                      [](const nlohmann::json& options) -> std::shared_ptr<UnitModel> {
                          return U46Model::FromOptions(options);
                      });
}

}  // namespace ostrel::sim
