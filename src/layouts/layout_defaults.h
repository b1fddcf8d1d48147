#pragma once
// Installs the built-in bed layouts and racks as files in OSTREL_HOME.
#include <string>
#include <vector>

namespace ostrel {

struct LayoutDefaultsResult {
    std::vector<std::string> layouts;  // names written
    std::vector<std::string> racks;
    std::string currentBed;        // the current bed afterwards
    bool currentBedStored = true;  // false when naming it the current bed could not be written
};

// Writes the eight built-in layouts (for machineType) and the eight built-in racks, each added
// to its index, and names the first layout the current bed when no current bed names an existing
// layout. Only names whose index entry and file were both written are listed. Existing files of the same
// names are replaced; other layouts and racks are kept.
LayoutDefaultsResult WriteBuiltInLayouts(const std::string& machineType = "Ostrel S48");

}  // namespace ostrel
