/*
 * Decides how a list will run on the installed autosampler, before anything is sent.
 * AutosamplerSetup::Read gathers the sampler, valve and injection mode; PlanBatchKind sets them
 * against the list's settings, throws BatchError at the first conflict, and otherwise fills one
 * SamplePart per sample with its group, column and probe. Groups are laid out from the list's
 * first sample, and only then is the requested starting sample checked against them.
 */
#include "run/batch_kinds.h"

#include <algorithm>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_auto_sampler.h"
#include "host/inlet_utilities.h"
#include "host/rack_geometry.h"
#include "host/sample_list.h"

namespace ostrel {
namespace {

// The most samples one start of the four-probe sampler takes (its well set).
constexpr int kMaxTetraBatch = 8;
// The columns of the column valve, and so the longest column cycle.
constexpr int kCycleColumns = kValveColumns;

std::string Named(const BatchPlan& plan) {
    return plan.listFile.string();
}

// The column of a plate reference as the engine looks it up (at most its first 19 characters).
int ColumnOfReference(const std::string& reference) {
    return WhichColumnIsSampleIn(reference.substr(0, std::min<size_t>(reference.size(), 19)));
}

const char* ValveName(int valve) {
    switch (valve) {
        case V27:
            return "the V27";
        case V28:
            return "the V28";
        case V29:
            return "the V29";
        default:
            return "no valve";
    }
}

// The samples one start of the four-probe sampler takes from index on, as its batch injection
// counts them: by the valve module and "Simultaneous Samples", never past the list's end or a
// change of inlet method, never more than its well set holds.
size_t TetraGroup(const BatchPlan& plan, const AutosamplerSetup& setup, size_t index, int simultaneous) {
    // The setting is capped by the valve module, then by the well set: with the V29 a setting of
    // 12 gives 8, with the V28 a setting of 6 gives 4, and a setting of 3 stays 3 with either.
    // With any other valve value only the well set limits it, so 12 gives 8 there too. A setting
    // of 1 or less leaves one sample a start.
    int batch = 1;
    if (setup.valve == V29 && simultaneous > 8)
        batch = 8;
    else if (setup.valve == V28 && simultaneous > 4)
        batch = 4;
    else if (simultaneous > 1)
        batch = simultaneous;
    batch = std::min(batch, kMaxTetraBatch);
    // The group holds at least the sample at index, so a caller that continues from the returned
    // end moves forward each time. With a batch of 4 and the methods A, A, B, B, a call at index 0
    // returns 2 and the next call, at index 2, returns 4.
    size_t end = index + 1;
    while (end < plan.samples.size() && end - index < static_cast<size_t>(batch) &&
           plan.samples[end].entry.method == plan.samples[index].entry.method)
        ++end;
    return end;
}

}  // namespace

const char* BatchKindName(BatchKind kind) {
    switch (kind) {
        case BatchKind::Single:
            return "single";
        case BatchKind::Column:
            return "column";
        case BatchKind::ColumnCycle:
            return "column cycle";
        case BatchKind::Simultaneous:
            return "simultaneous";
        case BatchKind::TimedSeries:
            return "timed series";
        case BatchKind::AllToOne:
            return "all to one";
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn when a kind is added without a name.
    return "single";
}

AutosamplerSetup AutosamplerSetup::Read() {
    AutosamplerSetup setup;
    setup.sampler = SamplerVersion();
    setup.valve = ValveVersion();
    setup.injectionMode = InjectionMode();
    std::string valve;
    // The value must be exactly "Missing", capitals included. If the entry cannot be read the flag
    // stays false, and PlanBatchKind then insists on a V28 or V29 for the Tetra.
    setup.valveMissing = ReadIniFileFullPath("Configuration", "Valve", valve, kHostIniFile) &&
                         valve.substr(0, std::min<size_t>(valve.size(), 200)) == "Missing";
    return setup;
}

bool AutosamplerSetup::Tetra() const {
    return sampler == TetraS48;
}

// The sampler counts as well as the valve: a Tetra with a V29 gives false here, so PlanBatchKind
// refuses it the column sequences and uses that valve for simultaneous groups instead.
bool AutosamplerSetup::ColumnValve() const {
    return sampler == S48 && valve == V29;
}

// The checks run from the general settings to the particular ones, and later branches rely on the
// earlier throws. When several settings clash, the message names just the first clash met. The
// function changes neither the plan nor the setup, so a throw leaves nothing to undo.
KindPlan PlanBatchKind(const BatchPlan& plan, const AutosamplerSetup& setup) {
    const RunSettings& s = plan.list.m_settings;
    const std::string file = Named(plan);
    KindPlan out;
    out.parts.resize(plan.samples.size());
    // The starting layout makes each sample its own leader in a group of one, without column or
    // probe. Single runs on other samplers than the Tetra keep it as it is, and the column kind
    // changes only the column in it.
    for (size_t i = 0; i < plan.samples.size(); ++i) out.parts[i] = {i, i + 1, 0, 0};

    // One acquisition for the list: the pumps and the UV detector run one method for it.
    auto oneMethod = [&](const char* what) {
        for (const BatchSample& sample : plan.samples)
            if (sample.entry.method != plan.samples.front().entry.method)
                throw BatchError(file + ": " + what +
                                 ": every sample goes into one acquisition with one gradient, "
                                 "but sample " +
                                 std::to_string(sample.entry.number) + " names the method \"" +
                                 sample.entry.method + "\" and sample " +
                                 std::to_string(plan.samples.front().entry.number) + " \"" +
                                 plan.samples.front().entry.method + "\"");
    };
    // The timed series already puts the whole list into one acquisition, so "All To One=1" adds
    // nothing to it and escapes the checks below. The same exception returns where the kind is
    // finally set.
    const bool timedSeries = s.multiInjectSampler && setup.injectionMode == 2;
    if (s.allToOne && !timedSeries) {
        if (s.simultaneousSamples > 1)
            throw BatchError(file + ": \"All To One=1\" with \"Simultaneous Samples=" +
                             std::to_string(s.simultaneousSamples) +
                             "\": one acquisition for every sample runs one sample a start");
        if (s.injectAhead)
            throw BatchError(file +
                             ": \"All To One=1\" with \"Inject Ahead=1\": an inject-ahead run follows each "
                             "sample's acquisition before it injects the next, so one acquisition for every "
                             "sample would hold the second sample until it is over; run the list without "
                             "inject-ahead (or as the timed series)");
        if (s.multiInjectSampler && setup.injectionMode == 1)
            throw BatchError(file +
                             ": \"All To One=1\" with \"Injection Mode\" 1: the column cycle waits for "
                             "an acquisition of its own between its columns");
        oneMethod("\"All To One=1\"");
    }
    // Past this check, a setting above 1 means that the sampler is a Tetra.
    if (s.simultaneousSamples > 1 && !setup.Tetra())
        throw BatchError(file + ": \"Simultaneous Samples=" + std::to_string(s.simultaneousSamples) +
                         "\": only the four-probe Tetra S48 draws several samples for one injection; "
                         "this sampler would draw the first and announce them all");
    if (s.multiInjectSampler) {
        if (!setup.ColumnValve())
            throw BatchError(file +
                             ": \"Multi Inject Sampler=1\": the column sequences need an S48 with the V29 "
                             "column valve (\"Valve Version\" 29); this installation has " +
                             std::string(setup.Tetra()          ? "a Tetra S48 with "
                                         : setup.sampler == S48 ? "an S48 with "
                                                                : "") +
                             (setup.sampler == S48 || setup.Tetra() ? ValveName(setup.valve)
                                                                    : "a sampler without a column valve") +
                             ": nothing was sent");
        if (s.simultaneousSamples > 1)
            throw BatchError(file + ": \"Multi Inject Sampler=1\" with \"Simultaneous Samples=" +
                             std::to_string(s.simultaneousSamples) +
                             "\": the column sequences inject one sample at a time");
        if (setup.injectionMode == 2 && !s.injectAhead)
            throw BatchError(file +
                             ": \"Multi Inject Sampler=1\" with \"Injection Mode\" 2: the timed series runs "
                             "from a list with \"Inject Ahead=1\" (without it the autosampler would run the "
                             "column cycle)");
        if (setup.injectionMode == 1 && s.injectAhead)
            throw BatchError(
                file +
                ": \"Inject Ahead=1\" with \"Injection Mode\" 1: the column cycle runs from a list "
                "without inject-ahead");
        // A timed series needs at least one sample in the plan, as the first one's number is read
        // without asking whether it exists.
        if (setup.injectionMode == 2) {
            // The series counts its samples from 1 and takes their numbers as vial numbers.
            if (plan.samples.front().entry.number != 1)
                throw BatchError(file +
                                 ": the timed series counts its samples from 1; this list starts at sample " +
                                 std::to_string(plan.samples.front().entry.number));
            oneMethod("the timed series");
            out.kind = BatchKind::TimedSeries;
            // One start for the list; the columns count from the column of the sample that
            // begins each run of eight (by its number), round the eight.
            int first = 1;
            for (size_t i = 0; i < plan.samples.size(); ++i) {
                const int j = static_cast<int>(i % kCycleColumns);
                // The starting column is looked up again only at the head of each run and kept for
                // the rest of it. With eight columns, index 10 has j = 2 and counts on from the
                // column found at index 8.
                if (j == 0) first = ColumnOfReference(std::to_string(plan.samples[i].entry.number));
                // Leader 0 and an end at the list's size make the whole list one group, so a
                // resumed batch can begin such a list only at its first sample.
                out.parts[i] = {0, plan.samples.size(), SequenceColumn(first, j), 0};
            }
        } else if (setup.injectionMode == 0) {
            out.kind = BatchKind::Column;
            // The column comes from the plate reference here, not from the sample number as in the
            // timed series. Each sample still leads itself, so a batch may resume at any of them.
            for (size_t i = 0; i < plan.samples.size(); ++i)
                out.parts[i].column = ColumnOfReference(plan.samples[i].entry.plateReference);
        } else {
            out.kind = BatchKind::ColumnCycle;
            // The engine injects the group's sample into the columns from its own, one acquisition
            // (one sample of the list) each, up to eight or to the list's end.
            for (size_t i = 0; i < plan.samples.size();) {
                // With eight columns, 20 samples make the groups 0 to 7, 8 to 15 and 16 to 19 by
                // index; the minimum keeps the last group inside the list.
                const size_t end = std::min(plan.samples.size(), i + static_cast<size_t>(kCycleColumns));
                // Only the leader's plate reference sets the starting column. The others take
                // their places by their distance from the leader, whatever their own references
                // say.
                const int first = ColumnOfReference(plan.samples[i].entry.plateReference);
                for (size_t k = i; k < end; ++k)
                    out.parts[k] = {i, end, SequenceColumn(first, static_cast<int>(k - i)), 0};
                i = end;
            }
        }
    } else if (setup.Tetra()) {
        // A valve declared "Missing" in the host's initialisation file passes this check, whatever
        // version is configured.
        if (setup.valve != V28 && setup.valve != V29 && !setup.valveMissing)
            throw BatchError(file +
                             ": the Tetra S48 injects through a V28 or V29 valve module (\"Valve Version\" "
                             "28 or 29); this installation has " +
                             ValveName(setup.valve) + ": nothing was sent");
        if (s.injectAhead && s.simultaneousSamples > 1)
            throw BatchError(file + ": \"Inject Ahead=1\" with \"Simultaneous Samples=" +
                             std::to_string(s.simultaneousSamples) +
                             "\": an inject-ahead run draws one sample at a time; the four-probe batches run "
                             "from a list without inject-ahead");
        // The setting decides the kind, not the size the groups turn out to have: a lone sample
        // left at the end of a list is still part of a simultaneous run.
        out.kind = s.simultaneousSamples > 1 ? BatchKind::Simultaneous : BatchKind::Single;
        for (size_t i = 0; i < plan.samples.size();) {
            // Inject-ahead runs take one sample a start, so each is drawn by probe d. In a full
            // group of eight, offsets 0 to 3 give d, c, b, a and offsets 4 to 7 give the same
            // again.
            const size_t end = s.injectAhead ? i + 1 : TetraGroup(plan, setup, i, s.simultaneousSamples);
            // The first well of a group goes to probe d, the next to c, and so on; the second
            // half of an eight-sample group starts again at d.
            for (size_t k = i; k < end; ++k)
                out.parts[k] = {i, end, 0, static_cast<char>('d' - static_cast<int>((k - i) % 4))};
            i = end;
        }
    }

    // Set last, so that it replaces the kind but not the parts. A list with both "All To One=1"
    // and the column sequence of mode 0 ends as all to one, with its samples still bound for their
    // own columns.
    if (s.allToOne && out.kind != BatchKind::TimedSeries) out.kind = BatchKind::AllToOne;

    // Ungrouped kinds need no check, since each of their samples leads itself.
    if (out.Grouped() && plan.firstIndex < out.parts.size()) {
        const SamplePart& part = out.parts[plan.firstIndex];
        // In a column cycle of samples numbered 1 to 10, --from 10 is index 9, whose leader is
        // index 8 and whose group ends at 10. The message then speaks of samples 9 to 10 and
        // advises --from 9.
        if (!part.Leads(plan.firstIndex)) {
            // Parts hold indexes while the operator types sample numbers, so both ends are
            // translated. The group's end lies one past its last sample, hence the minus one.
            const int first = plan.samples[part.leader].entry.number;
            const int last = plan.samples[part.groupEnd - 1].entry.number;
            throw BatchError(file + ": --from " + std::to_string(plan.samples[plan.firstIndex].entry.number) +
                             ": the sample is in the group of samples " + std::to_string(first) + " to " +
                             std::to_string(last) + ", which " +
                             (out.kind == BatchKind::ColumnCycle
                                  ? "one draw of sample " + std::to_string(first)
                              : out.kind == BatchKind::TimedSeries ? std::string("one timed series")
                                                                   : std::string("one injection")) +
                             " serves; resume with --from " + std::to_string(first));
        }
    }
    return out;
}

}  // namespace ostrel
