#include "host/rack_geometry.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/rack_files.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

namespace {

// Bed layout files and plate files both keep their values under this section name.
const char* const kParameters = "Parameters";
const char* const kIndexSection = "Current Bed Layouts";

// One row is enough to give a number its default, read it from the file and check its range; a
// member without a row takes part in none of these.
struct PlateField {
    const char* key;
    // A pointer to member: record.*member reaches the same field in whichever record a loop works
    // on.
    float PlateRecord::*member;
    // Stays in the record when the plate file lacks the key.
    float defaultValue;
};

// The numbers of a plate file, in the order the rack record set exchanges them.
const PlateField kPlateFields[] = {
    {"Rows", &PlateRecord::rows, 8},
    {"Columns", &PlateRecord::columns, 12},
    {"XYPriority", &PlateRecord::xyPriority, 0},
    {"Vial Depth", &PlateRecord::vialDepth, 200},
    {"Vial Diameter", &PlateRecord::vialDiameter, 90},
    {"Vial Spacing Rows", &PlateRecord::vialSpacingRows, 80},
    {"Vial Spacing Columns", &PlateRecord::vialSpacingColumns, 70},
    {"Top Left Vial XOffset", &PlateRecord::topLeftXOffset, 0},
    {"Top Left Vial YOffset", &PlateRecord::topLeftYOffset, 0},
    {"Grid Reference Sequential Discontinuous", &PlateRecord::gridSeqDiscontinuous, 0},
    {"Grid Reference Sequential Continuous", &PlateRecord::gridSeqContinuous, 0},
    {"Horizontal Reference", &PlateRecord::horizontalReference, 0},
    {"Vertical Reference", &PlateRecord::verticalReference, 0},
    {"X Dimension", &PlateRecord::xDimension, 1265},
    {"Y Dimension", &PlateRecord::yDimension, 845},
    {"Z Dimension", &PlateRecord::zDimension, 0},
    {"Column Offset Odd Even", &PlateRecord::columnOffsetOddEven, 0},
    {"Column Offset", &PlateRecord::columnOffset, 0},
    {"Row Offset Odd Even", &PlateRecord::rowOffsetOddEven, 0},
    {"Row Offset", &PlateRecord::rowOffset, 0},
    {"Origin", &PlateRecord::origin, 0},
};

// The current bed layout's name, from the rack index.
bool CurrentBedName(std::string& name) {
    // The default "\x01" comes back when the key is absent. An absent name and an empty one both
    // mean that there is no current bed, and name then keeps its value.
    std::string got =
        platform::GetPrivateProfileString(kIndexSection, "Current Bed", "\x01", GetRackIniFilePath());
    if (got == "\x01" || got.empty()) return false;
    name = got;
    return true;
}

// The answer of ReadRackFile is dropped on purpose of simplicity in the callers: a missing key
// gives an empty text, which reads as 0 in a number list and as no rack in a name list. The tag is
// fixed, so callers check their own tag before they come here.
std::string BedText(const std::string& bed, const std::string& key) {
    std::string value;
    ReadRackFile(kParameters, key, value, bed, "OSTREL");
    return value;
}

// The rack name and orientation field at (C, R) of the current bed; false when the bed has no
// rack there.
struct BedRack {
    // Kept so that a caller can read further lists of the same layout, such as the spacings,
    // without asking the index again.
    std::string bed;
    std::string rackName;
    // The raw field. RackAt answers true only after ParseOrientation has accepted it, so later a
    // "not turned" cannot mean "unreadable".
    std::string orientation;
    int columns = 0;
};

// Line ends are cut at the back only, so that "R" followed by a carriage return still compares
// equal to "R".
std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// An empty text is not a number here; callers that allow it must test for it first.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Digits without their leading zeros ("0" for zeros only).
std::string Significant(const std::string& digits) {
    // "007" becomes "7", so the length tests that follow measure the size of the number and not
    // its padding.
    size_t b = digits.find_first_not_of('0');
    return b == std::string::npos ? "0" : digits.substr(b);
}

// A text quoted in a message, cut short: messages name what was wrong, they do not echo it all.
std::string Quoted(const std::string& text) {
    constexpr size_t kMost = 40;
    return "\"" + (text.size() > kMost ? text.substr(0, kMost) + "..." : text) + "\"";
}

// A whole number of a bed layout file: empty is 0; else an optional sign and digits, blanks
// around them allowed, within [least, most].
bool WholeNumberText(const std::string& text, long least, long most, long& value) {
    const std::string t = Trim(text);
    if (t.empty()) {
        // Empty stands for 0, which must itself lie within the limits: a range from 1 upwards
        // refuses an empty field.
        if (least > 0 || most < 0) return false;
        value = 0;
        return true;
    }
    const bool negative = t[0] == '-';
    const std::string digits = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
    if (!AllDigits(digits)) return false;
    const std::string sig = Significant(digits);
    // Nine digits fit even a 32-bit long, so std::stol cannot throw for overflow. "-0012" arrives
    // here as "12" and becomes -12 below.
    if (sig.size() > 9) return false;
    long v = std::stol(sig);
    if (negative) v = -v;
    if (v < least || v > most) return false;
    value = v;
    return true;
}

// A number of a plate file: a plain decimal number (no hexadecimal, no inf or nan), finite and
// within +-kMaxLength.
bool PlateNumberText(const std::string& text, double& value) {
    const std::string t = Trim(text);
    // Letters other than e and E are stopped here because strtod would accept "inf", "nan" and
    // "0x10".
    if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be consumed: "1.5-2" passes the character test, but strtod stops at the
    // minus sign. "1e999" overflows to infinity and fails isfinite.
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > kMaxLength) return false;
    value = v;
    return true;
}

