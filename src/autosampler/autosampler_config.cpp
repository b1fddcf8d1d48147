/*
 * Turns the sampler, dilutor and valve numbers stored in the registry into enumeration values by
 * way of the catalogue, and runs the set-up prompts of a first start. The prompts are steered by
 * one stored value, kFirstRunPath: missing means nothing is configured, 1 means the defaults
 * dialog has been shown, and 0 means the height prompt has been shown too.
 */
#include "autosampler/autosampler_config.h"

#include "catalogue/catalogue.h"
#include "host/config_pages.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "platform/user_interface.h"
#include "platform/window.h"

namespace ostrel {

namespace {

constexpr const char* kNoAutosamplerSettingsText =
    "There are no settings for the Ostrel Autosampler. Please select the Ostrel model you are using.";
constexpr const char* kEnterHeightsText =
    "For a S48 or a Tetra you must enter values for the Travel Height and Needle Height.";

// A value that cannot be read comes back as 0, so callers cannot tell it from a stored 0.
int ReadStoredNumber(const char* path) {
    int value = 0;
    if (!ReadRegistryPath(path, value)) value = 0;
    return value;
}

}  // namespace

// The enumerations are the catalogue's codes.
static_assert(catalogue::kS57.code == S57KV && catalogue::kS58.code == S58KV &&
              catalogue::kS59.code == S59KV && catalogue::kS56.code == S56KV && catalogue::kS48.code == S48 &&
              catalogue::kTetraS48.code == TetraS48);
static_assert(catalogue::kNoDilutor.code == NoDilutor && catalogue::kL61.code == L61 &&
              catalogue::kL62.code == L62 && catalogue::kL64Quad.code == L64Quad &&
              catalogue::kS48Dilutor.code == S48Dilutor);
static_assert(catalogue::kV27.code == V27 && catalogue::kV28.code == V28 && catalogue::kV29.code == V29);

// A number without a catalogue row gives NoSampler. The plain cast of the row's code relies on the
// assertions above, so a new model needs its enumerator and its code kept equal.
OstrelSampler SamplerFromNumber(int stored) {
    const catalogue::ModelRow* row = catalogue::ByNumber(catalogue::Family::Sampler, stored);
    return row ? static_cast<OstrelSampler>(row->code) : NoSampler;
}

OstrelDilutor DilutorFromNumber(int stored) {
    const catalogue::ModelRow* row = catalogue::ByNumber(catalogue::Family::Dilutor, stored);
    return row ? static_cast<OstrelDilutor>(row->code) : UnknownDilutor;
}

OstrelValve ValveFromNumber(int stored) {
    const catalogue::ModelRow* row = catalogue::ByNumber(catalogue::Family::Valve, stored);
    return row ? static_cast<OstrelValve>(row->code) : NoValve;
}

OstrelSampler SamplerVersion() {
    return SamplerFromNumber(ReadStoredNumber(kSamplerVersionPath));
}
OstrelDilutor DilutorVersion() {
    return DilutorFromNumber(ReadStoredNumber(kDilutorVersionPath));
}
OstrelValve ValveVersion() {
    return ValveFromNumber(ReadStoredNumber(kValveVersionPath));
}

void ShowFirstRunConfiguration() {
    // Created inside the method editor: the editor is not the place for set-up prompts.
    if (platform::FindWindow(GetInletEditorClass().c_str(), nullptr)) return;

    HWND main = GetCorvanixWindow();
    // The main window takes no input while the prompts are up. Every path from here must reach the
    // EnableWindow at the end, so do not return early below this line.
    if (main) EnableWindow(main, false);

    int firstRun = 0;
    if (!ReadRegistryPath(kFirstRunPath, firstRun)) {
        if (main) {
            GetUserInterface()->MessageBox(kNoAutosamplerSettingsText, platform::MB_ICONEXCLAMATION,
                                           "Ostrel Pumps");
        }
        COstrelDefaultsDlg dialog(nullptr);
        dialog.DoModal();
        // Written however the dialog was closed, so it does not come up by itself next time.
        WriteRegistryPath(kFirstRunPath, 1);
    }

    const OstrelSampler sampler = SamplerVersion();
    if (sampler == S48 || sampler == TetraS48) {
        // Read again because the block above may just have written 1 while the local variable
        // still holds the old result. With another sampler the 1 stays stored, so a later change
        // to an S48 or Tetra still brings the height prompt once.
        firstRun = 0;
        if (!ReadRegistryPath(kFirstRunPath, firstRun)) firstRun = 0;
        if (firstRun == 1) {
            // An application message box: plain OK, no caption of its own.
            GetUserInterface()->MessageBox(kEnterHeightsText, platform::MB_OK, "");
            // Cleared before the sheet opens, so cancelling the sheet does not bring the prompt
            // back.
            WriteRegistryPath(kFirstRunPath, 0);
            CPropertySheet sheet("Advanced Configuration", nullptr);
            sheet.m_dwFlags |= PSH_NOAPPLYNOW;
            CAdvancedPage page;
            sheet.AddPage(&page);
            sheet.DoModal();
        }
    }

    if (main) EnableWindow(main, true);
}

}  // namespace ostrel
