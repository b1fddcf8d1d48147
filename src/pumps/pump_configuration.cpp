/*
 * Gets missing pump and port settings from the user through modal property sheets, with registry
 * reads deciding what counts as missing. CheckPumpConfiguration shows only the sheet whose
 * settings are missing, while RunPumpConfiguration shows both regardless. On either path missing
 * defaults are written before the sheet's page is constructed.
 */
#include "pumps/pump_configuration.h"

#include "bus/comms_objects.h"
#include "host/config_pages.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/user_interface.h"
#include "platform/window.h"

namespace ostrel {
namespace {

std::string ConfiguredPumpsPath() {
    return std::string(kPumpConfigurationKey) + "\\Configured Pumps";
}

bool PumpsConfigured() {
    int configured = 0;
    return ReadRegistryPath(ConfiguredPumpsPath(), configured) != 0;
}

// Stricter than the pump check: a port entry that reads back as empty text also counts as missing.
bool PortConfigured() {
    std::string port;
    return ReadRegistryPath(kCommPortPath, port) != 0 && !port.empty();
}

// The pump configuration sheet; on OK the inlet editor's view is told to re-read it.
bool ShowPumpSheet(HWND parent) {
    CPropertySheet sheet(kPumpConfigurationSheetTitle, parent);
    sheet.m_dwFlags |= PSH_NOAPPLYNOW;
    CPumpConfig page;
    sheet.AddPage(&page);
    // Leaving the sheet without OK returns here, so the inlet editor's view gets no message.
    if (sheet.DoModal() != platform::IDOK) return false;
    int configured = 0;
    ReadRegistryPath(ConfiguredPumpsPath(), configured);
    if (HWND view = FindInletEditorViewWindow(kOstrelLCViewTitle))
        platform::SendMessage(view, platform::RegisterWindowMessage(kPumpConfigMessage), 0, 0);
    return true;
}

// The communications sheet; its page writes the values back itself on OK.
bool ShowPortSheet(HWND parent) {
    CPropertySheet sheet(kCommunicationsSheetTitle, parent);
    sheet.m_dwFlags |= PSH_NOAPPLYNOW;
    CCommsPage page;
    sheet.AddPage(&page);
    return sheet.DoModal() == platform::IDOK;
}

}  // namespace

void CheckPumpConfiguration() {
    if (platform::FindWindow(GetInletEditorClass().c_str(), nullptr)) return;

    HWND host = GetCorvanixWindow();
    // Paired with the enabling call at the end; a return added in between would leave the host
    // window disabled.
    if (host) EnableWindow(host, false);

    if (!PumpsConfigured()) {
        CPumpConfig::WriteDefaults();
        // Without a host window the message is skipped, but the sheet still opens, with a null
        // parent.
        if (host)
            GetUserInterface()->MessageBox(kNoPumpSettingsText, platform::MB_ICONEXCLAMATION,
                                           kNoPumpSettingsCaption);
        ShowPumpSheet(host);
    }
    if (!PortConfigured()) {
        CCommsPage::WriteDefaults();
        ShowPortSheet(host);
    }

    if (host) EnableWindow(host, true);
}

PumpConfigurationResult RunPumpConfiguration() {
    if (!PumpsConfigured()) CPumpConfig::WriteDefaults();
    if (!PortConfigured()) CCommsPage::WriteDefaults();
    PumpConfigurationResult result;
    // The port sheet follows even when the pump sheet was cancelled; each result stands alone.
    result.pumpsAccepted = ShowPumpSheet(nullptr);
    result.portAccepted = ShowPortSheet(nullptr);
    return result;
}

}  // namespace ostrel
