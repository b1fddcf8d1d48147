/*
 * Compares the methods and rows of a batch with the pumps, dilutor and sampler bed, and turns each
 * mismatch into a text naming the field and the reason. CheckBatch drives it: the methods are
 * checked first, once per file, and the first faulty file ends the check with a BatchError; then
 * every row is checked and the row faults are thrown together. Both passes run the same dilutor
 * check and split its findings by byVolume, so the method pass drops those that depend on a row's
 * volume and the row pass keeps only those. An absent pump or dilutor installation skips its
 * checks.
 */
#include "run/method_checks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_l61.h"
#include "autosampler/ostrel_l62.h"
#include "catalogue/catalogue.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/pump_connect.h"
#include "layouts/ostrel_db.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "pumps/piston.h"
#include "pumps/pump_names.h"
#include "run/batch_report.h"

namespace ostrel {
namespace {

// Indexed by pump position, so a position passed to Letter must be 0 to 3.
constexpr char kLetters[] = "ABCD";

double D(float v) {
    return static_cast<double>(v);
}

std::string Letter(int position) {
    return std::string(1, kLetters[position]);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// "PumpCType \"UNKNOWNPUMP\"", or "PumpCType not set".
std::string Setting(int position, const char* what, const std::string& value) {
    const std::string name = "Pump" + Letter(position) + what;
    return value.empty() ? name + " not set" : name + " " + Quoted(value);
}

// What a position lacks to deliver its share (percent) at all; empty when its pump can.
std::string Unusable(const PumpInstallation& pumps, int position, float percent) {
    const PumpInstallation::Position& p = pumps.positions[position];
    const std::string solvent = Letter(position);
    const std::string share = Format("%g %% ", D(percent)) + solvent;
    if (p.model < 0)
        return share + " needs a pump at position " + solvent +
               ", and the pump configuration has none there (" + Setting(position, "Type", p.type) + ")";
    const auto model = static_cast<OstrelPump>(p.model);
    // The head is negative only when neither this position nor an earlier one has a head name that
    // parses, because FromConfig carries a head onwards.
    if (p.head < 0)
        return share + " needs a head on pump " + solvent + " (" + p.type + "), and it has none (" +
               Setting(position, "Piston", p.headName) +
               " is not a head name): it would deliver nothing; it takes " + HeadsForPump(model);
    if (!HeadFitsPump(model, static_cast<Piston>(p.head))) {
        std::string from = Setting(position, "Piston", p.headName);
        // The head may come from an earlier position's setting, so the text names that pump too;
        // otherwise the reader would look for the fault in the wrong setting.
        if (p.headFrom != position) from += ", so it takes pump " + Letter(p.headFrom) + "'s head";
        return share + " needs pump " + solvent + ", an " + p.type + ", which cannot take the head " +
               PistonName(p.head) + " (" + from + "): it would deliver nothing; it takes " +
               HeadsForPump(model);
    }
    return {};
}

// The checks of one method against the positions, in field order.
class PumpUse {
  public:
    // Keeps references to both arguments, so they must outlive this object. One object serves a
    // whole method, which lets m_reported span the initial conditions and all gradient points.
    PumpUse(const PumpInstallation& pumps, std::vector<MethodFinding>& findings)
        : m_pumps(pumps), m_findings(findings) {}

    // One flow with its four shares, at a point whose fields are prefix + "flow", "percentA"...
    void Point(const std::string& prefix, float flow, const float (&percent)[4]) {
        for (int i = 0; i < 4; ++i) {
            // Written as a negation so that a NaN share is skipped along with zero and negative
            // ones.
            if (!(percent[i] > 0)) continue;
            const std::string field = prefix + "percent" + Letter(i);
            // Set only for a pump that cannot deliver at all. A flow above the head's maximum does
            // not set it, so that finding can come again at each later point.
            if (m_reported[i]) continue;  // one finding per position, at its first use
            const std::string unusable = Unusable(m_pumps, i, percent[i]);
            if (!unusable.empty()) {
                m_reported[i] = true;
                m_findings.push_back({field, unusable});
                continue;
            }
            const PumpInstallation::Position& p = m_pumps.positions[i];
            std::unique_ptr<CPiston> head(CPiston::Create(p.head));
            // Computed as the controller does (flow x share x 0.01), but without float rounding.
            const double pumpFlow = D(flow) * D(percent[i]) / 100.0;
            // Each pump is held to its own part of the flow, not the total. For example, 8 ml/min
            // at 75 % is 8 x 75 / 100 = 6 ml/min, which is a finding for a head with a maximum of
            // 5 but not for one with 10. The 1e-6 margin keeps a flow exactly at the maximum from
            // failing through rounding.
            if (head && pumpFlow > head->GetMaxFlow() + 1e-6) {
                const std::string max = Format("the %d ml/min of pump %s's head %s", head->GetMaxFlow(),
                                               Letter(i).c_str(), PistonName(p.head));
                // The field is the point's flow, not the share, so two pumps over their maximum at
                // one point give two findings with the same field. At 100 % the pump's flow is the
                // whole flow and the shorter text is enough.
                m_findings.push_back(
                    {prefix + "flow",
                     percent[i] < 100
                         ? Format("%g ml/min at %g %% %s is %g ml/min for pump %s, above %s", D(flow),
                                  D(percent[i]), Letter(i).c_str(), pumpFlow, Letter(i).c_str(), max.c_str())
                         : Format("%g ml/min is above %s", D(flow), max.c_str())});
            }
        }
    }

  private:
    const PumpInstallation& m_pumps;
    std::vector<MethodFinding>& m_findings;
    bool m_reported[4] = {false, false, false, false};
};

}  // namespace

// Works through the positions in order A to D, because a position without a valid head name takes
// the last valid one before it. If A names a head and B does not, B gets A's head with headFrom 0;
// if C then names its own, C and D use that.
PumpInstallation PumpInstallation::FromConfig(const PumpDriverConfig& config) {
    PumpInstallation pumps;
    int head = -1, headFrom = -1;
    for (int i = 0; i < 4; ++i) {
        Position& p = pumps.positions[i];
        p.type = config.types[i];
        p.headName = config.heads[i];
        Piston parsed = PISTON_5M1;
        // Done before the pump name is looked at, so a head name at a position without a pump
        // still carries on to the positions after it.
        if (StringToPiston(parsed, p.headName)) {
            head = parsed;
            headFrom = i;
        }
        OstrelPump model = OSTREL_P71;
        // An unknown pump name leaves model, head and headFrom at their defaults; the other
        // functions here read a negative model as no pump.
        if (PumpFromName(p.type, model)) {
            p.model = model;
            p.head = head;
            p.headFrom = headFrom;
        }
    }
    return pumps;
}

// Lists the fitted positions first and gathers the empty ones at the end, as in "A ... (head), B
// ... (no head); no pump at C, D". With nothing fitted it reads "no pump at A, B, C, D".
std::string PumpInstallation::Describe() const {
    std::string pumps, none;
    for (int i = 0; i < 4; ++i) {
        const Position& p = positions[i];
        if (p.model < 0) {
            none += (none.empty() ? "" : ", ") + Letter(i);
            continue;
        }
        const char* head = PistonName(p.head);
        pumps += (pumps.empty() ? "" : ", ") + Letter(i) + " " + p.type + " (" +
                 (head ? std::string(head) : std::string("no head")) + ")";
    }
    if (none.empty()) return pumps;
    return (pumps.empty() ? "no pump" : pumps + "; no pump") + " at " + none;
}

std::optional<PumpInstallation> ReadPumpInstallation() {
    int configured = 0;
    // The value's presence is what counts, not its number: without it there is no configuration to
    // compare with, and callers skip the pump checks instead of reporting four missing pumps.
    if (!ReadRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", configured))
        return std::nullopt;
    return PumpInstallation::FromConfig(ReadPumpDriverConfig());
}

// Gives at most one finding for the gradient and one for the events, each at the first entry past
// the stop time. The count of later entries in the text relies on the tables being in time order.
std::vector<MethodFinding> CheckMethodTimes(const COstrelMethod& method) {
    std::vector<MethodFinding> findings;
    const float stop = method.GetStopTime();
    const CGradientTable gradient = method.GetGradientTable();
    const int points = gradient.GetCount();
    if (points > 0) {
        CGradient last;
        gradient.GetTableEntry(points - 1, last);
        // Without a stop time every later point would fail for the same reason, so one finding on
        // the stop time itself replaces the search through the points.
        if (!(stop > 0)) {
            findings.push_back({"initial.stopTime", Format("not set (0), but the gradient runs to %g min "
                                                           "(gradient[%d].time): the run would end at once",
                                                           D(last.GetTime()), points - 1)});
        } else {
            for (int i = 0; i < points; ++i) {
                CGradient g;
                gradient.GetTableEntry(i, g);
                // A point exactly at the stop time passes. With times 0, 5, 12 and 15 and a stop
                // at 10, point 2 is reported and later is 4 - 1 - 2 = 1, so the text adds "the
                // point after it".
                if (g.GetTime() <= stop) continue;
                const int later = points - 1 - i;
                std::string rest = later == 0   ? std::string()
                                   : later == 1 ? std::string(" (and so would the point after it)")
                                                : Format(" (and so would the %d points after it)", later);
                findings.push_back(
                    {Format("gradient[%d].time", i), Format("%g min is after the stop time (initial.stopTime "
                                                            "%g min): the run would end before it",
                                                            D(g.GetTime()), D(stop)) +
                                                         rest});
                break;
            }
        }
    }
    const CEventTable events = method.GetEventTable();
    for (int i = 0; i < events.GetCount(); ++i) {
        CExternalEvent e;
        events.GetTableEntry(i, e);
        // This runs even when the stop time is 0; an event at time 0 then passes and the first one
        // after 0 is reported.
        if (e.Time() <= stop) continue;
        const int later = events.GetCount() - 1 - i;
        std::string rest = later == 0   ? std::string()
                           : later == 1 ? std::string(" (nor would the event after it)")
                                        : Format(" (nor would the %d events after it)", later);
        findings.push_back(
            {Format("events[%d].time", i),
             Format("%g min is after the stop time (initial.stopTime %g min): the event would never fire",
                    D(e.Time()), D(stop)) +
                 rest});
        break;
    }
    return findings;
}

std::vector<MethodFinding> CheckMethodPumps(const COstrelMethod& method, const PumpInstallation& pumps) {
    std::vector<MethodFinding> findings;
    PumpUse use(pumps, findings);
    // The initial conditions are sent when the method is loaded and again after its run.
    if (method.GetInitialFlow() > 0)
        use.Point("initial.", method.GetInitialFlow(), method.m_initial.initialPercent);
    const CGradientTable gradient = method.GetGradientTable();
    for (int i = 0; i < gradient.GetCount(); ++i) {
        CGradient g;
        gradient.GetTableEntry(i, g);
        use.Point(Format("gradient[%d].", i), g.GetFlow(), g.m_percent);
    }
    return findings;
}

// A null installation leaves the time checks, which need only the method. Time findings come
// before pump findings.
std::vector<MethodFinding> CheckPumpMethod(const COstrelMethod& method,
                                           const PumpInstallation* installation) {
    std::vector<MethodFinding> findings = CheckMethodTimes(method);
    if (installation) {
        std::vector<MethodFinding> more = CheckMethodPumps(method, *installation);
        findings.insert(findings.end(), more.begin(), more.end());
    }
    return findings;
}

namespace {

// The methods of a batch, each file loaded once, from the sample it starts at.
class BatchMethods {
  public:
    explicit BatchMethods(const BatchPlan& plan) : m_plan(plan) {}

    // The method of a sample; throws BatchError when its file no longer loads.
    const COstrelMethod& Of(const BatchSample& sample) {
        auto found = m_methods.find(sample.methodFile);
        // Keyed by the file path, so samples that share a method file get the same loaded object
        // and the file is read once for each BatchMethods object.
        if (found != m_methods.end()) return found->second;
        COstrelMethod method;
        if (!method.LoadFromFile(sample.methodFile))  // changed since the plan was made
            throw BatchError(Where(sample) + (method.GetLoadError().empty()
                                                  ? sample.methodFile + ": cannot be read"
                                                  : method.GetLoadError()));
        // Map elements stay where they are when others are added, so a reference returned earlier
        // remains valid while more methods are loaded.
        return m_methods.emplace(sample.methodFile, method).first->second;
    }

    std::string Where(const BatchSample& sample) const {
        return m_plan.listFile.string() + ": sample " + std::to_string(sample.entry.number) + ": method \"" +
               sample.entry.method + "\": ";
    }

  private:
    const BatchPlan& m_plan;
    std::map<std::string, COstrelMethod> m_methods;
};

std::string Joined(const std::vector<MethodFinding>& findings) {
    std::string faults;
    for (const MethodFinding& finding : findings) faults += (faults.empty() ? "" : "; ") + finding.Text();
    return faults;
}

}  // namespace

// Starts at plan.firstIndex, so a file used only by earlier samples is not loaded. The error names
// the first sample that uses the faulty file and joins all of that file's findings; later files
// are not examined then.
void CheckBatchMethods(const BatchPlan& plan, const PumpInstallation* installation,
                       const DilutorInstallation* dilutor) {
    BatchMethods methods(plan);
    std::set<std::string> checked;
    for (size_t i = plan.firstIndex; i < plan.samples.size(); ++i) {
        const BatchSample& sample = plan.samples[i];
        // insert reports false for a path already in the set, so each file is handled at its first
        // sample only.
        if (!checked.insert(sample.methodFile).second) continue;
        const COstrelMethod& method = methods.Of(sample);
        std::vector<MethodFinding> findings = CheckPumpMethod(method, installation);
        if (dilutor) {
            // With the largest volume any of its samples draws, so that every stroke is looked at;
            // what comes of the volume itself is each sample's own (CheckBatchRows).
            InjectionVolume largest{0, "Injection Volume"};
            // Starting at i is enough because this is the file's first sample in the range.
            // Volumes of 10, 50 and 20 give 50. A volume above 0 is what makes the injection check
            // look at the task's aspirate and dispense flows, so a first sample of 0 must not hide
            // the others.
            for (size_t j = i; j < plan.samples.size(); ++j)
                if (plan.samples[j].methodFile == sample.methodFile)
                    largest.microlitres =
                        std::max(largest.microlitres, plan.samples[j].entry.injectionVolume);
            for (const MethodFinding& finding : CheckMethodDilutor(method, *dilutor, &largest))
                if (!finding.byVolume) findings.push_back(finding);
        }
        if (!findings.empty())
            throw BatchError(methods.Where(sample) + sample.methodFile + ": " + Joined(findings));
    }
}

// ---- the dilutor ----

namespace {

const std::vector<int>& AnySize() {
    // Static because callers return and hold a reference to it. An empty list means that any size
    // is accepted, not that none is.
    static const std::vector<int> none;
    return none;
}

// "500, 1000, 5000 or 10000"
std::string Sizes(const std::vector<int>& sizes) {
    std::string text;
    for (size_t i = 0; i < sizes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == sizes.size() ? " or " : ", ") + std::to_string(sizes[i]);
    return text;
}

std::string Volume(double microlitres) {
    return FormatVolume(microlitres) + " µl";
}

// Which syringe a task uses, as the sequences choose it.
enum class Rule { kInjection, kNmr, kRinse };

// Gives 0 for the first syringe and 1 for the second. The rules differ for the same task: with
// twin at 1 and the second syringe asked for, an injection (unless on the TetraS48) and an NMR
// task use 1, but a rinse uses 0, since it needs twin to be 2. The NMR rule does not look at twin.
int SyringeOf(const CSingleTask& task, Rule rule, const DilutorInstallation& dilutor) {
    if (dilutor.sampler == TetraS48 && rule == Rule::kInjection) return 0;  // the four probes' syringes
    const bool second = task.GetSecondSyringe() != 0;
    switch (rule) {
        case Rule::kInjection:
            return dilutor.twin > 0 && second ? 1 : 0;
        case Rule::kNmr:
            return second ? 1 : 0;
        default:
            return dilutor.twin == 2 && second ? 1 : 0;
    }
}

// One part of what a syringe is filled with, or one stroke.
struct Part {
    double microlitres;
    std::string what;  // "the air gap 2 µl (sampler.airGap1)"
};

// Walks a method's tasks and appends what the dilutor could not do. Task sets m_task and m_type,
// which the helpers put in their texts, so the helpers may only run from there. A null volume
// means that the method's own injection volume is used.
class DilutorUse {
  public:
    DilutorUse(const COstrelMethod& method, const DilutorInstallation& dilutor, const InjectionVolume* volume,
               std::vector<MethodFinding>& findings)
        : m_method(method), m_dilutor(dilutor), m_volume(volume), m_findings(findings) {}

    // The index must be in range, as the entry is dereferenced directly. Task types not named here
    // draw nothing that is checked and give no finding.
    void Task(int index) {
        const CSingleTask& task = *m_method.TaskEntry(index);
        const std::string& type = task.GetTaskType();
        m_task = Format("tasks[%d]", index);
        m_type = type;
        if (type == "Inject Total Loop" || type == "Inject Partial Loop" || type == "Go to Vial") {
            if (m_dilutor.sampler == S56KV) return;  // the S56 only moves the arm over the vial
            // Everything but a total loop counts as partial, so "Go to Vial" also draws the extra
            // volume.
            Injection(task, type != "Inject Total Loop");
        } else if (type == "NMR Injection") {
            Nmr(task);
        } else if (type == "NMR Post Run") {
            const int s = SyringeOf(task, Rule::kNmr, m_dilutor);
            if (!Syringe(s)) return;
            Dmso(task, s);
        } else if (type == "Rinse Injection Port" || type == "Rinse Inside Needle" ||
                   type == "Rinse Outside Needle") {
            const int s = SyringeOf(task, Rule::kRinse, m_dilutor);
            // The syringe is checked first, so a wrong size is reported even for a rinse volume of
            // 0.
            if (!Syringe(s) || task.GetRinseVolume() == 0) return;
            // Full strokes of the syringe and a last part stroke: each fits.
            Flow(m_method.GetAspirateFlow(), "sampler.aspirateFlow", s, true);
            Flow(task.GetRinseDispenseFlow(), m_task + ".rinseDispenseFlow", s, false);
        }
    }

  private:
    int Size(int s) const { return s ? m_method.GetSyringeSize2() : m_method.GetSyringeSize1(); }
    std::string SizeField(int s) const { return s ? "sampler.syringeSize2" : "sampler.syringeSize1"; }
    int Gap(int s) const { return s ? m_method.GetAirGap2() : m_method.GetAirGap1(); }
    std::string GapField(int s) const { return s ? "sampler.airGap2" : "sampler.airGap1"; }
    int Extra(int s) const { return s ? m_method.GetPartialLoopExtra2() : m_method.GetPartialLoopExtra1(); }
    std::string ExtraField(int s) const {
        return s ? "sampler.partialLoopExtra2" : "sampler.partialLoopExtra1";
    }

    // Whether the syringe is one the model takes; says so once when it is not.
    bool Syringe(int s) {
        const std::vector<int>& sizes = m_dilutor.SyringeSizes();
        const int size = Size(s);
        if (sizes.empty() || std::find(sizes.begin(), sizes.end(), size) != sizes.end()) return true;
        if (m_badSyringe.insert(s).second)
            Add({SizeField(s),
                 Format("%d µl is not a syringe size the %s takes (%s µl): its every draw would be "
                        "refused, first in %s \"%s\"",
                        size, m_dilutor.Name().c_str(), Sizes(sizes).c_str(), m_task.c_str(),
                        m_type.c_str())});
        return false;
    }

    // One fill of the syringe: the parts drawn one after the other before any goes out.
    void Fill(int s, const std::vector<Part>& parts, bool byVolume) {
        double total = 0;
        std::string what;
        int nonZero = 0;
        for (const Part& p : parts) {
            if (!(p.microlitres > 0)) continue;
            total += p.microlitres;
            what += (what.empty() ? "" : " + ") + p.what;
            ++nonZero;
        }
        // The drivers refuse a stroke only when it goes past the syringe by more than their tolerance.
        if (!(total > Size(s) + 0.001)) return;
        std::string why = Format("\"%s\" draws %s into the %d µl syringe (%s), more than it holds",
                                 m_type.c_str(), Volume(total).c_str(), Size(s), SizeField(s).c_str());
        // Several parts follow a colon as a sum; a single one goes in brackets.
        why += nonZero > 1 ? ": " + what : " (" + what + ")";
        MethodFinding finding{m_task, why};
        finding.byVolume = byVolume;
        Add(finding);
    }

    // A stroke that moves liquid at this flow.
    void Flow(float flow, const std::string& field, int s, bool aspirate) {
        const double f = static_cast<double>(flow);
        // Also catches NaN, which would pass the comparisons below.
        if (!(f > 0)) {
            Add({field, Format("0 ml/min would never move the plunger: \"%s\" draws or dispenses at it",
                               m_type.c_str())});
            return;
        }
        const int size = Size(s);
        // A maximum of 0 means that no limit is known here. The comparison is made in float
        // because flow is one: 0.1f widened to double is slightly more than 0.1, so a flow set
        // exactly to the limit could otherwise count as above it.
        if (const double max = m_dilutor.MaximumFlow(size); max > 0 && flow > static_cast<float>(max)) {
            Add({field, Format("%g ml/min is above the %g ml/min the %s runs a %d µl syringe at (%s)", f, max,
                               m_dilutor.Name().c_str(), size, SizeField(s).c_str())});
            return;
        }
        // Only a single L61 is checked for speed. A flow can be above 0 and still give a speed
        // below 1 as a whole number, which the zero test above cannot see.
        if (m_dilutor.model == L61 && !m_dilutor.twinDriver) {
            int factor = 0, braking = 0;
            // A size without constants has no speed to work out, so the check ends without a
            // finding.
            if (!L61AspirateConstants(size, factor, braking)) return;
            const int speed = aspirate ? L61AspirateSpeed(size, factor, flow) : L61DispenseSpeed(size, flow);
            if (speed < 1)
                Add({field,
                     Format("%g ml/min gives the L61 a plunger speed of 0 steps a second with the %d µl "
                            "syringe (%s): the stroke would never move",
                            f, size, SizeField(s).c_str())});
        }
    }

    void Injection(const CSingleTask& task, bool partial) {
        const int s = SyringeOf(task, Rule::kInjection, m_dilutor);
        if (!Syringe(s)) return;
        const double volume =
            m_volume ? m_volume->microlitres : static_cast<double>(m_method.GetInjectionVolume());
        const std::string source = m_volume ? m_volume->source : std::string("sampler.injectionVolume");
        const int gap = Gap(s), extra = partial ? Extra(s) : 0;
        // The gap, sample and extra volume share one fill. As soon as any sample is drawn an
        // overflow is marked as by volume, so it is reported for the row; with a volume of 0 only
        // the method's own settings can be the cause and the finding belongs to the method.
        Fill(s,
             {{static_cast<double>(gap), "the air gap " + Volume(gap) + " (" + GapField(s) + ")"},
              {volume, "the sample " + Volume(volume) + " (" + source + ")"},
              {static_cast<double>(extra), "the extra volume " + Volume(extra) + " (" + ExtraField(s) + ")"}},
             volume > 0);
        FillFlows(task, s, gap, volume > 0 || extra > 0);
        Flush(task, s);
    }

    // The flows of a fill's strokes: the air gap's both ways, then the liquid's when it draws any.
    void FillFlows(const CSingleTask& task, int s, int gap, bool liquid) {
        // A gap of 0 makes no stroke, so its flow may be unset without a finding. The same goes
        // for the liquid flows when neither sample nor extra volume is drawn.
        if (gap > 0) {
            Flow(m_method.GetAirGapFlow(), "sampler.airGapFlow", s, true);
            Flow(m_method.GetAirGapFlow(), "sampler.airGapFlow", s, false);
        }
        if (liquid) {
            Flow(task.GetAspirateFlow(), m_task + ".aspirateFlow", s, true);
            Flow(task.GetDispenseFlow(), m_task + ".dispenseFlow", s, false);
        }
    }

    void Nmr(const CSingleTask& task) {
        const int s = SyringeOf(task, Rule::kNmr, m_dilutor);
        if (!Syringe(s)) return;
        const int gap = Gap(s), extra = Extra(s);
        const double volume = task.GetNmrVolume();
        const std::string gapText = "the air gap " + Volume(gap) + " (" + GapField(s) + ")";
        // The air gap counts twice here, unlike in Injection: a gap of 5, a sample of 200 and an
        // extra volume of 10 make 5 + 200 + 5 + 10 = 220 µl. The sample volume comes from the
        // task, not from the row, so an overflow is the method's own.
        Fill(s,
             {{static_cast<double>(gap), gapText},
              {volume, "the sample " + Volume(volume) + " (" + m_task + ".nmrVolume)"},
              {static_cast<double>(gap), "a second " + gapText},
              {static_cast<double>(extra), "the extra volume " + Volume(extra) + " (" + ExtraField(s) + ")"}},
             false);
        FillFlows(task, s, gap, volume > 0 || extra > 0);
        Flush(task, s);
        Dmso(task, s);
    }

    // The needle flush after an injection: one stroke from the reservoir.
    void Flush(const CSingleTask& task, int s) {
        const int flush = task.GetFlushVolume();
        if (flush == 0) return;
        // A fill of its own: the flush is compared with the whole syringe and not added to the
        // sample's parts. It draws at the sampler's aspirate flow but goes out at the task's
        // dispense flow.
        Fill(s,
             {{static_cast<double>(flush), "the flush " + Volume(flush) + " (" + m_task + ".flushVolume)"}},
             false);
        Flow(m_method.GetAspirateFlow(), "sampler.aspirateFlow", s, true);
        Flow(task.GetDispenseFlow(), m_task + ".dispenseFlow", s, false);
    }

    // Used by both NMR task types, again as a separate fill. One flow setting serves both
    // directions, and both are checked because the L61 speed is worked out differently for each.
    void Dmso(const CSingleTask& task, int s) {
        const int dmso = task.GetDmsoVolume();
        if (dmso == 0) return;
        Fill(s, {{static_cast<double>(dmso), "the DMSO " + Volume(dmso) + " (" + m_task + ".dmsoVolume)"}},
             false);
        Flow(task.GetDmsoFlow(), m_task + ".dmsoFlow", s, true);
        Flow(task.GetDmsoFlow(), m_task + ".dmsoFlow", s, false);
    }

    // Each field once, at its first fault.
    void Add(const MethodFinding& finding) {
        // A field outside the tasks is keyed by name alone, so the second task that meets a bad
        // air gap flow adds nothing. Task fields include the text in the key: all of a task's
        // overflows share the field "tasks[n]", and a fill and a flush that are both too large
        // must both be kept.
        if (!m_fields
                 .insert(finding.field + "\n" + (finding.field.rfind("tasks[", 0) == 0 ? finding.why : ""))
                 .second)
            return;
        m_findings.push_back(finding);
    }

    const COstrelMethod& m_method;
    const DilutorInstallation& m_dilutor;
    const InjectionVolume* m_volume;
    std::vector<MethodFinding>& m_findings;
    std::string m_task, m_type;
    std::set<int> m_badSyringe;
    std::set<std::string> m_fields;
};

}  // namespace

std::string DilutorInstallation::Name() const {
    // The twin driver comes before the model here and in SyringeSizes, so with it the model does
    // not decide the name or the sizes.
    if (twinDriver) return "L62 twin";
    if (model == NoDilutor) return "no dilutor";
    const catalogue::ModelRow* row = catalogue::ByCode(catalogue::Family::Dilutor, model);
    return row ? std::string(row->status) : "unknown dilutor";
}

const std::vector<int>& DilutorInstallation::SyringeSizes() const {
    if (twinDriver || model == L62) return L62SyringeSizes();
    if (model == L61) return L61SyringeSizes();
    return AnySize();
}

// Gives 0 when there is no limit to compare with: for a dilutor other than an L62 or twin, and for
// a size not in the L62 list. Flow skips the comparison then.
double DilutorInstallation::MaximumFlow(int size) const {
    if (!(twinDriver || model == L62)) return 0;
    const std::vector<int>& sizes = L62SyringeSizes();
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) return 0;
    return static_cast<double>(L62MaximumFlow(size));
}

std::string DilutorInstallation::Describe() const {
    if (!twinDriver && model == NoDilutor) return "no dilutor fitted (nothing is drawn)";
    const std::vector<int>& sizes = SyringeSizes();
    return Name() + (sizes.empty() ? " (any syringe size)" : " (syringes of " + Sizes(sizes) + " µl)");
}

std::optional<DilutorInstallation> ReadDilutorInstallation() {
    DilutorInstallation dilutor;
    dilutor.model = DilutorVersion();
    // An unknown dilutor gives no installation at all, so callers skip the dilutor checks.
    // NoDilutor does give one, which Describe can put into words.
    if (dilutor.model == UnknownDilutor) return std::nullopt;
    dilutor.sampler = SamplerVersion();
    dilutor.twin = ReadRegistryNumber(std::string(keys::kSecondL61Dilutor) + "\\Exists", 0);
    // Only the value 1 selects the twin driver. With 2 the model still decides sizes and limits,
    // but SyringeOf lets injections and rinses use the second syringe.
    dilutor.twinDriver = dilutor.twin == 1;
    return dilutor;
}

std::vector<MethodFinding> CheckMethodDilutor(const COstrelMethod& method, const DilutorInstallation& dilutor,
                                              const InjectionVolume* volume) {
    std::vector<MethodFinding> findings;
    // With nothing fitted no stroke is made, so no syringe setting can be wrong. The twin driver
    // is asked first because it counts as fitted whatever the model says.
    if (!dilutor.twinDriver && (dilutor.model == NoDilutor || dilutor.model == UnknownDilutor))
        return findings;
    // A new object for each call, so repeated findings are dropped within one method and volume
    // but not between the rows of a batch.
    DilutorUse use(method, dilutor, volume, findings);
    for (int i = 0; i < method.GetTaskCount(); ++i) use.Task(i);
    return findings;
}

// ---- a batch's rows ----

BatchInstallation BatchInstallation::Read() {
    BatchInstallation installation;
    // The pump and dilutor parts may come back empty, each independently of the other; CheckBatch
    // then passes a null pointer for that part.
    installation.pumps = ReadPumpInstallation();
    installation.dilutor = ReadDilutorInstallation();
    installation.autosampler = AutosamplerSetup::Read();
    return installation;
}

namespace {

// Whether the method's tasks take the needle to the sample's vial.
bool GoesToTheVial(const COstrelMethod& method) {
    for (int i = 0; i < method.GetTaskCount(); ++i) {
        const std::string& type = method.TaskEntry(i)->GetTaskType();
        if (type == "Inject Total Loop" || type == "Inject Partial Loop" || type == "Go to Vial" ||
            type == "NMR Injection")
            return true;
    }
    return false;
}

// Why the sampler could not reach a reference, or empty when it can: the well it moves to, and the
// rack it lowers the needle into (the same for every well of a rack, so looked up once a rack).
class Reachable {
  public:
    // The bed is opened once here and used for every reference, so one object should serve the
    // whole batch.
    Reachable() { m_db.OpenCurrentBed(); }  // as the sampler: the result is not looked at, the references are

