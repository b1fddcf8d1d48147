/*
 * Checks task kinds by name and turns a task into one line of text. DescribeTask picks a branch by
 * the kind's name and prints the values listed there, so a value left out of a branch does not
 * appear. CTaskList hands out pointers straight into its vector.
 */
#include "host/method_tasks.h"

#include <algorithm>

#include "platform/format.h"

namespace ostrel {

const std::vector<std::string>& KnownTaskTypes() {
    using namespace task_names;
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = {
        kInjectTotalLoop,    kInjectPartialLoop,    kRinseInsideNeedle, kRinseOutsideNeedle,
        kRinseInjectionPort, kSetElectricalContact, kWaitForTime,       kWaitForContact,
        kNmrInjection,       kNmrPostRun,           kGoToVial,          kWaitForMessage,
        kMoveNeedleToHeight};
    return names;
}

bool IsKnownTaskType(const std::string& type) {
    const auto& names = KnownTaskTypes();
    return std::find(names.begin(), names.end(), type) != names.end();
}

std::string DescribeTask(const CSingleTask& t) {
    using namespace task_names;
    auto d = [](float v) { return static_cast<double>(v); };
    const std::string& k = t.m_type;
    std::string detail;
    if (k == kInjectTotalLoop || k == kInjectPartialLoop || k == kGoToVial) {
        detail = Format("aspirate %g ml/min, dispense %g ml/min, flush %d ul", d(t.m_aspirateFlow),
                        d(t.m_dispenseFlow), t.m_flushVolume);
        if (t.m_secondSyringe) detail += ", second syringe";
        if (t.m_secondPort) detail += ", second port";
    } else if (k == kRinseInsideNeedle || k == kRinseOutsideNeedle || k == kRinseInjectionPort) {
        detail = Format("%d ul at %g ml/min, station %d", t.m_rinseVolume, d(t.m_rinseDispenseFlow),
                        t.m_rinseStation);
        // With 500 ul, flow 1, station 2 and depth 30 the line reads "Rinse Outside Needle: 500 ul
        // at 1 ml/min, station 2, needle depth 30"; the other two rinses stop after the station.
        if (k == kRinseOutsideNeedle) detail += Format(", needle depth %d", t.m_needleDepth);
        if (t.m_secondSyringe) detail += ", second syringe";
    } else if (k == kNmrInjection) {
        detail = Format(
            "%d ul, aspirate %g ml/min, dispense %g ml/min, flush %d ul, DMSO %d ul at "
            "%g ml/min, product directory \"%s\"",
            t.m_nmrVolume, d(t.m_aspirateFlow), d(t.m_dispenseFlow), t.m_flushVolume, t.m_dmsoVolume,
            d(t.m_dmsoFlow), t.m_productDirectory.c_str());
    } else if (k == kNmrPostRun) {
        detail = Format("DMSO %d ul at %g ml/min", t.m_dmsoVolume, d(t.m_dmsoFlow));
    } else if (k == kSetElectricalContact) {
        static const char* actions[] = {"close", "open", "pulse"};
        int a = t.m_contactAction;
        // The range check keeps the index inside the three-element array; an action of 3 or -1
        // prints "none".
        detail = Format("contact %d %s", t.m_contactNumber, (a >= 0 && a <= 2) ? actions[a] : "none");
    } else if (k == kWaitForTime) {
        detail = Format("%g min", d(t.m_waitTime));
    } else if (k == kWaitForMessage) {
        // Same field as for "Wait for Time" but in seconds: a value of 2 gives "at most 2 s" here
        // and "2 min" there.
        detail = Format("at most %g s", d(t.m_waitTime));
    } else if (k == kWaitForContact) {
        detail = Format("contact %d %s", t.m_contactNumber, t.m_contactState ? "open" : "closed");
    } else if (k == kMoveNeedleToHeight) {
        detail = Format("depth %d", t.m_needleDepth);
    }
    // A kind that matched no branch has no detail and is shown by its bare name.
    return detail.empty() ? k : k + ": " + detail;
}

CSingleTask* CTaskList::TaskEntry(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    // Points into the vector's storage, which a later Add may reallocate.
    return &m_tasks[index];
}

const CSingleTask* CTaskList::TaskEntry(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_tasks[index];
}

}  // namespace ostrel