// Two kinds of failure are kept apart because SplitPlateReference words a different message for
// each.
enum class RackNumberRead { Ok, Malformed, OutOfRange };

RackNumberRead ReadRackNumber(const std::string& text, int& value) {
    if (!AllDigits(text)) return RackNumberRead::Malformed;
    const std::string sig = Significant(text);
    // More than four significant digits are out of range without conversion, which keeps std::stoi
    // from overflowing. "00012" is still 12, while "100" is converted and fails against
    // kMaxRackNumber.
    if (sig.size() > 4) return RackNumberRead::OutOfRange;
    const int v = std::stoi(sig);
    if (v < 1 || v > kMaxRackNumber) return RackNumberRead::OutOfRange;
    value = v;
    return RackNumberRead::Ok;
}

// "Columns" of a bed layout file, and the rack positions of column c.
bool BedColumns(const std::string& bed, const std::string& tag, long& columns) {
    std::string text;
    // A missing "Columns" key is a failure, but a key with an empty value gives 0 columns.
    if (!ReadRackFile(kParameters, "Columns", text, bed, tag)) return false;
    return WholeNumberText(text, 0, kMaxRackNumber, columns);
}

// The last field of the list repeats: with "2,3" columns 3, 4 and 5 have 3 positions too.
bool BedRows(const std::string& rowsList, int c, long& rows) {
    return WholeNumberText(ReturnListField(c, rowsList), 0, kMaxRackNumber, rows);
}

// May leave out partly filled when it answers false, so callers use it only after true.
bool RackAt(int c, int r, BedRack& out, const std::string& tag) {
    if (!IsRackFileTag(tag) || !CurrentBedName(out.bed)) return false;
    long columns = 0;
    if (!BedColumns(out.bed, tag, columns)) return false;
    out.columns = static_cast<int>(columns);
    // Columns beyond 5 are not looked up even when the layout declares more; the count in
    // ConvertAbsoluteToRelativeReference stops at the same column.
    if (c < 1 || c > columns || c > 5) return false;
    long rows = 0;
    if (!BedRows(BedText(out.bed, "Rows In Columns"), c, rows) || r < 1 || r > rows) return false;
    // For column 2, position 3 this takes field 3 of "Column2" and of "Orientation2". A list with
    // a single name serves each position of its column, because the last field repeats.
    out.rackName = ReturnListField(r, BedText(out.bed, Format("Column%d", c)));
    out.orientation = ReturnListField(r, BedText(out.bed, Format("Orientation%d", c)));
    bool turned = false;
    // An unnamed rack and an orientation other than the accepted ones both count as no rack.
    return !out.rackName.empty() && ParseOrientation(out.orientation, turned);
}

bool IsRotatedField(const std::string& field) {
    bool turned = false;
    return ParseOrientation(field, turned) && turned;
}

// A whole number held in a float, within limits; false otherwise.
bool WholeCount(float value, int& out) {
    // The limit of 10000 keeps rows times columns at 100,000,000 at most, which fits a 32-bit int.
    // Fractions such as 7.5 are refused, not rounded.
    if (!std::isfinite(value) || value < 1 || value > 10000 || value != std::floor(value)) return false;
    out = static_cast<int>(value);
    return true;
}

