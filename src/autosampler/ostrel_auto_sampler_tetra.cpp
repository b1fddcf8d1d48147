// The four-probe batch injection of the sampler engine. One injection task serves up to eight
// consecutive samples of the acquisition list: their wells are loaded into the engine's well set,
// drawn with up to four probes per pass (all four together when four wells line up at a spacing
// the arm can take) and unloaded probe by probe, or all at once, into the injection valve.
//
// Probes and wells pair up the same way in every pass: the group's first well goes to probe 'd'
// (the rightmost), the next to 'c', and so on, because the wells of a four-probe pass lie with X
// decreasing; the syringe of the four-syringe dilutor follows the selected probe.
#include <algorithm>

#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_quad_dilutor.h"
#include "autosampler/ostrel_tetra_s48.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/sample_list.h"
#include "platform/clock.h"

namespace ostrel {

namespace {

constexpr int kProbeAll = COstrelTetraS48::kAllProbes;  // 101
constexpr int kProbeLast = COstrelTetraS48::kProbeD;    // 100
// Samples a pass of the arm can hold, and the most a batch can take.
constexpr int kProbes = 4;
constexpr int kMaxBatch = CSetOfWells::kSlots;

// The engine's four-probe sampler (through the guarded accessor, so a stop ends the batch here).
COstrelTetraS48& Tetra(COstrelAutoSampler& engine) {
    COstrelTetraS48* tetra = engine.TetraSampler();
    // The task list was dispatched for a four-probe sampler, but the driver of this engine is
    // another kind (the configuration changed since the devices were made): nothing can move.
    if (!tetra) {
        CommsTrace("ERROR : The sampler fitted is not a four-probe sampler.\n");
        throw CCommException(CCommException::kUnspecified);
    }
    return *tetra;
}

}  // namespace

// ---- probes ----

int COstrelAutoSampler::SelectProbes(int probe) {
    COstrelTetraS48& tetra = Tetra(*this);
    tetra.SelectProbe(static_cast<char>(probe));
    // Another dilutor than the four-syringe one has one syringe for whichever probe is selected.
    if (COstrelQuadDilutor* quad = QuadDilutor()) quad->SelectSyringeForProbe(tetra.CurrentProbe());
    return 1;
}

int COstrelAutoSampler::NextProbeBoth() {
    COstrelTetraS48& tetra = Tetra(*this);
    const int moved = tetra.NextProbe();
    if (COstrelQuadDilutor* quad = QuadDilutor()) quad->SelectSyringeForProbe(tetra.CurrentProbe());
    return moved;
}

// ---- the batch ----

int COstrelAutoSampler::InjectBatchTetra(COstrelMethod& method, int partial, int index) {
    // The four probes unload into the loops of a V28 or V29 module; with any other valve version
    // there is no valve to load or inject, and the samples would be drawn and announced without
    // reaching a column. Refused before a syringe or the arm moves (a valve declared "Missing" is
    // the installer's own choice, as for every other valve step).
    if (!Valve() && !ValveMissing()) {
        CommsTrace("ERROR : The four-probe sampler has no V28 or V29 valve module.\n");
        NoteErrorReason(
            "The Tetra S48 injects through a V28 or V29 valve module (\"Valve Version\" 28 or 29); "
            "this installation has none: nothing was drawn.");
        throw CCommException(CCommException::kUnspecified);
    }
    std::atomic<int>& initialise = AutoSamplerValues().dilutorInitialise;
    if (initialise.load()) {
        Dilutor()->InitialiseSyringe(method.GetSyringeSize1(), 0);
        initialise = 0;
    }

    const int valveVersion = ValveVersion();
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    const CSingleTask task = *entry;
    const bool single = m_singleStart.load() != 0;
    const int simultaneous = single ? 1 : GetTotalSimultaneousSamples();
    const int current = GetCurrentSample();

    int batch = 1;
    bool several = false;
    if (!single && valveVersion == V29 && simultaneous > 8) {
        batch = 8;
        several = true;
    } else if (!single && valveVersion == V28 && simultaneous > 4) {
        batch = 4;
        several = true;
    } else if (!single && simultaneous > 1) {
        batch = simultaneous;
        several = true;
    }
    if (several) {
        batch = std::min({batch, GetTotalSamplesFromAcqFile(), kMaxBatch});
        if (batch > 1) batch = std::min(batch, m_wellSet.LoadWells(current, current + batch - 1));
    }
    // A batch never mixes inlet methods.
    const int sameMethod = m_wellSet.CountSameMethodRun();
    if (sameMethod >= 1 && batch > sameMethod) batch = sameMethod;
    // Not even the current sample's well could be read: drawing nothing and reporting the task
    // done would lose the sample without a word.
    if (batch < 1) {
        CommsTrace("Error : The well of sample %d cannot be found.\n", current);
        throw CCommException(CCommException::kUnreachable);
    }

    m_currentTask = index;
    Sampler()->Display("Working");

    int done = 0;
    while (done < batch) {
        if (done >= kProbes) RinseBetweenGroups(kProbeLast, method, index);
        const int drawn = AspirateGroup(batch, done, partial, method, task);
        // A well that cannot be resolved: the same group would be tried for ever. Nothing has
        // gone into the valve, and no injection is signalled for it.
        if (drawn <= 0) throw CCommException(CCommException::kUnreachable);
        done += InjectGroup(drawn, done, batch, partial, method, task, valveVersion);
    }

    if (task.GetFlushVolume() != 0) {
        NotifyHost(1, 513);
        FlushProbes(valveVersion, method, task);
    }
    if (!Sampler()->RaiseToTravelHeight()) throw CUserException();
    Status().SetBusy(0);
    SendStatus(kStatusUpdate);
    Sampler()->Display("");
    return 1;
}

int COstrelAutoSampler::AspirateGroup(int batch, int first, int partial, COstrelMethod& method,
                                      const CSingleTask& task) {
    Sampler()->RaiseToTravelHeight();
    const std::string reference = method.GetVialReference();
    const int size = method.GetSyringeSize1();
    const int extra = partial ? method.GetPartialLoopExtra1() : 0;
    const int gap = method.GetAirGap1();
    const bool four = batch == 4 || batch == 8;
    const bool fromSet = !m_singleStart.load() && batch + first != 1;
    SelectProbes(kProbeLast);

    // The group holds the wells first .. batch - 1, at most four of them: the set has no more.
    const int wanted = std::min({kProbes, batch - first, kMaxBatch - first});
    int spacing = 0;
    int drawn = 0;
    int well = first;
    while (drawn < wanted) {
        const int at = well;
        const float volume = batch + first > 1 ? m_wellSet.GetWell(at).Volume() : method.GetInjectionVolume();
        if (four && (at == 0 || at == 4)) {
            COstrelTetraS48& tetra = Tetra(*this);
            spacing = m_wellSet.CheckGroupOfFour(tetra.MaxProbeSpacing(), tetra.MinProbeSpacing(), at);
        }
        if (spacing != 0) {
            SelectProbes(kProbeAll);
            Tetra(*this).SetProbeSpacing(spacing);
            drawn += kProbes;
            well += kProbes;
        } else {
            ++drawn;
            ++well;
        }

        CWellPoints target;
        if (fromSet) {
            target = m_wellSet.GetWell(at);
        } else if (!m_wellSet.ResolveWell(reference, target)) {
            CommsTrace("Error : Cannot move to vial %s\n", reference.c_str());
            return 0;
        }

        NotifyHost(1, 509);
        if (!Sampler()->MoveXY(kXYMode, SamplerPoint{target.X(), target.Y()}))
            throw CCommException(CCommException::kUnreachable);
        Dilutor()->SetValveForColumn(-1, 1);
        NotifyHost(1, 511);
        AspirateChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
        if (!Tetra(*this).MoveToDepth(target.Depth())) throw CCommException(CCommException::kUnreachable);
        if (volume != 0.0f) {
            NotifyHost(1, 510);
            AspirateChecked(size, volume, task.GetAspirateFlow());
        }
        NotifyHost(1, 512);
        if (partial && extra != 0) AspirateChecked(size, static_cast<float>(extra), task.GetAspirateFlow());
        Sampler()->RaiseToTravelHeight();
        NextProbeBoth();
    }
    return drawn;
}

int COstrelAutoSampler::InjectGroup(int drawn, int first, int batch, int partial, COstrelMethod& method,
                                    const CSingleTask& task, int valveVersion) {
    // Nothing drawn, nothing to unload, and no injection to announce.
    if (drawn <= 0) return 0;
    drawn = std::min({drawn, kProbes, kMaxBatch - first});
    const int size = method.GetSyringeSize1();
    const int extra = partial ? method.GetPartialLoopExtra1() : 0;
    const int gap = method.GetAirGap1();

    Sampler()->MoveToInjectPort(first >= kProbes ? 0 : 1);
    Tetra(*this).LowerAllIntoInjectPort();
    if (first == 0) MoveInjectionValve(0, 0);

    int step = 1;
    if (drawn == kProbes && m_wellSet.SameVolume(first, first + 3)) {
        SelectProbes(kProbeAll);
        step = kProbes;
    } else {
        SelectProbes(kProbeLast);
    }

    int unloaded = 0;
    do {
        Dilutor()->SetValveForColumn(-1, 1);
        const float volume =
            batch > 1 ? m_wellSet.GetWell(first + unloaded).Volume() : method.GetInjectionVolume();
        if (partial) {
            NotifyHost(1, 518);
            if (extra != 0) {
                NotifyHost(1, 516);
                DispenseChecked(size, static_cast<float>(extra), task.GetAspirateFlow());
            }
        }
        NotifyHost(1, 517);
        if (valveVersion == V29 && batch > 4) {
            // Every loop of this half of the module to load (a module declared missing is left
            // alone, as by every other valve step).
            const int from = first >= kProbes ? 4 : 1;
            const int to = first >= kProbes ? 8 : 4;
            if (!ValveMissing()) {
                for (int port = from; port <= to; ++port) {
                    COstrelValve* valve = Valve();
                    if (!valve || !valve->SelectLoadPort(port))
                        throw CCommException(CCommException::kUnspecified);
                }
            }
        } else {
            MoveInjectionValve(1, 0);
        }
        NotifyHost(1, 514);
        DispenseChecked(size, volume, task.GetDispenseFlow());
        if (gap != 0) {
            NotifyHost(1, 511);
            DispenseChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
        }
        unloaded += step;
        NextProbeBoth();
    } while (unloaded < drawn && unloaded < kProbes);

    // The first half of a larger batch: the second follows before anything is injected.
    if (first < kProbes && batch > kProbes) return unloaded;

    platform::Sleep(100);
    m_injectionDone.SetEvent();
    // The samples this signal injects: in the second half of a batch, both halves.
    const int injected = batch > kProbes ? first + unloaded : unloaded;
    if (injected > 1)
        SignalInjectedMulti();
    else if (m_singleStart.load())
        SignalInjectedColumn(5);
    else if (ReadRegistryNumber(kInjectionModePath, 0) != 0)
        RunColumnSequence();
    else
        SignalInjectedColumn(5);
    return unloaded;
}

int COstrelAutoSampler::RinseBetweenGroups(int probeCode, COstrelMethod& method, int index) {
    namespace tn = task_names;
    SelectProbes(kProbeAll);
    for (int j = index + 1; j < method.GetTaskCount(); ++j) {
        const CSingleTask* task = method.TaskEntry(j);
        if (!task) continue;
        const std::string& name = task->GetTaskType();
        if (name == tn::kRinseInsideNeedle)
            RinseNeedle(method, j, 1);
        else if (name == tn::kRinseOutsideNeedle)
            RinseNeedle(method, j, 2);
        else if (name == tn::kInjectPartialLoop || name == tn::kInjectTotalLoop)
            break;
    }
    SelectProbes(probeCode);
    Sampler()->Display("Working");
    return 1;
}

int COstrelAutoSampler::FlushProbes(int valveVersion, COstrelMethod& method, const CSingleTask& task) {
    MoveInjectionValve(0, 0);
    const int ports[] = {1, 0};
    const int count = valveVersion == V29 ? 2 : 1;
    for (int p = 0; p < count; ++p) {
        Sampler()->RaiseToTravelHeight();
        Sampler()->MoveToInjectPort(ports[p]);
        Tetra(*this).LowerAllIntoInjectPort();
        FlushChecked(method.GetSyringeSize1(), static_cast<float>(task.GetFlushVolume()),
                     method.GetAspirateFlow(), task.GetDispenseFlow());
    }
    return 1;
}

}  // namespace ostrel
