#pragma once
// The instruments the system drives, as data: the five families and one row per model with its
// number, the names the configuration, the commands and the simulator spell it with, its heads,
// the registry values it uses and the values a simulated installation is given. Everything that
// lists models (the configuration pages and session, the driver factories, the commands, the
// simulator's registry and fill-in) reads them from here; the drivers and the simulator's models
// keep only the protocol. Pure data and lookups, no state: any layer may include it.
//
// A row is a named constant (kS48, kL61, ...) so that code that binds a class to a model names
// the row, not a number or a text; the family tables list the rows in the order the
// configuration offers them.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry_keys.h"

namespace ostrel::catalogue {

enum class Family { Pump, Sampler, Dilutor, Valve, UVDetector };

// Which heads a pump takes.
enum class HeadKind { None, SingleHead, TwoHead };

// The arm positions a sampler reads when it attaches (values under the "Positions" key), in groups.
enum PositionGroup : unsigned {
    kInjectorPort = 1u << 0,      // "Right Inj X/Y/Z": the injection port
    kLeftInjectorPort = 1u << 1,  // "Left Inj X/Y/Z": the S59's second port
    kLeftRinse = 1u << 2,         // "Left Rinse inside/middle/outside/yOffset/zOffset"
    kRightRinse = 1u << 3,        // "Right Rinse ...": the KV series but the S57
    kFourProbe = 1u << 4,         // "Rinse Width", "Injector Width", "Travel Height" of the Tetra
};

// A number value and what a simulated installation stores for it.
struct Setting {
    std::string_view name;  // value name, without the leading backslash
    int value;
};

struct ModelRow {
    Family family;
    int number;  // the model number: 71, 48, 448, 61, 1000 (no dilutor), 27, 46
    // The enumeration value the drivers switch on (OstrelPump, OstrelSampler, OstrelDilutor,
    // OstrelValve); 0 for the UV detector, which has none.
    int code;
    // As stored: a pump's "\Pump<letter>Type" text ("OstrelP71"); empty for the other families,
    // whose model is stored as its number ("\Sampler Version" 48).
    std::string_view configName{};
    std::string_view shown{};    // as the configuration session shows and takes it: "P71", "Tetra", "L64"
    std::string_view status{};   // as a status line shows it: "S57 (KV)", "Tetra S48", "L64 quad"
    std::string_view simName{};  // the simulator's model ("TetraS48", "quad-dilutor"); empty: not simulated
    // Further spellings a user may type, folded (lower case, no blanks or dashes): "s48dilutor".
    std::array<std::string_view, 2> typed{};
    HeadKind heads = HeadKind::None;  // pumps: the heads it takes
    int headCount = 0;                // pumps: 1, or 2 for the two heads with a mixer (P84, P85)
    int probes = 0;                   // samplers: probes on the arm (4 for the Tetra)
    unsigned positions = 0;           // samplers: the PositionGroup values it reads
    int valves = 0;                   // valves: the valves in the module
    // The key of the model's own settings, and what a simulated installation stores there
    // wherever the configuration has none (the L61's motion settings).
    std::string_view settingsKey{};
    std::span<const Setting> simulatedSettings{};

