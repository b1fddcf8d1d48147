#include "layouts/layout_defaults.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "host/rack_files.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "platform/atomic_file.h"

namespace ostrel {

LayoutDefaultsResult WriteBuiltInLayouts(const std::string& machineType) {
    // In a folder of this process alone, every layout, rack and index file is written once, after
    // all its values are in, instead of once for each value.
    std::vector<std::unique_ptr<platform::DeferredWrites>> deferred;
    for (const std::filesystem::path& folder :
         {GetRackIniFilePath().parent_path(), GetPlateIniFilePath().parent_path()})
        if (platform::PrivateFolder::Contains(folder))
            deferred.push_back(
                std::make_unique<platform::DeferredWrites>(folder, platform::DeferredWrites::Scope::Folder));

    LayoutDefaultsResult result;
    for (int i = 0; i < CRackRecordSet::kBuiltInRacks; ++i) {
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
    auto exists = [](const std::filesystem::path& file) {
        try {
            return platform::StampOf(file).has_value();  // also a file still kept in memory
        } catch (const std::exception&) {
            return false;
        }
    };
    bool haveCurrent = GetCurrentBed(current) && !current.empty() && exists(RackFilePath(current, "OSTREL"));
    if (!haveCurrent && !result.layouts.empty()) {
        current = result.layouts.front();
        result.currentBedStored = SetCurrentBed(current);
    }
    result.currentBed = current;
    for (auto& writes : deferred) {
        try {
            writes->Commit();
        } catch (const std::exception&) {
            // What could not be written is not installed.
            result = LayoutDefaultsResult{};
            result.currentBedStored = false;
        }
    }
    return result;
}

}  // namespace ostrel
