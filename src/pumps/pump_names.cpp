/*
 * Converts between pump models and their configuration names and answers which heads a model can
 * take. One name table serves both directions, and the mixer and multiple-head questions share a
 * single test on the model. The text forms first look the name up and then ask the same test.
 */
#include "pumps/pump_names.h"

namespace ostrel {
namespace {

// Indexed by the OstrelPump value, so the order must follow the enum.
constexpr const char* kPumpNames[kOstrelPumpCount] = {"OstrelP71", "OstrelP72", "OstrelP73", "OstrelP84",
                                                      "OstrelP85"};

// Exact, case-sensitive comparison in enum order; pump is left alone when nothing matches.
int StringToPump(OstrelPump& pump, const std::string& name) {
    for (int i = 0; i < kOstrelPumpCount; ++i) {
        if (name == kPumpNames[i]) {
            pump = static_cast<OstrelPump>(i);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int PumpToString(OstrelPump pump, std::string& name) {
    const int value = static_cast<int>(pump);
    if (value < 0 || value >= kOstrelPumpCount) return 0;
    name = kPumpNames[value];
    return 1;
}

int IsMixerAttached(OstrelPump pump) {
    return pump == OSTREL_P84 || pump == OSTREL_P85 ? 1 : 0;
}

int IsMultipleHeadPump(OstrelPump pump) {
    return IsMixerAttached(pump);
}

int IsMixerAttached(std::string name) {
    // The preset matters: a failed lookup leaves it untouched, which gives the answer 0.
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
    if (head < 0 || head >= kPistonCount) return false;
    switch (pump) {
        case OSTREL_P71:
        case OSTREL_P72:
        case OSTREL_P73:
            // A range test on the enum order: each Piston value from 0 up to PISTON_200M3 is
            // accepted.
            return head <= PISTON_200M3;
        case OSTREL_P84:
        case OSTREL_P85:
            return head == PISTON_T1 || head == PISTON_T2;
    }
    // Reached only by a pump value outside the enum, since the cases cover all five models.
    return false;
}

std::string HeadsForPump(OstrelPump pump) {
    std::string names;
    // The total is counted first so that the last separator can be recognised. For the P84 fitting
    // is 2: T1 goes in without a separator, then listed + 1 equals 2 and " or " precedes T2.
    int fitting = 0;
    for (int h = 0; h < kPistonCount; ++h)
        if (HeadFitsPump(pump, static_cast<Piston>(h))) ++fitting;
    int listed = 0;
    for (int h = 0; h < kPistonCount; ++h) {
        if (!HeadFitsPump(pump, static_cast<Piston>(h))) continue;
        if (listed > 0) names += listed + 1 == fitting ? " or " : ", ";
        names += PistonName(h);
        ++listed;
    }
    return names;
}

}  // namespace ostrel
