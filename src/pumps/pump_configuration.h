#pragma once
// First-use configuration of the pump side: when a pump controller is created and the pump or
// port settings are missing from the registry, the defaults are written and the user is asked
// for the real values through the configuration sheets.
#include <string>

namespace ostrel {

inline constexpr const char* kNoPumpSettingsText =
    "There are no settings for the Ostrel Pumps. Please enter the appropriate values.";
inline constexpr const char* kNoPumpSettingsCaption = "Ostrel Pumps";
inline constexpr const char* kPumpConfigurationSheetTitle = "Pump Configuration";
inline constexpr const char* kCommunicationsSheetTitle = "Communications";
// Title of the inlet editor's view that is told when the pump configuration changed.
inline constexpr const char* kOstrelLCViewTitle = "Ostrel LC ";

// The check the pump controller's constructor runs before its window exists. Does nothing while
// the inlet editor is open; otherwise asks for whatever of the pump configuration ("\Configured
// Pumps") and the port ("\Comm Port") is missing, with the host's main window disabled meanwhile.
void CheckPumpConfiguration();

// What `ostrel configure` does for the pumps and the port: writes the defaults of whichever part
// is missing, then shows both sheets with the values as they stand. Returns whether each sheet
// was accepted.
struct PumpConfigurationResult {
    bool pumpsAccepted = false;
    bool portAccepted = false;
};
PumpConfigurationResult RunPumpConfiguration();

}  // namespace ostrel
