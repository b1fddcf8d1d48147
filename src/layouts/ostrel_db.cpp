/*
 * Turns a plate reference into an arm position on the current bed, or into the rack that stands
 * there. A reference is first converted to the form C[,R]:WELL and split; C and R pick a rack on
 * the bed and the sum of its spacings, and the plate then gives the well's place on that rack.
 * COstrelDB holds the bed and rack record sets, which stand on whatever record was loaded last, so
 * the current bed has to be opened before a reference is resolved against it. Failures come back
 * as a kind with a readable reason, beside the fields filled up to that point.
 */
#include "layouts/ostrel_db.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/rack_files.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

namespace {
const char* const kTag = "OSTREL";
const char* const kBedSection = "Current Bed Layouts";
const char* const kPlateSection = "Current Plates";

// Positions handed in here are checked to lie within kMaxLength; anything else counts as 0
// rather than an undefined conversion.
int Truncated(float value) {
    // Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12. A NaN fails the comparison and gives
    // 0.
    return std::fabs(value) <= kMaxLength ? static_cast<int>(std::trunc(value)) : 0;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// A reference quoted in a message, cut short.
std::string Quoted(const std::string& text) {
    constexpr size_t kMost = 40;
    return "\"" + (text.size() > kMost ? text.substr(0, kMost) + "..." : text) + "\"";
}

// Why an absolute reference gave no relative one.
std::string NotConverted(const std::string& reference) {
    const std::string t = Trimmed(reference);
    // Length is tested first: a reference with a colon may have the right form and still be
    // refused for its size.
    if (t.find(':') != std::string::npos && t.size() > kMaxRelativeReference)
        return Format("the reference %s is longer than %zu characters", Quoted(reference).c_str(),
                      kMaxRelativeReference);
    // Digits alone have the form of a vial number, so the message blames the number and not the
    // form.
    if (AllDigits(t))
        return Format("the vial number %s of the reference %s is not one of the vials of the current bed",
                      (t.size() > 40 ? t.substr(0, 40) + "..." : t).c_str(), Quoted(reference).c_str());
    return "the reference " + Quoted(reference) +
           " is neither of the form C[,R]:WELL nor a vial number of the current bed";
}

// The rack offset: the column spacings of columns 1..c and the row spacings of column c for
// positions 1..r, each a whole number of the layout's lists. false (why set) otherwise.
bool RackOffset(const CBedRecordSet& bed, int c, int r, int& x, int& y, std::string& why) {
    // Summed in a wider type so that the totals can be tested against kMaxLength before they are
    // narrowed to int. With a column spacing of "0,120,130", c = 3 gives 0 + 120 + 130 = 250;
    // field 1 counts too.
    long long sx = 0, sy = 0;
    for (int i = 1; i <= c; ++i) {
        int v = 0;
        if (!ListFieldWholeNumber(i, bed.m_columnSpacing, v)) {
            why = Format(
                "the bed layout \"%s\": field %d of \"Column Spacing\" (%s) is not a whole number "
                "from %.0f to %.0f",
                bed.m_name.c_str(), i, Quoted(ReturnListField(i, bed.m_columnSpacing)).c_str(), -kMaxLength,
                kMaxLength);
            return false;
        }
        sx += v;
    }
    // Columns count from 1 and the array from 0. c must already be within the layout, which is why
    // ResolvePlateReference runs OnTheBed first.
    const std::string& rows = bed.m_rowSpacing[c - 1];
    for (int j = 1; j <= r; ++j) {
        int v = 0;
        if (!ListFieldWholeNumber(j, rows, v)) {
            why = Format(
                "the bed layout \"%s\": field %d of \"Column%d Spacing\" (%s) is not a whole number "
                "from %.0f to %.0f",
                bed.m_name.c_str(), j, c, Quoted(ReturnListField(j, rows)).c_str(), -kMaxLength, kMaxLength);
            return false;
        }
        sy += v;
    }
    // Spacings that are each in range can still add up to a total that is not.
    if (std::llabs(sx) > kMaxLength || std::llabs(sy) > kMaxLength) {
        why = Format(
            "the rack offset of bed column %d, position %d of the layout \"%s\" (x %lld, y %lld) is "
            "out of range (at most %.0f either way)",
            c, r, bed.m_name.c_str(), sx, sy, kMaxLength);
        return false;
    }
    x = static_cast<int>(sx);
    y = static_cast<int>(sy);
    return true;
}

// C and R against the bed: false (why set) when no position of the layout has them.
bool OnTheBed(const CBedRecordSet& bed, const std::string& relative, int c, int r, std::string& why) {
    // Capped because the per-column lists of the record have kMaxColumns entries, whatever
    // m_columns says.
    const int columns = std::min(bed.m_columns, CBedRecordSet::kMaxColumns);
    const std::string head = Format("no rack stands at bed column %d, position %d: ", c, r);
    if (c > columns) {
        why = head +
              Format("bed column %d of the reference %s lies outside the layout \"%s\", which has ", c,
                     Quoted(relative).c_str(), bed.m_name.c_str()) +
              (columns < 1 ? std::string("no bed columns") : Format("bed columns 1 to %d", columns));
        return false;
    }
    const int rows = bed.GetRowsInColumn(c);
    if (r > rows) {
        why =
            head +
            Format("position %d of the reference %s lies outside column %d of the layout \"%s\", which has ",
                   r, Quoted(relative).c_str(), c, bed.m_name.c_str()) +
            (rows < 1 ? std::string("no rack positions") : Format("positions 1 to %d", rows));
        return false;
    }
    return true;
}
}  // namespace

int GetCurrentBed(std::string& name) {
    // The default "\x01" tells a missing key from an empty value: a missing key answers 0 and
    // leaves name untouched, an empty value answers 1 with an empty name.
    std::string got =
        platform::GetPrivateProfileString(kBedSection, "Current Bed", "\x01", GetRackIniFilePath());
    if (got == "\x01") return 0;
    name = got;
    return 1;
}

bool SetCurrentBed(const std::string& name) {
    // The value names a layout file; anything else would only make every later look-up fail.
    if (!IsSafeFileName(name)) return false;
    return platform::WritePrivateProfileString(kBedSection, "Current Bed", name, GetRackIniFilePath());
}

int COstrelDB::OpenCurrentBed() {
    std::string current;
    // Qualified so that the free function is called, whatever names the class inherits.
    if (!::ostrel::GetCurrentBed(current)) return 0;
    int total = m_bed.GetTotalLayouts();
    if (total < 1) return 0;
    m_bed.MoveFirst();
    // Each step loads a whole record, and the match is made on the loaded name. There is no move
    // after the last entry, so a search without a match leaves m_bed on the last layout instead of
    // wrapping to the first.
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
        // This also runs after the last entry and wraps there, so a search without a match leaves
        // m_rack on the first rack.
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
    // Clears what an earlier call left. The reference must not be a string inside out, since this
    // would empty it before it is read.
    out = PlateResolution{};
    ConvertAbsoluteToRelativeReference(out.relative, reference, kTag);
    // The colon decides whether the conversion worked: a relative reference has one, a vial number
    // that could not be converted does not.
    if (out.relative.find(':') == std::string::npos) {
        out.failure = ResolveFailure::NoColon;
        out.why = NotConverted(reference);
        return 0;
    }
    // Rack numbers are read strictly and checked against the bed before anything is summed:
    // the sums run to them.
    if (!SplitPlateReference(out.relative, out.parts, &out.why) ||
        !OnTheBed(bed, out.relative, out.parts.column, out.parts.row, out.why) ||
        !RackOffset(bed, out.parts.column, out.parts.row, out.rackX, out.rackY, out.why)) {
        // The three checks run in order and stop at the first failure, each setting its own
        // reason. The order matters: the split fills C and R, and OnTheBed bounds them before
        // RackOffset uses them as index and loop limits.
        out.failure = ResolveFailure::InvalidRack;
        return 0;
    }
    const int c = out.parts.column, r = out.parts.row;
    out.rackName = bed.GetRackName(c, r);
    // An empty name is a position without a rack; NoText is the answer outside the layout. Both
    // count as no rack, and the name is cleared so that the marker does not reach the caller.
    if (out.rackName.empty() || out.rackName == CBedRecordSet::NoText()) {
        out.rackName.clear();
        out.failure = ResolveFailure::InvalidRack;
        out.why = Format("no rack stands at bed column %d, position %d of the layout \"%s\"", c, r,
                         bed.m_name.c_str());
        return 0;
    }
    bool turned = false;
    const std::string orientation = bed.GetRotatedString(c, r);
    // An orientation that cannot be read ends the call here, before a well position is worked out
    // for a rack whose turn is unknown.
    if (!ParseOrientation(orientation, turned)) {
        out.failure = ResolveFailure::InvalidRack;
        out.why = Format(
            "the rack at bed column %d, position %d of the layout \"%s\" has the orientation %s, "
            "which is not honoured: R (or 90) turns a rack a quarter turn, 0 (or nothing) "
            "leaves it as it is",
            c, r, bed.m_name.c_str(), Quoted(orientation).c_str());
        return 0;
    }
    // A plate that is not found does not end the call yet; plateFound is used below to choose the
    // reason when the well is refused.
    out.plateFound = GetPlateFromReference(out.relative, out.record, kTag);
    out.rotation = RackRotatedFromReference(out.relative, kTag) ? 90.0 : 0.0;
    float x = 0, y = 0;
    if (!PlateWellPosition(out.record, out.parts.wellPart, out.rotation, x, y, &out.why)) {
        // Without a plate the well is not the real cause, so the reason is replaced. The
        // definition is read directly by rack name: if that fails, the definition is to blame; if
        // it succeeds, the layout file does not place the rack.
        if (!out.plateFound) {
            PlateRecord plate;
            std::string why;
            if (!ReadPlateDefinition(out.rackName, plate, &why))
                out.why = why.empty() ? "the rack \"" + out.rackName + "\" has no plate definition" : why;
            else
                out.why = Format(
                    "the bed layout file of \"%s\" does not place the rack \"%s\" at bed column %d, "
                    "position %d: its \"Columns\" and \"Rows In Columns\" must be whole numbers from 0 to "
                    "%d",
                    bed.m_name.c_str(), out.rackName.c_str(), c, r, kMaxRackNumber);
        }
        out.failure = ResolveFailure::InvalidWell;
        return 0;
    }
    out.plateX = x;
    out.plateY = y;
    // The plate position is truncated before the rack offset is added, not the sum: 120 and -0.5
    // give 120, where truncating 119.5 would give 119. The wider type lets the range be tested
    // before narrowing.
    const long long ax = static_cast<long long>(out.rackX) + Truncated(x);
    const long long ay = static_cast<long long>(out.rackY) + Truncated(y);
    if (std::llabs(ax) > kMaxLength || std::llabs(ay) > kMaxLength) {
        out.failure = ResolveFailure::InvalidWell;
        out.why = Format(
            "the arm position of the reference %s (x %lld, y %lld) is out of range (at most %.0f "
            "either way)",
            Quoted(out.relative).c_str(), ax, ay, kMaxLength);
        return 0;
    }
    out.x = static_cast<int>(ax);
    out.y = static_cast<int>(ay);
    return 1;
}

int ResolvePlateReference(const std::string& reference, PlateResolution& out) {
    COstrelDB db;
    // If the current bed is not found, the reference is resolved against what m_bed then stands
    // on: the last layout listed, or the record's default values when no current bed is named or
    // the index is empty.
    db.OpenCurrentBed();
    return ResolvePlateReference(reference, db.m_bed, out);
}

int PlateRecordX(const PlateResolution& resolved) {
    // Truncated before adding, as in ResolvePlateReference: rackX 200 and wellX 14.9 give 214.
    return resolved.rackX + Truncated(resolved.record.wellX);
}

int FindRackAtReference(const std::string& reference, COstrelDB& db, RackAtReference& out) {
    out = RackAtReference{};
    db.OpenCurrentBed();
    ConvertAbsoluteToRelativeReference(out.relative, reference, kTag);
    if (out.relative.find(':') == std::string::npos) {
        out.failure = ResolveFailure::NoColon;
        out.why = NotConverted(reference);
        return 0;
    }
    if (!SplitPlateReference(out.relative, out.parts, &out.why)) {
        out.failure = ResolveFailure::InvalidRack;
        return 0;
    }
    // C and R need no check against the bed here, because GetRackName answers NoText outside the
    // layout and the next test catches it.
    out.rackName = db.m_bed.GetRackName(out.parts.column, out.parts.row);
    if (out.rackName.empty() || out.rackName == CBedRecordSet::NoText()) {
        out.rackName.clear();
        out.failure = ResolveFailure::InvalidRack;
        out.why = Format("no rack stands at bed column %d, position %d of the layout \"%s\"",
                         out.parts.column, out.parts.row, db.m_bed.m_name.c_str());
        return 0;
    }
    // A rack that is not found does not end the call. The depth tested next is then that of the
    // record m_rack was left on, and rackFound is what tells the caller so.
    out.rackFound = db.OpenRack(out.rackName);
    // The caller lowers the needle by this depth: it must be a length a plate can have.
    const double depth = db.m_rack.m_vialDepth;
    // Written as a negated "at most" so that a NaN depth is refused too; a plain "greater than"
    // would let it pass.
    if (!(std::fabs(depth) <= kMaxLength)) {
        out.failure = ResolveFailure::InvalidRack;
        out.why = Format("the rack \"%s\" has the vial depth %g, out of range (at most %.0f either way)",
                         db.m_rack.m_name.c_str(), depth, kMaxLength);
        return 0;
    }
    return 1;
}

}  // namespace ostrel
