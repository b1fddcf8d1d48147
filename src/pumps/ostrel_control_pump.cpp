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
    // KillThreads gives up on a stuck gradient thread after 10 s; the object cannot go before it.
    if (m_gradientThread.joinable()) m_gradientThread.join();
    if (m_pressureThread.joinable()) m_pressureThread.join();
    DeletePumps();
    // A controller that goes without closing down must not keep the port open for the others:
    // with flag 2 left set the last of them could never close it.
    COstrelComms* bus = m_bus.load();
    if (bus && IsValidCommsObject(bus) && (bus->OpenedBy() & COstrelComms::kOpenedByPump))
        CloseConnection();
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
    return position >= 0 && position < 4 ? m_pumps[position] : nullptr;
}

bool COstrelControlPump::AllPumps() const {
    return m_pumps[0] && m_pumps[1] && m_pumps[2] && m_pumps[3];
}

void COstrelControlPump::DeletePumps() {
    for (auto*& pump : m_pumps) {
        delete pump;
        pump = nullptr;
    }
}

void COstrelControlPump::RefreshBus() {
    COstrelComms* bus = m_bus.load();
    if (!bus || IsValidCommsObject(bus)) return;
    // Drivers are re-pointed only while no worker of ours uses them.
    if (m_gradientAlive.load() || m_pressureAlive.load()) return;
    COstrelComms* current = ReregisterCommsObject();
    if (!current) return;
    m_bus = current;
    for (COstrelPump* pump : m_pumps)
        if (pump) pump->Attach(current, pump->Name());
}

void COstrelControlPump::JoinFinishedThreads() {
    if (m_gradientThread.joinable() && !m_gradientAlive.load()) m_gradientThread.join();
    if (m_pressureThread.joinable() && !m_pressureAlive.load()) m_pressureThread.join();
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
    ReadStatusData(status);
    return 1;
}

int COstrelControlPump::SwitchPump(Switch state) {
    if (state == SWITCH_ON) {
        if (PumpOn()) return 1;
        return StartPump();
    }
    return StopPump();
}

int COstrelControlPump::LoadMethod(const std::string& name) {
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
        for (COstrelPump* pump : m_pumps)
            if (pump) pump->EnablePressureMonitor();
        m_lowerLimit = method.GetLowerPressureLimit();
        m_upperLimit = method.GetUpperPressureLimit();
        for (COstrelPump* pump : m_pumps)
            if (pump) pump->SetMaxPressure(m_upperLimit.load());
        for (COstrelPump* pump : m_pumps)
            if (pump) pump->SetMinPressure(m_lowerLimit.load());
    }

    InitialiseOstrelPumps(method, record);
    // Running pumps take the new initial flows at once.
    if (PumpOn()) StartPump();
    return 1;
}

int COstrelControlPump::StartMethod() {
    JoinFinishedThreads();
    if (m_methodRunning.load() || m_gradientAlive.load()) return 1;
    RefreshBus();
    m_stopFlag = 0;
    // A stop signal left over from an earlier shutdown must not end this run at its first step.
    m_stopEvent.ResetEvent();
    m_runMethodFile = m_methodFile;
    {
        std::lock_guard lock(m_runErrorMutex);
        m_runError.clear();
    }
    m_gradientAlive = true;
    m_gradientThread = std::thread([this] { Thr_Events(this); });
    return 1;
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
    COstrelPump* pumpA = m_pumps[0];
    if (!pumpA) return 0;
    pumpA->SetContact(6, 0);
    Sleep(3000);
    pumpA->SetContact(6, 1);
    return 1;
}

int COstrelControlPump::CloseDownComms() {
    KillThreads();
    COstrelComms* bus = m_bus.load();
    if (!(bus && bus->Fault())) {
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
    m_autosamplerFlag = 0;
    StartMethod();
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
    // New drivers must never be swapped in under a running gradient.
    if (m_gradientAlive.load() || m_pressureAlive.load()) KillThreads();
    JoinFinishedThreads();
    RefreshBus();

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
        COstrelPump* pump = nullptr;
        if (type == "OstrelP71" || type == "OstrelP72" || type == "OstrelP73") {
            if (type == "OstrelP71")
                pump = new COstrelP71(head);
            else if (type == "OstrelP72")
                pump = new COstrelP72(head);
            else
                pump = new COstrelP73(head);
            pump->m_unit = unit;
            pump->Attach(bus, type);
        } else if (type == "OstrelP84" || type == "OstrelP85") {
            int selection = COstrelP84Head::RIGHT_HEAD;
            COstrelP84Head* partner = GetP8xPumpHeadMode(i, selection);
            auto pumpHead = static_cast<COstrelP84Head::PumpHead>(selection);
            if (type == "OstrelP84")
                pump = new COstrelP84Head(head, pumpHead, partner);
            else
                pump = new COstrelP85Head(head, pumpHead, partner);
            pump->m_unit = partner ? partner->m_unit : unit;
            pump->Attach(bus, type);
        } else {
            pump = new CDummyPump();
            pump->m_unit = unit;
            pump->Attach(bus, "Dummy");
        }
        m_pumps[i] = pump;
    }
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
        auto* partnerHead = dynamic_cast<COstrelP84Head*>(m_pumps[partner]);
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
            for (COstrelPump* pump : m_pumps) pump->CompensateCompressibility(pressure);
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
        const std::time_t start = Clock::Now();
        while (m_gradientAlive.load() && Clock::Now() - start <= 10) Sleep(10);
        StopPump();
        UnlockPump();
        status.SetErrorInfo(kUnderPressureText);
    }
    status.GetError() = 1;
}

