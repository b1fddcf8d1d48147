// What a simulated run needs of the installation, taken from the simulator's units where the
// private configuration has nothing: so that `ostrel run LIST --simulate CONFIG`, the demo and a
// script's Simulator work on a fresh OSTREL_HOME. Values already configured are kept.
#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "simulated_installation.h"

namespace ostrel {
namespace {

bool Has(const std::string& path) {
    int number = 0;
    std::string text;
    return ReadRegistryPath(path, number) || ReadRegistryPath(path, text);
}

std::string Value(const char* key, const std::string& name) {
    return std::string(key) + "\\" + name;
}

// The catalogue's row of a simulated unit of a family, or nullptr.
const catalogue::ModelRow* RowOf(const SimulatedUnit& unit, catalogue::Family family) {
    const catalogue::ModelRow* row = catalogue::BySimName(unit.model);
    return row && row->family == family ? row : nullptr;
}

// The head that gives a simulated pump its full-scale flow.
std::string HeadFor(const SimulatedUnit& unit) {
    int maxFlow = 10;
    if (unit.options.is_object() && unit.options.contains("max_flow") && unit.options["max_flow"].is_number())
        maxFlow = unit.options["max_flow"].get<int>();
    return std::string(catalogue::SimulatedHead(*RowOf(unit, catalogue::Family::Pump), maxFlow));
}

// The first simulated unit of a family, with its row.
const SimulatedUnit* First(const std::vector<SimulatedUnit>& units, catalogue::Family family,
                           const catalogue::ModelRow** row) {
    for (const SimulatedUnit& unit : units) {
        if (const catalogue::ModelRow* r = RowOf(unit, family)) {
            *row = r;
            return &unit;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> FillSimulatedInstallation(const std::vector<SimulatedUnit>& units) {
    std::vector<std::string> wrote;

    // Pumps: positions A to D from the simulated pumps in ID order.
    const char* pumps = keys::kPumpConfiguration;
    if (!Has(Value(pumps, "Configured Pumps"))) {
        std::vector<const SimulatedUnit*> found;
        for (const SimulatedUnit& unit : units)
            if (RowOf(unit, catalogue::Family::Pump)) found.push_back(&unit);
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->id < b->id; });
        std::string summary;
        for (int i = 0; i < 4; ++i) {
            const std::string letter(1, static_cast<char>('A' + i));
            const SimulatedUnit* unit =
                i < static_cast<int>(found.size()) ? found[static_cast<size_t>(i)] : nullptr;
            WriteRegistryPath(
                Value(pumps, catalogue::PumpValue(i, "Type")),
                std::string(unit ? RowOf(*unit, catalogue::Family::Pump)->configName : catalogue::kNoPump));
            WriteRegistryPath(Value(pumps, catalogue::PumpValue(i, "Piston")),
                              unit ? HeadFor(*unit) : std::string(catalogue::kNoHead));
            WriteRegistryPath(Value(pumps, catalogue::PumpValue(i, "ID")), unit ? unit->id : 0);
            if (unit)
                summary += Format(" %s %s (ID %d, head %s)", letter.c_str(), unit->model.c_str(), unit->id,
                                  HeadFor(*unit).c_str());
        }
        WriteRegistryPath(Value(pumps, "Configured Pumps"), 1);
        wrote.push_back("pumps:" + (summary.empty() ? std::string(" none") : summary));
    }

    // The UV detector.
    if (!Has(keys::kUVDetectorID)) {
        for (const SimulatedUnit& unit : units) {
            if (const catalogue::ModelRow* uv = RowOf(unit, catalogue::Family::UVDetector)) {
                WriteRegistryPath(keys::kUVDetectorID, unit.id);
                wrote.push_back(Format("UV detector: %s (ID %d)", std::string(uv->shown).c_str(), unit.id));
                break;
            }
        }
    }

    // The autosampler: models and IDs, then what its drivers read when they attach.
    const char* as = keys::kAutoSamplerConfiguration;
    const catalogue::ModelRow* samplerModel = nullptr;
    const SimulatedUnit* sampler = First(units, catalogue::Family::Sampler, &samplerModel);
    if (sampler && !Has(keys::kSamplerVersion)) {
        // No simulated dilutor: the installation has none fitted.
        const catalogue::ModelRow* dilutorModel = &catalogue::kNoDilutor;
        const catalogue::ModelRow* valveModel = nullptr;
        const SimulatedUnit* dilutor = First(units, catalogue::Family::Dilutor, &dilutorModel);
        const SimulatedUnit* valve = First(units, catalogue::Family::Valve, &valveModel);
        WriteRegistryPath(keys::kSamplerVersion, samplerModel->number);
        WriteRegistryPath(Value(as, "SamplerID"), sampler->id);
        WriteRegistryPath(keys::kDilutorVersion, dilutorModel->number);
        if (dilutor) WriteRegistryPath(Value(as, "DilutorID"), dilutor->id);
        if (valve) {
            WriteRegistryPath(keys::kValveVersion, valveModel->number);
            WriteRegistryPath(Value(as, "ValveID"), valve->id);
        }
        std::string summary = Format("autosampler: %s (ID %d)", sampler->model.c_str(), sampler->id);
        if (dilutor) summary += Format(", %s (ID %d)", dilutor->model.c_str(), dilutor->id);
        if (valve) summary += Format(", %s (ID %d)", valve->model.c_str(), valve->id);
        wrote.push_back(summary);

        // Heights and positions inside the simulated arm's travel (X 0..20000, Y 0..9999, Z 0..2000).
        std::vector<catalogue::Setting> heights(std::begin(catalogue::kSimulatedArmHeights),
                                                std::end(catalogue::kSimulatedArmHeights));
        heights.push_back(catalogue::kSimulatedPulseWidth);
        heights.push_back({"First Run", 0});
        for (const catalogue::Setting& height : heights) {
            const std::string name(height.name);
            if (!Has(Value(as, name))) WriteRegistryPath(Value(as, name), height.value);
        }
        for (const auto& [name, value] : SimulatedArmPositions())
            if (!Has(Value(keys::kAutoSamplerPositions, name)))
                WriteRegistryPath(Value(keys::kAutoSamplerPositions, name), value);
        // The dilutor's own settings (the L61's motion settings).
        const std::string settingsKey(dilutorModel->settingsKey);
        for (const catalogue::Setting& setting : dilutorModel->simulatedSettings) {
            const std::string name(setting.name);
            if (!Has(Value(settingsKey.c_str(), name)))
                WriteRegistryPath(Value(settingsKey.c_str(), name), setting.value);
        }
    }

    // A bed to resolve plate references on.
    std::string bed;
    if (sampler && !GetCurrentBed(bed)) {
        LayoutDefaultsResult layouts = WriteBuiltInLayouts();
        wrote.push_back("bed layouts: the built-in ones, current bed \"" + layouts.currentBed + "\"");
    }
    return wrote;
}

}  // namespace ostrel
