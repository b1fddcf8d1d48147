#pragma once
// Simulated injection valve modules: "v27" (one valve), "v28" (four injection valves and the
// four positions of the column selector) and "v29" (eight injection valves).
//
// Immediate "V" answers the state, one letter per valve: "L" load, "I" inject. A module in its
// error state answers "E" (the V28 shows "E" at the faulty valve's place instead) and refuses
// commands. Buffered "V" followed by one letter per valve from the first: "L", "I", or "x" to
// leave that valve unchanged; a V28 or V29 command may address fewer valves than it has.
// Immediate "%" answers the identity, "$" resets every valve to load.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/unit_model.h"

namespace ostrel::sim {

class ValveModule : public UnitModel {
  public:
    // model "v27", "v28" or "v29"; throws std::invalid_argument for another.
    explicit ValveModule(const std::string& model);
    static std::shared_ptr<ValveModule> FromOptions(const std::string& model, const nlohmann::json& options);

    int Valves() const { return static_cast<int>(m_valves.size()); }
    // One letter per valve.
    std::string States() const;
    // Sets every valve's state (one letter each, "L" or "I"); false when the text does not fit.
    bool SetStates(const std::string& states);
    // The error state: valve index (0-based) at fault, or -1 for none.
    void SetError(int valve);
    int Error() const;
    // Accepted switching commands.
    int Commands() const;

    std::string ModelName() const override { return m_model; }
    std::string Immediate(char command) override;
    std::optional<std::string> Buffered(const std::string& line) override;

  private:
    const std::string m_model;
    mutable std::mutex m_mutex;
    std::string m_valves;
    int m_error = -1;
    int m_commands = 0;
};

}  // namespace ostrel::sim
