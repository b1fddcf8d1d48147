// The sampler engine: window, devices, bus, worker and run lifecycle, the simple tasks, the
// injection signals and the valve helpers.
#include "autosampler/ostrel_auto_sampler.h"

#include <algorithm>
#include <cstring>

#include "autosampler/ostrel_kv_models.h"
#include "autosampler/ostrel_l61.h"
#include "autosampler/ostrel_l62.h"
#include "autosampler/ostrel_l62_twin.h"
#include "autosampler/ostrel_no_dilutor.h"
#include "autosampler/ostrel_quad_dilutor.h"
#include "autosampler/ostrel_s48.h"
#include "autosampler/ostrel_s48_dilutor.h"
#include "autosampler/ostrel_tetra_s48.h"
#include "autosampler/ostrel_v27.h"
#include "autosampler/ostrel_v28.h"
#include "autosampler/ostrel_v29.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/fraction_utilities.h"
#include "host/host_status.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/rack_geometry.h"
#include "host/sample_list.h"
#include "host/security_access.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"

namespace ostrel {

namespace {

// How long destroying the window waits for a run to end (real time) before the bus goes back.
constexpr uint32_t kDestroyJoinRealMs = 10000;

// How long a start waits (real time) for this engine's previous run to finish returning.
constexpr uint32_t kFinishingJoinRealMs = 2000;

// Real-time pause between the rounds of an idle wait (the login file, a long wait for time):
// short enough to answer a stop at once, long enough to cost next to nothing.
constexpr uint32_t kIdlePollRealMs = 100;

// Sleeps about kIdlePollRealMs of real time, but never past maxSystemMs of system time.
void IdleSleep(double maxSystemMs) {
    // The pause is a real-time figure, while platform::Sleep takes system time, so it is scaled
    // first. At a time scale of 10, 100 real ms become 1000 system ms, and a caller with only 300
    // ms left sleeps 300. The floor of 1 ms keeps a polling loop from spinning, and the ceiling of
    // 4.0e9 keeps the cast within uint32_t, whose largest value is about 4.29e9.
    const double scaled = kIdlePollRealMs * Clock::TimeScale();
    const double ms = std::clamp(std::min(scaled, maxSystemMs), 1.0, 4.0e9);
    platform::Sleep(static_cast<uint32_t>(ms));
}

// A vial reference as the column lookup sees it: at most its first 19 characters.
std::string ColumnReference(const std::string& reference) {
    return reference.substr(0, std::min<size_t>(reference.size(), 19));
}

// Whether the bus object is still alive (a "Reset Communications" may have replaced it). The
// caller holds a LiveLock while it uses the object.
bool BusUsable(COstrelComms* bus) {
    return bus && COstrelComms::BusAlive() && COstrelComms::IsLive(bus);
}

}  // namespace

// One set of values is shared by every engine in the process and built on the first call. The
// thread entries name whichever worker is current, so an engine clears them by
// compare-and-exchange and leaves another engine's entry alone.
AutoSamplerProcess& AutoSamplerValues() {
    static AutoSamplerProcess values;
    return values;
}

// Registered when the library is loaded, as the mass-spectrometer side expects.
static const UINT g_injectedMessageAtLoad = InjectedMessage();

// The engine's side of the bus pause hook. It holds copies of what the bus asks about, so that a
// driver of another controller asking while an engine goes away never reaches a deleted engine.
class COstrelAutoSampler::PauseState : public SamplerPauseHook {
  public:
    // Only addresses are compared and no stored pointer is followed, so the bus may ask this while
    // an engine is taking its devices down. Empty slots are null and can't match a reference.
    bool IsSamplerDevice(const COstrel& driver) const override {
        for (const auto& device : m_devices)
            if (device.load() == &driver) return true;
        return false;
    }
    bool IsPaused() const override { return m_paused.load() != 0; }
    SuspendGate& WorkerGate() override { return m_gate; }

    // Only the engine's worker waits; another thread using the engine's drivers (the host's, at
    // the start or the end of a run) goes on. The gate is closed by Pause and opened by Resume
    // and by a stop, so a resume that comes first simply leaves it open.
    void WaitWhilePaused() override {
        if (t_worker != this) return;
        m_gate.Pass();
    }

    void SetDevices(const COstrel* a, const COstrel* b, const COstrel* c, const COstrel* d) {
        m_devices[0] = a;
        m_devices[1] = b;
        m_devices[2] = c;
        m_devices[3] = d;
    }
    void SetPaused(int paused) { m_paused = paused; }
    // The closed flag pairs each Suspend with one Resume. Two calls to Pause suspend the gate
    // once, and a stop that opens a gate already open does nothing, so the calls may come in any
    // order and number.
    void CloseGate() {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_gate.Suspend();
        m_closed = true;
    }
    void OpenGate() {
        std::lock_guard lock(m_mutex);
        if (!m_closed) return;
        m_gate.Resume();
        m_closed = false;
    }
    // Marks the calling thread as the engine's worker.
    void BindWorker() { t_worker = this; }
    static void UnbindWorker() { t_worker = nullptr; }