// Letters and digits of a well part; false when it is neither "letters digits" nor "digits".
bool SplitWell(const std::string& well, std::string& letters, std::string& digits) {
    // "B7" gives "B" and "7", "14" gives no letters and "14"; "7B" and "B" fail at the end.
    size_t i = 0;
    while (i < well.size() && std::isalpha(static_cast<unsigned char>(well[i]))) ++i;
    letters = well.substr(0, i);
    size_t j = i;
    while (j < well.size() && std::isdigit(static_cast<unsigned char>(well[j]))) ++j;
    digits = well.substr(i, j - i);
    // Two letters and six digits at most keep the conversions that follow small: "ZZ" is 702 and
    // the digits reach 999999.
    return j == well.size() && !digits.empty() && letters.size() <= 2 && digits.size() <= 6;
}

int LetterNumber(const std::string& letters) {
    int n = 0;
    // Counts in base 26 without a zero, as spreadsheet columns do: A is 1, Z is 26, AA is 27 and
    // AB is 1 * 26 + 2 = 28. Lower case counts the same.
    for (char ch : letters) n = n * 26 + (std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
    return n;
}

void SetWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

}  // namespace

PlateRecord DefaultPlateRecord() {
    PlateRecord record;
    // Clears what the table does not cover: the name, the well position and the rotated flag.
    std::memset(&record, 0, sizeof record);
    for (const PlateField& f : kPlateFields) record.*(f.member) = f.defaultValue;
    return record;
}

int ReadPlateDefinition(const std::string& plateName, PlateRecord& record, std::string* why) {
    std::filesystem::path file = PlateFilePath(plateName);
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return 0;
    PlateRecord read = DefaultPlateRecord();
    std::strncpy(read.name, plateName.c_str(), sizeof read.name - 1);
    // One reading of the file for all its numbers.
    std::vector<std::string> keys;
    for (const PlateField& f : kPlateFields) keys.emplace_back(f.key);
    const std::vector<std::optional<std::string>> texts =
        platform::GetPrivateProfileStrings(kParameters, keys, file);
    for (size_t i = 0; i < keys.size(); ++i) {
        const PlateField& f = kPlateFields[i];
        if (!texts[i]) continue;
        const std::string& text = *texts[i];
        double value = 0;
        if (!PlateNumberText(text, value)) {
            SetWhy(why, Format("%s: \"%s\" = %s is not a number from %.0f to %.0f", file.string().c_str(),
                               f.key, Quoted(text).c_str(), -kMaxLength, kMaxLength));
            return 0;
        }
        read.*(f.member) = static_cast<float>(value);
    }
    record = read;
    return 1;
}

// With "10,20,30", field 2 is "20" and field 5 is "30" again. An n below 1 gives the first field,
// and an empty list gives an empty text.
std::string ReturnListField(int n, const std::string& list) {
    std::string field;
    size_t start = 0;
    for (int i = 1;; ++i) {
        size_t comma = list.find(',', start);
        field = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (i >= n || comma == std::string::npos) return field;
        start = comma + 1;
    }
}

bool ListFieldWholeNumber(int n, const std::string& list, int& value) {
    long v = 0;
    if (!WholeNumberText(ReturnListField(n, list), -static_cast<long>(kMaxLength),
                         static_cast<long>(kMaxLength), v))
        return false;
    value = static_cast<int>(v);
    return true;
}

// Only a capital "R" is taken. Numbers go through WholeNumberText, so "090" is a turn, "45" is
// refused and turned then keeps its value.
bool ParseOrientation(const std::string& field, bool& turned) {
    const std::string t = Trim(field);
    if (t == "R") {
        turned = true;
        return true;
    }
    long degrees = 0;
    if (!WholeNumberText(t, 0, 90, degrees) || (degrees != 0 && degrees != 90)) return false;
    turned = degrees == 90;
    return true;
}

