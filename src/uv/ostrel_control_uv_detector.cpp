#include "uv/ostrel_control_uv_detector.h"

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"

namespace ostrel {

COstrelControlUVDetector::COstrelControlUVDetector(int firstConstruction, int detectorNumber) {
    m_firstConstruction = firstConstruction;
    m_detectorNumber = detectorNumber;
    PreCreateWindow();
    CreateEx(kUVWindowClass, kUVWindowClass);
    m_bus = GetSerialComms(m_hWnd);
}

COstrelControlUVDetector::~COstrelControlUVDetector() {
    // A controller that goes without closing down must not keep the port open for the others:
    // with flag 4 left set the last of them could never close it.
    if (m_bus && IsValidCommsObject(m_bus) && (m_bus->OpenedBy() & COstrelComms::kOpenedByUV))
        CloseConnection();
    DeleteDetector();
    ReleaseSerialComms(m_hWnd);
    if (m_hWnd) DestroyWindow();
}

void COstrelControlUVDetector::PreCreateWindow() {
    // A 100 x 30 tool window that is never shown; only its class and messages matter here.
    AfxRegisterWndClass(kUVWindowClass, CS_GLOBALCLASS | CS_CLASSDC | CS_HREDRAW | CS_VREDRAW);
}

void COstrelControlUVDetector::RefreshBus() {
    if (!m_bus || IsValidCommsObject(m_bus)) return;
    COstrelComms* current = ReregisterCommsObject();
    if (!current) return;
    m_bus = current;
    if (m_detector) m_detector->Attach(current, m_detector->Name());
}

void COstrelControlUVDetector::DeleteDetector() {
    delete m_detector;
    m_detector = nullptr;
}

// ---- CUVDetector ----

int COstrelControlUVDetector::InitialiseComms() {
    return 1;
}

int COstrelControlUVDetector::Initialise() {
    // Switching the lamp over a port that did not open would only run the shared bus into its
    // fault state, for the pumps and the autosampler too; the host learns of the port from 0.
    if (!InitialiseUV()) return 0;
    return SwitchLamp(SWITCH_ON);
}

int COstrelControlUVDetector::InitialiseUV() {
    RefreshBus();
    DeleteDetector();
    m_detector = new COstrelU46();
    m_detector->m_unit = UVDETECTOR;
    m_detector->Attach(m_bus, kUVDriverName);
    return OpenConnection();
}

int COstrelControlUVDetector::ReadStatus(CInletSystemStatus& status) {
    status.GetLamp() = m_lampState;
    return 1;
}

int COstrelControlUVDetector::SwitchLamp(Switch state) {
    if (!m_detector) return 0;
    RefreshBus();
    const bool on = state == SWITCH_ON;
    if (on)
        m_detector->TurnLampOn();
    else
        m_detector->TurnLampOff();
    // Only a command that was carried out changes the state the host is shown.
    m_lampState = on ? 1 : 0;
    return 1;
}

int COstrelControlUVDetector::LampOn() {
    return m_lampState;
}

int COstrelControlUVDetector::LoadMethod(const std::string& name) {
    COstrelMethod method;
    if (!method.LoadFromFile(AddMethodFileExtension("OSTREL", name))) return 0;
    if (!m_detector) return 0;
    RefreshBus();
    m_detector->SetParameters(method.GetUVWavelength(), method.GetUVSettingP1(), method.GetUVSettingP3());
    return 1;
}

int COstrelControlUVDetector::StartMethod() {
    return 1;
}
int COstrelControlUVDetector::StartMethod(const std::string&) {
    return 1;
}
int COstrelControlUVDetector::StopMethod() {
    return 1;
}

int COstrelControlUVDetector::CloseDownComms() {
    return CloseConnection();
}

int COstrelControlUVDetector::MethodRunning() {
    return 0;
}
int COstrelControlUVDetector::PostRunning() {
    return 0;
}
int COstrelControlUVDetector::NotReady(std::string&) {
    return 0;
}
int COstrelControlUVDetector::Error(std::string&) {
    return 0;
}

// ---- shared port ----

int COstrelControlUVDetector::OpenConnection() {
    RefreshBus();
    if (!m_bus) return 0;
    if (m_bus->OpenedBy() & COstrelComms::kOpenedByUV) return 1;
    // Another controller's flag: the port is open and only flag 4 is set; otherwise the port
    // named in the registry is opened. A port that did not open gets no command.
    if (!OpenSharedPort(m_bus, this, COstrelComms::kOpenedByUV)) return 0;
    if (m_detector) m_detector->SetParameter31();
    return 1;
}

int COstrelControlUVDetector::CloseConnection() {
    RefreshBus();
    CloseSharedPort(m_bus, COstrelComms::kOpenedByUV);
    return 1;
}

}  // namespace ostrel
