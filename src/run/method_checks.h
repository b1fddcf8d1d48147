#pragma once
// Checks of a method that loading cannot make: against itself (a run that ends before its
// gradient or its events), against the installation's pump configuration (solvents without a
// pump, heads a model cannot take, flows above a head's maximum) and against its dilutor (syringe
// sizes the model does not take, draws that do not fit the syringe, flows the model cannot run).
// Loading only checks each field on its own; these find what would run "successfully" and deliver
// the wrong thing: 50 % C with no pump at C runs 100 % of the others, a flow above the head's
// range leaves the pump off, a gradient without a stop time ends at once, a draw the dilutor
// refuses leaves the loop empty. Hosts run them before they start anything.
#include <optional>
#include <string>
#include <vector>

#include "pumps/pump_driver_factory.h"
#include "run/batch_kinds.h"
#include "run/batch_plan.h"

namespace ostrel {

class COstrelMethod;

// One thing wrong, named by the method field it is about ("gradient[3].percentC").
struct MethodFinding {
    std::string field;
    std::string why;
    bool byVolume = false;  // it comes of the injection volume the start gives (a sample's own)
    // "<field>: <why>"
    std::string Text() const { return field + ": " + why; }
};

// The pump positions as the pump controller makes its drivers of them (CreatePumpDrivers): a
// position has a pump when its type is a model name; the head value carries over from the
// position before when a position's head name is not a head.
struct PumpInstallation {
    struct Position {
        std::string type;      // "\PumpAType" .. as configured
        std::string headName;  // "\PumpAPiston" .. as configured
        int model = -1;        // OstrelPump; -1: no pump here (the controller puts a dummy)
        int head = -1;         // Piston the driver gets; -1: none
        int headFrom = -1;     // the position whose head name gave head (another one when carried)
    };
    Position positions[4];

    static PumpInstallation FromConfig(const PumpDriverConfig& config);
    // "A OstrelP71 (10M1), B OstrelP84 (T1); no pump at C, D"
    std::string Describe() const;
};

// The installation's pump configuration, or nullopt when it has none ("\Configured Pumps" unset:
// the controller would ask for it first).
std::optional<PumpInstallation> ReadPumpInstallation();

// The method against itself: a gradient with no stop time, gradient points or events after it.
std::vector<MethodFinding> CheckMethodTimes(const COstrelMethod& method);

// The method against the pump positions: every solvent it asks for (a non-zero share in a
// gradient point, or in the initial conditions when their flow is not 0) needs a pump there with
// a head its model takes, and each pump's part of a flow must lie within its head's maximum.
std::vector<MethodFinding> CheckMethodPumps(const COstrelMethod& method, const PumpInstallation& pumps);

// Both of the above; installation nullptr checks the method against itself only.
std::vector<MethodFinding> CheckPumpMethod(const COstrelMethod& method, const PumpInstallation* installation);

struct DilutorInstallation;

// Every method of a batch from the sample it starts at (each file once, from the first sample that names it)
// checked as CheckPumpMethod does, and against the dilutor as CheckMethodDilutor does (what does not come
// of a sample's own volume: CheckBatchRows checks that). Throws BatchError naming the list, the sample, the
// method and each fault of the first method that has any.
void CheckBatchMethods(const BatchPlan& plan, const PumpInstallation* installation,
                       const DilutorInstallation* dilutor = nullptr);

// The installation's dilutor as the engine makes its driver of it: the configured model ("Dilutor
// Version"), turned into the L62 twin by the twin value 1 ("Second L61 Dilutor\Exists"), and the
// twin value, which decides the syringe a task uses.
struct DilutorInstallation {
    int model = -1;           // OstrelDilutor
    int sampler = -1;         // OstrelSampler: the S56 draws nothing, the Tetra S48 uses syringe 1
    bool twinDriver = false;  // the twin value 1: the engine drives the L62 twin whatever the model
    int twin = 0;             // the twin value

    // The model's name for messages: "L61", "L62 twin", "L64 quad", "S48 dilutor", "no dilutor".
    std::string Name() const;
    // The syringe sizes the model takes, smallest first; empty when it takes any size.
    const std::vector<int>& SyringeSizes() const;
    // The fastest flow (ml/min) the model runs a syringe of this size at; 0 when it sets no limit.
    double MaximumFlow(int size) const;
    // "L61 (syringes of 500, 1000, 5000 or 10000 µl)"
    std::string Describe() const;
};

// The installation's dilutor, or nullopt when "Dilutor Version" names none the engine knows (the
// autosampler controller would ask for it first).
std::optional<DilutorInstallation> ReadDilutorInstallation();

// The injection volume a start gives the method in place of its sampler.injectionVolume, and the
// name it goes by in messages ("--volume", "Injection Volume").
struct InjectionVolume {
    double microlitres = 0;
    std::string source;
};

// The method's autosampler part against the dilutor, task by task as the sequences run: every
// syringe a task uses must be a size the model takes; what one fill draws (the air gaps, the
// sample or NMR volume, the extra volume of a partial loop; a flush; the DMSO) must fit that
// syringe; a stroke that moves liquid needs a flow above 0 that the model can run (the L62
// family's maximum by size, the L61's plunger speed of at least one step a second). volume, when
// given, stands for sampler.injectionVolume. A method on no dilutor is not checked.
std::vector<MethodFinding> CheckMethodDilutor(const COstrelMethod& method, const DilutorInstallation& dilutor,
                                              const InjectionVolume* volume = nullptr);

// What a batch is checked against: the installation's pumps and dilutor as far as it has them.
struct BatchInstallation {
    std::optional<PumpInstallation> pumps;
    std::optional<DilutorInstallation> dilutor;
    // The sampler, its valve and "Injection Mode": what kind of run the list's settings make.
    AutosamplerSetup autosampler;
    static BatchInstallation Read();
};

// Every row of a batch from the sample it starts at, before anything moves: its plate reference
// resolved on the current bed as the sampler resolves it (the well, and the rack it lowers into),
// and its injection volume with its method against the dilutor (CheckMethodDilutor). Throws
// BatchError naming every bad row at once, each with its line in the list and its sample.
void CheckBatchRows(const BatchPlan& plan, const DilutorInstallation* dilutor);

// PlanBatchKind (the list's settings against the autosampler), CheckBatchMethods, then CheckBatchRows.
void CheckBatch(const BatchPlan& plan, const BatchInstallation& installation);

}  // namespace ostrel