  private:
    // There is one value per thread, naming the pause state the thread works for. A worker waits
    // only at its own engine's gate, and a thread that was never bound reads null and passes.
    static thread_local const PauseState* t_worker;
    std::atomic<const COstrel*> m_devices[4];
    std::atomic<int> m_paused{0};
    SuspendGate m_gate;
    std::mutex m_mutex;
    bool m_closed = false;
};

thread_local const COstrelAutoSampler::PauseState* COstrelAutoSampler::PauseState::t_worker = nullptr;

// Ownership is shared with the bus side, which receives this pointer as its hook, so the state can
// outlive the engine for as long as a caller still holds it.
COstrelAutoSampler::COstrelAutoSampler() : m_pause(std::make_shared<PauseState>()) {}

// Both stop flags are raised before either join. SetStop also opens the pause gate, without which
// a paused worker would never reach its next check and an unlimited join would never return.
void COstrelAutoSampler::StopWorkers(uint32_t realMs) {
    SetStopInjectAhead(1);
    SetStop(1);
    m_valveWorker.StopAndJoin(realMs);
    m_worker.StopAndJoin(realMs);
}

COstrelAutoSampler::~COstrelAutoSampler() {
    // The worker threads use this object: end them before anything goes.
    StopWorkers(Worker::kForever);
    // The exchange clears the shared entry only if it still names this engine's worker. A failed
    // exchange writes the value it found into the local variable, which is why a separate copy is
    // passed rather than anything the engine still needs.
    Worker* mine = &m_worker;
    AutoSamplerValues().workerThread.compare_exchange_strong(mine, nullptr);
    Worker* valve = &m_valveWorker;
    AutoSamplerValues().injectAheadThread.compare_exchange_strong(valve, nullptr);
    if (GetSamplerPauseHook() == m_pause) SetSamplerPauseHook(nullptr);
    m_pause->SetDevices(nullptr, nullptr, nullptr, nullptr);
    DeleteDevices();
    // PostNcDestroy nulls the handle once WM_DESTROY has handed the bus back, so this branch
    // serves only an engine deleted without passing through that path.
    if (m_hWnd) GiveBackBus();
    COstrelAutoSampler* self = this;
    AutoSamplerValues().engine.compare_exchange_strong(self, nullptr);
}

// ---- window ----

int COstrelAutoSampler::Open(int) {
    const std::string className = AfxRegisterWndClass(kAutoSamplerWindowName, CS_CLASSDC);
    if (!CreateEx(className, kAutoSamplerWindowName)) {
        CommsTrace("Error: Unable to create Ostrel Autosampler window.\n");
        return 0;
    }
    // This copy can be loaded from other threads. ReleaseBus needs it when the worker ends a run
    // and has to send a message to this window.
    m_ownWindow = m_hWnd;
    // The answer is kept for the engine's lifetime because the two kinds of bus are acquired and
    // released through different functions. GiveBackBus must use the partner of the one called
    // here, even if the setting has changed since.
    m_injectorCollector = IsOstrelInjectorCollector() != 0;
    m_bus = m_injectorCollector ? GetInjectCollectComms(m_hWnd) : GetSerialComms(m_hWnd);
    SetSamplerPauseHook(m_pause);
    return CreateDevices();
}

void COstrelAutoSampler::GiveBackBus() {
    if (m_injectorCollector)
        ReleaseInjectCollectComms(m_hWnd);
    else
        ReleaseSerialComms(m_hWnd);
}

LRESULT COstrelAutoSampler::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kBusPausedMessage:
            Status().SetPaused(static_cast<int>(wParam));
            SendStatus(kStatusUpdate);
            return 0;
        case kMessageReceivedMessage:
            m_messageReceived = 1;
            return 1;
        // ReleaseBus sends this message from whichever thread closes the port, usually the worker.
        // Handling it here lets the window's own thread give up the shared bus.
        case kReleaseBusMessage:
            ReleaseOstrelComms();
            return 0;
        case platform::WM_DESTROY:
            // The run must be over before the bus goes back: its stop path still uses the port.
            StopWorkers(kDestroyJoinRealMs);
            GiveBackBus();
            return CWnd::WindowProc(message, wParam, lParam);
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}

void COstrelAutoSampler::PostNcDestroy() {
    CWnd::PostNcDestroy();
    // The bus was given back with WM_DESTROY; the destructor must not give it back again.
    m_hWnd = nullptr;
    // The engine must have been created with new, and no member may be touched after this point.
    // The trace that follows uses only a literal.
    delete this;
    CommsTrace("Info: COstrelAutoSampler Object has been deleted.\n");
}

// ---- devices and the bus ----

void COstrelAutoSampler::DeleteDevices() {
    // The hook's list is emptied before the drivers are freed. Otherwise a new driver allocated at
    // an old address could be taken for one of this engine's devices.
    m_pause->SetDevices(nullptr, nullptr, nullptr, nullptr);
    m_dilutor.reset();
    m_secondDilutor.reset();
    m_sampler.reset();
    m_valve.reset();
}

