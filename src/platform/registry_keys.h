#pragma once
// The configuration store's key names, spelled out once. Value names keep their leading backslash
// and are appended to a key path, as the system has always written them.
#include <string_view>

namespace ostrel::keys {

inline constexpr const char* kOstrel = "Inlets\\InletKernel\\Ostrel";
inline constexpr const char* kPumpConfiguration = "Inlets\\InletKernel\\Ostrel\\Ostrel Pumps\\Configuration";
inline constexpr const char* kAutoSampler = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler";
inline constexpr const char* kAutoSamplerConfiguration =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration";
inline constexpr const char* kAutoSamplerCommunication =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication";
inline constexpr const char* kAutoSamplerPositions =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Positions";
inline constexpr const char* kL61Dilutor = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\L61 Dilutor";
inline constexpr const char* kSecondL61Dilutor =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Second L61 Dilutor";
inline constexpr const char* kUVConfiguration =
    "Inlets\\InletKernel\\Ostrel\\Ostrel UVDetectors\\Configuration";
inline constexpr const char* kFractionCollection = "Inlets\\InletKernel\\Ostrel\\Fraction Collection";
// Publishing runs to the lab's MQTT broker (src/fleet, docs/fleet.md): "\Broker", "\Stack Name",
// "\User", "\Password", "\Credentials File", "\CA File".
inline constexpr const char* kFleet = "Inlets\\InletKernel\\Ostrel\\Fleet";

// A value that holds a secret (the broker's "Password", under any key): listed masked, never in
// the clear. Value names compare as the store compares them, without regard to case.
inline constexpr const char* kMasked = "********";
inline bool IsSecretValue(std::string_view name) {
    constexpr std::string_view kPassword = "password";
    if (name.size() != kPassword.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kPassword[i]) return false;
    }
    return true;
}

// Value paths used whole.
inline constexpr const char* kCommPort =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication\\Comm Port";
inline constexpr const char* kSamplerVersion =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Sampler Version";
inline constexpr const char* kDilutorVersion =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Dilutor Version";
inline constexpr const char* kValveVersion =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Valve Version";
inline constexpr const char* kFirstRun =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\First Run";
inline constexpr const char* kInjectionMode =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Injection Mode";
inline constexpr const char* kInitialContact =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Initial Contact";
inline constexpr const char* kInjectContact =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Inject Contact";
inline constexpr const char* kInjectSecondContact =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Configuration\\Inject Second Contact";
inline constexpr const char* kSecondDilutorExists =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Second L61 Dilutor\\Exists";
// Equals kUVConfiguration followed by "\UV DetectorID".
inline constexpr const char* kUVDetectorID =
    "Inlets\\InletKernel\\Ostrel\\Ostrel UVDetectors\\Configuration\\UV DetectorID";

}  // namespace ostrel::keys
