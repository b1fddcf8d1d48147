/*
 * Turns the model numbers stored in the registry into the sampler, dilutor and valve enumerations,
 * and walks the user through the first-run set-up. The version functions read a number and hand it
 * to the matching table, where an unlisted number ends as "none" or "unknown". The first-run step
 * keeps its progress in one registry value: absent leads to the model dialog and 1, and 1 with an
 * S48 family sampler leads to the height prompt and 0.
 */
#include "autosampler/autosampler_config.h"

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

int ReadStoredNumber(const char* path) {
    int value = 0;
    // An absent value becomes 0, which none of the tables lists, so unconfigured and unrecognised
    // end alike.
    if (!ReadRegistryPath(path, value)) value = 0;
    return value;
}

}  // namespace

OstrelSampler SamplerFromNumber(int stored) {
    switch (stored) {
        case 57:
            return S57KV;
        case 58:
            return S58KV;
        case 59:
            return S59KV;
        case 56:
            return S56KV;
        case 48:
            return S48;
        case 448:
            return TetraS48;
        default:
            return NoSampler;
    }
}

OstrelDilutor DilutorFromNumber(int stored) {
    switch (stored) {
        // 1000 is a deliberate "no dilutor" and gives a usable configuration; an absent value
        // reads as 0 and gives UnknownDilutor, which CreateDevices refuses.
        case 1000:
            return NoDilutor;
        case 61:
            return L61;
        case 62:
            return L62;
        case 64:
            return L64Quad;
        case 48:
            return S48Dilutor;
        default:
            return UnknownDilutor;
    }
}

OstrelValve ValveFromNumber(int stored) {
    switch (stored) {
        case 27:
            return V27;
        case 28:
            return V28;
        case 29:
            return V29;
        default:
            return NoValve;
    }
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
    if (main) EnableWindow(main, false);

    int firstRun = 0;
    if (!ReadRegistryPath(kFirstRunPath, firstRun)) {
        if (main) {
            GetUserInterface()->MessageBox(kNoAutosamplerSettingsText, platform::MB_ICONEXCLAMATION,
                                           "Ostrel Pumps");
        }
        COstrelDefaultsDlg dialog(nullptr);
        dialog.DoModal();
        WriteRegistryPath(kFirstRunPath, 1);
    }

    // Read after the dialog, so a model just chosen counts at once. Other models leave the value
    // at 1, so a later change to an S48 still brings the height prompt.
    const OstrelSampler sampler = SamplerVersion();
    if (sampler == S48 || sampler == TetraS48) {
        firstRun = 0;
        if (!ReadRegistryPath(kFirstRunPath, firstRun)) firstRun = 0;
        if (firstRun == 1) {
            // An application message box: plain OK, no caption of its own.
            GetUserInterface()->MessageBox(kEnterHeightsText, platform::MB_OK, "");
            // Cleared before the page opens, so the prompt comes once however the page is closed.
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
