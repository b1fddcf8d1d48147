#include "pumps/ostrel_control_pump.h"

#include <exception>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/clock.h"
#include "pumps/dummy_pump.h"
#include "pumps/ostrel_single_head_pump.h"
#include "pumps/piston.h"
#include "pumps/pump_configuration.h"
#include "pumps/pump_report.h"

namespace ostrel {
namespace {

const char* const kPositionLetters[4] = {"A", "B", "C", "D"};

std::string ReadPumpConfigText(const std::string& name) {
    std::string value;
    ReadRegistryPath(std::string(kPumpConfigurationKey) + "\\" + name, value);
    return value;
}

}  // namespace

// ---- construction ----

COstrelControlPump::COstrelControlPump() {
    CheckPumpConfiguration();
    m_events = std::make_unique<COstrelControlEvents>();
    PreCreateWindow();
    CreateEx(kPumpWindowClass, kPumpWindowClass);
    m_bus = GetSerialComms(m_hWnd);
    m_pumpStopOnExit = 1;
}

COstrelControlPump::~COstrelControlPump() {
    KillThreads();
    // The drivers go below: a thread still inside a slow command is waited for, however long the
    // line takes to give it up.
    m_gradientWorker.StopAndJoin();
    m_pressureWorker.StopAndJoin();
    DeletePumps();
    // A controller that goes without closing down must not keep the port open for the others:
    // with flag 2 left set the last of them could never close it.
    COstrelComms* bus = m_bus.load();
    if (bus && IsValidCommsObject(bus) && (bus->OpenedBy() & COstrelComms::kOpenedByPump))
        CloseSharedPort(bus, COstrelComms::kOpenedByPump);
    ReleaseSerialComms(m_hWnd);
    if (m_hWnd) DestroyWindow();
    m_events.reset();
}

void COstrelControlPump::PreCreateWindow() {
    // A 100 x 30 tool window that is never shown; only its class and messages matter here.
    AfxRegisterWndClass(kPumpWindowClass, CS_GLOBALCLASS | CS_CLASSDC | CS_HREDRAW | CS_VREDRAW);
}

// ---- helpers ----

COstrelPump* COstrelControlPump::Pump(int position) const {
    return position >= 0 && position < 4 ? m_pumps[position].get() : nullptr;
}

COstrelComms* COstrelControlPump::Machine() const {
    COstrelComms* bus = m_bus.load();
    return IsValidCommsObject(bus) ? bus : ReregisterCommsObject();
}

bool COstrelControlPump::AllPumps() const {
    return m_pumps[0] && m_pumps[1] && m_pumps[2] && m_pumps[3];
}

void COstrelControlPump::DeletePumps() {
    // A partnered head refers to its partner's body, which it co-owns: any order is safe.
    for (auto& pump : m_pumps) pump.reset();
}

void COstrelControlPump::RefreshBus() {
    COstrelComms* bus = m_bus.load();
    if (!IsValidCommsObject(bus)) {
        COstrelComms* current = ReregisterCommsObject();
        if (current) {
            m_bus = current;
            bus = current;
        }
    }
    if (m_driverBus == bus) return;
    // The drivers still hold the replaced bus, and the run threads drive them: a run cannot go on
    // over a bus that is gone, so the threads stop before the drivers are moved.
    if ((m_gradientWorker.Running() || m_pressureWorker.Running()) && !StopThreads()) {
        CommsTrace("ERROR : Pump threads did not stop within %u ms; drivers left on the old bus\n",
                   kThreadStopMs);
        return;
    }
    for (auto& pump : m_pumps)
        if (pump) pump->Attach(bus, pump->Name());
    m_driverBus = bus;
}

bool COstrelControlPump::OnOwnThread() const {
    return m_gradientWorker.IsCurrentThread() || m_pressureWorker.IsCurrentThread();
}

void COstrelControlPump::RefreshBusFromHost() {
    if (!OnOwnThread()) RefreshBus();
}

void COstrelControlPump::RecordRunError(const std::string& text) {
    std::lock_guard lock(m_runErrorMutex);
    m_runError = text;
}

std::string COstrelControlPump::LastRunError() const {
    std::lock_guard lock(m_runErrorMutex);
    return m_runError;
}

// ---- CPump ----

int COstrelControlPump::InitialiseComms() {
    return 1;
}

int COstrelControlPump::Initialise() {
    InitialisePumps();
    return 1;
}

int COstrelControlPump::ReadStatus(CInletSystemStatus& status) {
    RefreshBus();
    COstrelComms* bus = m_bus.load();
    if (bus && bus->Fault()) ThrowCCommunicationsException(0, kPumpStatusFaultText);
    // Over a port that is not open (a fresh bus after Reset Communications, before the next
    // Initialise) nothing can be read; trying would only put the new bus in its fault state.
    if (AllPumps() && bus && !bus->IsPortOpen()) ThrowCCommunicationsException(0, kPumpStatusFaultText);
    ReadStatusData(status);
    return 1;
}

int COstrelControlPump::SwitchPump(Switch state) {
    RefreshBus();
    if (state == SWITCH_ON) {
        if (PumpOn()) return 1;
        return StartPump();
    }
    return StopPump();
}

int COstrelControlPump::LoadMethod(const std::string& name) {
    RefreshBus();
    m_methodFile = AddMethodFileExtension("OSTREL", name);
    COstrelMethod method;
    if (!method.LoadFromFile(m_methodFile)) return 0;

    m_stopTime = method.GetStopTime();
    m_eventCount = method.GetEventTable().GetCount();
    m_gradientCount = method.GetGradientTable().GetCount();
    const float initialFlow = method.GetInitialFlow();
    m_pressureMonitoring = method.GetPressureMonitoring();

    COstrelPumpStatus record;
    for (int i = 0; i < kPumpPositions; ++i)
        record.m_flow[i] = initialFlow * method.GetInitialPercent(i) * 0.01f;

    if (m_pressureMonitoring.load()) {
        for (auto& pump : m_pumps)
            if (pump) pump->EnablePressureMonitor();
        m_lowerLimit = method.GetLowerPressureLimit();
        m_upperLimit = method.GetUpperPressureLimit();
        for (auto& pump : m_pumps)
            if (pump) pump->SetMaxPressure(m_upperLimit.load());
        for (auto& pump : m_pumps)
            if (pump) pump->SetMinPressure(m_lowerLimit.load());
    }

    InitialiseOstrelPumps(method, record);
    // Running pumps take the new initial flows at once.
    if (PumpOn()) StartPump();
    return 1;
}

int COstrelControlPump::StartMethod() {
    return StartRun(false);
}

int COstrelControlPump::StartRun(bool fromSampler) {
    RefreshBusFromHost();
    for (;;) {
        {
            std::lock_guard lock(m_runMutex);
            if (fromSampler) m_autosamplerFlag = 0;
            fromSampler = false;
            if (m_methodRunning.load()) return 1;
            if (!m_gradientWorker.Running()) {
                m_stopFlag = 0;
                // A stop signal left over from an earlier shutdown must not end this run at its
                // first step.
                m_stopEvent.ResetEvent();
                RecordRunError({});
                // Set before the thread exists: a start that follows at once sees the run.
                m_methodRunning = 1;
                const std::string file = m_methodFile;
                const bool started = m_gradientWorker.Start([this, file](std::stop_token token) {
                    std::stop_callback wake(token, [this] {
                        m_stopFlag = 1;
                        m_stopEvent.SetEvent();
                    });
                    m_gradientGate.Bind();
                    RunThread(file);
                    platform::SetCurrentThreadGate(nullptr);
                });
                if (started) return 1;
                m_methodRunning = 0;
                return 0;
            }
        }
        // The previous run is over (it cleared method running as its last act): its thread is
        // only returning. Waited for outside the lock, which that thread may still be leaving.
        if (!m_gradientWorker.Join(kThreadStopMs)) return 0;
    }
}

int COstrelControlPump::StartMethod(const std::string& name) {
    if (LoadMethod(name)) return StartMethod();
    return 0;
}

int COstrelControlPump::StopMethod() {
    m_stopFlag = 1;
    return 1;
}

int COstrelControlPump::SendRemoteStart() {
    RefreshBus();
    COstrelPump* pumpA = m_pumps[0].get();
    if (!pumpA) return 0;
    pumpA->SetContact(6, 0);
    Sleep(3000);
    pumpA->SetContact(6, 1);
    return 1;
}

int COstrelControlPump::CloseDownComms() {
    RefreshBus();
    KillThreads();
    COstrelComms* bus = m_bus.load();
    // Nothing reaches the pumps over a faulted bus or a port that is not open (a fresh bus after
    // Reset Communications): commands there would only fault the bus.
    if (bus && !bus->Fault() && bus->IsPortOpen()) {
        try {
            StopPump();
            UnlockPump();
        } catch (CCommunicationsException&) {
            // The port is closed below whatever the pumps answered.
        }
    }
    CloseConnection();
    return 1;
}

int COstrelControlPump::GetMethodLength(const std::string& name, float& minutes) {
    COstrelMethod method;
    if (!method.LoadFromFile(AddMethodFileExtension("OSTREL", name))) return 0;
    minutes = static_cast<float>(method.GetRunLength());
    return 1;
}

int COstrelControlPump::WriteExpRecord(CGenericExpRecord* record, const std::string& name) {
    return WritePumpReport(record, name);
}

int COstrelControlPump::PumpOn() {
    return m_totalFlow.load() != 0.0f ? 1 : 0;
}
int COstrelControlPump::MethodRunning() {
    return m_methodRunning.load();
}
int COstrelControlPump::PostRunning() {
    return 0;
}
int COstrelControlPump::NotReady(std::string&) {
    return 0;
}
int COstrelControlPump::Error(std::string&) {
    return 0;
}

// ---- registered messages ----

long COstrelControlPump::StartMethod(WPARAM, LPARAM) {
    // Flag and start decided together: a run that ends meanwhile cannot leave the flag at 0.
    StartRun(true);
    return 1;
}

long COstrelControlPump::StopMethod(WPARAM, LPARAM) {
    StopMethod();
    return 1;
}

long COstrelControlPump::SetAutosamplerStatus(WPARAM, LPARAM lParam) {
    m_autosamplerFlag = static_cast<int>(lParam);
    return 1;
}

LRESULT COstrelControlPump::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MethodStartMessage()) return StartMethod(wParam, lParam);
    if (message == MethodStopMessage()) return StopMethod(wParam, lParam);
    if (message == AutosamplerStatusMessage()) return SetAutosamplerStatus(wParam, lParam);
    return CPump::WindowProc(message, wParam, lParam);
}

