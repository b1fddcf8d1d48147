// The sampler engine: window, devices, bus, worker and run lifecycle.
#include "autosampler/ostrel_auto_sampler.h"

#include "autosampler/ostrel_quad_dilutor.h"
#include "autosampler/ostrel_tetra_s48.h"
#include "host/exceptions.h"

namespace ostrel {

AutoSamplerProcess& AutoSamplerValues() {
    static AutoSamplerProcess values;
    return values;
}

UINT InjectedMessage() {
    static const UINT message = platform::RegisterWindowMessage(kInjectedMessageName);
    return message;
}

class COstrelAutoSampler::PauseState {};

COstrelAutoSampler::COstrelAutoSampler() = default;
COstrelAutoSampler::~COstrelAutoSampler() = default;

int COstrelAutoSampler::Open(int) {
    return 0;
}
int COstrelAutoSampler::CreateDevices() {
    return 0;
}
int COstrelAutoSampler::ConnectBus() {
    return 0;
}
int COstrelAutoSampler::ReleaseBus() {
    return 1;
}
int COstrelAutoSampler::ApplyInitialContacts() {
    return 0;
}
int COstrelAutoSampler::LoadMethodFile(const std::string&, const std::string&, float) {
    return 0;
}
int COstrelAutoSampler::StartWithMethod(const COstrelMethod&) {
    return 0;
}
int COstrelAutoSampler::StartPrime(const COstrelMethod&) {
    return 0;
}
int COstrelAutoSampler::StartInstall(const COstrelMethod&) {
    return 0;
}
int COstrelAutoSampler::StartWorker() {
    return 0;
}
void COstrelAutoSampler::CheckAbort() const {
    if (m_stop.load()) throw CAbortException();
}
COstrelSampler* COstrelAutoSampler::Sampler() {
    CheckAbort();
    return m_sampler.get();
}
COstrelDilutor* COstrelAutoSampler::Dilutor() {
    CheckAbort();
    return m_dilutor.get();
}
COstrelValve* COstrelAutoSampler::Valve() {
    CheckAbort();
    return m_valve.get();
}
COstrelTetraS48* COstrelAutoSampler::TetraSampler() {
    return dynamic_cast<COstrelTetraS48*>(Sampler());
}
COstrelQuadDilutor* COstrelAutoSampler::QuadDilutor() {
    return dynamic_cast<COstrelQuadDilutor*>(Dilutor());
}
void COstrelAutoSampler::SetError(int code, int detail) {
    Status().SetErrorCode(code);
    Status().SetErrorDetail(detail);
    Status().SetError(1);
}
void COstrelAutoSampler::NotifyHost(WPARAM, LPARAM) {}
void COstrelAutoSampler::SendStatus(int) {}
void COstrelAutoSampler::SendMethodPath(const std::string&) {}
void COstrelAutoSampler::Pause() {}
void COstrelAutoSampler::Resume() {}
void COstrelAutoSampler::SetStop(int value) {
    m_stop = value;
}
void COstrelAutoSampler::SetStopInjectAhead(int value) {
    m_stopInjectAhead = value;
}
int COstrelAutoSampler::RunTasks(COstrelAutoSampler*) {
    return kRunFailed;
}
void COstrelAutoSampler::FinishRun() {}
int COstrelAutoSampler::WaitForTime(float) {
    return 0;
}
int COstrelAutoSampler::WaitForContact(COstrelMethod&, int) {
    return 0;
}
int COstrelAutoSampler::SetElectricalContact(const CSingleTask&) {
    return 0;
}
int COstrelAutoSampler::WaitForMessage(COstrelMethod&, int) {
    return 0;
}
int COstrelAutoSampler::MoveNeedle(int) {
    return 0;
}
int COstrelAutoSampler::SignalInjected() {
    return 0;
}
int COstrelAutoSampler::SignalInjectedColumn(int) {
    return 0;
}
int COstrelAutoSampler::RunColumnSequence() {
    return 0;
}
int COstrelAutoSampler::SignalInjectedMulti() {
    return 0;
}
int COstrelAutoSampler::MoveInjectionValve(int, int) {
    return 0;
}
int COstrelAutoSampler::MoveColumnValve(int) {
    return 0;
}
int COstrelAutoSampler::InjectContact(int) {
    return 1;
}
void COstrelAutoSampler::PulseInjectContactsAndAnnounce() {}
std::string COstrelAutoSampler::LoginFile() const {
    std::lock_guard lock(m_fileMutex);
    return m_loginFile;
}
std::string COstrelAutoSampler::InjectFile() const {
    std::lock_guard lock(m_fileMutex);
    return m_injectFile;
}
LRESULT COstrelAutoSampler::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::WindowProc(message, wParam, lParam);
}
void COstrelAutoSampler::PostNcDestroy() {}

}  // namespace ostrel