int COstrelAutoSampler::CreateDevices() {
    const OstrelDilutor dilutorVersion = DilutorVersion();
    const OstrelSampler samplerVersion = SamplerVersion();
    // This test comes before DeleteDevices, so an unconfigured model makes the call fail but
    // leaves the devices from an earlier successful call in place.
    if (dilutorVersion == UnknownDilutor || samplerVersion == NoSampler) return 0;
    DeleteDevices();

    switch (dilutorVersion) {
        case L61:
            CommsTrace(" Created an object for a Ostrel L61 Dilutor. \n");
            m_dilutor = std::make_unique<COstrelL61>();
            m_dilutor->Attach(m_bus, "Ostrel L61Dilutor");
            break;
        case L62:
            CommsTrace(" Created an object for a Ostrel L62 Dilutor. \n");
            m_dilutor = std::make_unique<COstrelL62>();
            m_dilutor->Attach(m_bus, "Ostrel L62Dilutor");
            break;
        case S48Dilutor:
            CommsTrace(" Created an object for a Ostrel S48 Dilutor. \n");
            m_dilutor = std::make_unique<COstrelS48Dilutor>();
            m_dilutor->Attach(m_bus, "Ostrel S48");
            break;
        case NoDilutor:
            CommsTrace(" No Dilutor Fitted. \n");
            m_dilutor = std::make_unique<COstrelNoDilutor>();
            m_dilutor->Attach(m_bus, "No Ostrel Dilutor");
            break;
        case L64Quad:
            CommsTrace("Created an object for a Ostrel L64 Quad Dilutor. \n");
            m_dilutor = std::make_unique<COstrelQuadDilutor>();
            m_dilutor->Attach(m_bus, "Ostrel L64 Quad Dilutor");
            break;
        default:
            return 0;
    }
    // The twin replaces whichever dilutor was built above, and the assignment frees that one. It
    // sits in the same member, so Dilutor() hands it out and the tasks need no separate path for
    // it.
    if (TwinValue() == 1) {
        m_dilutor = std::make_unique<COstrelL62Twin>();
        m_dilutor->Attach(m_bus, "Ostrel L622Dilutor");
    }

    // The sampler model decides which valve driver is built. The KV models leave all three flags
    // false and m_valve empty, because MoveInjectionValve switches the valve through the sampler
    // driver for them.
    bool v27 = false, v28 = false, v29 = false;
    switch (samplerVersion) {
        case S57KV:
            CommsTrace(" Created an object for a Ostrel S57  . \n");
            m_sampler = std::make_unique<COstrelS57>();
            m_sampler->Attach(m_bus, "Ostrel S57KV");
            break;
        case S58KV:
            CommsTrace(" Created an object for a Ostrel S58 Sampler. \n");
            m_sampler = std::make_unique<COstrelS58>();
            m_sampler->Attach(m_bus, "Ostrel S58KV");
            break;
        case S59KV:
            CommsTrace(" Created an object for a Ostrel S59 Sampler. \n");
            m_sampler = std::make_unique<COstrelS59>();
            m_sampler->Attach(m_bus, "Ostrel S59KV");
            break;
        case S56KV:
            CommsTrace(" Created an object for a Ostrel S56 Sampler. \n");
            m_sampler = std::make_unique<COstrelS56>();
            m_sampler->Attach(m_bus, "Ostrel S56KV");
            break;
        case S48: {
            CommsTrace(" Created an object for a Ostrel S48 Sampler. \n");
            m_sampler = std::make_unique<COstrelS48>();
            m_sampler->Attach(m_bus, "Ostrel S48");
            const OstrelValve valve = ValveVersion();
            // This sampler can't work without a configured valve, so creation fails before
            // ConnectBus and the port stays unopened. The two devices already built are still made
            // known to the pause hook.
            if (valve == NoValve) {
                m_pause->SetDevices(m_sampler.get(), m_dilutor.get(), nullptr, nullptr);
                return 0;
            }
            (valve == V29 ? v29 : v27) = true;
            break;
        }
        case TetraS48: {
            CommsTrace(" Created an object for a Ostrel Tetra S48 Sampler. \n");
            m_sampler = std::make_unique<COstrelTetraS48>();
            m_sampler->Attach(m_bus, "Ostrel Tetra S48");
            // Only V28 and V29 get a driver here. With another value m_valve stays empty and
            // creation still succeeds, since the valve helpers treat an empty valve as nothing to
            // switch.
            const OstrelValve valve = ValveVersion();
            if (valve == V28) v28 = true;
            if (valve == V29) v29 = true;
            break;
        }
        default:
            SetError(CCommException::kUnspecified, 0);
            return 0;
    }
    if (v27) {
        CommsTrace(" Created an object for a Ostrel V27 Valve. \n");
        m_valve = std::make_unique<COstrelV27>();
        m_valve->Attach(m_bus, "Ostrel V27");
    } else if (v28) {
        CommsTrace(" Created an object for a Ostrel V28 Valve. \n");
        m_valve = std::make_unique<COstrelV28>();
        m_valve->Attach(m_bus, "Ostrel V28");
    } else if (v29) {
        CommsTrace(" Created an object for a Ostrel V29 Valve. \n");
        m_valve = std::make_unique<COstrelV29>();
        m_valve->Attach(m_bus, "Ostrel V29");
    }
    // The devices are published before ConnectBus, which may already send a display command
    // through the sampler, so the hook recognises them from the first command on.
    m_pause->SetDevices(m_sampler.get(), m_dilutor.get(), m_secondDilutor.get(), m_valve.get());
    return ConnectBus();
}

int COstrelAutoSampler::TwinValue() {
    return ReadRegistryNumber(kSecondDilutorExistsPath, 0);
}

int COstrelAutoSampler::ConnectBus() {
    int result = 1;
    m_busWaitFailed = 0;
    {
        // The lock covers only this check and is dropped before the wait for the shared bus, which
        // has no time limit. Holding it there would block everyone else who needs the bus object.
        COstrelComms::LiveLock live;
        if (!BusUsable(m_bus)) {
            result = 0;
        } else if (m_bus->OpenedBy() & COstrelComms::kOpenedByAutosampler) {
            return 1;
        }
    }
    if (result && m_injectorCollector) {
        if (!WaitForOstrelComms(INFINITE)) {
            m_busWaitFailed = 1;
            result = 0;
        } else {
            const std::string port = GetOstrelCommsPort();
            int opened = 0;
            {
                COstrelComms::LiveLock live;
                // The bus object is checked again because it may have been replaced while this
                // thread waited without the lock.
                if (BusUsable(m_bus)) opened = m_bus->OpenPort(this, &port, CFile::modeReadWrite, nullptr);
            }
            if (!opened) {
                // Ownership has to go back here. The autosampler flag isn't set yet, so a later
                // ReleaseBus would return early and the bus would stay taken.
                ReleaseOstrelComms();
                result = 0;
            } else if (m_sampler) {
                m_sampler->Display("Inject");
            }
        }
    } else if (result) {
        COstrelComms::LiveLock live;
        if (!BusUsable(m_bus)) {
            // The pump and the UV detector can share this port. If either has opened it, it isn't
            // opened a second time and the engine only records its own use below. ReleaseBus does
            // the reverse, dropping that mark and leaving the port open.
            result = 0;
        } else if (!(m_bus->OpenedBy() & (COstrelComms::kOpenedByPump | COstrelComms::kOpenedByUV))) {
            std::string port = ReadRegistryText(kCommPortPath, "");
            if (!m_bus->OpenPort(this, &port, CFile::modeReadWrite, nullptr)) result = 0;
        }
    }
    m_primeRequested = 0;
    m_installRequested = 0;
    if (!result) {
        SetError(CCommException::kBusFailure, 0);
        return 0;
    }
    COstrelComms::LiveLock live;
    if (BusUsable(m_bus)) m_bus->SetOpenedBy(COstrelComms::kOpenedByAutosampler);
    return 1;
}