// ---- set-up ----

int COstrelControlPump::InitialisePumps() {
    RefreshBus();
    // New drivers are never swapped in under a thread that may still use the old ones.
    if ((m_gradientWorker.Running() || m_pressureWorker.Running()) && !StopThreads()) {
        CommsTrace("ERROR : Pump threads did not stop within %u ms; pumps not initialised\n", kThreadStopMs);
        return 0;
    }

    std::string heads[4], types[4];
    for (int i = 0; i < 4; ++i)
        heads[i] = ReadPumpConfigText(std::string("Pump") + kPositionLetters[i] + "Piston");
    for (int i = 0; i < 4; ++i)
        types[i] = ReadPumpConfigText(std::string("Pump") + kPositionLetters[i] + "Type");
    CPumpConnect connect;
    connect.ReadConnectedStr();

    DeletePumps();

    COstrelComms* bus = m_bus.load();
    // One head value serves the positions in order: a known name replaces it, anything else
    // leaves the previous position's (-1, none, before the first known name).
    int head = -1;
    for (int i = 0; i < 4; ++i) {
        Piston parsed = PISTON_5M1;
        if (StringToPiston(parsed, heads[i])) head = parsed;
        const BusUnit unit = static_cast<BusUnit>(PUMPA + i);
        const std::string& type = types[i];
        std::unique_ptr<COstrelPump> pump;
        if (type == "OstrelP71" || type == "OstrelP72" || type == "OstrelP73") {
            if (type == "OstrelP71")
                pump = std::make_unique<COstrelP71>(head);
            else if (type == "OstrelP72")
                pump = std::make_unique<COstrelP72>(head);
            else
                pump = std::make_unique<COstrelP73>(head);
            pump->m_unit = unit;
            pump->Attach(bus, type);
        } else if (type == "OstrelP84" || type == "OstrelP85") {
            int selection = COstrelP84Head::RIGHT_HEAD;
            COstrelP84Head* partner = GetP8xPumpHeadMode(i, selection);
            auto pumpHead = static_cast<COstrelP84Head::PumpHead>(selection);
            if (type == "OstrelP84")
                pump = std::make_unique<COstrelP84Head>(head, pumpHead, partner);
            else
                pump = std::make_unique<COstrelP85Head>(head, pumpHead, partner);
            pump->m_unit = partner ? partner->m_unit : unit;
            pump->Attach(bus, type);
        } else {
            pump = std::make_unique<CDummyPump>();
            pump->m_unit = unit;
            pump->Attach(bus, "Dummy");
        }
        m_pumps[i] = std::move(pump);
    }
    m_driverBus = bus;
    return OpenConnection();
}

