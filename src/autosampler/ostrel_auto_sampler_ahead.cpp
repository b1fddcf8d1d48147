// The inject-ahead run of the sampler engine: the worker that walks the host's sample list by
// itself, drawing each sample while the previous one is still being acquired, the valve thread
// that injects it and follows the host's acquisition, and the time file of a timed series.
//
// The worker and the valve thread meet only through the engine's auto-reset events, the two stop
// flags and the status record. Every wait polls its event (or the host state) every 50 ms and
// ends with CAbortException once its stop flag is set: the worker's waits check stop, the valve
// thread's check stop (inject-ahead), except the column cycle's wait for the next sample.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_quad_dilutor.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/host_status.h"
#include "host/inlet_utilities.h"
#include "host/rack_geometry.h"
#include "host/sample_list.h"
#include "host/security_access.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"

namespace ostrel {

namespace {

// Poll interval of every event and host-state wait (system time).
constexpr uint32_t kPollMs = 50;
// Poll interval of the end of a run waiting for its valve thread (system time).
constexpr uint32_t kValveEndPollMs = 200;
// Real-time pause between the rounds of the login-file wait.
constexpr uint32_t kIdlePollRealMs = 100;
// How long a new valve thread waits (real time) for the previous one to finish returning.
constexpr uint32_t kValveJoinRealMs = 2000;
// The name of the time file inside the batch's raw-data folder.
constexpr const char* kTimeFileName = "\\timefile.tfl";
// The sample identifier of every time-file row.
constexpr const char* kNotUsed = "Not used";

// A vial reference or number text as the column lookup sees it: at most its first 19 characters.
std::string ColumnReference(const std::string& reference) {
    return reference.substr(0, std::min<size_t>(reference.size(), 19));
}

int ColumnOf(const std::string& reference) {
    return WhichColumnIsSampleIn(ColumnReference(reference));
}

// Throws CAbortException once stop is set.
void Check(const std::atomic<int>& stop) {
    if (stop.load()) throw CAbortException();
}

// Waits for an auto-reset event: tested without waiting, stop checked, 50 ms between tests; the
// successful test resets it.
void WaitForEvent(CEvent& event, const std::atomic<int>& stop) {
    while (event.Wait(0) != WAIT_OBJECT_0) {
        Check(stop);
        platform::Sleep(kPollMs);
    }
}

int HostAcquisitionState() {
    CCXStatus host;
    int value = 0;
    host.GetValue(kHostAcquisitionState, value);
    return value;
}

bool Acquiring(int value) {
    return value == 1 || value == 3;
}

// Follows the host's acquisition: until it runs, then until it is over (stop checked).
void FollowAcquisition(const std::atomic<int>& stop) {
    while (!Acquiring(HostAcquisitionState())) {
        Check(stop);
        platform::Sleep(kPollMs);
    }
    while (Acquiring(HostAcquisitionState())) {
        Check(stop);
        platform::Sleep(kPollMs);
    }
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The fields of an acquisition line that a following sample needs.
struct AcquisitionFields {
    std::string method;  // as the line gives it
    std::string reference;
    float volume = 0.0f;
};

// Parses <n> "<first field>" "<method>" <reference> <volume>: the first character dropped, the
// first quoted field skipped, the second taken as the method name, then the reference up to the
// next blank and the volume up to the one after it (read as atof reads).
AcquisitionFields ParseAcquisitionLine(const std::string& line) {
    AcquisitionFields out;
    std::string rest = line.empty() ? std::string() : line.substr(1);
    auto quoted = [&rest]() {
        size_t open = rest.find('"');
        if (open == std::string::npos) {
            rest.clear();
            return std::string();
        }
        size_t close = rest.find('"', open + 1);
        std::string field =
            rest.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        // The closing quote and the one character after it.
        rest = close == std::string::npos ? std::string() : rest.substr(std::min(rest.size(), close + 2));
        return field;
    };
    (void)quoted();  // the data file: not used
    out.method = quoted();
    size_t blank = rest.find(' ');
    out.reference = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    out.volume = static_cast<float>(std::atof(rest.substr(0, rest.find(' ')).c_str()));
    return out;
}

// A method name of the list as a file: relative names are taken from the folder of the list
// being run (as the batch takes them), the extension added.
std::string MethodFilePath(const std::string& name) {
    std::filesystem::path method(name);
    const std::string list = AcquisitionState::Instance().BatchFile();
    if (method.is_relative() && !list.empty()) {
        const std::filesystem::path folder = std::filesystem::path(list).parent_path();
        if (!folder.empty()) method = folder / method;
    }
    return AddMethodFileExtension("Ostrel", method.string());
}

// The dilutor valves that exist: the four-syringe dilutor has four, the others eight.
int DilutorValveCount(COstrelDilutor* dilutor) {
    return dynamic_cast<COstrelQuadDilutor*>(dilutor) ? 4 : 8;
}

// The valve sequence the valve thread runs for the run's settings.
enum class ValveSequence { Single, Column, Cycle, TimedSeries, Multi };

ValveSequence ChooseValveSequence(int singleStart) {
    const int simultaneous = GetTotalSimultaneousSamples();
    if (!MultiInjectSampler()) return ValveSequence::Single;
    if (simultaneous >= 2) return ValveSequence::Multi;
    if (singleStart) return ValveSequence::Column;
    // An absent "Injection Mode" reads 0 here as everywhere else (the draw, the waits, the
    // sample index): each sample into its column.
    const int mode = InjectionMode();
    if (mode == 0) return ValveSequence::Column;
    if (mode == 1) return ValveSequence::Cycle;
    return ValveSequence::TimedSeries;
}

// The sequences that inject one sample per thread: a thread of theirs that still runs only
// follows the acquisition of its injection.
bool OneInjectionPerThread(ValveSequence sequence) {
    return sequence != ValveSequence::Cycle && sequence != ValveSequence::TimedSeries;
}

}  // namespace

// ---- the worker ----

int COstrelAutoSampler::RunInjectAhead(COstrelAutoSampler* engine) {
    namespace tn = task_names;
    COstrelAutoSampler& e = *engine;
    try {
        const int s0 = GetAcquisitionSampleNumber();
        const int total = GetLastSample() - GetFirstSample() + 1;
        int k = 0;
        COstrelStatus& status = e.Status();
        status.SetRunning(1);
        COstrelMethod& method = e.m_method;
        for (;;) {
            status.SetError(0);
            e.ClearErrorReason();
            e.SendStatus(kStatusRunStarted);
            {
                std::lock_guard lock(e.m_fileMutex);
                e.m_loginFile = kLoginFlagFile;
                e.m_injectFile = kInjectFlagFile;
            }
            const std::string login = e.LoginFile();
            if (ExistsOANotifyFile(login)) {
                status.SetPaused(1);
                e.NotifyHost(0, 550);
                e.SendStatus(kStatusUpdate);
                while (ExistsOANotifyFile(login)) {
                    e.CheckAbort();
                    platform::RealSleep(kIdlePollRealMs);
                }
            }
            CreateOANotifyFile(e.InjectFile());
            status.SetPaused(0);
            e.SendStatus(kStatusUpdate);
            e.NotifyHost(0, 522);

            e.CheckAbort();
            if (!e.Sampler()->HomeArm()) {
                e.SetError(CCommException::kUnspecified, 0);
                throw CAbortException();
            }
            e.CheckAbort();
            if (!e.m_primeRequested && !e.m_installRequested && method.GetTaskCount() == 0) {
                GetUserInterface()->MessageBox(kNoTasksText, 0, "");
                throw CAbortException();
            }
            e.Sampler()->RaiseToTravelHeight();
            e.CheckAbort();
            if (!e.Sampler()->MoveToRinse(2, 0, method.GetUseLeftRinse(), method.GetUseRightRinse()))
                throw CCommException(CCommException::kNoRinseStation);
            e.CheckAbort();

            if (e.m_primeRequested) {
                e.PrimeDilutor(method);
                e.ReleaseBus();
                return kRunCompleted;
            }
            if (e.m_installRequested) {
                e.InstallSyringe(method);
                e.Sampler()->GoHome();
                // Ends as every run does, so that no worker is left named and a new start runs.
                status.SetBusy(0);
                e.FinishInjectAhead();
                return kRunCompleted;
            }

            status.SetBusy(1);
            e.SendStatus(kStatusUpdate);
            // Whether this pass has had the host's start of its sample.
            bool started = false;
            for (int i = 0; i < method.GetTaskCount(); ++i) {
                e.CheckAbort();
                CSingleTask* task = method.TaskEntry(i);
                if (!task) continue;
                const std::string name = task->GetTaskType();
                int result = 1;
                if (name == tn::kInjectTotalLoop) {
                    e.NotifyHost(0, 500);
                    e.CheckAbort();
                    // A total-loop injection loads and injects in one sequence: it waits for the
                    // host's start of its sample first (idle meanwhile), as the partial-loop one
                    // does above the port, so that it never injects into a running acquisition.
                    if (!e.m_singleStart && !started) {
                        status.SetRunning(0);
                        WaitForEvent(e.m_startEvent, e.m_stop);
                        status.SetRunning(1);
                    }
                    started = true;
                    result = e.InjectSample(method, 0, i);
                } else if (name == tn::kInjectPartialLoop) {
                    e.NotifyHost(0, 502);
                    e.CheckAbort();
                    result = e.InjectAhead(method, 1, i);
                    started = true;
                } else if (name == tn::kRinseInsideNeedle) {
                    e.NotifyHost(0, 501);
                    result = e.RinseNeedle(method, i, 1);
                } else if (name == tn::kRinseOutsideNeedle) {
                    e.NotifyHost(0, 503);
                    result = e.RinseNeedle(method, i, 2);
                } else if (name == tn::kRinseInjectionPort) {
                    // Until the valve thread has finished its column; a thread whose sequence
                    // sets no column event (the multi-sample one) is waited for to its end.
                    if (MultiInjectSampler() && AutoSamplerValues().injectAheadThread.load())
                        e.WaitForValveThreadEvent(e.m_columnDoneB);
                    e.NotifyHost(0, 504);
                    result = e.RinseNeedle(method, i, 0);
                } else if (name == tn::kSetElectricalContact) {
                    e.NotifyHost(0, 505);
                    result = e.SetElectricalContact(*task);
                } else if (name == tn::kWaitForTime) {
                    e.NotifyHost(0, 506);
                    result = e.WaitForTime(task->GetWaitTime());
                } else if (name == tn::kWaitForContact) {
                    e.NotifyHost(0, 507);
                    result = e.WaitForContact(method, i);
                } else if (name == tn::kNmrInjection) {
                    e.NotifyHost(0, 525);
                    result = e.NmrInjection(method, i);
                } else if (name == tn::kNmrPostRun) {
                    e.NotifyHost(0, 526);
                    result = e.NmrPostRun(method, i);
                }
                // Any other task ("Go to Vial", "Wait for Message", "Move Needle to Height") has
                // no place in this mode and is skipped.
                if (!result) {
                    e.SetError(CCommException::kUnspecified, 0);
                    throw CAbortException();
                }
            }

            // A column cycle's pass serves up to eight samples of the list with one draw; every
            // other pass, the timed series' too, draws and injects one sample.
            k += MultiInjectSampler() && InjectionMode() == 1 ? 8 : 1;
            e.CheckAbort();
            if (AllToOne() && HostAcquisitionState() != 1) break;
            if (k >= total || e.m_singleStart) break;
            e.LoadSampleMethod(s0 + k);
        }
        e.Sampler()->GoHome();
        e.FinishInjectAhead();
        e.m_stop = 1;
        return kRunCompleted;
    } catch (...) {
        NotifyAutosamplerStopMethod();
        try {
            throw;
        } catch (CCommunicationsException&) {
            e.SetError(CCommException::kBusFailure, 0);
            e.FinishInjectAhead();
            return kRunFailed;
        } catch (CUserException&) {
            e.SetError(CCommException::kUnspecified, 0);
            e.FinishInjectAhead();
            return kRunFailed;
        } catch (CAbortException&) {
            try {
                if (e.m_sampler) e.m_sampler->GoHome();
            } catch (CException&) {
                CommsTrace("Could not move XY \n");
            }
            e.FinishInjectAhead();
            return kRunStopped;
        } catch (CCommException& x) {
            e.SetError(x.GetCode(), x.GetDetail());
            e.FinishInjectAhead();
            return kRunFailed;
        } catch (...) {
            // Anything else is a failure of the run too; it must never escape the thread.
            e.SetError(CCommException::kUnspecified, 0);
            e.FinishInjectAhead();
            return kRunFailed;
        }
    }
}

int COstrelAutoSampler::LoadSampleMethod(int sampleNumber) {
    std::string line;
    if (!GetAcqString(line, sampleNumber) || line.empty()) return 0;
    const AcquisitionFields fields = ParseAcquisitionLine(line);
    // The name as the list gives it, then in lower case: a list written for a file system that
    // ignores case may name "Ahead" for the file ahead.json.
    std::string path = MethodFilePath(fields.method);
    const std::string lower = MethodFilePath(Lower(fields.method));

    COstrelMethod loaded;
    CFileS file;
    CFileException error;
    int cause = 0;
    bool opened = file.Open(path, CFile::modeRead | CFile::shareDenyWrite, &error);
    if (!opened && lower != path) {
        CFileException lowerError;
        if (file.Open(lower, CFile::modeRead | CFile::shareDenyWrite, &lowerError)) {
            opened = true;
            path = lower;
        }
    }
    SendMethodPath(path);
    if (!opened) {
        cause = error.m_cause;
    } else {
        try {
            CArchiveS archive(&file, CArchiveS::load, 4096);
            if (loaded.Archive(archive) <= 0) cause = CFileException::invalidFile;
        } catch (CFileException& x) {
            cause = x.m_cause;
        }
        file.Close();
    }
    if (cause) {
        // The sample cannot be run as the list says: the run ends as a failed run.
        CommsTrace("Error : The method file %s of sample %d could not be loaded.\n", path.c_str(),
                   sampleNumber);
        GetUserInterface()->MessageBox(Format(" Could not open File.Cause %d\n", cause), 0, "");
        throw CUserException();
    }
    // The method's parts are taken over; the status record is the run's own and stays.
    m_method.m_description = loaded.m_description;
    m_method.m_initial = loaded.m_initial;
    m_method.m_gradient = loaded.m_gradient;
    m_method.m_events = loaded.m_events;
    m_method.m_pressure = loaded.m_pressure;
    m_method.m_mixer = loaded.m_mixer;
    m_method.m_uv = loaded.m_uv;
    m_method.m_sampler = loaded.m_sampler;
    m_method.m_config = loaded.m_config;
    m_method.m_tasks = loaded.m_tasks;
    m_method.SetInjectionVolume(fields.volume);
    m_method.SetVialReference(fields.reference);
    return 1;
}

void COstrelAutoSampler::FinishInjectAhead() {
    Status().SetRunning(0);
    // The valve thread ends once its acquisition is over, or at its next check after a stop.
    while (AutoSamplerValues().injectAheadThread.load() == &m_valveWorker && m_valveWorker.Running())
        platform::Sleep(kValveEndPollMs);
    ReleaseBus();
    DeleteOANotifyFile(InjectFile());
    CXStatusSetInt(kHostInjectedAcquisition, 0);
    Status().SetGridReference("");
    m_primeRequested = 0;
    m_installRequested = 0;
    m_stop = 1;
    m_stopInjectAhead = 1;
    Worker* valve = &m_valveWorker;
    AutoSamplerValues().injectAheadThread.compare_exchange_strong(valve, nullptr);
    SendStatus(kStatusRunEnded);
    // Last: whoever sees no worker may start the next run at once.
    Worker* mine = &m_worker;
    AutoSamplerValues().workerThread.compare_exchange_strong(mine, nullptr);
}

bool COstrelAutoSampler::ValveThreadAlive() const {
    return AutoSamplerValues().injectAheadThread.load() == &m_valveWorker;
}

bool COstrelAutoSampler::WaitForValveThreadEvent(CEvent& event) {
    for (;;) {
        if (event.Wait(0) == WAIT_OBJECT_0) return true;
        CheckAbort();
        // Gone: whatever it set before it went has been seen by the test above or is seen now.
        if (!ValveThreadAlive()) return event.Wait(0) == WAIT_OBJECT_0;
        platform::Sleep(kPollMs);
    }
}

// ---- the partial-loop injection of this mode ----

int COstrelAutoSampler::InjectAhead(COstrelMethod& method, int partial, int index) {
    const CSingleTask* entry = method.TaskEntry(index);
    if (!entry) return 0;
    const CSingleTask task = *entry;
    const int port = SecondPort(task, true);
    const int s = SelectSyringe(task, 0);
    const int size = SyringeSize(method, s);
    const int gap = AirGap(method, s);
    const int extra = partial ? PartialExtra(method, s) : 0;
    const float volume = method.GetInjectionVolume();
    const std::string reference = method.GetVialReference();
    const bool single = m_singleStart.load() != 0;
    // The dilutor valve of the sample's own column: a single start, or a multi-inject sampler
    // that injects each sample into its column.
    const bool columnValve = single || (MultiInjectSampler() && InjectionMode() == 0);

    NotifyHost(1, 509);
    Status().SetGridReference(reference);
    SendStatus(kStatusSampling);
    CheckAbort();
    MoveToVialChecked(reference);

    // The dilutor valve goes to the needle before anything is drawn, also without an air gap:
    // left at the reservoir (as a rinse or the syringe's initialisation may leave it), the draw
    // would take solvent instead of the sample.
    {
        if (gap != 0) {
            NotifyHost(1, 511);
            CheckAbort();
        }
        const int simultaneous = GetTotalSimultaneousSamples();
        const int column = ColumnOf(reference);
        if (simultaneous > 1) {
            Dilutor()->SetValve(1, s);
            // The valves of the columns the samples do not use are closed: those after the
            // samples' columns, counted round the eight columns and kept to valves that exist.
            int first = (column + simultaneous) % 8;
            const int valves = DilutorValveCount(Dilutor());
            for (int j = first; j <= first + 7 - simultaneous; ++j) {
                const int valve = ((j - 1) % 8 + 8) % 8 + 1;
                if (valve <= valves) Dilutor()->SetSingleValve(valve, 0);
            }
        } else if (columnValve) {
            Dilutor()->SetValveForColumn(column, s);
        } else {
            Dilutor()->SetValve(1, s);
        }
        if (gap != 0) AspirateChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
    }

    CheckAbort();
    if (!Sampler()->LowerIntoVial(reference)) {
        CommsTrace("Error : Cannot lower into vial %s\n", reference.c_str());
        throw CCommException(CCommException::kUnreachable);
    }
    if (volume != 0.0f) {
        NotifyHost(1, 510);
        CheckAbort();
        if (columnValve) Dilutor()->SetValveForColumn(ColumnOf(reference), s);
        AspirateChecked(size, volume, task.GetAspirateFlow());
    }
    NotifyHost(1, 512);
    CheckAbort();
    if (partial && extra != 0) AspirateChecked(size, static_cast<float>(extra), task.GetAspirateFlow());

    Sampler()->RaiseToTravelHeight();
    CheckAbort();
    Sampler()->MoveToInjectPort(port);

    // The sample waits above the port: the host sees the autosampler idle and may start it.
    COstrelStatus& status = Status();
    status.SetRunning(0);
    const bool valveThread = AutoSamplerValues().injectAheadThread.load() != nullptr;
    const int mode = InjectionMode();
    if (!single) {
        if (!MultiInjectSampler() || mode == 0) {
            WaitForEvent(m_startEvent, m_stop);
        } else if (mode == 1) {
            if (valveThread) WaitForValveThreadEvent(m_columnDoneA);
            WaitForEvent(m_startEvent, m_stop);
        } else if (mode == 2 && valveThread) {
            WaitForValveThreadEvent(m_columnDoneA);
        }
    }
    status.SetRunning(1);
    CheckAbort();
    Sampler()->LowerIntoInjectPort(port);

    if (partial) {
        NotifyHost(1, 518);
        CheckAbort();
        if (extra != 0) {
            NotifyHost(1, 516);
            MoveInjectionValve(0, port);
            CheckAbort();
            DispenseChecked(size, static_cast<float>(extra), task.GetDispenseFlow());
        }
    }
    NotifyHost(1, 517);
    CheckAbort();
    MoveInjectionValve(1, port);
    NotifyHost(1, 514);
    CheckAbort();
    DispenseChecked(size, volume, task.GetDispenseFlow());
    if (gap != 0) {
        NotifyHost(1, 511);
        CheckAbort();
        DispenseChecked(size, static_cast<float>(gap), method.GetAirGapFlow());
    }

    CheckAbort();
    m_currentTask = index;
    m_injectionDone.SetEvent();

    AutoSamplerProcess& values = AutoSamplerValues();
    // A single-injection valve thread that still runs is only following the previous
    // acquisition: the new sample waits for it to end rather than for a signal it will not give.
    if (values.injectAheadThread.load() && OneInjectionPerThread(ChooseValveSequence(single))) {
        while (values.injectAheadThread.load()) {
            CheckAbort();
            platform::Sleep(kPollMs);
        }
    }
    if (!values.injectAheadThread.load()) {
        // The previous valve thread may still be returning.
        if (m_valveWorker.Running() && !m_valveWorker.Join(kValveJoinRealMs))
            throw CCommException(CCommException::kUnspecified);
        // What an ended valve thread signalled belongs to it: the new thread's column and valve
        // events start unsignalled, so that no later wait gets past them early.
        m_columnDoneA.ResetEvent();
        m_columnDoneB.ResetEvent();
        m_injectAheadValve.ResetEvent();
        m_stopInjectAhead = 0;
        // A stop that came meanwhile holds for the new thread too.
        if (m_stop.load()) m_stopInjectAhead = 1;
        values.injectAheadThread = &m_valveWorker;
        const bool started =
            m_valveWorker.Start([this](std::stop_token) { m_lastValveResult = RunValveThread(this); });
        if (!started) {
            Worker* valve = &m_valveWorker;
            values.injectAheadThread.compare_exchange_strong(valve, nullptr);
            throw CCommException(CCommException::kUnspecified);
        }
        CommsTrace(" Info : Created Worker Thread (valve) 0x%x \n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(&m_valveWorker)));
    }
    if (!WaitForValveThreadEvent(m_injectAheadValve)) {
        // The valve thread ended without bringing the valve to inject: it failed (its error is
        // recorded) and the run ends with that error.
        CheckAbort();
        const COstrelStatus& record = Status();
        NoteErrorReason(ErrorReason());
        if (record.GetError()) throw CCommException(record.GetErrorCode(), record.GetErrorDetail());
        throw CCommException(CCommException::kUnspecified);
    }

    if (task.GetFlushVolume() != 0) {
        NotifyHost(1, 513);
        CheckAbort();
        FlushChecked(size, static_cast<float>(task.GetFlushVolume()), method.GetAspirateFlow(),
                     task.GetDispenseFlow());
    }
    CheckAbort();
    if (!Sampler()->RaiseToTravelHeight()) throw CUserException();
    status.SetBusy(0);
    SendStatus(kStatusUpdate);
    CheckAbort();
    Sampler()->RaiseToTravelHeight();
    return 1;
}

// ---- the valve thread ----

int COstrelAutoSampler::RunValveThread(COstrelAutoSampler* engine) {
    COstrelAutoSampler& e = *engine;
    AutoSamplerProcess& values = AutoSamplerValues();
    auto forget = [&] {
        Worker* valve = &e.m_valveWorker;
        values.injectAheadThread.compare_exchange_strong(valve, nullptr);
    };
    try {
        switch (ChooseValveSequence(e.m_singleStart.load())) {
            case ValveSequence::Single:
                e.ValveInjectSingle();
                break;
            case ValveSequence::Multi:
                e.ValveInjectMulti();
                break;
            case ValveSequence::Column:
                e.ValveInjectColumn();
                break;
            case ValveSequence::Cycle:
                e.ValveColumnCycle();
                break;
            case ValveSequence::TimedSeries:
                e.ValveTimedSeries();
                break;
        }
        e.m_stopInjectAhead = 1;
        forget();
        CommsTrace(" Valve thread quits \n");
        return kRunCompleted;
    } catch (CCommunicationsException&) {
        e.SetError(CCommException::kBusFailure, 0);
        forget();
        return kRunFailed;
    } catch (CUserException&) {
        e.SetError(CCommException::kUnspecified, 0);
        forget();
        return kRunFailed;
    } catch (CAbortException&) {
        try {
            if (e.m_sampler) e.m_sampler->GoHome();
        } catch (CException&) {
            CommsTrace("Could not move XY \n");
        }
        forget();
        return kRunStopped;
    } catch (CCommException& x) {
        e.SetError(x.GetCode(), x.GetDetail());
        forget();
        return kRunFailed;
    } catch (...) {
        e.SetError(CCommException::kUnspecified, 0);
        forget();
        return kRunFailed;
    }
}

namespace {

// The injection signal of the valve sequences: both inject contacts, then the injected message to
// the mass-spectrometer side, the stop (inject-ahead) checked between the steps.
void InjectionSignal(COstrelAutoSampler& e) {
    e.Sampler()->PulseContact(e.InjectContact(1));
    Check(e.m_stopInjectAhead);
    e.Sampler()->PulseContact(e.InjectContact(2));
    Check(e.m_stopInjectAhead);
    if (HWND ms = platform::FindWindow(kDummyMSFrameClass, nullptr))
        platform::SendMessage(ms, InjectedMessage(), 0, 0);
    Check(e.m_stopInjectAhead);
}

}  // namespace

int COstrelAutoSampler::ValveInjectSingle() {
    const CSingleTask* task = m_method.TaskEntry(m_currentTask);
    int port = 1;
    if (SamplerVersion() == S59KV) port = task && task->GetSecondPort() ? 1 : 0;
    MoveInjectionValve(0, port);
    NotifyAutosamplerStatus(1);
    m_injectAheadValve.SetEvent();
    NotifyHost(1, 515);
    Check(m_stopInjectAhead);
    InjectionSignal(*this);
    FollowAcquisition(m_stopInjectAhead);
    CXStatusSetInt(kHostInjectedAcquisition, 0);
    return 1;
}

int COstrelAutoSampler::ValveInjectColumn() {
    MoveColumnValve(ColumnOf(m_method.GetVialReference()));
    NotifyAutosamplerStatus(1);
    m_injectAheadValve.SetEvent();
    NotifyHost(1, 515);
    Check(m_stopInjectAhead);
    InjectionSignal(*this);
    if (!m_singleStart) FollowAcquisition(m_stopInjectAhead);
    m_columnDoneB.SetEvent();
    Status().SetRunning(0);
    CXStatusSetInt(kHostInjectedAcquisition, 0);
    return 1;
}

int COstrelAutoSampler::ValveColumnCycle() {
    const int first = ColumnOf(m_method.GetVialReference());
    int sample = GetAcquisitionSampleNumber();
    const int last = GetLastSample();
    COstrelStatus& status = Status();
    for (int j = 0;;) {
        if (j != 0) WaitForEvent(m_nextSample, m_stop);
        SendStatus(kStatusRunStarted);
        status.SetRunning(1);
        status.SetBusy(1);
        MoveColumnValve(SequenceColumn(first, j));
        Check(m_stopInjectAhead);
        NotifyAutosamplerStatus(1);
        NotifyHost(1, 515);
        Check(m_stopInjectAhead);
        InjectionSignal(*this);
        if (j == 7 || sample == last) m_injectAheadValve.SetEvent();
        FollowAcquisition(m_stopInjectAhead);
        MoveInjectionValve(1, 0);
        Check(m_stopInjectAhead);
        status.SetRunning(0);
        CXStatusSetInt(kHostInjectedAcquisition, 0);
        status.SetGridReference("");
        m_primeRequested = 0;
        m_installRequested = 0;
        Check(m_stopInjectAhead);
        ++j;
        if (j == 8 || !(sample < last)) break;
        ++sample;
    }
    Check(m_stopInjectAhead);
    m_columnDoneA.SetEvent();
    m_columnDoneB.SetEvent();
    return 1;
}

int COstrelAutoSampler::ValveTimedSeries() {
    try {
        float t0 = static_cast<float>(platform::timeGetTime() * 0.001);
        // The series counts samples from the first of the list; the sample list loaded for an
        // inject-ahead timed series starts at 1, so the count is also the last sample number.
        const int total = GetLastSample() - GetFirstSample() + 1;
        // The list is refused when it is loaded; one that starts elsewhere all the same (the
        // configuration changed since) is not run short.
        if (GetFirstSample() != 1) {
            CommsTrace("Error : A timed series needs a sample list that starts at sample 1, not %d.\n",
                       GetFirstSample());
            throw CCommException(CCommException::kUnspecified);
        }
        int current = GetCurrentSample();
        COstrelStatus& status = Status();
        status.SetRunning(1);
        status.SetBusy(1);
        NotifyAutosamplerStatus(1);
        m_timeFileDelay = m_method.GetTimeFileDelay();
        m_timeFileLength = m_method.GetTimeFileLength();
        const float interval = m_method.GetInjectionInterval();
        const double intervalMs = std::max(0.0, static_cast<double>(interval) * 1000.0);
        if (current == GetFirstSample()) {
            // One signal for the whole series: one acquisition takes every sample.
            InjectionSignal(*this);
            t0 = static_cast<float>(platform::timeGetTime() * 0.001);
        }
        CreateTimeFile(total);
        // One sample a draw: each load of the loop (the injection-done event) is one sample of
        // the series, injected into the next column, listed once its interval is over; then the
        // worker may load the next one. The columns count from the column of the sample that
        // begins each run of eight, as the column cycle counts them.
        int column = 1;
        for (int j = 0; current <= total; j = (j + 1) % 8) {
            while (m_injectionDone.Wait(0) != WAIT_OBJECT_0) {
                platform::Sleep(kPollMs);
                Check(m_stopInjectAhead);
                // The acquisition is over: the series ends at the next check.
                if (HostAcquisitionState() != 1) m_stopInjectAhead = 1;
            }
            if (j == 0) column = ColumnOf(Format("%d", current));
            SendStatus(kStatusRunStarted);
            const uint32_t tk = platform::timeGetTime();
            MoveColumnValve(SequenceColumn(column, j));
            Check(m_stopInjectAhead);
            m_injectAheadValve.SetEvent();
            const float time = static_cast<float>(tk * 0.001) - t0;
            do {
                platform::Sleep(kPollMs);
                Check(m_stopInjectAhead);
            } while (static_cast<double>(platform::timeGetTime() - tk) < intervalMs);
            NotifyHost(1, 515);
            Check(m_stopInjectAhead);
            m_timeFile.WriteEntry(current, CTimeFile::SampleLocation(current), time, kNotUsed);
            ++current;
            m_columnDoneA.SetEvent();
            m_columnDoneB.SetEvent();
            Check(m_stopInjectAhead);
        }
        m_timeFile.Close();
        DeleteOANotifyFile(InjectFile());
        status.SetRunning(0);
        CXStatusSetInt(kHostInjectedAcquisition, 0);
        status.SetGridReference("");
        m_primeRequested = 0;
        m_installRequested = 0;
        Check(m_stopInjectAhead);
        return 1;
    } catch (...) {
        m_timeFile.Close();
        throw;
    }
}

int COstrelAutoSampler::ValveInjectMulti() {
    MoveInjectionValve(0, 0);
    NotifyAutosamplerStatus(1);
    m_injectAheadValve.SetEvent();
    NotifyHost(1, 515);
    Check(m_stopInjectAhead);
    InjectionSignal(*this);
    return 1;
}

int COstrelAutoSampler::CreateTimeFile(int sampleCount) {
    const std::string path = CTimeFile::BatchRawFilePath() + kTimeFileName;
    m_timeFile.OpenTimeFile(path, sampleCount);
    m_timeFile.WriteHeader(m_timeFileDelay, m_timeFileLength);
    return 1;
}

// ---- the time file ----

CTimeFile::~CTimeFile() = default;

int CTimeFile::OpenTimeFile(const std::string& path, int expectedCount) {
    if (path.empty() || expectedCount < 1) return 0;
    if (m_open) Close();
    const auto file = ResolveHostPath(path);
    if (!file) return 0;
    if (!CFile::Open(file->string(),
                     CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone | CFile::typeText))
        return 0;
    m_fileName = path;
    m_rows = 0;
    m_open = 1;
    m_expectedCount = expectedCount;
    return 1;
}

void CTimeFile::Close() {
    CFile::Close();
    m_open = 0;
}

int CTimeFile::WriteText(const std::string& text) {
    // Text mode: every line feed reaches the file as a carriage return and a line feed.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    try {
        Write(out.data(), out.size());
        Flush();
    } catch (CFileException&) {
        return 0;
    }
    return 1;
}

int CTimeFile::WriteHeader(float delay, float length) {
    if (!(delay >= 0.0f) || !(length >= 0.0f) || !m_open) return 0;
    return WriteText(Format(
        "[timefile]\nMasterRawFile=%s\nDelay=%f\nLength=%f\n[Sample]   [Location]    [Injection Time]    "
        "[Sample ID]\n",
        "Batch_", static_cast<double>(delay), static_cast<double>(length)));
}

int CTimeFile::WriteEntry(int sampleNumber, const std::string& location, float injectionTime,
                          const std::string& sampleIdentifier) {
    if (!m_open) return 0;
    if (!WriteText(Format("%i         \"%s\" \t    %f \t     \"%s\" \n", sampleNumber, location.c_str(),
                          static_cast<double>(injectionTime), sampleIdentifier.c_str())))
        return 0;
    ++m_rows;
    return 1;
}

std::string CTimeFile::SampleLocation(int sampleNumber) {
    const std::string number = Format("%i", sampleNumber);
    std::string relative;
    if (!ConvertAbsoluteToRelativeReference(relative, number, "OSTREL")) return number;
    const size_t colon = relative.find(':');
    if (colon == std::string::npos) return number;
    return relative.substr(colon + 1);
}

std::string CTimeFile::BatchRawFilePath() {
    char buffer[260] = {};
    if (!GetCurSampTxtName(buffer, sizeof buffer)) return {};
    const std::string description = buffer;
    std::string dataFile, batchFile;
    ReadIniFileFullPath("Sample", "Data File Name", dataFile, description);
    ReadIniFileFullPath("Batch", "Batch File Name", batchFile, description);
    const size_t slash = dataFile.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string() : dataFile.substr(0, slash);
    const size_t batchSlash = batchFile.rfind('\\');
    std::string title = batchSlash == std::string::npos ? batchFile : batchFile.substr(batchSlash + 1);
    // A list without an extension keeps its whole title, so that its series has a folder of its own.
    title = title.substr(0, title.find('.'));
    return folder + "\\BATCH_" + title + ".RAW";
}

}  // namespace ostrel
