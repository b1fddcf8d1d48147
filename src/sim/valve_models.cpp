/*
 * Simulates the valve modules as a string with one letter per valve, whose length the catalogue
 * fixes at construction. Buffered commands, "$" and SetStates write that string, Immediate "V"
 * reports it, and an error index changes what is reported and blocks switching. One mutex guards
 * the letters, the error and the command count.
 */
#include "sim/valve_models.h"

#include <stdexcept>

#include "catalogue/catalogue.h"
#include "sim/builtin_models.h"
#include "sim/model_registry.h"

namespace ostrel::sim {
namespace {

// Runs in the constructor's initialiser list, so an unknown name, or one from another family,
// throws before a module exists.
size_t ValveCount(const std::string& model) {
    const catalogue::ModelRow* row = catalogue::BySimName(model);
    if (!row || row->family != catalogue::Family::Valve)
        throw std::invalid_argument("unknown valve model " + model);
    return static_cast<size_t>(row->valves);
}

}  // namespace

ValveModule::ValveModule(const std::string& model) : m_model(model), m_valves(ValveCount(model), 'L') {}

std::shared_ptr<ValveModule> ValveModule::FromOptions(const std::string& model, const nlohmann::json& json) {
    ModelOptions options(json);
    options.AllowOnly({"state", "error"});
    auto module = std::make_shared<ValveModule>(model);
    if (options.Has("state") && !module->SetStates(options.Text("state", "")))
        throw ConfigError("", "state", "must be one letter L or I per valve");
    const int error = options.Int("error", -1);
    // SetError stores its number unchecked and Immediate uses it as an index, so the range is
    // enforced here: with four valves -1 to 3 pass.
    if (error < -1 || error >= module->Valves())
        throw ConfigError("", "error", "must be -1 (none) or a valve index");
    module->SetError(error);
    return module;
}

std::string ValveModule::States() const {
    std::lock_guard lock(m_mutex);
    return m_valves;
}

// Checks the length and every letter before writing, so a false result leaves the valves as they
// were. It does not count as a command.
bool ValveModule::SetStates(const std::string& states) {
    if (states.size() != m_valves.size()) return false;
    for (char c : states)
        if (c != 'L' && c != 'I') return false;
    std::lock_guard lock(m_mutex);
    m_valves = states;
    return true;
}

void ValveModule::SetError(int valve) {
    std::lock_guard lock(m_mutex);
    m_error = valve;
}

int ValveModule::Error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

int ValveModule::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::string ValveModule::Immediate(char command) {
    std::lock_guard lock(m_mutex);
    switch (command) {
        case '%':
            return m_model == "v27" ? "V27" : m_model == "v28" ? "V28" : "V29";
        // Returns the valves to load but leaves the error index and the command count alone.
        case '$':
            m_valves.assign(m_valves.size(), 'L');
            return "$";
        case 'V':
            if (m_error >= 0) {
                if (m_model != "v28") return "E";
                // Works on a copy, so the faulty valve keeps its real letter: "LLIL" with error 2
                // is shown as "LLEL".
                std::string shown = m_valves;
                shown[static_cast<size_t>(m_error)] = 'E';
                return shown;
            }
            return m_valves;
        default:
            return {};
    }
}

std::optional<std::string> ValveModule::Buffered(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (line.size() < 2 || line[0] != 'V') return std::string("V and valve letters expected");
    const std::string letters = line.substr(1);
    if (letters.size() > m_valves.size()) return std::string("more valve letters than valves");
    for (char c : letters)
        if (c != 'L' && c != 'I' && c != 'x') return std::string("valve letter L, I or x expected");
    // Tested after the syntax, so a malformed line gets its own reason even in the error state.
    if (m_error >= 0) return std::string("valve in its error state");
    // "VxI" turns "LLLL" into "LILL"; valves past the last letter stay unchanged.
    for (size_t i = 0; i < letters.size(); ++i)
        if (letters[i] != 'x') m_valves[i] = letters[i];
    ++m_commands;
    return std::nullopt;
}

void RegisterValveModels(ModelRegistry& registry) {
    for (const catalogue::ModelRow* row : catalogue::kValves) {
        const std::string model(row->simName);
        // The name is captured by value because the registered function is used after this loop
        // has ended.
        registry.Register(model, [model](const nlohmann::json& o) -> std::shared_ptr<UnitModel> {
            return ValveModule::FromOptions(model, o);
        });
    }
}

}  // namespace ostrel::sim