int COstrelAutoSampler::ReleaseBus() {
    bool closed = false;
    {
        COstrelComms::LiveLock live;
        // Having nothing to release counts as success. A second call finds the autosampler flag
        // cleared and returns at this stage, so the end-of-run paths can call this method without
        // knowing whether the port has already gone back.
        if (!BusUsable(m_bus)) return 1;
        const unsigned flags = m_bus->OpenedBy();
        if (!(flags & COstrelComms::kOpenedByAutosampler)) return 1;
        if (flags & (COstrelComms::kOpenedByPump | COstrelComms::kOpenedByUV)) {
            m_bus->ClearOpenedBy(COstrelComms::kOpenedByAutosampler);
            return 1;
        }
    }
    if (m_injectorCollector && m_sampler) {
        try {
            // The display command needs the open port, so it comes before Close. It goes through
            // m_sampler directly because Sampler() would throw once a stop is set, and this often
            // runs at the end of a stopped run.
            m_sampler->Display("Idle");
        } catch (CException&) {
            // The port goes back all the same.
        }
    }
    {
        COstrelComms::LiveLock live;
        if (BusUsable(m_bus)) {
            m_bus->Close();
            m_bus->ClearOpenedBy(COstrelComms::kOpenedByAutosampler);
            closed = true;
        }
    }
    if (closed) {
        // SendMessage returns only when the window has handled the message, so it is sent after
        // the lock has been let go. The window's thread may itself need that lock.
        if (HWND own = m_ownWindow.load()) platform::SendMessage(own, kReleaseBusMessage, 0, 0);
    }
    return 1;
}

int COstrelAutoSampler::ApplyInitialContacts() {
    const std::string contacts = ReadRegistryText(kInitialContactPath, "");
    int result = 0;
    if (!contacts.empty() && m_sampler) {
        try {
            result = m_sampler->SetContacts(contacts) ? 1 : 0;
        } catch (CException&) {
            result = 0;
        }
    }
    // The port goes back whether or not the contacts were set. The result tells only whether the
    // sampler accepted them.
    ReleaseBus();
    return result;
}

// ---- starting ----

int COstrelAutoSampler::LoadMethodFile(const std::string& path, const std::string& vialReference,
                                       float injectionVolume) {
    SendMethodPath(path);
    CFileS file;
    CFileException error;
    int cause = 0;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        cause = error.m_cause;
    } else {
        try {
            CArchiveS archive(&file, CArchiveS::load, 4096);
            // A result of zero or less is turned into a file error, so an unreadable method takes
            // the same path as a file that won't open: message box, bus released, 0 returned.
            if (m_method.Archive(archive) <= 0) cause = CFileException::invalidFile;
        } catch (CFileException& e) {
            cause = e.m_cause;
        }
        // The archive has gone out of scope by now. It must be destroyed before its file is
        // closed, because it still works on that file until then.
        file.Close();
    }
    if (cause) {
        GetUserInterface()->MessageBox(Format(" Could not open File.Cause %d\n", cause), 0, "");
        ReleaseBus();
        return 0;
    }
    // The volume and vial are set after loading, since reading the archive fills the method and
    // would overwrite values set earlier.
    m_method.SetInjectionVolume(injectionVolume);
    m_method.SetVialReference(vialReference);
    // If a worker is already named, the method is only replaced and no second run is started.
    // Otherwise both events are set before the thread exists, as TakeNextSample does for a run
    // already under way.
    if (!AutoSamplerValues().workerThread.load()) {
        m_startEvent.SetEvent();
        m_nextSample.SetEvent();
        StartWorker();
    }
    return 1;
}

int COstrelAutoSampler::StartWithMethod(const COstrelMethod& method) {
    // A run of this engine that has just ended may still be returning: the method is its.
    if (m_worker.Running() && !m_worker.Join(kFinishingJoinRealMs)) return 0;
    m_singleStart = 1;
    m_method = method;
    return StartWorker();
}

int COstrelAutoSampler::StartPrime(const COstrelMethod& method) {
    // The flag must be set before the thread starts, because RunTasks reads it after the first
    // rinse to choose between priming and the task list. FinishRun clears it.
    m_primeRequested = 1;
    return StartWithMethod(method);
}

int COstrelAutoSampler::StartInstall(const COstrelMethod& method) {
    m_installRequested = 1;
    return StartWithMethod(method);
}

int COstrelAutoSampler::StartWorker() {
    // A run of this engine that has just ended may still be returning; wait for it (bounded).
    if (m_worker.Running() && !m_worker.Join(kFinishingJoinRealMs)) {
        CommsTrace("ERROR : The previous autosampler run has not ended.\n");
        return 0;
    }
    // The stop flag is cleared only after the previous run has been joined. Clearing it sooner
    // could let a run that was told to stop carry on.
    m_stop = 0;
    // The mode is read once and captured by the thread, so the flag that TakeNextSample tests
    // always agrees with the function the worker runs.
    const bool ahead = IsInjectAhead() != 0;
    m_injectAheadRun = ahead ? 1 : 0;
    // The worker is named before it starts. A very short run could otherwise reach FinishRun
    // first, find nothing to clear, and leave a finished worker named, which would make
    // LoadMethodFile believe that a run is active.
    AutoSamplerValues().workerThread = &m_worker;
    const bool started = m_worker.Start([this, ahead](std::stop_token) {
        // Binding comes before any driver call, because the pause gate holds back only a thread
        // that is bound to this state.
        m_pause->BindWorker();
        const int result = ahead ? RunInjectAhead(this) : RunTasks(this);
        PauseState::UnbindWorker();
        m_lastRunResult = result;
    });
    if (!started) {
        Worker* mine = &m_worker;
        AutoSamplerValues().workerThread.compare_exchange_strong(mine, nullptr);
        m_stop = 1;
        return 0;
    }
    CommsTrace(ahead ? " Info : Created Worker Thread - Inject Ahead \n"
                     : " Info : Created Worker Thread \n");
    return 1;
}

int COstrelAutoSampler::TakeNextSample() {
    // This succeeds only during an inject-ahead run that is still going and hasn't been told to
    // stop. On 0 the events stay untouched and the caller must start a run instead.
    if (!m_injectAheadRun.load() || m_stop.load() || !m_worker.Running()) return 0;
    m_startEvent.SetEvent();
    m_nextSample.SetEvent();
    return 1;
}

// ---- guarded driver access ----

void COstrelAutoSampler::CheckAbort() const {
    // A stop travels as an exception. The device accessors call this first, so a stopped run ends
    // at its next use of a device, and EndRunOnException turns the exception into kRunStopped.
    if (m_stop.load()) throw CAbortException();
}

COstrelSampler* COstrelAutoSampler::Sampler() {
    CheckAbort();
    if (!m_sampler) throw CCommException(CCommException::kUnspecified);
    return m_sampler.get();
}

COstrelDilutor* COstrelAutoSampler::Dilutor() {
    CheckAbort();
    if (!m_dilutor) throw CCommException(CCommException::kUnspecified);
    return m_dilutor.get();
}

