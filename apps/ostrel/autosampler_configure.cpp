// The autosampler step of "ostrel configure": the model dialog (sampler, dilutor, valve, second
// dilutor, unit IDs), the advanced page (arm heights, pulse width, injection mode, contacts), the
// arm positions the configured sampler reads at attach, and the L61's motion settings. Every page
// writes only when accepted; "First Run" is then set so that the controller's first-run step does
// not ask again for what was entered here.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_l61.h"
#include "commands.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "platform/user_interface.h"

namespace ostrel::app {
namespace {

// Walks a user through the autosampler settings one modal sheet at a time, using the registry as
// the shared state between the sheets. The model dialog has to come first, because the sampler and
// dilutor read back after it decide whether more is asked, which position fields are shown and
// whether the L61 sheet appears. The field builders only describe values by key, name, label and
// range; the registry page built from them does the editing. "First Run" is worked out last, from
// what the registry then holds.
constexpr long long kPositionLimit = 1000000;

// The name is the registry value that is written and the label is only what the user reads, so a
// label can be reworded freely while a changed name would point at another value.
RegistryFieldSpec Position(const std::string& name, const std::string& label) {
    RegistryFieldSpec spec;
    spec.key = kAutoSamplerPositionsKey;
    spec.name = name;
    spec.label = label;
    spec.kind = RegistryFieldSpec::Kind::Number;
    spec.minimum = -kPositionLimit;
    spec.maximum = kPositionLimit;
    // -1 is how an absent value reads: the sampler would refuse to attach.
    spec.check = [](const std::string& value) {
        // The range alone would let -1 through, since negative positions down to -1000000 are
        // accepted; an empty result means the value is fine.
        return value == "-1" ? std::string("-1 is not a position") : "";
    };
    return spec;
}

// The "Positions" values the configured sampler reads when it attaches.
std::vector<RegistryFieldSpec> PositionFields(OstrelSampler sampler) {
    std::vector<RegistryFieldSpec> fields;
    auto add = [&](const char* name, const char* label) { fields.push_back(Position(name, label)); };
    // Only the S59KV has a left injection port besides the right one. It ends up with 16 fields: 3
    // here, the 8 common ones and 5 for the right rinse station.
    if (sampler == S59KV) {
        add("Left Inj X", "Left injection port X");
        add("Left Inj Y", "Left injection port Y");
        add("Left Inj Z", "Left injection port depth");
    }
    // These eight fields go to every sampler. The labels leave out "Right" although the value
    // names keep it, because other models show just one injection port.
    add("Right Inj X", "Injection port X");
    add("Right Inj Y", "Injection port Y");
    add("Right Inj Z", "Injection port depth");
    add("Left Rinse inside", "Left rinse station, inside well X");
    add("Left Rinse middle", "Left rinse station, middle well X");
    add("Left Rinse outside", "Left rinse station, outside well X");
    add("Left Rinse yOffset", "Left rinse station Y");
    add("Left Rinse zOffset", "Left rinse station depth");
    if (sampler == S56KV || sampler == S58KV || sampler == S59KV) {
        add("Right Rinse inside", "Right rinse station, inside well X");
        add("Right Rinse middle", "Right rinse station, middle well X");
        add("Right Rinse outside", "Right rinse station, outside well X");
        add("Right Rinse yOffset", "Right rinse station Y");
        add("Right Rinse zOffset", "Right rinse station depth");
    }
    if (sampler == TetraS48) {
        add("Rinse Width", "Rinse station width");
        add("Injector Width", "Injector width");
        add("Travel Height", "Travel height of the four-probe arm");
    }
    return fields;
}

std::vector<RegistryFieldSpec> L61Fields() {
    std::vector<RegistryFieldSpec> fields;
    for (const char* name : {"Emergency Acceleration", "SpeedUp Acceleration", "Braking Acceleration",
                             "Working Speed", "Zero Offset"}) {
        RegistryFieldSpec spec;
        spec.key = kL61DilutorKey;
        spec.name = name;
        spec.label = name;
        spec.kind = RegistryFieldSpec::Kind::Number;
        spec.minimum = 0;
        spec.maximum = 10000000;
        fields.push_back(spec);
    }
    // Index 3 is "Working Speed" by its place in the list above, so reordering or inserting names
    // there means changing this index too.
    fields[3].minimum = 1;  // a speed of 0 would never finish a stroke
    return fields;
}

// The sheet is handed the page's address, so the caller's page must outlive the call. Any result
// other than IDOK counts as not accepted.
bool ShowSheet(const std::string& title, CPropertyPage& page) {
    CPropertySheet sheet(title, nullptr);
    sheet.m_dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&page);
    return sheet.DoModal() == platform::IDOK;
}

const char* Saved(bool saved) {
    return saved ? "saved" : "unchanged";
}

// The value -1 counts as missing, just like a failed read, so a stored -1 does not pass for a
// height.
bool HasNumber(const std::string& path) {
    int value = -1;
    return ReadRegistryPath(path, value) && value != -1;
}

int ConfigureAutosampler() {
    if (!::isatty(STDIN_FILENO))
        std::cout << "No terminal to ask on: the autosampler settings are left as they are.\n";

    COstrelDefaultsDlg models(nullptr);
    const bool modelSaved = models.DoModal() == platform::IDOK;
    std::cout << "Models: " << Saved(modelSaved) << "\n";

    // Read only after the dialog has closed, so that the remaining pages follow the model just
    // chosen, or the earlier one if the dialog was cancelled.
    const OstrelSampler sampler = SamplerVersion();
    // Leaving here also leaves "First Run" untouched, and without a sampler that still counts as
    // success.
    if (sampler == NoSampler) {
        std::cout << "No sampler model is configured: nothing more to set up for the autosampler.\n";
        return kExitOk;
    }

    CAdvancedPage advanced;
    const bool advancedSaved = ShowSheet("Advanced Configuration", advanced);
    std::cout << "Advanced configuration: " << Saved(advancedSaved) << "\n";

    CRegistryPage positions("Positions", PositionFields(sampler));
    const bool positionsSaved = ShowSheet("Autosampler Positions", positions);
    std::cout << "Positions: " << Saved(positionsSaved) << " (under " << kAutoSamplerPositionsKey << ")\n";

    if (DilutorVersion() == L61) {
        CRegistryPage l61("L61 Dilutor", L61Fields());
        const bool l61Saved = ShowSheet("L61 Dilutor", l61);
        std::cout << "L61 dilutor: " << Saved(l61Saved) << "\n";
    }

    // What the controller's first-run step would otherwise ask for.
    const std::string config = kAutoSamplerConfigurationKey;
    const bool s48Family = sampler == S48 || sampler == TetraS48;
    // Both heights are looked up in the registry rather than taken from the advanced page, so
    // heights entered on an earlier run count even if that page was cancelled now.
    const bool heights = HasNumber(config + "\\Travel Height") && HasNumber(config + "\\Needle Height");
    // The condition groups as (s48Family && heights). An S48 with both heights gives 0, an S48
    // lacking Needle Height gives 1, and an S59KV gives 1 whatever its heights are.
    const int firstRun = s48Family && heights ? 0 : 1;
    if (!WriteRegistryPath(kFirstRunPath, firstRun)) {
        std::cerr << "ostrel configure: could not write \"First Run\"\n";
        return kExitFailure;
    }
    if (s48Family && !heights)
        std::cout << "Travel Height and Needle Height are still missing: they are asked for when the "
                     "autosampler is first used.\n";
    std::cout << "Sampler version " << ReadRegistryNumber(kSamplerVersionPath, 0) << ", dilutor version "
              << ReadRegistryNumber(kDilutorVersionPath, 0) << ", valve version "
              << ReadRegistryNumber(kValveVersionPath, 0) << "\n";
    return kExitOk;
}

// The step function is local to this file and is reached only through this object, whose
// constructor registers it during static initialization.
ConfigureStepRegistrar autosamplerStep(20, "Autosampler", ConfigureAutosampler);

}  // namespace
}  // namespace ostrel::app
