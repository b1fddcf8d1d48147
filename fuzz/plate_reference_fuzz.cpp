// Plate references: any text is either resolved to a position within reach or refused with a
// reason; the reference parsers never accept more than they promise, never crash and never run
// longer than the bed is large.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "host/rack_geometry.h"
#include "layout_home.h"
#include "layouts/ostrel_db.h"

namespace {

using namespace ostrel;

bool WithinReach(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxLength;
}

void CheckSplit(const std::string& text) {
    RackReference parts;
    std::string why;
    const int ok = SplitPlateReference(text, parts, &why);
    const size_t colon = text.find(':');
    if (ok) {
        if (colon == std::string::npos) fuzz::Broken("split without a colon: " + text);
        if (parts.rackPart + ":" + parts.wellPart != text) fuzz::Broken("split loses text: " + text);
        if (parts.column < 1 || parts.column > kMaxRackNumber || parts.row < 1 || parts.row > kMaxRackNumber)
            fuzz::Broken("rack numbers out of range: " + text);
        if (parts.rackPart.find_first_not_of("0123456789,") != std::string::npos)
            fuzz::Broken("a rack part that is not digits accepted: " + text);
    } else if (why.empty()) {
        fuzz::Broken("a refusal without a reason: " + text);
    }
}

void CheckWell(const std::string& well, double rotation) {
    PlateRecord record = DefaultPlateRecord();
    float x = -1, y = -1;
    std::string why;
    if (PlateWellPosition(record, well, rotation, x, y, &why)) {
        if (!WithinReach(x) || !WithinReach(y)) fuzz::Broken("a well out of reach: " + well);
    } else {
        if (x != -1 || y != -1) fuzz::Broken("a refused well changed the outputs: " + well);
        if (why.empty()) fuzz::Broken("a refused well without a reason: " + well);
    }
}

void CheckResolution(const CBedRecordSet& bed, const std::string& reference) {
    PlateResolution r;
    if (ResolvePlateReference(reference, bed, r)) {
        if (r.failure != ResolveFailure::None) fuzz::Broken("resolved with a failure: " + reference);
        if (!WithinReach(r.x) || !WithinReach(r.y) || !WithinReach(r.rackX) || !WithinReach(r.rackY))
            fuzz::Broken("resolved out of reach: " + reference);
        if (r.relative.size() > kMaxRelativeReference)
            fuzz::Broken("relative reference too long: " + reference);
        if (!WithinReach(PlateRecordX(r))) fuzz::Broken("record X out of reach: " + reference);
    } else {
        if (r.failure == ResolveFailure::None) fuzz::Broken("refused without a failure: " + reference);
        if (r.why.empty()) fuzz::Broken("refused without a reason: " + reference);
    }
    const int column = WhichColumnIsSampleIn(reference);
    if (column < 1 || column > 8) fuzz::Broken("valve column out of range: " + reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LayoutHome();
    static const CBedRecordSet bed = [] {
        COstrelDB db;
        if (!db.OpenCurrentBed()) fuzz::Broken("no current bed in the fuzz home");
        return db.m_bed;
    }();
    const std::string text = fuzz::Text(data, size);
    CheckSplit(text);
    CheckResolution(bed, text);
    // The well part alone, turned every way the geometry takes and one it does not.
    for (double rotation : {0.0, 90.0, 180.0, 270.0, 45.0}) CheckWell(text, rotation);
    // The text as one field of a bed layout list and as an orientation.
    int value = 0;
    if (ListFieldWholeNumber(1, text, value) && std::abs(value) > kMaxLength)
        fuzz::Broken("a list number out of range: " + text);
    bool turned = false;
    ParseOrientation(text, turned);
    return 0;
}
