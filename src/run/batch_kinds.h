#pragma once
// How the autosampler runs a batch's samples: what kind of run the list's settings and the
// installation make, and for each sample which start of the autosampler serves it, the column
// it goes to, the probe that draws it and the samples it shares an injection with.
//
//   single        one start, one injection, one acquisition per sample
//   column        "Multi Inject Sampler=1", "Injection Mode" 0: as single, each sample into the
//                 column of its plate reference on the column valve
//   column cycle  "Multi Inject Sampler=1", "Injection Mode" 1: one start per group of up to eight
//                 samples; the group's first sample is drawn once and injected into successive
//                 columns, one acquisition per sample of the group
//   simultaneous  the four-probe Tetra S48: one start per group of consecutive samples (4 with the
//                 V28, 8 with the V29, else "Simultaneous Samples"), drawn and injected together,
//                 one acquisition for the group
//   timed series  "Multi Inject Sampler=1", "Injection Mode" 2, "Inject Ahead=1": one start for the
//                 list; one acquisition from the series' injection signal, each sample drawn in
//                 turn and injected into the next column at the method's interval
//   all to one    "All To One=1": one start and one injection per sample, every sample into one
//                 acquisition that the first injection starts
//
// Groups are counted from the list's first sample, so that a resumed batch finds the same ones; a
// batch may start (--from) only at the start of a group.
#include <string>
#include <vector>

#include "run/batch_plan.h"

namespace ostrel {

enum class BatchKind { Single, Column, ColumnCycle, Simultaneous, TimedSeries, AllToOne };

// "single", "column", "column cycle", "simultaneous", "timed series", "all to one"
const char* BatchKindName(BatchKind kind);

// What the batch needs to know of the installation's autosampler (read from the configuration).
struct AutosamplerSetup {
    int sampler = -1;           // OstrelSampler
    int valve = -1;             // OstrelValve
    int injectionMode = 0;      // "Injection Mode" as the engine reads it (absent 0)
    bool valveMissing = false;  // the host's initialisation file declares the valve "Missing"
    static AutosamplerSetup Read();
    bool Tetra() const;
    bool ColumnValve() const;  // a valve that selects columns on this sampler (the S48's V29)
};

struct SamplePart {
    size_t leader = 0;    // the index (in the plan) of the sample whose start serves this one
    size_t groupEnd = 0;  // one past the last index of its group
    int column = 0;       // the column valve's column it goes to; 0: no column valve
    char probe = 0;       // the Tetra's probe that draws it ('a'..'d'); 0: a single probe
    bool Leads(size_t index) const { return leader == index; }
};

struct KindPlan {
    BatchKind kind = BatchKind::Single;
    std::vector<SamplePart> parts;  // one per sample of the plan
    // Samples of one group share one injection (simultaneous) rather than one draw (column cycle).
    bool SharedInjection() const { return kind == BatchKind::Simultaneous; }
    bool Grouped() const {
        return kind == BatchKind::ColumnCycle || kind == BatchKind::Simultaneous ||
               kind == BatchKind::TimedSeries;
    }
    // Every sample of the run goes into one acquisition (each with its own injection).
    bool OneAcquisition() const { return kind == BatchKind::TimedSeries || kind == BatchKind::AllToOne; }
};

// The kind of run and the part of each sample. Throws BatchError for a list the installation
// cannot run as its settings say (nothing has moved), and for a --from sample inside a group.
KindPlan PlanBatchKind(const BatchPlan& plan, const AutosamplerSetup& setup);

}  // namespace ostrel
