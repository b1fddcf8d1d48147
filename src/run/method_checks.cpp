/*
 * Checks a method against its own stop time and against the configured pumps, and gathers the
 * results as pairs of field name and text. FromConfig settles which model and head each position
 * from A to D has; CheckMethodPumps then passes the initial conditions and the gradient points
 * through one PumpUse, which compares them with that installation. CheckBatchMethods applies both
 * checks to the methods of a plan and turns the first faulty one into a BatchError, while the
 * checks themselves only return findings.
 */
#include "run/method_checks.h"

#include <memory>
#include <set>

#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/pump_connect.h"
#include "platform/format.h"
#include "pumps/piston.h"
#include "pumps/pump_names.h"

namespace ostrel {
namespace {

constexpr char kLetters[] = "ABCD";

double D(float v) {
    return static_cast<double>(v);
}

// Takes a position from 0 to 3, so 2 gives "C"; the callers' loops over four positions keep to
// that range.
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
    // The order of the tests matters: a model or head below zero means there is none, and only
    // values that got past these tests are cast to the enums for HeadFitsPump.
    if (p.model < 0)
        return share + " needs a pump at position " + solvent +
               ", and the pump configuration has none there (" + Setting(position, "Type", p.type) + ")";
    const auto model = static_cast<OstrelPump>(p.model);
    if (p.head < 0)
        return share + " needs a head on pump " + solvent + " (" + p.type + "), and it has none (" +
               Setting(position, "Piston", p.headName) +
               " is not a head name): it would deliver nothing; it takes " + HeadsForPump(model);
    if (!HeadFitsPump(model, static_cast<Piston>(p.head))) {
        std::string from = Setting(position, "Piston", p.headName);
        // The head may have been carried over from an earlier position; the text then names that
        // pump too, since its setting is the one in effect.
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
    PumpUse(const PumpInstallation& pumps, std::vector<MethodFinding>& findings)
        : m_pumps(pumps), m_findings(findings) {}

    // One flow with its four shares, at a point whose fields are prefix + "flow", "percentA"...
    void Point(const std::string& prefix, float flow, const float (&percent)[4]) {
        for (int i = 0; i < 4; ++i) {
            // The negated comparison skips NaN along with zero and negative shares.
            if (!(percent[i] > 0)) continue;
            const std::string field = prefix + "percent" + Letter(i);
            if (m_reported[i]) continue;  // one finding per position, at its first use
            const std::string unusable = Unusable(m_pumps, i, percent[i]);
            if (!unusable.empty()) {
                // From here on the position is skipped altogether, its flow limit included. A flow
                // above the limit does not set this flag, so it is reported again at each point
                // where it occurs.
                m_reported[i] = true;
                m_findings.push_back({field, unusable});
                continue;
            }
            const PumpInstallation::Position& p = m_pumps.positions[i];
            std::unique_ptr<CPiston> head(CPiston::Create(p.head));
            // Computed as the controller does (flow x share x 0.01), but without float rounding.
            const double pumpFlow = D(flow) * D(percent[i]) / 100.0;
            // The limit applies to the pump's own share, not to the total flow: 8 ml/min at 75 %
            // is 6 ml/min, too much for a head that allows 5. The small margin lets a flow equal
            // to the limit pass despite rounding. Two pumps above their limits at one point give
            // two findings for the same flow field.
            if (head && pumpFlow > head->GetMaxFlow() + 1e-6) {
                const std::string max = Format("the %d ml/min of pump %s's head %s", head->GetMaxFlow(),
                                               Letter(i).c_str(), PistonName(p.head));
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
    // Held by reference, so the caller's vector must outlive this object and fills up as Point()
    // runs.
    std::vector<MethodFinding>& m_findings;
    // Indexed by position and kept between calls of Point(), so one object has to serve a whole
    // method for the single finding per position to hold.
    bool m_reported[4] = {false, false, false, false};
};

}  // namespace

// Walks from A to D and carries the last head name that parsed along: with a valid head at A and
// unreadable names at B and C, pumps at all three get A's head and a headFrom of 0. A position
// before the first valid name gets -1 for both.
PumpInstallation PumpInstallation::FromConfig(const PumpDriverConfig& config) {
    PumpInstallation pumps;
    int head = -1, headFrom = -1;
    for (int i = 0; i < 4; ++i) {
        Position& p = pumps.positions[i];
        p.type = config.types[i];
        p.headName = config.heads[i];
        Piston parsed = PISTON_5M1;
        // Read before the pump type and regardless of it: a head named at a position without a
        // known pump is still passed on to the positions after it.
        if (StringToPiston(parsed, p.headName)) {
            head = parsed;
            headFrom = i;
        }
        OstrelPump model = OSTREL_P71;
        if (PumpFromName(p.type, model)) {
            p.model = model;
            p.head = head;
            p.headFrom = headFrom;
        }
    }
    return pumps;
}

// With pumps at A and B only, the text lists these two and ends in "; no pump at C, D". With all
// four present the ending is left out; with none it reads "no pump at A, B, C, D".
std::string PumpInstallation::Describe() const {
    std::string pumps, none;
    for (int i = 0; i < 4; ++i) {
        const Position& p = positions[i];
        if (p.model < 0) {
            none += (none.empty() ? "" : ", ") + Letter(i);
            continue;
        }
        // The head can be -1 here, as a pump without one is still listed; a null name is printed
        // as "no head".
        const char* head = PistonName(p.head);
        pumps += (pumps.empty() ? "" : ", ") + Letter(i) + " " + p.type + " (" +
                 (head ? std::string(head) : std::string("no head")) + ")";
    }
    if (none.empty()) return pumps;
    return (pumps.empty() ? "no pump" : pumps + "; no pump") + " at " + none;
}

std::optional<PumpInstallation> ReadPumpInstallation() {
    // Only the presence of this value counts, not the number read: without it there is no
    // installation to check against, which differs from one whose positions are all empty.
    int configured = 0;
    if (!ReadRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", configured))
        return std::nullopt;
    return PumpInstallation::FromConfig(ReadPumpDriverConfig());
}

// Gives at most one finding for the gradient and one for the events, each at the first entry later
// than the stop time. An entry exactly at the stop time passes.
std::vector<MethodFinding> CheckMethodTimes(const COstrelMethod& method) {
    std::vector<MethodFinding> findings;
    const float stop = method.GetStopTime();
    const CGradientTable gradient = method.GetGradientTable();
    const int points = gradient.GetCount();
    if (points > 0) {
        CGradient last;
        gradient.GetTableEntry(points - 1, last);
        // Without a stop time the last point is named instead of the first late one, as it shows
        // how long the gradient needs.
        if (!(stop > 0)) {
            findings.push_back({"initial.stopTime", Format("not set (0), but the gradient runs to %g min "
                                                           "(gradient[%d].time): the run would end at once",
                                                           D(last.GetTime()), points - 1)});
        } else {
            for (int i = 0; i < points; ++i) {
                CGradient g;
                gradient.GetTableEntry(i, g);
                if (g.GetTime() <= stop) continue;
                // Counts the remaining entries as late too, which relies on the table being in
                // time order. With a stop time of 10 and points at 0, 5, 12, 15 and 20, the
                // finding is gradient[2] and 2 points follow it.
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
        // A stop time of 0 has no case of its own here: the first event after 0 is then reported.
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
    // Shared by the initial conditions and the gradient, so an unusable pump is reported once, at
    // the earliest field that asks for it.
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

// A null installation leaves out the pump checks and keeps the time checks, whose findings come
// first.
std::vector<MethodFinding> CheckPumpMethod(const COstrelMethod& method,
                                           const PumpInstallation* installation) {
    std::vector<MethodFinding> findings = CheckMethodTimes(method);
    if (installation) {
        std::vector<MethodFinding> more = CheckMethodPumps(method, *installation);
        findings.insert(findings.end(), more.begin(), more.end());
    }
    return findings;
}

void CheckBatchMethods(const BatchPlan& plan, const PumpInstallation* installation) {
    std::set<std::string> checked;
    // Samples before firstIndex are not looked at, so a faulty method used only by them does not
    // stop the batch.
    for (size_t i = plan.firstIndex; i < plan.samples.size(); ++i) {
        const BatchSample& sample = plan.samples[i];
        // Each method file is loaded once, and the error names the first sample that uses it.
        if (!checked.insert(sample.methodFile).second) continue;
        const std::string where = plan.listFile.string() + ": sample " + std::to_string(sample.entry.number) +
                                  ": method \"" + sample.entry.method + "\": ";
        COstrelMethod method;
        if (!method.LoadFromFile(sample.methodFile))  // changed since the plan was made
            throw BatchError(where + (method.GetLoadError().empty() ? sample.methodFile + ": cannot be read"
                                                                    : method.GetLoadError()));
        std::string faults;
        // Joins all findings of this method into one message, so they can be corrected together;
        // later methods are not reached once it throws.
        for (const MethodFinding& finding : CheckPumpMethod(method, installation))
            faults += (faults.empty() ? "" : "; ") + finding.Text();
        if (!faults.empty()) throw BatchError(where + sample.methodFile + ": " + faults);
    }
}

}  // namespace ostrel