int SplitPlateReference(const std::string& relative, RackReference& parts, std::string* why) {
    // Cleared first so that nothing of an earlier reference survives a refusal.
    parts = RackReference{};
    size_t colon = relative.find(':');
    if (colon == std::string::npos) {
        SetWhy(why, "the reference " + Quoted(relative) + " has no ':' between rack and well");
        return 0;
    }
    parts.rackPart = relative.substr(0, colon);
    parts.wellPart = relative.substr(colon + 1);
    const size_t comma = parts.rackPart.find(',');
    const std::string columnText = parts.rackPart.substr(0, comma);
    // "3:B7" means column 3, position 1. "3,:B7" has an empty position and "1,2,3:B7" has the
    // position "2,3"; neither is digits only, so both are refused.
    const std::string rowText = comma == std::string::npos ? "1" : parts.rackPart.substr(comma + 1);
    int column = 0, row = 0;
    // Both numbers are read before either is judged, so a malformed part is reported ahead of one
    // that is out of range. Blanks are not trimmed: " 2,1" is malformed.
    const RackNumberRead c = ReadRackNumber(columnText, column), r = ReadRackNumber(rowText, row);
    if (c == RackNumberRead::Malformed || r == RackNumberRead::Malformed) {
        SetWhy(why, Format("the rack part %s of the reference %s is not C or C,R (bed column and rack "
                           "position, whole numbers from 1 to %d)",
                           Quoted(parts.rackPart).c_str(), Quoted(relative).c_str(), kMaxRackNumber));
        return 0;
    }
    if (c == RackNumberRead::OutOfRange || r == RackNumberRead::OutOfRange) {
        const bool col = c == RackNumberRead::OutOfRange;
        SetWhy(why,
               Format("%s %s of the reference %s is out of range (1 to %d)", col ? "bed column" : "position",
                      (col ? columnText : rowText).c_str(), Quoted(relative).c_str(), kMaxRackNumber));
        return 0;
    }
    parts.column = column;
    parts.row = row;
    return 1;
}

int ConvertAbsoluteToRelativeReference(std::string& relative, const std::string& absolute,
                                       const std::string& tag) {
    // Emptied before absolute is read, so the two arguments must not be the same string.
    relative.clear();
    std::string ref = Trim(absolute);
    if (!IsRackFileTag(tag) || ref.empty()) return 0;
    // A text with a colon is only trimmed and measured; whether the bed has such a rack shows
    // later, when the reference is used.
    if (ref.find(':') != std::string::npos) {
        if (ref.size() > kMaxRelativeReference) return 0;
        relative = ref;
        return 1;
    }
    // Nine digits fit a long, so atol cannot overflow; a sign is refused as a non-digit.
    if (ref.size() > 9 || ref.find_first_not_of("0123456789") != std::string::npos) return 0;
    long vial = std::atol(ref.c_str());
    if (vial < 1) return 0;
    std::string bed;
    if (!CurrentBedName(bed)) return 0;
    long columns = 0;
    if (!BedColumns(bed, tag, columns)) return 0;
    std::string rowsList = BedText(bed, "Rows In Columns");
    std::map<std::string, long> wellsOf;  // a bed repeats its racks: read each plate file once
    for (int c = 1; c <= columns && c <= 5; ++c) {
        long rows = 0;
        if (!BedRows(rowsList, c, rows)) return 0;
        std::string racks = BedText(bed, Format("Column%d", c));
        for (int r = 1; r <= rows; ++r) {
            const std::string rack = ReturnListField(r, racks);
            auto known = wellsOf.find(rack);
            if (known == wellsOf.end()) {
                PlateRecord plate;
                // Counting must not skip a rack it cannot size: the numbers after it would shift.
                if (!ReadPlateDefinition(rack, plate)) return 0;
                int pr = 0, pc = 0;
                if (!WholeCount(plate.rows, pr) || !WholeCount(plate.columns, pc)) return 0;
                known = wellsOf.emplace(rack, static_cast<long>(pr) * pc).first;
            }
            const long wells = known->second;
            // vial counts from 1 within the rack at hand, so a number equal to its well count is
            // still inside. With racks of 96 wells, vial 96 is "1,1:96"; vial 100 leaves 4 after
            // the subtraction and, if column 1 has a second position, becomes "1,2:4".
            if (vial <= wells) {
                std::string out = Format("%d,%d:%ld", c, r, vial);
                if (out.size() > kMaxRelativeReference) return 0;
                relative = out;
                return 1;
            }
            vial -= wells;
        }
    }
    // The number lies beyond the last well counted.
    return 0;
}