COstrelP84Head* COstrelControlPump::GetP8xPumpHeadMode(int position, int& head) {
    CPumpConnect connect;
    if (connect.GetPumpMode(position) == 1) {
        head = COstrelP84Head::BOTH_HEADS;
        return nullptr;
    }
    int partner = -1;
    if (connect.IsPumpPartnered(position, partner) && partner >= 0 && partner < position) {
        // Only another head driver can share its body; a partner configured as some other model
        // leaves this head on its own.
        auto* partnerHead = dynamic_cast<COstrelP84Head*>(m_pumps[partner].get());
        if (!partnerHead) return nullptr;
        head = COstrelP84Head::LEFT_HEAD;
        return partnerHead;
    }
    return nullptr;
}

int COstrelControlPump::InitialiseOstrelPumps(const COstrelMethod& method, const COstrelPumpStatus& record) {
    if (!AllPumps()) return 0;
    for (int i = 0; i < kPumpPositions; ++i) {
        PumpSetup setup;
        setup.m_flow = record.m_flow[i];
        setup.m_refillTime = method.GetRefillTime(i);
        setup.m_compressibility = method.GetCompressibility(i);
        setup.m_headInletPressure = method.GetHeadInletPressure(i);
        setup.m_mixerInUse = method.GetUsingMixer(i);
        setup.m_mixerVolume = method.GetMixerVol(i);
        setup.m_lowPressureMixing = method.GetLowPress(i);
        m_pumps[i]->Configure(setup);
    }
    return 1;
}