COstrelValve* COstrelAutoSampler::Valve() {
    CheckAbort();
    // Unlike the sampler and dilutor accessors, this one returns null when no valve is fitted, so
    // callers must test the result.
    return m_valve.get();
}

COstrelTetraS48* COstrelAutoSampler::TetraSampler() {
    // The result is null when another sampler model is connected. A stop or an absent sampler
    // still throws, because the cast goes through Sampler().
    return dynamic_cast<COstrelTetraS48*>(Sampler());
}

COstrelQuadDilutor* COstrelAutoSampler::QuadDilutor() {
    return dynamic_cast<COstrelQuadDilutor*>(Dilutor());
}

// ---- reporting ----

namespace {

// The two host windows that receive notifications; the inlet editor's absence is traced.
struct HostWindows {
    HWND control = nullptr;
    HWND editor = nullptr;
};

HostWindows FindHostWindows() {
    // The windows are looked up for each notification, so one that opens or closes during a run is
    // noticed at the next message and no stale handle is kept.
    HostWindows windows;
    windows.control = platform::FindWindow(kOstrelControlWindowClass, nullptr);
    windows.editor = platform::FindWindow(GetInletEditorClass().c_str(), nullptr);
    return windows;
}

}  // namespace

void COstrelAutoSampler::SetError(int code, int detail) {
    {
        std::lock_guard lock(m_reasonMutex);
        // The noted reason moves to this error and the pending one is emptied, so each error shows
        // its own text or none. For example, MoveColumnValve notes a missing column and throws;
        // the handler's SetError then attaches that text, and the next error doesn't inherit it.
        m_errorReason = std::move(m_pendingReason);
        m_pendingReason.clear();
    }
    m_errorIcon = 1;
    COstrelStatus& status = Status();
    // The code and detail are stored before the error flag is raised, so whoever sees the flag
    // finds the matching values already there.
    status.SetErrorCode(code);
    status.SetErrorDetail(detail);
    status.SetError(1);
    SendStatus(kStatusUpdate);
}

std::string COstrelAutoSampler::ErrorReason() const {
    std::lock_guard lock(m_reasonMutex);
    return m_errorReason;
}

void COstrelAutoSampler::NoteErrorReason(const std::string& reason) {
    std::lock_guard lock(m_reasonMutex);
    m_pendingReason = reason;
}

void COstrelAutoSampler::ClearErrorReason() {
    std::lock_guard lock(m_reasonMutex);
    m_pendingReason.clear();
    m_errorReason.clear();
}

void COstrelAutoSampler::NotifyHost(WPARAM wParam, LPARAM lParam) {
    const HostWindows windows = FindHostWindows();
    if (windows.control) platform::SendMessage(windows.control, kNotifyMessage, wParam, lParam);
    if (windows.editor)
        platform::SendMessage(windows.editor, kNotifyMessage, wParam, lParam);
    else
        CommsTrace("Failed to find InletSetup Window.\n");
}

void COstrelAutoSampler::SendStatus(int code) {
    // One snapshot serves both windows, so they receive identical records even if the worker
    // changes the status between the two sends.
    const OstrelStatusRecord record = Status().Snapshot();
    const HostWindows windows = FindHostWindows();
    const WPARAM w = static_cast<WPARAM>(code);
    if (windows.control) SendDataMessage(windows.control, kStatusDataMessage, w, &record, sizeof record);
    if (windows.editor)
        SendDataMessage(windows.editor, kStatusDataMessage, w, &record, sizeof record);
    else
        CommsTrace("Failed to find InletSetup Window.\n");
}

void COstrelAutoSampler::SendMethodPath(const std::string& path) {
    const HostWindows windows = FindHostWindows();
    // The size counts the terminating zero, so the receiver gets a complete C string.
    if (windows.control)
        SendDataMessage(windows.control, kMethodPathMessage, 0, path.c_str(), path.size() + 1);
    if (windows.editor)
        SendDataMessage(windows.editor, kMethodPathMessage, 0, path.c_str(), path.size() + 1);
    else
        CommsTrace("Failed to find InletSetup Window.\n");
}

// ---- pause and stop ----

void COstrelAutoSampler::Pause() {
    Status().SetPaused(1);
    SendStatus(kStatusUpdate);
    m_paused = 1;
    m_pause->SetPaused(1);
    // Closing the gate interrupts nothing under way. The worker stops when a driver next calls
    // WaitWhilePaused. The inject flag file is removed during the pause, and Resume creates it
    // again.
    m_pause->CloseGate();
    DeleteOANotifyFile(InjectFile());
}

void COstrelAutoSampler::Resume() {
    // The flag file and the paused values are restored before the gate opens, apart from the
    // status record, so a released worker doesn't find the engine still marked as paused.
    CreateOANotifyFile(InjectFile());
    m_paused = 0;
    m_pause->SetPaused(0);
    m_pause->OpenGate();
    Status().SetPaused(0);
    SendStatus(kStatusUpdate);
}

void COstrelAutoSampler::SetStop(int value) {
    m_stop = value;
    // A paused worker must see the stop: let it through the gate to its next check.
    if (value) m_pause->OpenGate();
}

bool COstrelAutoSampler::WorkerSuspended() const {
    // This asks whether a thread is really held at the gate. The paused flag is set as soon as
    // Pause is called, while the worker may still be finishing a command.
    return m_pause->WorkerGate().IsWaiting();
}

void COstrelAutoSampler::SetStopInjectAhead(int value) {
    m_stopInjectAhead = value;
}

std::string COstrelAutoSampler::LoginFile() const {
    // The name is returned as a copy made under the lock, because the worker assigns it at the
    // start of a run while other threads may ask for it.
    std::lock_guard lock(m_fileMutex);
    return m_loginFile;
}

std::string COstrelAutoSampler::InjectFile() const {
    std::lock_guard lock(m_fileMutex);
    return m_injectFile;
}

// ---- the run ----