int GetAbsoluteTopLeftOffset(const std::string& relative, int& x, int& y, const std::string& tag) {
    RackReference parts;
    BedRack rack;
    if (!SplitPlateReference(relative, parts) || !RackAt(parts.column, parts.row, rack, tag)) return 0;
    std::string spacing = BedText(rack.bed, "Column Spacing");
    std::string rowSpacing = BedText(rack.bed, Format("Column%d Spacing", parts.column));
    long long sx = 0, sy = 0;
    for (int c = 1; c <= parts.column; ++c) {
        int v = 0;
        // The sum includes the rack's own column. With "Column Spacing" as "100,1300" and "Column2
        // Spacing" as "50,900", the rack at "2,2" lies at x = 1400, y = 950. A short list goes on
        // with its last spacing.
        if (!ListFieldWholeNumber(c, spacing, v)) return 0;
        sx += v;
    }
    for (int r = 1; r <= parts.row; ++r) {
        int v = 0;
        if (!ListFieldWholeNumber(r, rowSpacing, v)) return 0;
        sy += v;
    }
    // Each spacing is within the limit already, but their sum need not be. x and y are written
    // only after this test.
    if (std::llabs(sx) > kMaxLength || std::llabs(sy) > kMaxLength) return 0;
    x = static_cast<int>(sx);
    y = static_cast<int>(sy);
    return 1;
}

int GetPlateFromReference(const std::string& relative, PlateRecord& record, const std::string& tag) {
    record = PlateRecord{};
    // A refusal leaves the caller with a record of zeros, not with an earlier plate.
    std::memset(&record, 0, sizeof record);
    RackReference parts;
    BedRack rack;
    if (!SplitPlateReference(relative, parts) || !RackAt(parts.column, parts.row, rack, tag)) return 0;
    PlateRecord plate;
    if (!ReadPlateDefinition(rack.rackName, plate)) return 0;
    // Must be set before the well is placed, because it selects the angle.
    plate.rotated = IsRotatedField(rack.orientation) ? 1 : 0;
    float x = 0, y = 0;
    // A bad well does not fail the call: the plate is still returned, with the well position left
    // at 0.
    if (PlateWellPosition(plate, parts.wellPart, plate.rotated ? 90.0 : 0.0, x, y, nullptr)) {
        plate.wellX = x;
        plate.wellY = y;
    }
    record = plate;
    return 1;
}

// 0 means both "not turned" and "no usable rack", so this answer alone does not show that a rack
// is there.
int RackRotatedFromReference(const std::string& relative, const std::string& tag) {
    RackReference parts;
    BedRack rack;
    if (!SplitPlateReference(relative, parts) || !RackAt(parts.column, parts.row, rack, tag)) return 0;
    return IsRotatedField(rack.orientation) ? 1 : 0;
}

