// What a simulated batch needs of the installation, taken from the simulator's units where the
// private configuration has nothing: so that `ostrel run LIST --simulate CONFIG` and the demo work
// on a fresh OSTREL_HOME. Values already configured are kept.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "batch_session.h"
#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "sim/sim_config.h"
#include "simulated_installation.h"

namespace ostrel::app {
namespace {

// Derives a usable installation from the list of simulated units and writes it to the registry.
// Pumps, UV detector, autosampler and bed layouts are handled in turn, each behind its own check
// for an existing value, so a second run finds them configured and leaves them alone. The
// autosampler's check covers its dilutor, valve, heights, positions and L61 settings as one group.
// Each group written adds a line to the returned summary.
bool Has(const std::string& path) {
    int number = 0;
    std::string text;
    return ReadRegistryPath(path, number) || ReadRegistryPath(path, text);
}

std::string Value(const char* key, const std::string& name) {
    return std::string(key) + "\\" + name;
}

// The head that gives a single-head pump model its full-scale flow.
std::string HeadFor(const sim::UnitConfig& unit) {
    // These two models take the same head whatever their options say, so max_flow is not looked
    // at.
    if (unit.model == "P84" || unit.model == "P85") return "T1";
    // Stays at 10 when max_flow is absent or not a number, which leads to head "10M1".
    int maxFlow = 10;
    if (unit.options.is_object() && unit.options.contains("max_flow") && unit.options["max_flow"].is_number())
        maxFlow = unit.options["max_flow"].get<int>();
    // Only exact sizes match, with no rounding to the nearest head: 50 gives "50M1", while 20
    // falls through to "10M1".
    switch (maxFlow) {
        case 5:
            return "5M1";
        case 25:
            return "25M1";
        case 50:
            return "50M1";
        case 100:
            return "100M1";
        case 200:
            return "200M3";
        default:
            return "10M1";
    }
}

const sim::UnitConfig* First(const sim::SimConfig& config, const std::vector<std::string>& models,
                             int* version, const std::map<std::string, int>& versions) {
    for (const sim::UnitConfig& unit : config.units) {
        if (std::find(models.begin(), models.end(), unit.model) != models.end()) {
            if (version) *version = versions.at(unit.model);
            return &unit;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> FillSimulatedInstallation(const sim::SimConfig& config) {
    std::vector<std::string> wrote;

    // Pumps: positions A to D from the simulated pumps in ID order.
    const char* pumps = keys::kPumpConfiguration;
    // This single value stands for all four pump positions: once it exists, none of them is
    // rewritten, even if one is incomplete.
    if (!Has(Value(pumps, "Configured Pumps"))) {
        std::vector<const sim::UnitConfig*> found;
        for (const sim::UnitConfig& unit : config.units)
            if (unit.model == "P71" || unit.model == "P72" || unit.model == "P73" || unit.model == "P84" ||
                unit.model == "P85")
                found.push_back(&unit);
        // Sorting by ID makes the letters independent of the order in the configuration file. With
        // pumps of ID 1 and 2, A gets 1 and B gets 2; a fifth pump would get no position.
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->id < b->id; });
        std::string summary;
        for (int i = 0; i < 4; ++i) {
            const std::string letter(1, static_cast<char>('A' + i));
            const sim::UnitConfig* unit =
                i < static_cast<int>(found.size()) ? found[static_cast<size_t>(i)] : nullptr;
            // Positions without a pump are written too, with placeholder names and ID 0, so all
            // four have a type, piston and ID.
            WriteRegistryPath(Value(pumps, "Pump" + letter + "Type"),
                              unit ? "Ostrel" + unit->model : "UNKNOWNPUMP");
            WriteRegistryPath(Value(pumps, "Pump" + letter + "Piston"),
                              unit ? HeadFor(*unit) : "UNKNOWNPISTON");
            WriteRegistryPath(Value(pumps, "Pump" + letter + "ID"), unit ? unit->id : 0);
            // For the demo's first pump this adds " P71 (ID 1, head 10M1)"; the leading space
            // separates it from "pumps:" and from the pump before.
            if (unit)
                summary += Format(" %s %s (ID %d, head %s)", letter.c_str(), unit->model.c_str(), unit->id,
                                  HeadFor(*unit).c_str());
        }
        // Written after the four positions, so a fill broken off earlier is repeated in full next
        // time.
        WriteRegistryPath(Value(pumps, "Configured Pumps"), 1);
        wrote.push_back("pumps:" + (summary.empty() ? std::string(" none") : summary));
    }

    // The UV detector.
    if (!Has(keys::kUVDetectorID)) {
        for (const sim::UnitConfig& unit : config.units) {
            if (unit.model == "U46") {
                WriteRegistryPath(keys::kUVDetectorID, unit.id);
                wrote.push_back(Format("UV detector: U46 (ID %d)", unit.id));
                break;
            }
        }
    }

    // The autosampler: models and IDs, then what its drivers read when they attach.
    const char* as = keys::kAutoSamplerConfiguration;
    int samplerVersion = 0;
    const sim::UnitConfig* sampler =
        First(config, {"S48", "TetraS48", "S56", "S57", "S58", "S59"}, &samplerVersion,
              {{"S48", 48}, {"TetraS48", 448}, {"S56", 56}, {"S57", 57}, {"S58", 58}, {"S59", 59}});
    // A sampler version already in the registry skips the whole block, so a user's own setup is
    // not mixed with simulated dilutors or positions.
    if (sampler && !Has(keys::kSamplerVersion)) {
        int dilutorVersion = 1000, valveVersion = 0;
        const sim::UnitConfig* dilutor =
            First(config, {"l61", "l62", "quad-dilutor", "s48-dilutor"}, &dilutorVersion,
                  {{"l61", 61}, {"l62", 62}, {"quad-dilutor", 64}, {"s48-dilutor", 48}});
        const sim::UnitConfig* valve =
            First(config, {"v27", "v28", "v29"}, &valveVersion, {{"v27", 27}, {"v28", 28}, {"v29", 29}});
        WriteRegistryPath(keys::kSamplerVersion, samplerVersion);
        WriteRegistryPath(Value(as, "SamplerID"), sampler->id);
        // The dilutor version is written even when there is no dilutor, as 1000, whereas a missing
        // valve leaves its values unwritten.
        WriteRegistryPath(keys::kDilutorVersion, dilutor ? dilutorVersion : 1000);
        if (dilutor) WriteRegistryPath(Value(as, "DilutorID"), dilutor->id);
        if (valve) {
            WriteRegistryPath(keys::kValveVersion, valveVersion);
            WriteRegistryPath(Value(as, "ValveID"), valve->id);
        }
        std::string summary = Format("autosampler: %s (ID %d)", sampler->model.c_str(), sampler->id);
        if (dilutor) summary += Format(", %s (ID %d)", dilutor->model.c_str(), dilutor->id);
        if (valve) summary += Format(", %s (ID %d)", valve->model.c_str(), valve->id);
        wrote.push_back(summary);

        // Heights and positions inside the simulated arm's travel (X 0..20000, Y 0..9999, Z 0..2000).
        const std::pair<const char*, int> heights[] = {
            {"Travel Height", 619}, {"Needle Height", 1250}, {"Pulse Width", 2}, {"First Run", 0}};
        // Each value is checked by itself, so a height set earlier survives even though the
        // sampler model was missing.
        for (const auto& [name, value] : heights)
            if (!Has(Value(as, name))) WriteRegistryPath(Value(as, name), value);
        for (const auto& [name, value] : SimulatedArmPositions())
            if (!Has(Value(keys::kAutoSamplerPositions, name)))
                WriteRegistryPath(Value(keys::kAutoSamplerPositions, name), value);
        // True only if an l61 was found, since the version starts at 1000 and First changes it
        // only on a match.
        if (dilutorVersion == 61) {
            for (const auto& [name, value] : SimulatedL61Settings())
                if (!Has(Value(keys::kL61Dilutor, name)))
                    WriteRegistryPath(Value(keys::kL61Dilutor, name), value);
        }
    }

    // A bed to resolve plate references on.
    std::string bed;
    // Outside the block above on purpose of the condition: a configured sampler without a current
    // bed still gets the layouts, and without a simulated sampler no bed is looked up.
    if (sampler && !GetCurrentBed(bed)) {
        LayoutDefaultsResult layouts = WriteBuiltInLayouts();
        wrote.push_back("bed layouts: the built-in ones, current bed \"" + layouts.currentBed + "\"");
    }
    return wrote;
}

}  // namespace ostrel::app