int COstrelAutoSampler::RunTasks(COstrelAutoSampler* engine) {
    COstrelAutoSampler& e = *engine;
    try {
        // The model is read once here and passed to DispatchTask, so every task of the run chooses
        // its Tetra or ordinary routine by the same answer.
        const OstrelSampler version = SamplerVersion();
        COstrelStatus& status = e.Status();
        status.SetError(0);
        e.ClearErrorReason();
        status.SetRunning(1);
        e.SendStatus(kStatusRunStarted);
        {
            std::lock_guard lock(e.m_fileMutex);
            e.m_loginFile = kLoginFlagFile;
            e.m_injectFile = kInjectFlagFile;
        }
        const std::string login = e.LoginFile();
        const std::string inject = e.InjectFile();
        // While the login file exists the run counts as paused. This is separate from the pause
        // gate: the loop polls the file, and its CheckAbort is what lets a stop end the wait.
        if (ExistsOANotifyFile(login)) {
            status.SetPaused(1);
            e.NotifyHost(0, 550);
            e.SendStatus(kStatusUpdate);
            while (ExistsOANotifyFile(login)) {
                e.CheckAbort();
                // The limit of 1.0e9 ms only means that there is no deadline. The scaled 100 ms is
                // the smaller figure unless the time scale exceeds ten million.
                IdleSleep(1.0e9);
            }
        }
        CreateOANotifyFile(inject);
        status.SetPaused(0);
        e.SendStatus(kStatusUpdate);
        e.NotifyHost(0, 522);

        bool check = true;
        if (version == TetraS48) {
            e.m_wellSet.LoadCurrentBed();
            // The Tetra homes its arm only when the shared dilutorInitialise value is 1. For the
            // other models check stays true and the arm is homed at the start of every run.
            check = AutoSamplerValues().dilutorInitialise.load() == 1;
        }
        if (check && !e.Sampler()->HomeArm()) {
            e.SetError(CCommException::kUnspecified, 0);
            throw CAbortException();
        }
        COstrelMethod& method = e.m_method;
        // Priming and installing work without a task list, so only an ordinary run is refused for
        // having none. It ends through the abort path, which reports it as stopped and raises no
        // error status.
        if (!e.m_primeRequested && !e.m_installRequested && method.GetTaskCount() == 0) {
            GetUserInterface()->MessageBox(kNoTasksText, 0, "");
            throw CAbortException();
        }
        e.Sampler()->RaiseToTravelHeight();
        // A false result means that the rinse position couldn't be used. The thrown code reaches
        // the host through SetError in EndRunOnException.
        if (!e.Sampler()->MoveToRinse(2, 0, method.GetUseLeftRinse(), method.GetUseRightRinse()))
            throw CCommException(CCommException::kNoRinseStation);
        e.Sampler()->LowerIntoRinse();
        e.Sampler()->RaiseToTravelHeight();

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
            e.FinishRun();
            return kRunCompleted;
        }

        status.SetBusy(1);
        e.SendStatus(kStatusUpdate);
        for (int i = 0; i < method.GetTaskCount(); ++i) {
            if (!e.DispatchTask(i, version)) {
                // The error is recorded first and the abort thrown afterwards. The abort handler
                // sets no error of its own, so this one stays visible while the arm is still sent
                // home, and the run returns kRunStopped.
                e.SetError(CCommException::kUnspecified, 0);
                throw CAbortException();
            }
        }
        e.Sampler()->GoHome();
        if (e.m_injectorCollector) e.SignalInjected();
        e.FinishRun();
        e.m_stop = 1;
        return kRunCompleted;
    } catch (...) {
        return e.EndRunOnException();
    }
}

int COstrelAutoSampler::EndRunOnException() {
    NotifyAutosamplerStopMethod();
    try {
        // This rethrows the exception being handled so that it can be sorted by type in one place.
        // It works only while a catch block is active, as in RunTasks; called from elsewhere, it
        // would terminate the program.
        throw;
    } catch (CCommunicationsException&) {
        SetError(CCommException::kBusFailure, 0);
        FinishRun();
        return kRunFailed;
    } catch (CUserException&) {
        SetError(CCommException::kUnspecified, 0);
        FinishRun();
        return kRunFailed;
    } catch (CAbortException&) {
        try {
            // The member is used directly because Sampler() would throw again while the stop flag
            // is set. A failure to move home is only traced, so that FinishRun is still reached.
            if (m_sampler) m_sampler->GoHome();
        } catch (CException&) {
            CommsTrace("Could not move XY \n");
        }
        FinishRun();
        return kRunStopped;
    } catch (CCommException& e) {
        SetError(e.GetCode(), e.GetDetail());
        FinishRun();
        return kRunFailed;
    } catch (...) {
        // Anything else is a failure of the run too; it must never escape the thread.
        SetError(CCommException::kUnspecified, 0);
        FinishRun();
        return kRunFailed;
    }
}

int COstrelAutoSampler::DispatchTask(int index, OstrelSampler version) {
    namespace tn = task_names;
    CSingleTask* task = m_method.TaskEntry(index);
    // An absent entry counts as done, as does a task name that none of the tests below match. Only
    // a 0 from a task's own routine makes RunTasks end the run.
    if (!task) return 1;
    const std::string& name = task->GetTaskType();
    COstrelMethod& method = m_method;
    if (name == tn::kInjectTotalLoop) {
        NotifyHost(0, 500);
        // The middle argument tells the shared routine which loop filling is wanted: 0 for a total
        // loop here, 1 for a partial loop below. The Tetra has a batch routine of its own.
        return version == TetraS48 ? InjectBatchTetra(method, 0, index) : InjectSample(method, 0, index);
    }
    if (name == tn::kInjectPartialLoop) {
        NotifyHost(0, 502);
        return version == TetraS48 ? InjectBatchTetra(method, 1, index) : InjectSample(method, 1, index);
    }
    if (name == tn::kRinseInsideNeedle) {
        NotifyHost(0, 501);
        return RinseNeedle(method, index, 1);
    }
    if (name == tn::kRinseOutsideNeedle) {
        NotifyHost(0, 503);
        return RinseNeedle(method, index, 2);
    }
    if (name == tn::kRinseInjectionPort) {
        // With a multi-inject sampler and an injection mode set, the port isn't rinsed until the
        // host's acquisition state has left 1 and 3.
        if (MultiInjectSampler() && InjectionMode()) WaitForHostAcquisition();
        NotifyHost(0, 504);
        return RinseNeedle(method, index, 0);
    }
    if (name == tn::kSetElectricalContact) {
        NotifyHost(0, 505);
        return SetElectricalContact(*task);
    }
    if (name == tn::kWaitForTime) {
        NotifyHost(0, 506);
        return WaitForTime(task->GetWaitTime());
    }
    if (name == tn::kWaitForContact) {
        NotifyHost(0, 507);
        return WaitForContact(method, index);
    }
    if (name == tn::kNmrInjection) {
        NotifyHost(0, 525);
        return NmrInjection(method, index);
    }
    if (name == tn::kNmrPostRun) {
        NotifyHost(0, 526);
        return NmrPostRun(method, index);
    }
    if (name == tn::kGoToVial) {
        NotifyHost(0, 1041);
        return InjectSample(method, 1, index);
    }
    if (name == tn::kWaitForMessage) {
        NotifyHost(0, 1043);
        return WaitForMessage(method, index);
    }
    if (name == tn::kMoveNeedleToHeight) {
        NotifyHost(0, 1042);
        return MoveNeedle(task->GetNeedleDepth());
    }
    return 1;
}

