#include "layouts/ostrel_db.h"

#include <cmath>

#include "host/rack_files.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

namespace {
const char* const kTag = "OSTREL";
const char* const kBedSection = "Current Bed Layouts";
const char* const kPlateSection = "Current Plates";

int Truncated(float value) {
    return static_cast<int>(std::trunc(value));
}
}  // namespace

int GetCurrentBed(std::string& name) {
    std::string got =
        platform::GetPrivateProfileString(kBedSection, "Current Bed", "\x01", GetRackIniFilePath());
    if (got == "\x01") return 0;
    name = got;
    return 1;
}

void SetCurrentBed(const std::string& name) {
    // The value names a layout file; anything else would only make every later look-up fail.
    if (!IsSafeFileName(name)) return;
    platform::WritePrivateProfileString(kBedSection, "Current Bed", name, GetRackIniFilePath());
}

int COstrelDB::OpenCurrentBed() {
    std::string current;
    if (!::ostrel::GetCurrentBed(current)) return 0;
    int total = m_bed.GetTotalLayouts();
    if (total < 1) return 0;
    m_bed.MoveFirst();
    for (int i = 1; i <= total; ++i) {
        if (m_bed.m_name == current) return 1;
        if (i < total) m_bed.MoveNext();
    }
    return 0;
}

int COstrelDB::OpenRack(const std::string& name) {
    m_rack.MoveFirst();
    int total = m_rack.GetTotalRacks();
    if (total < 1) return 0;
    for (int i = 1; i <= total; ++i) {
        if (m_rack.m_name == name) return 1;
        m_rack.MoveNext();
    }
    return 0;
}

void COstrelDB::LoadAllPlates() {
    std::vector<std::string> titles;
    for (const std::string& t : FindFileTitles(GetPlateDirectory(), GetPlateFileExtension()))
        if (IsSafeFileName(t)) titles.push_back(t);
    ReplacePlateSection(kPlateSection, Format("%s%d", "Total=", static_cast<int>(titles.size())),
                        GetPlateIniFileName());
    for (size_t i = 0; i < titles.size(); ++i)
        platform::WritePrivateProfileString(kPlateSection, Format("%d", static_cast<int>(i + 1)), titles[i],
                                            GetPlateIniFilePath());
}

int ResolvePlateReference(const std::string& reference, const CBedRecordSet& bed, PlateResolution& out) {
    out = PlateResolution{};
    ConvertAbsoluteToRelativeReference(out.relative, reference, kTag);
    if (!SplitPlateReference(out.relative, out.parts)) {
        out.failure = ResolveFailure::NoColon;
        out.why = "the reference \"" + reference +
                  "\" is neither of the form C[,R]:WELL nor a vial number of the current bed";
        return 0;
    }
    const int c = out.parts.column, r = out.parts.row;
    for (int i = 1; i <= c; ++i) out.rackX += bed.GetSpacingForColumn(i);
    for (int j = 1; j <= r; ++j) out.rackY += bed.GetRowSpacingForColumn(c, j);
    out.rackName = bed.GetRackName(c, r);
    if (out.rackName.empty() || out.rackName == CBedRecordSet::NoText()) {
        out.rackName.clear();
        out.failure = ResolveFailure::InvalidRack;
        out.why = Format("no rack stands at bed column %d, position %d of the layout \"%s\"", c, r,
                         bed.m_name.c_str());
        return 0;
    }
    out.plateFound = GetPlateFromReference(out.relative, out.record, kTag);
    out.rotation = RackRotatedFromReference(out.relative, kTag) ? 90.0 : 0.0;
    float x = 0, y = 0;
    if (!PlateWellPosition(out.record, out.parts.wellPart, out.rotation, x, y, &out.why)) {
        if (!out.plateFound) out.why = "the rack \"" + out.rackName + "\" has no plate definition";
        out.failure = ResolveFailure::InvalidWell;
        return 0;
    }
    out.plateX = x;
    out.plateY = y;
    out.x = out.rackX + Truncated(x);
    out.y = out.rackY + Truncated(y);
    return 1;
}

int ResolvePlateReference(const std::string& reference, PlateResolution& out) {
    COstrelDB db;
    db.OpenCurrentBed();
    return ResolvePlateReference(reference, db.m_bed, out);
}

int PlateRecordX(const PlateResolution& resolved) {
    return resolved.rackX + Truncated(resolved.record.wellX);
}

int FindRackAtReference(const std::string& reference, COstrelDB& db, RackAtReference& out) {
    out = RackAtReference{};
    db.OpenCurrentBed();
    ConvertAbsoluteToRelativeReference(out.relative, reference, kTag);
    if (!SplitPlateReference(out.relative, out.parts)) {
        out.failure = ResolveFailure::NoColon;
        return 0;
    }
    out.rackName = db.m_bed.GetRackName(out.parts.column, out.parts.row);
    if (out.rackName.empty() || out.rackName == CBedRecordSet::NoText()) {
        out.rackName.clear();
        out.failure = ResolveFailure::InvalidRack;
        return 0;
    }
    out.rackFound = db.OpenRack(out.rackName);
    return 1;
}

}  // namespace ostrel