    std::string Why(const std::string& reference) {
        PlateResolution well;
        // Done for every reference, since each may name a different well; only the rack lookup
        // below is shared.
        if (!ResolvePlateReference(reference, m_db.m_bed, well)) return well.why;
        auto found = m_racks.find(well.parts.rackPart);
        if (found == m_racks.end()) {
            RackAtReference rack;
            // An empty text is stored for a rack that was found, so good racks are remembered as
            // well as bad ones and a bad rack gives the same reason for each of its wells.
            found =
                m_racks
                    .emplace(well.parts.rackPart, FindRackAtReference(reference, m_db, rack) ? "" : rack.why)
                    .first;
        }
        return found->second;
    }

  private:
    COstrelDB m_db;
    std::map<std::string, std::string> m_racks;
};

}  // namespace

// Gathers the faults of all rows from plan.firstIndex onwards before it throws, so that a list can
// be corrected in one go. A method file that no longer loads still throws at once.
void CheckBatchRows(const BatchPlan& plan, const DilutorInstallation* dilutor) {
    BatchMethods methods(plan);
    Reachable reachable;
    std::vector<std::string> faults;
    std::set<int> rows;
    for (size_t i = plan.firstIndex; i < plan.samples.size(); ++i) {
        const BatchSample& sample = plan.samples[i];
        const COstrelMethod& method = methods.Of(sample);
        const std::string place = RowPlace(plan, sample);
        if (GoesToTheVial(method)) {
            const std::string why = reachable.Why(sample.entry.plateReference);
            if (!why.empty()) {
                faults.push_back(place + ": plate reference \"" + sample.entry.plateReference + "\": " + why);
                // A row is known by its line, or by its sample number when the line is 0. The set
                // counts a row once even if both its plate reference and its volume are at fault.
                rows.insert(sample.line ? sample.line : sample.entry.number);
            }
        }
        if (!dilutor) continue;
        const InjectionVolume volume{sample.entry.injectionVolume, "Injection Volume"};
        for (const MethodFinding& finding : CheckMethodDilutor(method, *dilutor, &volume)) {
            // Relies on CheckBatchMethods having reported the other findings; called alone, this
            // function would pass over them.
            if (!finding.byVolume) continue;  // the method's own: CheckBatchMethods
            faults.push_back(place + ": Injection Volume " + FormatVolume(sample.entry.injectionVolume) +
                             ": method \"" + sample.entry.method + "\": " + finding.Text());
            rows.insert(sample.line ? sample.line : sample.entry.number);
        }
    }
    if (faults.empty()) return;
    // One fault stands by itself without a heading. Otherwise the heading counts rows, not faults:
    // two faults in the same row give "1 row cannot run as the list gives it:" and two lines below
    // it.
    if (faults.size() == 1) throw BatchError(faults.front());
    std::string text = plan.listFile.string() + ": " + std::to_string(rows.size()) +
                       (rows.size() == 1 ? " row" : " rows") + " cannot run as the list gives " +
                       (rows.size() == 1 ? "it" : "them") + ":";
    for (const std::string& fault : faults) text += "\n  " + fault;
    throw BatchError(text);
}

void CheckBatch(const BatchPlan& plan, const BatchInstallation& installation) {
    // Points into the installation's optional, or is null when it is empty; the checks read null
    // as nothing to compare with.
    const DilutorInstallation* dilutor = installation.dilutor ? &*installation.dilutor : nullptr;
    PlanBatchKind(plan, installation.autosampler);
    // Runs before the row check, so a batch with a faulty method is refused for the method and its
    // rows are not examined.
    CheckBatchMethods(plan, installation.pumps ? &*installation.pumps : nullptr, dilutor);
    CheckBatchRows(plan, dilutor);
}

}  // namespace ostrel