int COstrelAutoSampler::WaitForHostAcquisition() {
    CCXStatus host;
    int value = 0;
    do {
        platform::Sleep(50);
        // The value is reset each round so that an old state isn't taken for a new one. If
        // GetValue leaves it untouched, it reads 0 and the wait ends.
        value = 0;
        host.GetValue(kHostAcquisitionState, value);
        CheckAbort();
    } while (value == 1 || value == 3);
    return 1;
}

void COstrelAutoSampler::FinishRun() {
    ReleaseBus();
    DeleteOANotifyFile(InjectFile());
    COstrelStatus& status = Status();
    status.SetRunning(0);
    CXStatusSetInt(kHostInjectedAcquisition, 0);
    status.SetGridReference("");
    m_primeRequested = 0;
    m_installRequested = 0;
    // With the stop flag set, a guarded device call made after the run throws instead of moving
    // hardware. StartWorker clears the flag for the next run.
    m_stop = 1;
    SendStatus(kStatusRunEnded);
    // Last: whoever sees no worker may start the next run at once.
    Worker* mine = &m_worker;
    AutoSamplerValues().workerThread.compare_exchange_strong(mine, nullptr);
}

// ---- simple tasks ----

int COstrelAutoSampler::WaitForTime(float minutes) {
    // Minutes become whole seconds and the fraction is dropped: 0.5 gives 30 seconds, while 0.01
    // gives 0.6, cut to 0, so the task returns after one check.
    const std::time_t end = Clock::Now() + static_cast<std::time_t>(minutes * 60.0f);
    do {
        CheckAbort();
        {
            COstrelComms::LiveLock live;
            if (BusUsable(m_bus)) m_bus->DispatchOwnerMessage(platform::WM_TIMER);
        }
        const std::time_t now = Clock::Now();
        if (now >= end) break;
        // The remaining time caps the sleep. With 3 seconds left the cap is 3000 ms, so at a time
        // scale of 1 the usual 100 ms applies, while at a scale of 100 the 10000 ms pause is cut
        // to 3000.
        IdleSleep(static_cast<double>(end - now) * 1000.0);
    } while (Clock::Now() < end);
    return 1;
}

int COstrelAutoSampler::WaitForMessage(COstrelMethod& method, int index) {
    const CSingleTask* task = method.TaskEntry(index);
    // The wait time is taken as seconds here, whereas WaitForTime receives the same field as
    // minutes. A value of 90 gives 90000 ms. A missing task or a negative value gives 0, which
    // still allows one round of about 50 ms.
    const int limitSeconds = task ? static_cast<int>(task->GetWaitTime()) : 0;
    const uint32_t limitMs = static_cast<uint32_t>(std::max(limitSeconds, 0)) * 1000u;
    // The elapsed time is an unsigned difference, so it stays right when the 32-bit millisecond
    // counter wraps after about 49.7 days.
    const uint32_t start = platform::timeGetTime();
    // The flag is cleared at the start, so only a message that arrives during this task ends the
    // wait. WindowProc sets it.
    m_messageReceived = 0;
    do {
        CheckAbort();
        {
            COstrelComms::LiveLock live;
            if (BusUsable(m_bus)) m_bus->DispatchOwnerMessage(platform::WM_TIMER);
        }
        platform::Sleep(50);
    } while (platform::timeGetTime() - start < limitMs && !m_messageReceived);
    m_messageReceived = 1;
    // Running out of time is not a failure. The run goes on to its next task just as if the
    // message had come.
    return 1;
}

int COstrelAutoSampler::WaitForContact(COstrelMethod& method, int index) {
    const CSingleTask* task = method.TaskEntry(index);
    if (!task) return 1;
    const int contact = task->GetContactNumber();
    const int state = task->GetContactState();
    // The wait below has no time limit. Each round goes through Sampler(), so a stop ends it by
    // throwing. A state other than 0 is traced as open and 0 as closed.
    CommsTrace("Info : Waiting for Contact %d to ", contact);
    CommsTrace(state ? "Open\n" : "Close\n");
    while (Sampler()->ReadContact(contact) != state) platform::Sleep(20);
    CommsTrace("Info : Contact %d is now ", contact);
    CommsTrace(state ? "Open\n" : "Closed\n");
    return 1;
}

int COstrelAutoSampler::SetElectricalContact(const CSingleTask& task) {
    const int contact = task.GetContactNumber();
    // The stored action is the reverse of the state sent: action 1 sets the contact to 0 and
    // action 0 sets it to 1. Action 2 pulses it, and other values are ignored and count as
    // success.
    switch (task.GetContactAction()) {
        case 2:
            Sampler()->PulseContact(contact);
            break;
        case 1:
            Sampler()->SetContact(contact, 0);
            break;
        case 0:
            Sampler()->SetContact(contact, 1);
            break;
        default:
            break;
    }
    return 1;
}

int COstrelAutoSampler::MoveNeedle(int depth) {
    return Sampler()->MoveToWellDepth(depth);
}

// ---- valves and contacts ----

bool COstrelAutoSampler::ValveMissing() const {
    std::string value;
    // An unreadable entry means that the valve is taken as present. Only the exact word, with the
    // same capitals and nothing after it, marks it as missing.
    if (!ReadIniFileFullPath("Configuration", "Valve", value, kHostIniFile)) return false;
    return value.substr(0, std::min<size_t>(value.size(), 200)) == "Missing";
}