    // The stored form: configName for a pump, the model number as text for the others.
    std::string Stored() const {
        return configName.empty() ? std::to_string(number) : std::string(configName);
    }
};

// ---- heads ----

struct HeadRow {
    std::string_view name;  // the configuration string, in the order of the Piston values
    HeadKind fits;          // the pumps that take it
    // The full scale (ml/min) of a simulated single-head pump this head is configured for; 0: never.
    int simulatedFor;
};

inline constexpr HeadRow kHeads[] = {
    {"5M1", HeadKind::SingleHead, 5},     {"10M1", HeadKind::SingleHead, 10},
    {"10M2", HeadKind::SingleHead, 0},    {"10M3", HeadKind::SingleHead, 0},
    {"25M3", HeadKind::SingleHead, 0},    {"25M1", HeadKind::SingleHead, 25},
    {"50M1", HeadKind::SingleHead, 50},   {"100M1", HeadKind::SingleHead, 100},
    {"200M3", HeadKind::SingleHead, 200}, {"T1", HeadKind::TwoHead, 0},
    {"T2", HeadKind::TwoHead, 0},
};
inline constexpr int kHeadCount = static_cast<int>(std::size(kHeads));

// The texts of a position with no pump or no head, and the driver of a position with no pump.
inline constexpr std::string_view kNoPump = "UNKNOWNPUMP";
inline constexpr std::string_view kNoHead = "UNKNOWNPISTON";
inline constexpr std::string_view kDummyPump = "Dummy";

// ---- pumps ----

inline constexpr ModelRow kP71{.family = Family::Pump,
                               .number = 71,
                               .code = 0,
                               .configName = "OstrelP71",
                               .shown = "P71",
                               .status = "P71",
                               .simName = "P71",
                               .heads = HeadKind::SingleHead,
                               .headCount = 1};
inline constexpr ModelRow kP72{.family = Family::Pump,
                               .number = 72,
                               .code = 1,
                               .configName = "OstrelP72",
                               .shown = "P72",
                               .status = "P72",
                               .simName = "P72",
                               .heads = HeadKind::SingleHead,
                               .headCount = 1};
inline constexpr ModelRow kP73{.family = Family::Pump,
                               .number = 73,
                               .code = 2,
                               .configName = "OstrelP73",
                               .shown = "P73",
                               .status = "P73",
                               .simName = "P73",
                               .heads = HeadKind::SingleHead,
                               .headCount = 1};
inline constexpr ModelRow kP84{.family = Family::Pump,
                               .number = 84,
                               .code = 3,
                               .configName = "OstrelP84",
                               .shown = "P84",
                               .status = "P84",
                               .simName = "P84",
                               .heads = HeadKind::TwoHead,
                               .headCount = 2};
inline constexpr ModelRow kP85{.family = Family::Pump,
                               .number = 85,
                               .code = 4,
                               .configName = "OstrelP85",
                               .shown = "P85",
                               .status = "P85",
                               .simName = "P85",
                               .heads = HeadKind::TwoHead,
                               .headCount = 2};

// ---- samplers ----

inline constexpr unsigned kKVPositions = kInjectorPort | kLeftRinse | kRightRinse;

inline constexpr ModelRow kS56{.family = Family::Sampler,
                               .number = 56,
                               .code = 3,
                               .shown = "S56",
                               .status = "S56 (KV)",
                               .simName = "S56",
                               .typed = {"s56kv"},
                               .probes = 1,
                               .positions = kKVPositions};
inline constexpr ModelRow kS57{.family = Family::Sampler,
                               .number = 57,
                               .code = 0,
                               .shown = "S57",
                               .status = "S57 (KV)",
                               .simName = "S57",
                               .typed = {"s57kv"},
                               .probes = 1,
                               .positions = kInjectorPort | kLeftRinse};
inline constexpr ModelRow kS58{.family = Family::Sampler,
                               .number = 58,
                               .code = 1,
                               .shown = "S58",
                               .status = "S58 (KV)",
                               .simName = "S58",
                               .typed = {"s58kv"},
                               .probes = 1,
                               .positions = kKVPositions};
inline constexpr ModelRow kS59{.family = Family::Sampler,
                               .number = 59,
                               .code = 2,
                               .shown = "S59",
                               .status = "S59 (KV)",
                               .simName = "S59",
                               .typed = {"s59kv"},
                               .probes = 1,
                               .positions = kKVPositions | kLeftInjectorPort};
inline constexpr ModelRow kS48{.family = Family::Sampler,
                               .number = 48,
                               .code = 4,
                               .shown = "S48",
                               .status = "S48",
                               .simName = "S48",
                               .probes = 1,
                               .positions = kInjectorPort | kLeftRinse};
inline constexpr ModelRow kTetraS48{.family = Family::Sampler,
                                    .number = 448,
                                    .code = 5,
                                    .shown = "Tetra",
                                    .status = "Tetra S48",
                                    .simName = "TetraS48",
                                    .typed = {"tetras48"},
                                    .probes = 4,
                                    .positions = kInjectorPort | kLeftRinse | kFourProbe};

// ---- dilutors ----

// What a simulated L61 is given: the motion settings it reads when it initialises its syringe.
inline constexpr Setting kSimulatedL61Settings[] = {
    {"Emergency Acceleration", 900000},
    {"SpeedUp Acceleration", 400000},
    {"Braking Acceleration", 450000},
    {"Working Speed", 3000},
    {"Zero Offset", 25},
};

inline constexpr ModelRow kL61{.family = Family::Dilutor,
                               .number = 61,
                               .code = 1,
                               .shown = "L61",
                               .status = "L61",
                               .simName = "l61",
                               .settingsKey = keys::kL61Dilutor,
                               .simulatedSettings = kSimulatedL61Settings};
inline constexpr ModelRow kL62{
    .family = Family::Dilutor, .number = 62, .code = 2, .shown = "L62", .status = "L62", .simName = "l62"};
inline constexpr ModelRow kL64Quad{.family = Family::Dilutor,
                                   .number = 64,
                                   .code = 5,
                                   .shown = "L64",
                                   .status = "L64 quad",
                                   .simName = "quad-dilutor",
                                   .typed = {"l64quad", "quad"}};
inline constexpr ModelRow kS48Dilutor{.family = Family::Dilutor,
                                      .number = 48,
                                      .code = 6,
                                      .shown = "S48",
                                      .status = "S48 dilutor",
                                      .simName = "s48-dilutor",
                                      .typed = {"s48dilutor"}};
// No dilutor fitted is a stored model of its own, with a driver that draws nothing.
inline constexpr ModelRow kNoDilutor{
    .family = Family::Dilutor, .number = 1000, .code = 0, .shown = "none", .status = "none"};

// ---- valves ----

inline constexpr ModelRow kV27{.family = Family::Valve,
                               .number = 27,
                               .code = 0,
                               .shown = "V27",
                               .status = "V27",
                               .simName = "v27",
                               .valves = 1};
inline constexpr ModelRow kV28{.family = Family::Valve,
                               .number = 28,
                               .code = 1,
                               .shown = "V28",
                               .status = "V28",
                               .simName = "v28",
                               .valves = 8};
inline constexpr ModelRow kV29{.family = Family::Valve,
                               .number = 29,
                               .code = 2,
                               .shown = "V29",
                               .status = "V29",
                               .simName = "v29",
                               .valves = 8};

// ---- UV detectors ----

inline constexpr ModelRow kU46{
    .family = Family::UVDetector, .number = 46, .code = 0, .shown = "U46", .status = "U46", .simName = "U46"};

// ---- the families ----

struct FamilyRow {
    Family family;
    std::string_view name;  // "pump", "sampler", "dilutor", "valve", "UV detector"
    std::string_view key;   // where the model and its unit ID are stored
    // The value holding the model number ("Sampler Version"); pumps: the "Type" of "Pump<letter>Type";
    // empty for the UV detector, whose presence is its unit ID.
    std::string_view modelValue;
    std::string_view idValue;                 // "SamplerID"; pumps: the "ID" of "Pump<letter>ID"
    std::span<const ModelRow* const> models;  // in the order the configuration offers them
};

inline constexpr const ModelRow* kPumps[] = {&kP71, &kP72, &kP73, &kP84, &kP85};
inline constexpr const ModelRow* kSamplers[] = {&kS56, &kS57, &kS58, &kS59, &kS48, &kTetraS48};
inline constexpr const ModelRow* kDilutors[] = {&kL61, &kL62, &kL64Quad, &kS48Dilutor, &kNoDilutor};
inline constexpr const ModelRow* kValves[] = {&kV27, &kV28, &kV29};
inline constexpr const ModelRow* kUVDetectors[] = {&kU46};

inline constexpr FamilyRow kFamilies[] = {
    {Family::Pump, "pump", keys::kPumpConfiguration, "Type", "ID", kPumps},
    {Family::Sampler, "sampler", keys::kAutoSamplerConfiguration, "Sampler Version", "SamplerID", kSamplers},
    {Family::Dilutor, "dilutor", keys::kAutoSamplerConfiguration, "Dilutor Version", "DilutorID", kDilutors},
    {Family::Valve, "valve", keys::kAutoSamplerConfiguration, "Valve Version", "ValveID", kValves},
    {Family::UVDetector, "UV detector", keys::kUVConfiguration, "", "UV DetectorID", kUVDetectors},
};

// ---- arm positions ----

struct ArmPosition {
    std::string_view name;   // value name under the "Positions" key
    std::string_view label;  // as the configuration session asks for it
    PositionGroup group;
    // Inside the simulated arms' travel (X 0..20000, Y 0..9999, Z 0..2000).
    int simulated;
};

// In the order a simulated installation stores them; the configuration asks group by group.
inline constexpr ArmPosition kArmPositions[] = {
    {"Right Inj X", "Injection port X", kInjectorPort, 4000},
    {"Right Inj Y", "Injection port Y", kInjectorPort, 600},
    {"Right Inj Z", "Injection port depth", kInjectorPort, 400},
    {"Left Rinse inside", "Left rinse station, inside well X", kLeftRinse, 100},
    {"Left Rinse middle", "Left rinse station, middle well X", kLeftRinse, 150},
    {"Left Rinse outside", "Left rinse station, outside well X", kLeftRinse, 200},
    {"Left Rinse yOffset", "Left rinse station Y", kLeftRinse, 700},
    {"Left Rinse zOffset", "Left rinse station depth", kLeftRinse, 300},
    {"Rinse Width", "Rinse station width", kFourProbe, 900},
    {"Injector Width", "Injector width", kFourProbe, 900},
    {"Travel Height", "Travel height of the four-probe arm", kFourProbe, 619},
    {"Right Rinse inside", "Right rinse station, inside well X", kRightRinse, 2050},
    {"Right Rinse middle", "Right rinse station, middle well X", kRightRinse, 2100},
    {"Right Rinse outside", "Right rinse station, outside well X", kRightRinse, 2150},
    {"Right Rinse yOffset", "Right rinse station Y", kRightRinse, 710},
    {"Right Rinse zOffset", "Right rinse station depth", kRightRinse, 310},
    {"Left Inj X", "Left injection port X", kLeftInjectorPort, 3000},
    {"Left Inj Y", "Left injection port Y", kLeftInjectorPort, 620},
    {"Left Inj Z", "Left injection port depth", kLeftInjectorPort, 420},
};

// ---- installations ----

// The default pump configuration: P71 pumps with 5M1 heads at A and B (unit IDs 1 and 2), no
// pump at C and D; position p has unit ID p + 1.
struct PumpPosition {
    std::string_view type;
    std::string_view head;
};
inline constexpr PumpPosition kDefaultPumps[] = {
    {"OstrelP71", "5M1"}, {"OstrelP71", "5M1"}, {kNoPump, kNoHead}, {kNoPump, kNoHead}};

// What a simulated installation stores under the autosampler's configuration key: the arm
// heights inside the simulated arm's travel, and (for a batch) the contact pulse width.
inline constexpr Setting kSimulatedArmHeights[] = {{"Travel Height", 619}, {"Needle Height", 1250}};
inline constexpr Setting kSimulatedPulseWidth = {"Pulse Width", 2};

// ---- lookups ----

const FamilyRow& FamilyOf(Family family);
std::span<const ModelRow* const> Models(Family family);

// The row of a family by model number ("\Sampler Version" 448), by enumeration value, or by the
// name a user types (shown, stored or a further spelling, compared folded); nullptr when none.
const ModelRow* ByNumber(Family family, int number);
const ModelRow* ByCode(Family family, int code);
const ModelRow* ByTypedName(Family family, std::string_view typed);
// A pump by its exact, case-sensitive configuration name ("OstrelP84"); nullptr for anything
// else ("Dummy", "UNKNOWNPUMP").
const ModelRow* PumpByConfigName(std::string_view name);
// The row the simulator's model of that exact name imitates ("l61"); nullptr when none.
const ModelRow* BySimName(std::string_view name);

// A text as a user may type a model name: lower case, blanks, dashes and underscores dropped, and
// the maker's prefix "ostrel" dropped ("Ostrel P84" and "p-84" are "p84").
std::string Folded(std::string_view text);

// Whether a pump takes a head (by its index in kHeads); false outside the table.
bool TakesHead(const ModelRow& pump, int head);
// The index in kHeads of an exact, case-sensitive head name; -1 when none.
int HeadIndex(std::string_view name);
// The head a simulated pump is configured with: T1 for a two-head pump, else the head for its
// full scale (10M1 for one no head is made for).
std::string_view SimulatedHead(const ModelRow& pump, int maxFlow);

// A pump position's value name: PumpValue(0, "Type") is "PumpAType".
std::string PumpValue(int position, std::string_view what);
inline constexpr int kPumpPositionCount = 4;

}  // namespace ostrel::catalogue