// Works in three steps: the well becomes a row and column in the plate's numbering, these become a
// physical place counted from the top left, and that point is turned. x and y are written only at
// the very end.
int PlateWellPosition(const PlateRecord& rec, const std::string& wellPart, double rotation, float& x,
                      float& y, std::string* why) {
    int rows = 0, cols = 0;
    if (!WholeCount(rec.rows, rows) || !WholeCount(rec.columns, cols)) {
        SetWhy(why, "the plate definition has no whole number of rows and columns");
        return 0;
    }
    std::string well = Trim(wellPart), letters, digits;
    if (!SplitWell(well, letters, digits)) {
        SetWhy(why,
               "the well \"" + well + "\" is neither a row letter and column number (B7) nor a well number");
        return 0;
    }
    const long number = std::atol(digits.c_str());
    // Row and column in the plate's numbering, from 0.
    long r = 0, c = 0;
    if (!letters.empty()) {
        // "B7" gives row 1 and column 6, counted from 0. The grid order plays no part when a
        // letter names the row.
        r = LetterNumber(letters) - 1;
        c = number - 1;
        if (r >= rows || c < 0 || c >= cols) {
            SetWhy(why, Format("the well %s lies outside the plate (%d rows, %d columns)", well.c_str(), rows,
                               cols));
            return 0;
        }
    } else {
        if (number < 1 || number > static_cast<long>(rows) * cols) {
            SetWhy(why,
                   Format("the well number %ld lies outside the plate (wells 1 to %d)", number, rows * cols));
            return 0;
        }
        const long n = number - 1;
        const bool h = rec.horizontalReference != 0, v = rec.verticalReference != 0;
        // When just one of the two reference flags is set, it decides the direction; when both or
        // neither are set, a non-zero xyPriority means along the rows.
        const bool horizontal = (h != v) ? h : rec.xyPriority != 0;
        const bool serpentine = rec.gridSeqContinuous != 0;
        const long lineLength = horizontal ? cols : rows;
        long line = n / lineLength, pos = n % lineLength;
        // Every second line runs backwards: well 14 along the rows then has place 12 - 1 - 1 = 10,
        // which is B11.
        if (serpentine && (line % 2) == 1) pos = lineLength - 1 - pos;
        if (horizontal) {
            r = line;
            c = pos;
        } else {
            c = line;
            r = pos;
        }
    }
    // The origin corner holds row 1, column 1: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
    for (const PlateField& f : kPlateFields) {
        // The record may come from a caller and not from ReadPlateDefinition, so the table's
        // members are checked again, including those this calculation does not use.
        const float v = rec.*(f.member);
        if (!(std::fabs(v) <= kMaxLength)) {  // false for nan too
            SetWhy(why, Format("the plate definition's \"%s\" (%g) is out of range (%.0f to %.0f)", f.key,
                               static_cast<double>(v), -kMaxLength, kMaxLength));
            return 0;
        }
    }
    if (!(rec.origin >= 0 && rec.origin <= 3)) {
        SetWhy(why, "the plate definition names no origin corner (0 to 3)");
        return 0;
    }
    const int origin = static_cast<int>(rec.origin);
    // Refuses a fraction such as 1.5, which lies between 0 and 3 but names no corner.
    if (rec.origin != origin || origin < 0 || origin > 3) {
        SetWhy(why, "the plate definition names no origin corner (0 to 3)");
        return 0;
    }
    // With origin 1 and 12 columns, column 0 of the numbering is physical column 11.
    const long i = (origin == 1 || origin == 2) ? cols - 1 - c : c;  // physical column from the left
    const long j = (origin == 2 || origin == 3) ? rows - 1 - r : r;  // physical row from the top
    // With the default spacings and no offsets, B7 lies at 6 * 70 = 420 across and 1 * 80 = 80
    // down.
    double px = rec.topLeftXOffset + i * static_cast<double>(rec.vialSpacingColumns);
    double py = rec.topLeftYOffset + j * static_cast<double>(rec.vialSpacingRows);
    // The stagger follows physical columns and rows counted from 0, so the second, fourth and so
    // on are shifted, whichever corner is the origin.
    if (rec.columnOffsetOddEven != 0 && (i % 2) == 1) py += rec.columnOffset;
    if (rec.rowOffsetOddEven != 0 && (j % 2) == 1) px += rec.rowOffset;

    double turn = std::fmod(rotation, 360.0);
    // fmod keeps the sign: -90 becomes 270, and 450 has already become 90.
    if (turn < 0) turn += 360.0;
    double ox, oy;
    if (std::fabs(turn) < 1e-6) {
        ox = px, oy = py;
    } else if (std::fabs(turn - 90.0) < 1e-6) {  // a quarter turn clockwise on the bed
        // The old top edge becomes the right edge. B7 at (420, 80) on a plate 845 deep moves to x
        // = 845 - 80 = 765, y = 420.
        ox = rec.yDimension - py, oy = px;
    } else if (std::fabs(turn - 180.0) < 1e-6) {
        ox = rec.xDimension - px, oy = rec.yDimension - py;
    } else if (std::fabs(turn - 270.0) < 1e-6) {
        ox = py, oy = rec.xDimension - px;
    } else {
        SetWhy(why, Format("the rotation %g is not a quarter turn", rotation));
        return 0;
    }
    // Values within the limit can still add up beyond it, for instance a large spacing times the
    // column, so the result is tested as well.
    if (!(std::fabs(ox) <= kMaxLength && std::fabs(oy) <= kMaxLength)) {
        SetWhy(why, Format("the well %s lies out of range on its plate (at %g, %g; at most %.0f either way)",
                           Quoted(well).c_str(), ox, oy, kMaxLength));
        return 0;
    }
    x = static_cast<float>(ox);
    y = static_cast<float>(oy);
    return 1;
}

// The rotated flag of the record is not looked at: the caller has to pass the angle in rotation.
int GetPlateXYFromPlateReference(float& x, float& y, const std::string& well, PlateRecord record,
                                 double rotation) {
    return PlateWellPosition(record, well, rotation, x, y, nullptr);
}

int WhichColumnIsSampleIn(const std::string& reference) {
    std::string text = reference;
    // A text without a colon is taken whole, which is how a bare sample number gets through.
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) text = text.substr(colon + 1);
    std::string letters, digits;
    text = Trim(text);
    if (!SplitWell(text, letters, digits)) return 1;
    // A row letter wins over the digits: "1,2:B7" gives 2, not 7. The number 14 gives 13 % 8 + 1 =
    // 6.
    long n = letters.empty() ? std::atol(digits.c_str()) : LetterNumber(letters);
    if (n < 1) return 1;
    return static_cast<int>((n - 1) % 8) + 1;
}

}  // namespace ostrel
