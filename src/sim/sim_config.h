#pragma once
// Simulator configuration files (JSON; the format is documented in docs/simulator.md):
//
//   { "pacing": {"baud": 19200, "bits_per_char": 12},
//     "time_scale": 1,
//     "units": [ {"id": 63, "model": "contacts"},
//                {"id": 3, "model": "scripted", "options": {...}, "faults": {"padding": 1}} ] }
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/config_error.h"
#include "sim/faults.h"

namespace ostrel::sim {

class ModelRegistry;
class SimBus;

// NOLINTNEXTLINE(bugprone-exception-escape): its members' moves do not throw (nlohmann::json's is noexcept)
struct UnitConfig {
    int id = 0;
    std::string model;
    nlohmann::json options;  // null when absent
    Faults faults;
};

struct SimConfig {
    Pacing pacing;
    std::optional<double> timeScale;  // for the process clock; applied by `ostrel sim`
    std::vector<UnitConfig> units;
};

// Every loader error is a ConfigError naming the file (source), the field and why.
SimConfig LoadSimConfig(const std::string& path);
// A configuration file's text; source names the file in errors.
SimConfig ParseSimConfigText(const std::string& text, const std::string& source);
SimConfig ParseSimConfig(const nlohmann::json& json, const std::string& source);
Faults ParseFaults(const nlohmann::json& json);  // ConfigError fields relative to the object
nlohmann::json FaultsToJson(const Faults& faults);

// Adds the configured units (models built through registry) and pacing to bus.
void ApplySimConfig(SimBus& bus, const SimConfig& config, const ModelRegistry& registry,
                    const std::string& source);

}  // namespace ostrel::sim