int COstrelControlPump::ReadStatusData(CInletSystemStatus& status) {
    if (!AllPumps()) return 0;
    float flows[4] = {0, 0, 0, 0};
    try {
        const float elapsed = m_elapsed.load();
        status.GetTime() = elapsed;
        status.GetRunning() = elapsed > 0 ? 1 : 0;
        std::string text;
        status.GetNotReady() = Error(text);

        float total = 0;
        for (int i = 0; i < 4; ++i) {
            flows[i] = m_pumps[i]->GetFlow();
            total += flows[i];
        }
        m_totalFlow = total;
        status.GetFlow() = total;
        float* percent[4] = {&status.GetPercentA(), &status.GetPercentB(), &status.GetPercentC(),
                             &status.GetPercentD()};
        for (int i = 0; i < 4; ++i) *percent[i] = flows[i] != 0 ? flows[i] / total * 100.0f : 0.0f;
        status.GetPumpOn() = total != 0 ? 1 : 0;

        if (m_pressureMonitoring.load()) {
            const int pressure = m_pumps[0]->GetPressure();
            m_lastPressure = pressure;
            status.GetHighPressure() = static_cast<float>(m_pumps[0]->GetPressure());
            CheckPressure(pressure);
            for (auto& pump : m_pumps) pump->CompensateCompressibility(pressure);
        }

        status.GetError() = NotReady(text);
        m_lastGoodStatus = status;
        return 1;
    } catch (CUserException&) {
        // An empty reply: report what was last known.
        status = m_lastGoodStatus;
        return 1;
    } catch (CPressureException& e) {
        ReactToPressure(e, status, flows);
        return 1;
    }
}

