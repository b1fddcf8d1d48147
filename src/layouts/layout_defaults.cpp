/*
 * Installs the built-in racks and layouts through the Update of their record sets, then names a
 * current bed if none is usable.
 */
#include "layouts/layout_defaults.h"

#include <filesystem>

#include "host/rack_files.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"

namespace ostrel {

LayoutDefaultsResult WriteBuiltInLayouts(const std::string& machineType) {
    LayoutDefaultsResult result;
    for (int i = 0; i < CRackRecordSet::kBuiltInRacks; ++i) {
        // A fresh record for each index, so nothing of the previous rack carries over.
        CRackRecordSet rack;
        rack.BuiltInRack(i);
        if (rack.Update()) result.racks.push_back(rack.m_name);
    }
    for (int i = 0; i < CBedRecordSet::kBuiltInLayouts; ++i) {
        CBedRecordSet bed;
        bed.BuiltInLayout(i, machineType);
        if (bed.Update()) result.layouts.push_back(bed.m_name);
    }
    std::string current;
    std::error_code ec;
    // Tested after the layouts are written, so a current bed that names one just installed counts
    // as present.
    bool haveCurrent = GetCurrentBed(current) && !current.empty() &&
                       std::filesystem::exists(RackFilePath(current, "OSTREL"), ec);
    if (!haveCurrent && !result.layouts.empty()) {
        current = result.layouts.front();
        result.currentBedStored = SetCurrentBed(current);
    }
    result.currentBed = current;
    return result;
}

}  // namespace ostrel