int COstrelAutoSampler::MoveInjectionValve(int position, int secondPort) {
    const OstrelSampler version = SamplerVersion();
    if (version >= S57KV && version <= S56KV) {
        // The KV samplers number the two positions the other way round, so 0 is sent as 1 and
        // anything else as 0. The second port matters only to them. A failure is thrown, because
        // the injection signals don't look at the return value.
        if (!Sampler()->SwitchValve(position == 0 ? 1 : 0, secondPort))
            throw CCommException(CCommException::kUnspecified);
        return 1;
    }
    if (version == S48 || version == TetraS48) {
        if (ValveMissing()) return 1;
        COstrelValve* valve = Valve();
        // A four-probe sampler may have no separate valve configured: nothing to switch.
        if (!valve) return 1;
        if (!valve->SwitchInjectionValve(position)) throw CCommException(CCommException::kUnspecified);
    }
    return 1;
}

int COstrelAutoSampler::MoveColumnValve(int column) {
    if (ValveMissing()) return 1;
    COstrelValve* valve = Valve();
    if (!valve) return 1;
    // A column the valve does not have would select none: no injection may follow it.
    if (column < 1 || column > kValveColumns) {
        // The reason is noted before the throw, so the SetError that handles the exception can
        // attach it to a code that says nothing by itself.
        NoteErrorReason(Format("The column valve has no column %d.", column));
        throw CCommException(CCommException::kUnspecified);
    }
    if (!valve->SelectColumn(column)) throw CCommException(CCommException::kUnspecified);
    return 1;
}

int COstrelAutoSampler::InjectContact(int which) {
    // A value of 2 selects the second contact's setting and any other value the first. A setting
    // that is absent reads as contact 1.
    return ReadRegistryNumber(which == 2 ? kInjectSecondContactPath : kInjectContactPath, 1);
}

void COstrelAutoSampler::PulseInjectContactsAndAnnounce() {
    Sampler()->PulseContact(InjectContact(1));
    Sampler()->PulseContact(InjectContact(2));
    // This window is optional. When it doesn't exist, the contact pulses and the earlier notices
    // are the whole announcement.
    if (HWND ms = platform::FindWindow(kDummyMSFrameClass, nullptr))
        platform::SendMessage(ms, InjectedMessage(), 0, 0);
}

// ---- injection signals ----

int COstrelAutoSampler::SignalInjected() {
    const CSingleTask* task = m_method.TaskEntry(m_currentTask);
    int secondPort = 1;
    // Only the S59 takes the second port from the task, and it gets 0 when the task is absent. The
    // other models keep the default of 1.
    if (SamplerVersion() == S59KV) secondPort = task && task->GetSecondPort() ? 1 : 0;
    // The valve moves before anyone is told. If it fails, the exception leaves this method and the
    // host never hears of an injection that didn't happen.
    MoveInjectionValve(0, secondPort);
    NotifyAutosamplerStatus(1);
    NotifyHost(1, 515);
    PulseInjectContactsAndAnnounce();
    return 1;
}

int COstrelAutoSampler::SignalInjectedColumn(int source) {
    // Source 5 goes to column 1 whatever the vial. Otherwise the column comes from the vial
    // reference, and MoveColumnValve rejects a column outside the valve's range.
    const int column = source == 5 ? 1 : WhichColumnIsSampleIn(ColumnReference(m_method.GetVialReference()));
    MoveColumnValve(column);
    NotifyAutosamplerStatus(1);
    NotifyHost(1, 515);
    PulseInjectContactsAndAnnounce();
    return 1;
}

int COstrelAutoSampler::SignalInjectedMulti() {
    MoveInjectionValve(0, 0);
    NotifyAutosamplerStatus(1);
    NotifyHost(1, 515);
    PulseInjectContactsAndAnnounce();
    return 1;
}

int COstrelAutoSampler::RunColumnSequence() {
    const int first = WhichColumnIsSampleIn(ColumnReference(m_method.GetVialReference()));
    // Both ends count, so samples 3 to 6 make a batch of 4.
    AutoSamplerValues().batchSampleCount = GetLastSample() - GetFirstSample() + 1;
    int sample = GetAcquisitionSampleNumber();
    const int last = GetLastSample();
    COstrelStatus& status = Status();
    CCXStatus host;
    // Here k counts the columns used and sample follows the host's numbering; the loop ends at
    // whichever limit comes first. Starting at sample 3 with last 5 gives three rounds. Starting
    // at 1 with last 20 stops after 8 columns.
    for (int k = 0;;) {
        const int column = SequenceColumn(first, k);
        SendStatus(kStatusRunStarted);
        status.SetRunning(1);
        status.SetBusy(1);
        MoveColumnValve(column);
        NotifyAutosamplerStatus(1);
        NotifyHost(1, 515);
        PulseInjectContactsAndAnnounce();
        // The last round, by column count or by sample number, doesn't wait for the acquisition or
        // move the valve back, because no further injection follows in this sequence.
        if (!(k + 1 == 8 || sample >= last)) {
            int value = 0;
            // This first waits for the host's state to reach 1 or 3. Without it, the next loop
            // could see the state from before the acquisition, end at once, and let the following
            // column be injected too early.
            do {
                platform::Sleep(50);
                value = 0;
                host.GetValue(kHostAcquisitionState, value);
                CheckAbort();
            } while (value != 1 && value != 3);
            // The acquisition is then waited out until the state leaves 1 and 3. Both loops check
            // for a stop each round, since the host may never change its state.
            do {
                platform::Sleep(50);
                value = 0;
                host.GetValue(kHostAcquisitionState, value);
                CheckAbort();
            } while (value == 1 || value == 3);
            MoveInjectionValve(1, 0);
            status.SetRunning(0);
            CXStatusSetInt(kHostInjectedAcquisition, 0);
        }
        status.SetGridReference("");
        m_primeRequested = 0;
        m_installRequested = 0;
        ++k;
        const bool more = sample < last;
        ++sample;
        if (k == 8 || !more) break;
    }
    // A stop that came during the last round throws here, so the two completion events are set
    // only for a sequence that ran to its end.
    CheckAbort();
    m_columnDoneA.SetEvent();
    m_columnDoneB.SetEvent();
    return 1;
}

}  // namespace ostrel