int COstrelControlPump::StartPump() {
    if (!AllPumps()) return 0;
    for (COstrelPump* pump : m_pumps) pump->Start();
    return 1;
}

int COstrelControlPump::StopPump() {
    if (!AllPumps()) return 0;
    for (COstrelPump* pump : m_pumps) pump->Stop();
    return 1;
}

int COstrelControlPump::LockPump() {
    if (!AllPumps()) return 0;
    for (COstrelPump* pump : m_pumps) pump->Lock();
    return 1;
}

int COstrelControlPump::UnlockPump() {
    if (!AllPumps()) return 0;
    for (COstrelPump* pump : m_pumps) pump->Unlock();
    return 1;
}

int COstrelControlPump::OpenConnection() {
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
    CloseSharedPort(m_bus.load(), COstrelComms::kOpenedByPump);
    return 1;
}

// ---- gradient run ----

int COstrelControlPump::Thr_Events(void* controller) {
    if (!controller) return 0;
    auto* self = static_cast<COstrelControlPump*>(controller);
    self->m_gradientGate.Bind();
    int result = 0;
    try {
        result = self->RunGradient();
    } catch (CException& e) {
        // A bus failure ends the run; the controller must stay able to start the next one once
        // communications have been reset, so the run's flags are cleared like at a normal end.
        {
            std::lock_guard lock(self->m_runErrorMutex);
            self->m_runError = e.What();
        }
        CommsTrace("ERROR : Pump method ended : %s\n", e.What().c_str());
        self->EndRun();
    } catch (std::exception& e) {
        {
            std::lock_guard lock(self->m_runErrorMutex);
            self->m_runError = e.what();
        }
        CommsTrace("ERROR : Pump method ended : %s\n", e.what());
        self->EndRun();
    }
    platform::SetCurrentThreadGate(nullptr);
    self->m_gradientAlive = false;
    return result;
}

void COstrelControlPump::EndRun() {
    m_elapsed = 0;
    m_methodRunning = 0;
    m_autosamplerFlag = 1;
}

int COstrelControlPump::RunGradient() {
    COstrelPumpStatus current, lastSent;
    int gradientIndex = -1, eventIndex = -1;
    m_methodRunning = 1;

    int gradientCount = 0, eventCount = 0;
    if (!m_events->PrepareRun(m_runMethodFile, current, gradientCount, eventCount)) {
        m_methodRunning = 0;
        return 0;
    }
    m_gradientCount = gradientCount;
    m_eventCount = eventCount;
    m_stopTime = m_events->Method().GetStopTime();

    lastSent = current;
    SendNewStatus(current);

    m_elapsed = 0;
    const std::time_t start = Clock::Now();
    if (!m_stopFlag.load()) {
        while (!(m_elapsed.load() > m_stopTime.load())) {
            if (m_stopEvent.Wait(1000) == WAIT_OBJECT_0) break;
            m_gradientGate.Pass();
            const float elapsed = static_cast<float>(Clock::Now() - start) * 0.016666668f;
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

    EndRun();
    StartPump();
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
    int result = 0;
    try {
        result = self->SetCompressibility();
    } catch (CException& e) {
        // A bus failure ends the watch; the gradient run and the status reads report the bus.
        CommsTrace("ERROR : Pump pressure watch ended : %s\n", e.What().c_str());
    }
    self->m_pressureAlive = false;
    return result;
}

int COstrelControlPump::SetCompressibility() {
    for (;;) {
        if (m_pressureStopEvent.Wait(2000) == WAIT_OBJECT_0) return 1;
        if (!m_pressureMonitoring.load()) continue;
        try {
            const int pressure = m_pumps[0]->GetPressure();
            for (COstrelPump* pump : m_pumps) pump->CompensateCompressibility(pressure);
        } catch (CUserException&) {
            // An empty reply; the next round tries again.
        }
    }
}

void COstrelControlPump::StartPollPressure() {
    JoinFinishedThreads();
    if (m_pressureAlive.load() || !AllPumps()) return;
    m_pressureStopEvent.ResetEvent();
    m_pressureAlive = true;
    m_pressureThread = std::thread([this] { Thr_PollPressure(this); });
}

void COstrelControlPump::KillThreads() {
    m_stopEvent.SetEvent();
    m_pressureStopEvent.SetEvent();
    m_stopFlag = 1;
    const std::time_t start = Clock::Now();
    while (m_gradientAlive.load() && Clock::Now() - start <= 10) Sleep(10);
    // The pressure thread wakes at once on its own event (the gradient thread may have taken the
    // shared stop signal).
    const std::time_t pressureStart = Clock::Now();
    while (m_pressureAlive.load() && Clock::Now() - pressureStart <= 10) Sleep(10);
    JoinFinishedThreads();
}

}  // namespace ostrel