void COstrelControlPump::ReactToPressure(const CPressureException& e, CInletSystemStatus& status,
                                         const float flows[4]) {
    if (e.GetPressure() == OVER_PRESSURE) {
        UnlockPump();
        if (m_methodRunning.load()) {
            m_gradientGate.Suspend();
            try {
                Sleep(1500);
                LockPump();
            } catch (...) {
                m_gradientGate.Resume();
                throw;
            }
            m_gradientGate.Resume();
        } else {
            Sleep(1500);
            LockPump();
            for (int i = 0; i < 4; ++i) m_pumps[i]->SetFlow(flows[i]);
        }
        status.SetErrorInfo(kOverPressureText);
    } else {
        m_stopFlag = 1;
        Sleep(2500);
        // The ending run restarts the pumps with its initial flows; they must be stopped after
        // that, however long the run takes to end on a busy bus.
        m_gradientWorker.Join(kThreadStopMs);
        StopPump();
        UnlockPump();
        status.SetErrorInfo(kUnderPressureText);
    }
    status.GetError() = 1;
}

int COstrelControlPump::StartPump() {
    if (!AllPumps()) return 0;
    RefreshBusFromHost();
    for (auto& pump : m_pumps) pump->Start();
    return 1;
}

int COstrelControlPump::StopPump() {
    if (!AllPumps()) return 0;
    RefreshBusFromHost();
    for (auto& pump : m_pumps) pump->Stop();
    return 1;
}

int COstrelControlPump::LockPump() {
    if (!AllPumps()) return 0;
    RefreshBusFromHost();
    for (auto& pump : m_pumps) pump->Lock();
    return 1;
}

int COstrelControlPump::UnlockPump() {
    if (!AllPumps()) return 0;
    RefreshBusFromHost();
    for (auto& pump : m_pumps) pump->Unlock();
    return 1;
}

int COstrelControlPump::OpenConnection() {
    RefreshBus();
    COstrelComms* bus = m_bus.load();
    if (!bus) return 0;
    if (bus->OpenedBy() & COstrelComms::kOpenedByPump) return 1;
    if (!OpenSharedPort(bus, this, COstrelComms::kOpenedByPump)) {
        // Locking keypads over a port that did not open would only run the bus into its fault
        // state; the host learns of the port from the result.
        return 0;
    }
    LockPump();
    return 1;
}

int COstrelControlPump::CloseConnection() {
    RefreshBus();
    CloseSharedPort(m_bus.load(), COstrelComms::kOpenedByPump);
    return 1;
}

// ---- gradient run ----

int COstrelControlPump::Thr_Events(void* controller) {
    if (!controller) return 0;
    return static_cast<COstrelControlPump*>(controller)->RunGradient();
}

void COstrelControlPump::RunThread(const std::string& methodFile) {
    m_runMethodFile = methodFile;
    try {
        Thr_Events(this);
        return;
    } catch (CException& e) {
        // A bus failure ends the run; the controller must stay able to start the next one once
        // communications have been reset, so the run's flags are cleared like at a normal end.
        RecordRunError(e.What());
        CommsTrace("ERROR : Pump method ended : %s\n", e.What().c_str());
    } catch (std::exception& e) {
        RecordRunError(e.what());
        CommsTrace("ERROR : Pump method ended : %s\n", e.what());
    }
    FinishRun(true);
}

void COstrelControlPump::FinishRun(bool samplerReady) {
    std::lock_guard lock(m_runMutex);
    m_elapsed = 0;
    if (samplerReady) m_autosamplerFlag = 1;
    // Last: a host that reads "not running" may start again at once.
    m_methodRunning = 0;
}

