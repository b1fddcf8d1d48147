#include "pumps/ostrel_control_pump.h"

#include <exception>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/clock.h"
#include "pumps/pump_configuration.h"
#include "pumps/pump_driver_factory.h"
#include "pumps/pump_report.h"
#include "pumps/pump_status_arithmetic.h"

namespace ostrel {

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
    if ((m_gradientWorker.Running() || m_pressureWorker.Running()) && !StopThreads(true)) {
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

    float shares[kPumpPositions];
    for (int i = 0; i < kPumpPositions; ++i) shares[i] = method.GetInitialPercent(i);
    COstrelPumpStatus record = InitialConditionFlows(initialFlow, shares);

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

int COstrelControlPump::StartMethod(const std::string& name) {
    if (LoadMethod(name)) return StartMethod();
    return 0;
}

int COstrelControlPump::StopMethod() {
    m_stopFlag = 1;
    // Wakes the run from its wait for the next step; a later start clears it.
    m_stopEvent.SetEvent();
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
    // The host is stopping: a run still going must not step the gradient or bring back the
    // initial flows before the pumps get flow 0 below.
    StopThreads(true);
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

// ---- set-up ----

int COstrelControlPump::InitialisePumps(bool lockKeypads) {
    RefreshBus();
    // New drivers are never swapped in under a thread that may still use the old ones.
    if ((m_gradientWorker.Running() || m_pressureWorker.Running()) && !StopThreads(true)) {
        CommsTrace("ERROR : Pump threads did not stop within %u ms; pumps not initialised\n", kThreadStopMs);
        return 0;
    }

    const PumpDriverConfig config = ReadPumpDriverConfig();
    CPumpConnect connect;
    connect.ReadConnectedStr();

    DeletePumps();

    COstrelComms* bus = m_bus.load();
    CreatePumpDrivers(config, bus, m_pumps,
                      [this](int position, int& head) { return GetP8xPumpHeadMode(position, head); });
    m_driverBus = bus;
    return OpenConnection(lockKeypads);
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

        for (int i = 0; i < 4; ++i) flows[i] = m_pumps[i]->GetFlow();
        float percent[4];
        const float total = FlowShares(flows, percent);
        m_totalFlow = total;
        status.GetFlow() = total;
        status.GetPercentA() = percent[0];
        status.GetPercentB() = percent[1];
        status.GetPercentC() = percent[2];
        status.GetPercentD() = percent[3];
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

int COstrelControlPump::OpenConnection(bool lockKeypads) {
    RefreshBus();
    COstrelComms* bus = m_bus.load();
    if (!bus) return 0;
    if (bus->OpenedBy() & COstrelComms::kOpenedByPump) return 1;
    if (!OpenSharedPort(bus, this, COstrelComms::kOpenedByPump)) {
        // Locking keypads over a port that did not open would only run the bus into its fault
        // state; the host learns of the port from the result.
        return 0;
    }
    if (lockKeypads) LockPump();
    return 1;
}

int COstrelControlPump::CloseConnection() {
    RefreshBus();
    CloseSharedPort(m_bus.load(), COstrelComms::kOpenedByPump);
    return 1;
}

}  // namespace ostrel
