#pragma once
// Which sampler, dilutor and injection valve are connected: model numbers in the registry,
// turned into the enumerations the engine and its sequences switch on. Nothing is cached: every
// call reads the registry afresh, so a changed model takes effect at the next decision.
#include <string>

#include "platform/registry_keys.h"

namespace ostrel {

// The enumerations the engine switches on. Each model's stored number and names are its row in
// the catalogue (catalogue/catalogue.h), whose code is the value here. -1 means not configured
// or not recognised.
enum OstrelSampler {
    NoSampler = -1,
    S57KV = 0,
    S58KV = 1,
    S59KV = 2,
    S56KV = 3,
    S48 = 4,
    TetraS48 = 5,
};

// Values 3 and 4 are never produced.
enum OstrelDilutor {
    UnknownDilutor = -1,
    NoDilutor = 0,
    L61 = 1,
    L62 = 2,
    L64Quad = 5,
    S48Dilutor = 6,
};

enum OstrelValve {
    NoValve = -1,
    V27 = 0,
    V28 = 1,
    V29 = 2,
};

// The configuration key and the full paths of the values read here.
inline constexpr const char* kAutoSamplerKey = keys::kAutoSampler;
inline constexpr const char* kAutoSamplerConfigurationKey = keys::kAutoSamplerConfiguration;
inline constexpr const char* kAutoSamplerPositionsKey = keys::kAutoSamplerPositions;
inline constexpr const char* kSamplerVersionPath = keys::kSamplerVersion;
inline constexpr const char* kDilutorVersionPath = keys::kDilutorVersion;
inline constexpr const char* kValveVersionPath = keys::kValveVersion;
inline constexpr const char* kFirstRunPath = keys::kFirstRun;

// Stored model number to enumeration (the tables of the configuration).
OstrelSampler SamplerFromNumber(int stored);
OstrelDilutor DilutorFromNumber(int stored);
OstrelValve ValveFromNumber(int stored);

// Reads the stored number (absent reads as 0) and maps it.
OstrelSampler SamplerVersion();
OstrelDilutor DilutorVersion();
OstrelValve ValveVersion();

// The first-run step of the autosampler controller's construction: makes sure a model has been
// chosen ("First Run" absent -> model dialog -> 1) and, for the S48 family, that the arm heights
// have been entered (1 -> height prompt and the advanced page -> 0). Does nothing while the
// inlet editor's window exists.
void ShowFirstRunConfiguration();

}  // namespace ostrel
