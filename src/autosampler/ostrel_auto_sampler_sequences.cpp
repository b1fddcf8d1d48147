// The sampler engine's injection, rinse and dilutor service sequences. Every driver call goes
// through the guarded accessors, so a stop ends a sequence at its next call.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "autosampler/ostrel_auto_sampler.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/rack_geometry.h"
#include "host/sample_list.h"
#include "platform/paths.h"

namespace ostrel {

namespace {

// Which syringe-selection rule a sequence follows.
enum SyringeRule { kInjectionRule = 0, kNmrRule = 1, kRinseRule = 2 };

// Keeps at most the first 19 characters. A shorter reference passes through whole, and an empty
// one stays empty, while a 25-character reference loses its last six.
std::string ColumnReference(const std::string& reference) {
    return reference.substr(0, std::min<size_t>(reference.size(), 19));
}

// The sampler's rinse station for a task's station setting.
int RinseStation(int setting) {
    // Settings 1 and 2 become stations 0 and 1. Every other value, including 0 and negatives,
    // falls to station 2, the one PrimeDilutor and InstallSyringe pass directly.
    if (setting == 1) return 0;
    if (setting == 2) return 1;
    return 2;
}

}  // namespace

// ---- shared parts ----

int COstrelAutoSampler::SyringeSize(const COstrelMethod& method, int syringe) const {
    // Syringe indexes in this file count from 0, while the method's getters count from 1, so index
    // 0 reads GetSyringeSize1 and index 1 reads GetSyringeSize2. PartialExtra and AirGap follow
    // the same rule.
    return syringe ? method.GetSyringeSize2() : method.GetSyringeSize1();
}

int COstrelAutoSampler::PartialExtra(const COstrelMethod& method, int syringe) const {
    return syringe ? method.GetPartialLoopExtra2() : method.GetPartialLoopExtra1();
}

int COstrelAutoSampler::AirGap(const COstrelMethod& method, int syringe) const {
    return syringe ? method.GetAirGap2() : method.GetAirGap1();
}

// The task's own port setting counts only on an S59KV, or for an injection with a twin value above
// 0; otherwise the answer is 1. With a twin value of 1 on another sampler and a task port of 0,
// InjectSample gets 0 but RinseNeedle, which passes false, gets 1.
int COstrelAutoSampler::SecondPort(const CSingleTask& task, bool injection) const {
    if (SamplerVersion() == S59KV || (injection && TwinValue() > 0)) return task.GetSecondPort() ? 1 : 0;
    return 1;
}

// More than a lookup: besides returning the index it can initialise one or both syringes, so each
// sequence calls it once, before its first stroke, and keeps the result. For a task asking for the
// second syringe with a twin value of 1, the injection rule gives 1 and the rinse rule gives 0.
int COstrelAutoSampler::SelectSyringe(const CSingleTask& task, int rule) {
    const bool second = task.GetSecondSyringe() != 0;
    int syringe = 0;
    switch (rule) {
        case kInjectionRule:
            syringe = TwinValue() > 0 && second ? 1 : 0;
            break;
        case kNmrRule:
            // The NMR rule ignores the twin value; the task's flag alone decides.
            syringe = second ? 1 : 0;
            break;
        default:
            syringe = TwinValue() == 2 && second ? 1 : 0;
            break;
    }
    const COstrelMethod& method = m_method;
    if (TwinValue() > 0) {
        // The syringe that will not be used is initialised on every call when the twin value is
        // above 0, whatever the dilutorInitialise flag says. Choosing syringe 1 makes the other
        // one 0, and the reverse.
        const int other = 1 - syringe;
        Dilutor()->InitialiseSyringe(SyringeSize(method, other), other);
    }
    // The chosen syringe is initialised only on request. The flag is read here and not cleared, so
    // this function will initialise again next time if it is still set.
    if (AutoSamplerValues().dilutorInitialise.load())
        Dilutor()->InitialiseSyringe(SyringeSize(method, syringe), syringe);
    return syringe;
}

void COstrelAutoSampler::MoveToVialChecked(const std::string& reference) {
    // A reference that does not resolve leaves the arm where it is: the needle must not go down
    // there, so the run ends with the "cannot move to the desired position" error.
    if (!Sampler()->MoveToVial(reference)) {
        CommsTrace("Error : Cannot move to vial %s\n", reference.c_str());
        throw CCommException(CCommException::kUnreachable);
    }
}

// Turns a refused stroke into an exception, so callers need no result checks. The old refusal is
// cleared first so that the reason noted before the throw belongs to this stroke. The size is that
// of the syringe, the volume is the amount to draw.
void COstrelAutoSampler::AspirateChecked(int size, float volume, float flow) {
    COstrelDilutor* dilutor = Dilutor();
    dilutor->ClearRefusal();
    if (dilutor->Aspirate(size, volume, flow)) return;
    NoteErrorReason(dilutor->LastRefusal());
    throw CCommException(CCommException::kAspirate);
}

void COstrelAutoSampler::DispenseChecked(int size, float volume, float flow) {
    COstrelDilutor* dilutor = Dilutor();
    dilutor->ClearRefusal();
    if (dilutor->Dispense(size, volume, flow)) return;
    NoteErrorReason(dilutor->LastRefusal());
    throw CCommException(CCommException::kDispense);
}

// Works like the two stroke helpers above, but a refusal leaves as CUserException without a code
// instead of as CCommException.
void COstrelAutoSampler::FlushChecked(int size, float volume, float aspirateFlow, float dispenseFlow) {
    COstrelDilutor* dilutor = Dilutor();
    dilutor->ClearRefusal();
    if (dilutor->Flush(size, volume, aspirateFlow, dispenseFlow)) return;
    NoteErrorReason(dilutor->LastRefusal());
    throw CUserException();
}

// ---- injections ----

int COstrelAutoSampler::InjectSample(COstrelMethod& method, int partial, int index) {
    // Without a task entry the sequence gives up with 0 before the host is notified or anything
    // moves. Later driver refusals that are checked leave by exception, so 0 means only that there
    // was no entry.
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    // The sequence works on its own copy and does not depend on the entry pointer staying valid
    // during the long run of driver calls.
    const CSingleTask task = *entry;
    const int port = SecondPort(task, true);
    const int simultaneous = GetTotalSimultaneousSamples();
    const int s = SelectSyringe(task, kInjectionRule);
    const int size = SyringeSize(method, s);
    const int gap = AirGap(method, s);
    const std::string reference = method.GetVialReference();

    NotifyHost(1, 509);
    Status().SetGridReference(reference);
    SendStatus(kStatusSampling);
    MoveToVialChecked(reference);
    // An S56KV is finished once the arm is at the vial. It returns success here, before any
    // stroke, before the injection-done event and before the busy state is cleared.
    if (SamplerVersion() == S56KV) return 1;

    // The column decides the valve position only when at most one sample runs at a time and either
    // a single start is set, or the sampler is multi-inject with InjectionMode() at zero. In all
    // other cases position 1 is used.
    if (simultaneous > 1 || (!m_singleStart && (!MultiInjectSampler() || InjectionMode())))
        Dilutor()->SetValve(1, s);
    else
        Dilutor()->SetValveForColumn(WhichColumnIsSampleIn(ColumnReference(reference)), s);

    // The air gap is drawn before the needle enters the vial, so it sits behind the sample and
    // comes out last, after the sample has been dispensed.
    AspirateChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
    if (gap != 0) NotifyHost(1, 511);
    if (!Sampler()->LowerIntoVial(reference)) {
        CommsTrace("Error : Cannot lower into vial %s\n", reference.c_str());
        throw CCommException(CCommException::kUnreachable);
    }

    const float volume = method.GetInjectionVolume();
    // The extra is drawn on top of the injection volume and, being nearest the needle tip, leaves
    // first. With a volume of 20 and an extra of 5, the syringe draws 25 besides the gap, sends
    // out 5 with the injection valve at 0, then 20 with it at 1. A non-partial injection has no
    // extra.
    const int extra = partial ? PartialExtra(method, s) : 0;
    if (volume != 0.0f) {
        NotifyHost(1, 510);
        AspirateChecked(size, volume, task.GetAspirateFlow());
    }
    NotifyHost(1, 512);
    if (partial && extra != 0) AspirateChecked(size, static_cast<float>(extra), task.GetAspirateFlow());

    Sampler()->RaiseToTravelHeight();
    Sampler()->MoveToInjectPort(port);
    Sampler()->LowerIntoInjectPort(port);

    if (partial) {
        NotifyHost(1, 518);
        if (extra != 0) {
            NotifyHost(1, 516);
            MoveInjectionValve(0, port);
            DispenseChecked(size, static_cast<float>(extra), task.GetDispenseFlow());
        }
    }
    NotifyHost(1, 517);
    // The valve must turn before the sample stroke; until then only the extra may have left the
    // needle.
    MoveInjectionValve(1, port);
    NotifyHost(1, 514);
    DispenseChecked(size, volume, task.GetDispenseFlow());
    if (gap != 0) {
        NotifyHost(1, 511);
        DispenseChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
    }

    // Stored before the event is set, so a thread woken by it finds the index of this injection.
    m_currentTask = index;
    m_injectionDone.SetEvent();
    // Exactly one follow-up is chosen, and several simultaneous samples take precedence over the
    // sampler type. The registry is consulted only for a multi-inject sampler without a single
    // start. All this happens before the flush, so the injection is announced while the needle is
    // still in the port.
    if (simultaneous > 1) {
        SignalInjectedMulti();
    } else if (!MultiInjectSampler()) {
        if (!m_injectorCollector) SignalInjected();
    } else if (!m_singleStart && ReadRegistryNumber(kInjectionModePath, 0) != 0) {
        RunColumnSequence();
    } else {
        SignalInjectedColumn(-1);
    }

    if (task.GetFlushVolume() != 0) {
        NotifyHost(1, 513);
        FlushChecked(size, static_cast<float>(task.GetFlushVolume()), method.GetAspirateFlow(),
                     task.GetDispenseFlow());
    }
    if (!Sampler()->RaiseToTravelHeight()) throw CUserException();
    Status().SetBusy(0);
    SendStatus(kStatusUpdate);
    Sampler()->RaiseToTravelHeight();
    return 1;
}

// The DMSO strokes after an NMR injection, and the task "NMR Post Run".
static void DispenseDmso(COstrelAutoSampler& engine, COstrelMethod& method, const CSingleTask& task, int size,
                         int s, bool writeProduct) {
    CommsTrace("DISPENSING DMSO\n");
    engine.NotifyHost(1, 527);
    const float volume = static_cast<float>(task.GetDmsoVolume());
    // Position 0 opens the syringe to the reservoir and position 1 to the needle. Each turn is
    // checked before its stroke, since a valve left in the wrong place would draw from or push
    // into the wrong line.
    if (!engine.Dilutor()->SetValve(0, s)) throw CCommException(CCommException::kRotateValve);
    engine.AspirateChecked(size, volume, task.GetDmsoFlow());
    // Written between the two strokes, with the result ignored: if the file cannot be created, the
    // DMSO is dispensed all the same.
    if (writeProduct) engine.WriteProductFile(method, task);
    if (!engine.Dilutor()->SetValve(1, s)) throw CCommException(CCommException::kRotateValve);
    engine.DispenseChecked(size, volume, task.GetDmsoFlow());
}

// Builds a stack in the needle and empties it in reverse. With a gap of 5, a volume of 100 and an
// extra of 10, it draws 5, 100, 5 and 10. The extra and the front gap leave with the injection
// valve at 0, then the sample and the rear gap with it at 1. Samplers other than S59KV get 0 and
// nothing happens.
int COstrelAutoSampler::NmrInjection(COstrelMethod& method, int index) {
    if (SamplerVersion() != S59KV) return 0;
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    const CSingleTask task = *entry;
    const int port = SecondPort(task, false);
    const int s = SelectSyringe(task, kNmrRule);
    const int size = SyringeSize(method, s);
    const int gap = AirGap(method, s);
    const float gapVolume = static_cast<float>(gap);
    const std::string reference = method.GetVialReference();

    NotifyHost(1, 509);
    Status().SetGridReference(reference);
    SendStatus(kStatusSampling);
    MoveToVialChecked(reference);

    if (gap != 0) {
        NotifyHost(1, 511);
        AspirateChecked(size, gapVolume, method.GetAirGapFlow());
    }
    if (!Sampler()->LowerIntoVial(reference)) throw CCommException(CCommException::kUnreachable);
    const float volume = static_cast<float>(task.GetNmrVolume());
    const int extra = PartialExtra(method, s);
    if (volume != 0.0f) {
        NotifyHost(1, 510);
        AspirateChecked(size, volume, task.GetAspirateFlow());
    }
    NotifyHost(1, 512);
    // The needle has to leave the liquid here so that the next stroke draws air; it then goes back
    // into the same vial for the extra.
    Sampler()->RaiseToTravelHeight();
    if (gap != 0) {
        NotifyHost(1, 511);
        AspirateChecked(size, gapVolume, method.GetAirGapFlow());
    }
    Sampler()->LowerIntoVial(reference);
    if (extra != 0) AspirateChecked(size, static_cast<float>(extra), task.GetAspirateFlow());
    Sampler()->RaiseToTravelHeight();
    Sampler()->MoveToInjectPort(port);
    Sampler()->LowerIntoInjectPort(port);

    NotifyHost(1, 518);
    MoveInjectionValve(0, port);
    if (extra != 0) {
        NotifyHost(1, 516);
        DispenseChecked(size, static_cast<float>(extra), task.GetDispenseFlow());
    }
    if (gap != 0) {
        NotifyHost(1, 511);
        DispenseChecked(size, gapVolume, method.GetAirGapFlow());
    }
    NotifyHost(1, 517);
    MoveInjectionValve(1, port);
    NotifyHost(1, 514);
    DispenseChecked(size, volume, task.GetDispenseFlow());
    if (gap != 0) {
        NotifyHost(1, 511);
        DispenseChecked(size, gapVolume, method.GetAirGapFlow());
    }
    // The valve returns to 0 before the flush and the DMSO strokes, so neither is pushed out with
    // the valve in the injecting position.
    MoveInjectionValve(0, port);

    if (task.GetFlushVolume() != 0) {
        NotifyHost(1, 513);
        FlushChecked(size, static_cast<float>(task.GetFlushVolume()), method.GetAspirateFlow(),
                     task.GetDispenseFlow());
    }
    if (task.GetDmsoVolume() != 0) DispenseDmso(*this, method, task, size, s, true);
    if (!Sampler()->RaiseToTravelHeight()) throw CUserException();
    Status().SetBusy(0);
    SendStatus(kStatusUpdate);
    return 1;
}

// Runs only the DMSO part of NmrInjection, without a product file. It makes no arm call, so the
// strokes go out wherever the needle already stands.
int COstrelAutoSampler::NmrPostRun(COstrelMethod& method, int index) {
    if (SamplerVersion() != S59KV) return 0;
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    const CSingleTask task = *entry;
    const int s = SelectSyringe(task, kNmrRule);
    if (task.GetDmsoVolume() != 0) DispenseDmso(*this, method, task, SyringeSize(method, s), s, false);
    Status().SetBusy(0);
    SendStatus(kStatusUpdate);
    return 1;
}

int COstrelAutoSampler::WriteProductFile(COstrelMethod& method, const CSingleTask& task) {
    // The two parts are joined as they are, so a separator has to come from one of them.
    const std::string path = task.GetProductDirectory() + kProductFileName;
    std::filesystem::path file;
    try {
        file = Paths::MapWindowsPath(path);
    } catch (const std::exception&) {
        CommsTrace("Cannot create %s\n", path.c_str());
        return 0;
    }
    std::error_code ec;
    // The error_code form does not throw. A failed query reads as "not there", and the exclusive
    // open further down then settles the matter.
    if (std::filesystem::exists(file, ec)) {
        CommsTrace("%s already exists\n", path.c_str());
        return 1;
    }

    std::string content;
    std::filesystem::path templ;
    bool haveTemplate = false;
    try {
        templ = Paths::MapWindowsPath(kProductTemplateFile);
        std::ifstream in(templ, std::ios::binary);
        if (in) {
            haveTemplate = true;
            std::istreambuf_iterator<char> it(in), end;
            // Copying ends at the first 0xFF byte, which is itself left out. The cast is needed
            // because a signed char holding that byte is -1 and would never equal 0xFF.
            for (; it != end && static_cast<unsigned char>(*it) != 0xFF; ++it) content.push_back(*it);
        }
    } catch (const std::exception&) {
        haveTemplate = false;
    }
    if (!haveTemplate) {
        // Assigning instead of appending drops anything read before an exception. The fallback
        // line has 32 fields: a 0, the vial reference and thirty more zeros. A template that opens
        // but is empty still counts as found and does not come here.
        content = "0," + method.GetVialReference();
        for (int i = 0; i < 30; ++i) content += ",0";
        content += "\n";
    }

    // Exclusive creation: an existing product file is never replaced, even one that appeared
    // since the check above.
    std::FILE* out = std::fopen(file.c_str(), "wbx");
    if (!out) {
        // The open fails both for an existing file and for a real error, so the query is repeated
        // merely to choose the right message.
        if (std::filesystem::exists(file, ec))
            CommsTrace("%s already exists\n", path.c_str());
        else
            CommsTrace("Cannot create %s\n", path.c_str());
        return 0;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // Closing is checked too, because buffered data may reach the disk only then. It is a separate
    // statement so the file is closed even after a short write.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        CommsTrace("Cannot create %s\n", path.c_str());
        return 0;
    }
    return 1;
}

// ---- rinses ----

int COstrelAutoSampler::RinseNeedle(COstrelMethod& method, int index, int kind) {
    // Kind 0 rinses at the injection port and kind 1 at a rinse station; other kinds use the
    // station with a different position argument. Each branch only places the needle, and the
    // common PumpRinse after the switch does the pumping.
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    const CSingleTask task = *entry;
    NotifyHost(1, 518);
    const int port = SecondPort(task, false);
    const bool tetra = SamplerVersion() == TetraS48;
    if (tetra) SelectProbes(101);
    const int s = SelectSyringe(task, kRinseRule);
    const int size = SyringeSize(method, s);

    Sampler()->RaiseToTravelHeight();
    const int depth = task.GetNeedleDepth();
    const int left = method.GetUseLeftRinse();
    const int right = method.GetUseRightRinse();
    switch (kind) {
        case 0:
            NotifyHost(1, 512);
            MoveInjectionValve(0, port);
            // This combination rinses two ports. The first is pumped here and the second by the
            // common call after the switch, so the task's rinse volume is used twice.
            if (tetra && ValveVersion() == V29) {
                Sampler()->MoveToInjectPort(1);
                Sampler()->LowerIntoInjectPort(port);
                PumpRinse(size, task.GetRinseVolume(), s, method, task);
                Sampler()->RaiseToTravelHeight();
                Sampler()->MoveToInjectPort(0);
                Sampler()->LowerIntoInjectPort(port);
            } else {
                Sampler()->MoveToInjectPort(port);
                Sampler()->LowerIntoInjectPort(port);
            }
            break;
        case 1:
            NotifyHost(1, 519);
            Sampler()->MoveToRinse(RinseStation(task.GetRinseStation()), 0, left, right);
            Sampler()->LowerIntoRinse();
            break;
        default:
            NotifyHost(1, 519);
            Sampler()->MoveToRinse(RinseStation(task.GetRinseStation()), 2, left, right);
            if (tetra)
                Sampler()->LowerIntoRinse();
            else
                Sampler()->MoveToWellDepth(depth * 10);
            break;
    }
    PumpRinse(size, task.GetRinseVolume(), s, method, task);
    // Only kind 2 with a depth set stops at a height of its own, ten times the setting, so a depth
    // of 3 gives 30. Everything else goes up to travel height.
    if (kind == 2 && depth != 0)
        Sampler()->MoveNeedleToHeight(depth * 10);
    else
        Sampler()->RaiseToTravelHeight();
    return 1;
}

// Splits the volume into strokes no larger than the syringe: 600 with a size of 250 becomes 250,
// 250 and 100. Each stroke fills with the valve at 0 and empties with it at 1.
int COstrelAutoSampler::PumpRinse(int size, int volume, int syringe, COstrelMethod& method,
                                  const CSingleTask& task) {
    int remaining = std::max(volume, 0);
    // Without a syringe size the strokes would never add up to the volume.
    if (size <= 0 && remaining > 0) throw CCommException(CCommException::kAspirate);
    // The test comes last, so a volume of zero, or a negative one raised to zero, still turns the
    // valve both ways once with an empty stroke.
    do {
        const int stroke = std::min(size, remaining);
        if (!Dilutor()->SetValve(0, syringe)) throw CCommException(CCommException::kUnspecified);
        NotifyHost(1, 510);
        AspirateChecked(size, static_cast<float>(stroke), method.GetAspirateFlow());
        if (!Dilutor()->SetValve(1, syringe)) throw CCommException(CCommException::kUnspecified);
        NotifyHost(1, 514);
        DispenseChecked(size, static_cast<float>(stroke), task.GetRinseDispenseFlow());
        remaining -= stroke;
    } while (remaining > 0);
    return 1;
}

// ---- dilutor service ----

namespace {

// One full stroke of a syringe from the reservoir to the needle.
void PrimeStroke(COstrelAutoSampler& engine, int syringe, int size, float aspirateFlow, float dispenseFlow) {
    const float volume = static_cast<float>(size);
    if (!engine.Dilutor()->SetValve(0, syringe)) throw CCommException(CCommException::kRotateValve);
    engine.AspirateChecked(size, volume, aspirateFlow);
    if (!engine.Dilutor()->SetValve(1, syringe)) throw CCommException(CCommException::kRotateValve);
    engine.DispenseChecked(size, volume, dispenseFlow);
}

}  // namespace

// Primes until something throws; there is no normal return. A stop, arriving as CAbortException
// from a guarded call, is the regular way out.
int COstrelAutoSampler::PrimeDilutor(COstrelMethod& method) {
    COstrelStatus& status = Status();
    status.SetRunning(1);
    SendStatus(kStatusPrimeStarted);
    if (SamplerVersion() == TetraS48) SelectProbes(101);
    Sampler()->MoveToRinse(2, 0, method.GetUseLeftRinse(), method.GetUseRightRinse());
    Sampler()->LowerIntoRinse();

    const int twin = TwinValue();
    // The index of the syringe that the dilutorInitialise flag applies to. With a twin value of 1
    // or 2, syringe 0 is initialised outright and the flag governs syringe 1; otherwise it governs
    // syringe 0.
    int working = 0;
    if (twin == 1 || twin == 2) {
        Dilutor()->InitialiseSyringe(method.GetSyringeSize1(), 0);
        working = 1;
    }
    std::atomic<int>& initialise = AutoSamplerValues().dilutorInitialise;
    if (initialise.load()) Dilutor()->InitialiseSyringe(SyringeSize(method, working), working);
    try {
        for (;;) {
            // Read again on every pass, so a request made while priming is under way takes effect
            // before the next stroke.
            if (initialise.load()) Dilutor()->InitialiseSyringe(SyringeSize(method, working), working);
            PrimeStroke(*this, 0, method.GetSyringeSize1(), method.GetAspirateFlow(),
                        method.GetPrimeDispenseFlow());
            // Syringe 1 is stroked only with a twin value of 2; with 1 it may be initialised but
            // is not primed.
            if (twin == 2) {
                if (initialise.load()) Dilutor()->InitialiseSyringe(SyringeSize(method, working), working);
                PrimeStroke(*this, 1, method.GetSyringeSize2(), method.GetAspirateFlow(),
                            method.GetPrimeDispenseFlow());
            }
        }
    } catch (CAbortException&) {
        // Stopped: park the arm and leave the syringes open to the needle.
        m_sampler->GoHome();
        // The members are used directly because the guarded accessors would end the sequence again
        // while the stop is in force. If a valve refuses, CCommException replaces the abort;
        // otherwise the abort is passed on to the caller.
        if (!m_dilutor->SetValve(1, 0)) throw CCommException(CCommException::kRotateValve);
        if (twin == 2 && !m_dilutor->SetValve(1, 1)) throw CCommException(CCommException::kRotateValve);
        throw;
    }
}

// Draws one full stroke over the rinse station and leaves the plunger there, as no dispense
// follows. With a twin value of 1 or 2 the same is done for the second size.
int COstrelAutoSampler::InstallSyringe(COstrelMethod& method) {
    Status().SetRunning(1);
    NotifyHost(0, 523);
    if (SamplerVersion() == TetraS48) SelectProbes(101);
    const int twin = TwinValue();
    if (twin == 1 || twin == 2) Dilutor()->InitialiseSyringe(method.GetSyringeSize2(), 1);
    if (AutoSamplerValues().dilutorInitialise.load())
        Dilutor()->InitialiseSyringe(method.GetSyringeSize1(), 0);
    Sampler()->MoveToRinse(2, 0, method.GetUseLeftRinse(), method.GetUseRightRinse());
    Sampler()->LowerIntoRinse();
    // Size and volume are the same number here, which makes it a complete stroke.
    AspirateChecked(method.GetSyringeSize1(), static_cast<float>(method.GetSyringeSize1()),
                    method.GetAspirateFlow());
    if (twin == 1 || twin == 2) {
        Dilutor()->InitialiseSyringe(method.GetSyringeSize2(), 1);
        AspirateChecked(method.GetSyringeSize2(), static_cast<float>(method.GetSyringeSize2()),
                        method.GetAspirateFlow());
    }
    return 1;
}

}  // namespace ostrel
