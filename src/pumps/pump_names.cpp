/*
 * Answers questions about pump models from the catalogue's rows. Calls with an enum value look the
 * row up by code; calls with a name first turn it into an enum value, so both kinds end in the
 * same tests.
 */
#include "pumps/pump_names.h"

#include "catalogue/catalogue.h"

namespace ostrel {
namespace {

// Enum values and catalogue rows are cast into each other here, so a model or head added on one
// side only must stop the build. Only the counts are compared, not the order.
static_assert(std::size(catalogue::kPumps) == kOstrelPumpCount);
static_assert(catalogue::kHeadCount == kPistonCount);

const catalogue::ModelRow* Row(OstrelPump pump) {
    return catalogue::ByCode(catalogue::Family::Pump, static_cast<int>(pump));
}

// Exact, case-sensitive comparison; pump is left alone when nothing matches.
int StringToPump(OstrelPump& pump, const std::string& name) {
    const catalogue::ModelRow* row = catalogue::PumpByConfigName(name);
    if (!row) return 0;
    pump = static_cast<OstrelPump>(row->code);
    return 1;
}

}  // namespace

int PumpToString(OstrelPump pump, std::string& name) {
    const catalogue::ModelRow* row = Row(pump);
    if (!row) return 0;
    name = row->configName;
    return 1;
}

int IsMixerAttached(OstrelPump pump) {
    const catalogue::ModelRow* row = Row(pump);
    return row && row->headCount == 2 ? 1 : 0;
}

int IsMultipleHeadPump(OstrelPump pump) {
    return IsMixerAttached(pump);
}

int IsMixerAttached(std::string name) {
    OstrelPump pump = OSTREL_P71;
    StringToPump(pump, name);
    return IsMixerAttached(pump);
}

int IsMultipleHeadPump(std::string name) {
    return IsMixerAttached(std::move(name));
}

bool PumpFromName(const std::string& name, OstrelPump& pump) {
    return StringToPump(pump, name) != 0;
}

bool HeadFitsPump(OstrelPump pump, Piston head) {
    const catalogue::ModelRow* row = Row(pump);
    return row && catalogue::TakesHead(*row, static_cast<int>(head));
}

std::string HeadsForPump(OstrelPump pump) {
    std::string names;
    int fitting = 0;
    // A first pass counts the fitting heads, because the second must know which name is the last
    // to place the "or".
    for (int h = 0; h < kPistonCount; ++h)
        if (HeadFitsPump(pump, static_cast<Piston>(h))) ++fitting;
    int listed = 0;
    for (int h = 0; h < kPistonCount; ++h) {
        if (!HeadFitsPump(pump, static_cast<Piston>(h))) continue;
        // With three fitting heads, the second name gets ", " (1 + 1 is not 3) and the third " or
        // " (2 + 1 is 3). A single name gets no separator, and a pump that takes no head gives an
        // empty text.
        if (listed > 0) names += listed + 1 == fitting ? " or " : ", ";
        names += PistonName(h);
        ++listed;
    }
    return names;
}

}  // namespace ostrel