int COstrelControlPump::RunGradient() {
    COstrelPumpStatus current, lastSent;
    int gradientIndex = -1, eventIndex = -1;
    m_methodRunning = 1;

    int gradientCount = 0, eventCount = 0;
    if (!m_events->PrepareRun(m_runMethodFile, current, gradientCount, eventCount)) {
        FinishRun(false);
        return 0;
    }
    m_gradientCount = gradientCount;
    m_eventCount = eventCount;
    m_stopTime = m_events->Method().GetStopTime();

    lastSent = current;
    SendNewStatus(current);

    m_elapsed = 0;
    // Steps fall on whole seconds after the run's own start instant (not on the clock's second
    // boundaries), so each value sent is the method's value at its step. A step that comes late
    // (a busy line) takes the second it is in.
    const uint32_t start = Clock::Ticks();
    uint32_t nextSecond = 1;
    if (!m_stopFlag.load()) {
        while (!(m_elapsed.load() > m_stopTime.load())) {
            const uint32_t since = Clock::Ticks() - start;
            const uint32_t due = nextSecond * 1000u;
            if (m_stopEvent.Wait(due > since ? due - since : 0) == WAIT_OBJECT_0) break;
            m_gradientGate.Pass();
            const uint32_t seconds = (Clock::Ticks() - start) / 1000u;
            if (seconds < nextSecond) continue;  // woken a moment early
            nextSecond = seconds + 1;
            const float elapsed = static_cast<float>(seconds) * 0.016666668f;
            m_elapsed = elapsed;
            m_events->Advance(elapsed, gradientIndex, eventIndex, current);
            if (gradientCount > 0) m_events->Interpolate(elapsed, current);
            if (current != lastSent) {
                SendNewStatus(current);
                lastSent = current;
            }
            if (m_stopFlag.load()) break;
        }
    }

    // The pumps take the method's initial flows back before the run says it is over.
    m_elapsed = 0;
    StartPump();
    FinishRun(true);
    return 1;
}

void COstrelControlPump::SendNewStatus(COstrelPumpStatus& record) {
    if (!AllPumps()) return;
    for (int i = 0; i < 4; ++i) m_pumps[i]->SetFlow(record.m_flow[i]);
    for (int output = 1; output <= 4; ++output) {
        int& action = record.m_action[output - 1];
        if (action == COstrelPumpStatus::kNoAction) continue;
        m_pumps[0]->SetContact(output, action);
        action = COstrelPumpStatus::kNoAction;
    }
}

// ---- pressure ----

void COstrelControlPump::CheckPressure(int pressure) {
    if (pressure < m_lowerLimit.load()) throw CPressureException(UNDER_PRESSURE);
    if (pressure > m_upperLimit.load()) throw CPressureException(OVER_PRESSURE);
}

int COstrelControlPump::Thr_PollPressure(void* controller) {
    if (!controller) return 0;
    auto* self = static_cast<COstrelControlPump*>(controller);
    try {
        return self->SetCompressibility();
    } catch (CException& e) {
        // A bus failure ends the watch; the gradient run and the status reads report the bus.
        CommsTrace("ERROR : Pump pressure watch ended : %s\n", e.What().c_str());
    }
    return 0;
}

int COstrelControlPump::SetCompressibility() {
    for (;;) {
        if (m_pressureStopEvent.Wait(2000) == WAIT_OBJECT_0) return 1;
        if (!m_pressureMonitoring.load()) continue;
        try {
            const int pressure = m_pumps[0]->GetPressure();
            for (auto& pump : m_pumps) pump->CompensateCompressibility(pressure);
        } catch (CUserException&) {
            // An empty reply; the next round tries again.
        }
    }
}

void COstrelControlPump::StartPollPressure() {
    RefreshBusFromHost();
    if (!AllPumps()) return;
    m_pressureStopEvent.ResetEvent();
    m_pressureWorker.Start([this](std::stop_token token) {
        std::stop_callback wake(token, [this] { m_pressureStopEvent.SetEvent(); });
        Thr_PollPressure(this);
    });
}

void COstrelControlPump::KillThreads() {
    StopThreads();
}

bool COstrelControlPump::StopThreads() {
    m_stopEvent.SetEvent();
    m_pressureStopEvent.SetEvent();
    m_stopFlag = 1;
    // Bounded in real time whatever the clock's speed; a thread inside a slow command ends when
    // the line gives the command up.
    const bool gradient = m_gradientWorker.StopAndJoin(kThreadStopMs);
    const bool pressure = m_pressureWorker.StopAndJoin(kThreadStopMs);
    return gradient && pressure;
}

}  // namespace ostrel
