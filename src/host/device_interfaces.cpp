/*
 * Supplies the default behaviour of the device interfaces, so that a controller need override only
 * the operations its device has. Many of the bodies touch no device and just return a constant.
 * The others forward one overload to another, hand out a reference to a member, or build text for
 * the solvent monitor and the experiment record. Forwarding goes through virtual calls, so it ends
 * in the derived controller's override.
 */
#include "host/device_interfaces.h"

#include "host/exp_record.h"
#include "host/inlet_utilities.h"
#include "platform/format.h"

namespace ostrel {

// ---- CPump -------------------------------------------------------------------------------------

int CPump::InitialiseComms() {
    return 1;
}
int CPump::Initialise() {
    return 1;
}
int CPump::GenericOp(unsigned int, long) {
    return 1;
}
// Does not forward to the one-argument overload, unlike the detector and autosampler versions. A
// pump that overrides only that one is not reached through this call.
int CPump::LoadMethod(const std::string&, std::string) {
    return 1;
}
int CPump::LoadMethod(const std::string&) {
    return 1;
}
int CPump::SendRemoteStart() {
    return 0;
}
int CPump::CloseDownComms() {
    return 1;
}
// Also stands alone: a pump that writes a record must override each overload the host may call.
int CPump::WriteExpRecord(CGenericExpRecord*, const std::string&, std::string, eRunType) {
    return 0;
}
int CPump::WriteExpRecord(CGenericExpRecord*, const std::string&) {
    return 0;
}
void CPump::InitialiseRawDataManager(CInletRawDataManager*) {}
// Returns the member itself, so a caller can set the flag through the result as well as read it.
int& CPump::PumpStopOnExit() {
    return m_pumpStopOnExit;
}

// The text is built locally and replaces whatever out held. With 60, 40, 0 and 0 percent the
// inputs become -60, -40 and two zeros, which balance the output's 100; the percentages are not
// scaled, so the balance holds only when they add up to 100.
bool CPump::FormatSolventMonitorUpdate(CInletSystemStatus& status, std::string& out, std::string pumpName) {
    // Inputs carry negative compositions and the output +100, so a pump's compositions sum to 0.
    const char* names[4] = {"A", "B", "C", "D"};
    // Must stay in the order of names, since the loop pairs the two arrays by index.
    const float percents[4] = {status.GetPercentA(), status.GetPercentB(), status.GetPercentC(),
                               status.GetPercentD()};
    std::string text = "<solventMonitorModel><pump>";
    text += Format("<name>%s</name>", pumpName.c_str());
    text += Format("<flowRate>%f</flowRate>", static_cast<double>(status.GetFlow()));
    // All four inputs are written, even those at zero percent.
    for (int i = 0; i < 4; ++i) {
        text += "<connectionPoint>";
        text += Format("<name>%s</name>", names[i]);
        text += "<type>Input</type>";
        text += Format("<composition>%f</composition>", -static_cast<double>(percents[i]));
        text += "</connectionPoint>";
    }
    // The 100 is fixed text, not a sum of the inputs.
    text +=
        "<connectionPoint><name>Output</name><type>Output</type>"
        "<composition>100</composition></connectionPoint>";
    text += "</pump></solventMonitorModel>";
    out = text;
    return true;
}

// ---- CDetector and its two interfaces ----------------------------------------------------------

int CDetector::GenericOp(unsigned int, long) {
    return 1;
}
// The extra text is dropped here; a detector that needs it must override this overload too.
int CDetector::LoadMethod(const std::string& name, std::string) {
    return LoadMethod(name);
}
// Finishing is the same as stopping unless a detector overrides this.
int CDetector::FinishMethod() {
    return StopMethod();
}
int CDetector::Balance() {
    return 0;
}
void CDetector::InitialiseRawDataManager(CInletRawDataManager*) {}
int CDetector::PreStartDataAcquisition() {
    return 1;
}
int CDetector::InitialiseNewDataAcquisition(const std::string&, const std::string&) {
    return 0;
}
int CDetector::ReadData() {
    return 1;
}
int CDetector::EndDataAcquisition() {
    return 1;
}
int CDetector::ResetDataAcquisition() {
    return 1;
}
int CDetector::TerminateDataAcquisition() {
    return 1;
}
int CDetector::ReadBufferReady() {
    return 0;
}
// The override reached here sees neither the text nor the run type, and the caller's text stays
// unchanged.
int CDetector::WriteExpRecord(CGenericExpRecord* record, const std::string& name, std::string&, eRunType) {
    return WriteExpRecord(record, name);
}
int CDetector::WriteExpRecord(CGenericExpRecord*, const std::string&) {
    return 0;
}

int CUVDetector::InitialiseComms() {
    return 1;
}
int CUVDetector::Initialise() {
    return 1;
}
int CUVDetector::CloseDownComms() {
    return 1;
}

int CPDADetector::InitialiseComms() {
    return 1;
}
int CPDADetector::Initialise() {
    return 1;
}
int CPDADetector::CloseDownComms() {
    return 1;
}
int CPDADetector::PreStartDataAcquisition() {
    return 1;
}
int CPDADetector::ReadData() {
    return 1;
}

// ---- CAutoSampler ------------------------------------------------------------------------------

CAutoSampler::CAutoSampler() {
    // Runs before the constructor body of a derived sampler, which can therefore set its own range
    // afterwards.
    SetVialRange(1, 10000);
}

int CAutoSampler::InitialiseComms() {
    return 1;
}
int CAutoSampler::Initialise() {
    return 1;
}
int CAutoSampler::GenericOp(unsigned int, long) {
    return 1;
}
int CAutoSampler::LoadMethod(const std::string& name, std::string) {
    return LoadMethod(name);
}
int CAutoSampler::StartMethod(const std::string&, const std::string&, float) {
    return 0;
}
// Unpacks the structure for the three-argument overload, so one override there serves both forms;
// without it the result is 0.
int CAutoSampler::StartMethod(const std::string& name, const StartMethodParams& params) {
    return StartMethod(name, params.text, params.value);
}
int CAutoSampler::SwitchWash(Switch) {
    return 0;
}
int CAutoSampler::ResetInjector() {
    return 0;
}
int CAutoSampler::CloseDownComms() {
    return 1;
}
int CAutoSampler::WriteExpRecord(CGenericExpRecord* record, const std::string& name, std::string&, eRunType) {
    return WriteExpRecord(record, name);
}
int CAutoSampler::WriteExpRecord(CGenericExpRecord*, const std::string&) {
    return 0;
}

// The null test comes before any write. A result of 1 means only that a record was given. A volume
// of 2.5 ends up as "2.50".
int CAutoSampler::WriteInjectionVolume(CGenericExpRecord* record, float microlitres) {
    if (record == nullptr) return 0;
    record->WriteText("\n");
    record->WriteText("Sample Run Injection Parameter\n\n");
    record->WriteText(Format("Injection Volume (ul)   -   %.2f\n", static_cast<double>(microlitres)));
    return 1;
}

int CAutoSampler::Inject() {
    return 1;
}
void CAutoSampler::InitialiseRawDataManager(CInletRawDataManager*) {}
int CAutoSampler::WaitingToInject() {
    return 1;
}
// The reference is to the sampler's own string, so it must not outlive the sampler.
std::string& CAutoSampler::RunMessage() {
    return m_runMessage;
}

// ---- COven, CGCSystem --------------------------------------------------------------------------

int COven::InitialiseComms() {
    return 1;
}
int COven::Initialise() {
    return 1;
}
int COven::GenericOp(unsigned int, long) {
    return 1;
}
int COven::CloseDownComms() {
    return 1;
}
int COven::WriteExpRecord(CGenericExpRecord*, const std::string&) {
    return 0;
}

int CGCSystem::InitialiseComms() {
    return 1;
}
int CGCSystem::Initialise() {
    return 1;
}
int CGCSystem::GenericOp(unsigned int, long) {
    return 1;
}
int CGCSystem::CloseDownComms() {
    return 1;
}
int CGCSystem::WriteExpRecord(CGenericExpRecord*, const std::string&) {
    return 0;
}

}  // namespace ostrel
