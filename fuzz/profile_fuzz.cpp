// Bed layout and plate (rack) profile files: whatever a file holds, reading it as a layout or a
// rack never crashes or exhausts memory, a plate definition read holds only numbers within
// reach, references resolved on it land within reach or are refused with a reason, and writing
// one value of a file leaves every other value as it was.
//
// Input: the bed layout file's text, optionally followed by a NUL and the plate file's text.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/rack_files.h"
#include "host/rack_geometry.h"
#include "layout_home.h"
#include "layouts/ostrel_db.h"
#include "platform/profile.h"

namespace {

using namespace ostrel;

const char* const kBed = "Fuzz Bed";
const char* const kPlate = "Fuzz Plate";

// The keys a reader asks for, for the check that a write keeps the others.
const char* const kBedKeys[] = {"Columns",         "Rows In Columns", "Column1",         "Column2",
                                "Column Spacing",  "Column1 Spacing", "Orientation1",    "Machine Type",
                                "Column2 Spacing", "Orientation2",    "Number Of Plates"};

bool WithinReach(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxLength;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fuzz::Broken("cannot write " + path.string());
}

std::vector<std::string> Values(const std::filesystem::path& file) {
    std::vector<std::string> values;
    for (const char* key : kBedKeys)
        values.push_back(platform::GetPrivateProfileString("Parameters", key, "\x01<none>", file));
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LayoutHome();
    // The bed layout is listed in the index and is the current bed, once for the process.
    static const bool current = [] {
        CBedRecordSet listed;  // in the layout index, so that the plate database opens it
        listed.m_name = kBed;
        listed.Update();
        CRackRecordSet rack;  // in the plate index, so that OpenRack finds it
        rack.m_name = kPlate;
        rack.Update();
        SetCurrentBed(kBed);
        return true;
    }();
    (void)current;
    const std::string input = fuzz::Text(data, size);
    const size_t nul = input.find('\0');
    const std::string bedText = input.substr(0, nul);
    // Without a plate part the bed stands on a built-in rack, so that its own numbers are used.
    const std::string plateText = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const std::filesystem::path bedFile = RackFilePath(kBed);
    const std::filesystem::path plateFile = PlateFilePath(kPlate);
    WriteFile(bedFile, bedText);
    WriteFile(plateFile, plateText);

    // The plate file as a rack definition.
    PlateRecord record;
    std::string why;
    if (ReadPlateDefinition(kPlate, record, &why)) {
        for (float v : {record.rows, record.columns, record.vialSpacingRows, record.vialSpacingColumns,
                        record.vialDepth, record.topLeftXOffset, record.topLeftYOffset, record.xDimension,
                        record.yDimension, record.columnOffset, record.rowOffset, record.origin})
            if (!WithinReach(v)) fuzz::Broken("a plate number out of reach was read");
    }
    CRackRecordSet rack;
    rack.m_name = kPlate;
    rack.DoIniFileExchange(0);

    // The bed file as a layout record, converted and browsed.
    CBedRecordSet bed;
    bed.m_name = kBed;
    bed.DoIniFileExchange(0);
    bed.LoadToBedLayout();
    bed.PlateCount();
    for (int c = 0; c <= 6; ++c)
        for (int r = 0; r <= 3; ++r) {
            bed.GetRackName(c, r);
            bed.GetRowSpacingForColumn(c, r);
            bed.IsRotated(c, r);
        }

    // References on it, as the current bed; the plate file named as one of its racks.
    // A few references only: each opens the plate database, which walks every rack of the index.
    for (const char* reference : {"1:A1", "2,3:B7", "7", "1,2:P24"}) {
        PlateResolution r;
        if (ResolvePlateReference(reference, r)) {
            if (!WithinReach(r.x) || !WithinReach(r.y))
                fuzz::Broken(std::string("out of reach: ") + reference);
            if (!WithinReach(r.record.vialDepth))
                fuzz::Broken(std::string("depth out of reach: ") + reference);
        } else if (r.why.empty()) {
            fuzz::Broken(std::string("refused without a reason: ") + reference);
        }
        if (reference[0] == '1') {
            COstrelDB db;
            RackAtReference at;
            if (FindRackAtReference(reference, db, at) && !WithinReach(db.m_rack.m_vialDepth))
                fuzz::Broken(std::string("rack depth out of reach: ") + reference);
        }
        int x = 0, y = 0;
        if (GetAbsoluteTopLeftOffset(reference, x, y, "OSTREL") && (!WithinReach(x) || !WithinReach(y)))
            fuzz::Broken(std::string("offset out of reach: ") + reference);
    }

    // Writing one value keeps every other one.
    const std::vector<std::string> before = Values(bedFile);
    if (platform::WritePrivateProfileString("Parameters", "Fuzz Written", "value", bedFile)) {
        if (Values(bedFile) != before) fuzz::Broken("a write changed another value of the file");
        if (platform::GetPrivateProfileString("Parameters", "Fuzz Written", "", bedFile) != "value")
            fuzz::Broken("a written value does not read back");
    }
    return 0;
}
