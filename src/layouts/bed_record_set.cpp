/*
 * Holds one bed layout in two forms, flat comma-separated lists and the BedLayout in m_layout, and
 * moves it between these and a profile file. Reading a file fills the lists only; m_layout follows
 * when LoadToBedLayout runs, directly or through a get with refresh. An edit goes the other way:
 * into m_layout, through LoadFromBedLayout into the lists, then to disk with DoIniFileExchange(1).
 * The list accessors and column conversions count from 1, the get and set methods on m_layout from
 * 0. Built-in layouts fill both forms but write no file, and LoadAllBedLayouts rebuilds the index
 * from file titles without touching the record.
 */
#include "layouts/bed_record_set.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/rack_files.h"
#include "host/rack_geometry.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

namespace {

const char* const kParameters = "Parameters";
// Goes with the record's name into the calls that locate, read, write and delete a layout file, so
// all of them have to use the same tag.
const char* const kTag = "OSTREL";

// Rounded to a whole number the way a position stores it; a value beyond what an int holds (or
// not a number at all) would not convert, so it is held at the nearest end (nan as 0).
int RoundedNumber(const std::string& field) {
    // atof gives 0 for an empty field, so a blank entry in a list becomes 0. Halves round away
    // from zero: "12.5" gives 13 and "-12.5" gives -13.
    const double v = std::atof(field.c_str());
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // The lowest int is spelled as a subtraction because 2147483648 on its own does not fit an int
    // before the minus sign is applied.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(std::lround(v));
}

// False only when a write did not reach the file; a key missing on reading keeps the value.
bool Exchange(int write, const std::string& key, std::string& value, const std::string& name) {
    if (write) return WriteRackFile(kParameters, key, value, name, kTag) != 0;
    ReadRackFile(kParameters, key, value, name, kTag);
    return true;
}

// The same contract for whole numbers, so that DoIniFileExchange can treat text and number keys
// alike.
bool Exchange(int write, const std::string& key, int& value, const std::string& name) {
    if (write) return WriteRackFile(kParameters, key, value, name, kTag) != 0;
    ReadRackFile(kParameters, key, value, name, kTag);
    return true;
}

}  // namespace

// ---- record access ----

const std::string& CBedRecordSet::NoText() {
    // An empty field is a legal rack name or orientation, so "outside the layout" needs a text of
    // its own. The static lives until the program ends, which keeps the returned reference valid.
    static const std::string none(1, static_cast<char>(-1));
    return none;
}

// Field n of a list, counted from 1: field 3 of "2,2,2,1,1" is 2. Text without a leading number
// gives 0. A fraction is cut here, while RoundedNumber rounds it: "12.7" gives 12 here and 13
// there.
int CBedRecordSet::ReturnPosition(int n, const std::string& list) {
    // atoi's reading, with numbers beyond an int held at its ends instead of undefined.
    const long long v = std::strtoll(ReturnListField(n, list).c_str(), nullptr, 10);
    // The type is named because v and the two limits differ in type and clamp could not deduce
    // one. Clamping comes before the cast, so "3000000000" becomes 2147483647 instead of wrapping.
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string CBedRecordSet::ReturnString(int n, const std::string& list) {
    return ReturnListField(n, list);
}

// All row counts share one list, so the column is checked against m_columns alone. The -1 for a
// column outside also makes ValidPosition refuse every row there, since rows start at 1.
int CBedRecordSet::GetRowsInColumn(int c) const {
    if (c < 1 || c > m_columns) return -1;
    return ReturnPosition(c, m_rowsInColumns);
}

int CBedRecordSet::GetSpacingForColumn(int c) const {
    if (c < 1 || c > m_columns) return -1;
    return ReturnPosition(c, m_columnSpacing);
}

// The column picks the array element (from 0) and the row picks the field in its list (from 1),
// hence c - 1 but plain r.
int CBedRecordSet::GetRowSpacingForColumn(int c, int r) const {
    if (!ValidPosition(c, r)) return -1;
    return ReturnPosition(r, m_rowSpacing[c - 1]);
}

// The per-column lists exist for five columns only, so every per-column accessor checks c <= 5.
std::string CBedRecordSet::GetRackName(int c, int r) const {
    if (!ValidPosition(c, r)) return NoText();
    return ReturnString(r, m_racks[c - 1]);
}

std::string CBedRecordSet::GetRotatedString(int c, int r) const {
    if (!ValidPosition(c, r)) return NoText();
    return ReturnString(r, m_orientation[c - 1]);
}

// Only the exact text "R" counts as rotated; an empty field or a number answers 0. The range check
// comes first because NoText would otherwise compare unequal and pass as "not rotated".
int CBedRecordSet::IsRotated(int c, int r) const {
    if (!ValidPosition(c, r)) return -1;
    return GetRotatedString(c, r) == "R" ? 1 : 0;
}

// ---- files ----

int CBedRecordSet::DoIniFileExchange(int write) {
    // The name becomes part of a path, so it is checked before any file is looked for, read or
    // written.
    if (!IsSafeFileName(m_name)) return 0;
    std::error_code ec;
    // Without this a missing file would look like a successful read that kept every value, because
    // missing keys are not errors. The error_code overload reports a file system failure as "not
    // there" instead of throwing.
    if (!write && !std::filesystem::exists(RackFilePath(m_name, kTag), ec)) return 0;
    if (!write) return ReadLayoutFile();
    const std::string& n = m_name;
    // Collected with &= rather than &&, so a failed key does not stop the later ones from being
    // written; the answer is 0 if one of them failed.
    bool ok = true;
    ok &= Exchange(write, "Rows In Columns", m_rowsInColumns, n);
    for (int c = 1; c <= kMaxColumns; ++c) ok &= Exchange(write, Format("Column%d", c), m_racks[c - 1], n);
    ok &= Exchange(write, "Column Spacing", m_columnSpacing, n);
    for (int c = 1; c <= kMaxColumns; ++c)
        ok &= Exchange(write, Format("Column%d Spacing", c), m_rowSpacing[c - 1], n);
    ok &= Exchange(write, "Machine Type", m_machineType, n);
    for (int c = 1; c <= kMaxColumns; ++c)
        ok &= Exchange(write, Format("Orientation%d", c), m_orientation[c - 1], n);
    ok &= Exchange(write, "Columns", m_columns, n);
    ok &= Exchange(write, "HorizontalPriority", m_horizontalPriority, n);
    // Login, reserved and volume lists are stored just for the columns in use, while the rack,
    // spacing and orientation lists above are stored for all five.
    for (int c = 1; c <= m_columns && c <= kMaxColumns; ++c) {
        ok &= Exchange(write, Format("PlateLogin%d", c), m_plateLogin[c - 1], n);
        ok &= Exchange(write, Format("PlateReserved%d", c), m_plateReserved[c - 1], n);
        ok &= Exchange(write, Format("Volume Of Vessels%d", c), m_volume[c - 1], n);
    }
    // Has to come after "Columns" and "Rows In Columns", because PlateCount reads both back from
    // the file. PlateCount starts at 1, so 1 is taken off: three columns of two rows count as 7
    // and are stored as 6.
    if (write) ok &= WriteRackFile(kParameters, "Number Of Plates", PlateCount() - 1, n, kTag) != 0;
    return ok ? 1 : 0;
}

// Builds a list of keys, fetches all their values at once, then hands the values out by position.
// The two halves have to list the same keys in the same order: a key added to one and not the
// other shifts every later value into the wrong member.
int CBedRecordSet::ReadLayoutFile() {
    // The whole record from one reading of the file, the keys in the order a key-by-key reading
    // takes them; a key that is missing keeps its value.
    std::vector<std::string> keys = {"Rows In Columns"};
    for (int c = 1; c <= kMaxColumns; ++c) keys.push_back(Format("Column%d", c));
    keys.push_back("Column Spacing");
    for (int c = 1; c <= kMaxColumns; ++c) keys.push_back(Format("Column%d Spacing", c));
    keys.push_back("Machine Type");
    for (int c = 1; c <= kMaxColumns; ++c) keys.push_back(Format("Orientation%d", c));
    keys.push_back("Columns");
    keys.push_back("HorizontalPriority");
    // Asked for all five columns, since the file's own column count is not known until the values
    // are back.
    for (int c = 1; c <= kMaxColumns; ++c) {
        keys.push_back(Format("PlateLogin%d", c));
        keys.push_back(Format("PlateReserved%d", c));
        keys.push_back(Format("Volume Of Vessels%d", c));
    }
    const std::vector<std::optional<std::string>> values =
        platform::GetPrivateProfileStrings(kParameters, keys, RackFilePath(m_name, kTag));
    size_t at = 0;
    // Takes the next value and moves on even when the key was missing, which keeps the position in
    // step with the key list.
    auto text = [&](std::string& field) {
        if (values[at]) field = *values[at];
        ++at;
    };
    auto number = [&](int& field) {
        // atoi's reading, with numbers beyond an int held at its ends instead of undefined.
        if (values[at])
            field = static_cast<int>(
                std::clamp<long long>(std::strtoll(values[at]->c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
        ++at;
    };
    text(m_rowsInColumns);
    for (int c = 1; c <= kMaxColumns; ++c) text(m_racks[c - 1]);
    text(m_columnSpacing);
    for (int c = 1; c <= kMaxColumns; ++c) text(m_rowSpacing[c - 1]);
    text(m_machineType);
    for (int c = 1; c <= kMaxColumns; ++c) text(m_orientation[c - 1]);
    // Read before the per-column loop below, which depends on the new count and not on the one the
    // record had before.
    number(m_columns);
    number(m_horizontalPriority);
    // The per-column values exist for the columns the record has.
    for (int c = 1; c <= kMaxColumns; ++c) {
        if (c <= m_columns) {
            text(m_plateLogin[c - 1]);
            text(m_plateReserved[c - 1]);
            text(m_volume[c - 1]);
        } else {
            // Skips the three values fetched for a column the record does not have, leaving that
            // column's members as they were.
            at += 3;
        }
    }
    return 1;
}

// Counts from the file, not from the record in memory; the members serve as starting values for
// keys the file lacks. They are copied to locals because the reads overwrite their argument and
// the method is const.
int CBedRecordSet::PlateCount() const {
    int columns = m_columns;
    std::string rows = m_rowsInColumns;
    ReadRackFile(kParameters, "Columns", columns, m_name, kTag);
    ReadRackFile(kParameters, "Rows In Columns", rows, m_name, kTag);
    // A bed holds at most kMaxColumns columns of at most BedColumn::kMaxRows positions: a damaged
    // count is taken at that bound, never looped to or summed past an int.
    const int counted = std::clamp(columns, 0, kMaxColumns);
    // Starts at 1, so the answer is one more than the number of positions. Three columns with rows
    // "2,2,2,1,1" give 1 + 2 + 2 + 2 = 7; the last two entries are not counted. The bounds cap it
    // at 1 + 5 * 99 = 496.
    long long count = 1;
    for (int c = 1; c <= counted; ++c)
        count += std::clamp(ReturnPosition(c, rows), 0, static_cast<int>(BedColumn::kMaxRows));
    return static_cast<int>(count);
}

// A search pattern, not a file name. No separator or dot is added here, so the directory and the
// extension have to bring their own.
std::string CBedRecordSet::GetDefaultDBName() const {
    return GetRackDirectory() + "*" + GetRackFileExtension();
}

// ---- navigation ----

std::filesystem::path CBedRecordSet::IndexFilePath() const {
    return GetRackIniFilePath();
}

// Removes the layout file alone; the index entry is not touched here.
void CBedRecordSet::DeleteRecordFile() const {
    DeleteRackFile(m_name, kTag);
}

void CBedRecordSet::LoadAllBedLayouts() {
    std::vector<std::string> titles;
    // Uses the same name check as DoIniFileExchange, so the index lists no title that a later read
    // would refuse for its name.
    for (const std::string& t : FindFileTitles(GetRackDirectory(), GetRackFileExtension()))
        if (IsSafeFileName(t)) titles.push_back(t);
    // Fetched before the section is replaced, since the new content has to carry the choice over.
    std::string current =
        platform::GetPrivateProfileString(m_indexSection, "Current Bed", "", GetRackIniFilePath());
    bool keep = false;
    // For files A and B with B current, the section becomes Total=2, 1=A, 2=B, Current Bed=B.
    // Entries count from 1.
    std::string content = Format("Total=%zu\n", titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
        content += Format("%zu=%s\n", i + 1, titles[i].c_str());
        keep = keep || titles[i] == current;
    }
    // When the current bed's file is gone, the first title takes over; with no titles at all, the
    // "Current Bed" line is left out.
    if (!keep) current = titles.empty() ? std::string() : titles.front();
    if (!current.empty()) content += "Current Bed=" + current + "\n";
    ReplaceRackSection(m_indexSection, content, GetRackIniFileName());
}

// ---- conversions ----

int CBedRecordSet::LoadToBedColumn(int c) {
    if (c < 1 || c > kMaxColumns || c > static_cast<int>(m_layout.size())) return 0;
    const int rows = GetRowsInColumn(c);
    if (rows < 1 || rows > static_cast<int>(BedColumn::kMaxRows)) return 0;
    // One value per column, given unchanged to each position as its TopLeftX.
    const int x = RoundedNumber(ReturnString(c, m_columnSpacing));
    BedColumn column(static_cast<size_t>(rows));
    for (int r = 1; r <= rows; ++r) {
        // "R" stands for 90 degrees and other text is read as a number, so an empty field gives 0.
        // LoadFromBedColumn turns 90 back into "R".
        const std::string rot = ReturnString(r, m_orientation[c - 1]);
        column[r - 1](ReturnString(r, m_racks[c - 1]), rot == "R" ? 90 : RoundedNumber(rot),
                      ReturnString(r, m_plateLogin[c - 1]) == "P" ? 1 : 0, x,
                      RoundedNumber(ReturnString(r, m_rowSpacing[c - 1])), 0,
                      ReturnString(r, m_plateReserved[c - 1]) == "R" ? 1 : 0,
                      static_cast<float>(std::atof(ReturnString(r, m_volume[c - 1]).c_str())));
    }
    m_layout[c - 1] = column;
    return 1;
}

// Name and priority are set even when the conversion then fails. A column count outside 1 to 5
// empties the layout. If a column is refused, the loop stops there: higher columns are already
// converted, lower ones still hold what they held before.
int CBedRecordSet::LoadToBedLayout() {
    m_layout.NameSet(m_name);
    m_layout.SetHorizontalPriority(m_horizontalPriority);
    if (m_columns < 1 || m_columns > kMaxColumns) {
        m_layout.clear();
        return 0;
    }
    m_layout.resize(static_cast<size_t>(m_columns));
    for (int c = m_columns; c >= 1; --c)
        if (!LoadToBedColumn(c)) return 0;
    return 1;
}

// Rewrites the six lists of one column but not m_rowsInColumns or m_columnSpacing, which
// LoadFromBedLayout builds. After a change in the number of rows, call that method instead, or the
// row count and the lists disagree.
int CBedRecordSet::LoadFromBedColumn(int c) {
    if (c < 1 || c > kMaxColumns || c > static_cast<int>(m_layout.size())) return 0;
    const BedColumn& column = m_layout[c - 1];
    std::string racks, spacing, orientation, login, reserved, volume;
    for (const BedPosDesc& p : column) {
        // Each value ends with its own comma, so an empty plate type still occupies a field and
        // later rows keep their place.
        racks += p.PlateTypeGet() + ",";
        spacing += Format("%d,", p.TopLeftY());
        orientation += p.Orientation() == 90 ? std::string("R,") : Format("%d,", p.Orientation());
        login += p.PlateLogin() ? "P," : "0,";
        reserved += p.IsPlateReserved() ? "R," : "0,";
        // Written with six decimals: 1.5 becomes "1.500000,".
        volume += Format("%f,", static_cast<double>(p.Volume()));
    }
    m_racks[c - 1] = racks;
    m_rowSpacing[c - 1] = spacing;
    m_orientation[c - 1] = orientation;
    m_plateLogin[c - 1] = login;
    m_plateReserved[c - 1] = reserved;
    m_volume[c - 1] = volume;
    return 1;
}

// Rebuilds the lists from m_layout. Lists of columns past the new count keep their earlier text,
// but the accessors do not reach them because they check against m_columns.
int CBedRecordSet::LoadFromBedLayout() {
    // Checked first, so that a layout the record cannot hold leaves the record as it was.
    if (m_layout.size() > static_cast<size_t>(kMaxColumns)) return 0;
    m_name = m_layout.NameGet();
    m_columns = static_cast<int>(m_layout.size());
    m_horizontalPriority = m_layout.GetHorizontalPriority();
    std::string rows, spacing;
    for (const BedColumn& column : m_layout) {
        rows += Format("%zu,", column.size());
        // The record has room for one X per column, so the first position speaks for the column.
        // An empty column gets 0, as front() may not be called on it.
        spacing += Format("%d,", column.empty() ? 0 : column.front().TopLeftX());
    }
    m_rowsInColumns = rows;
    m_columnSpacing = spacing;
    for (int c = 1; c <= m_columns; ++c) LoadFromBedColumn(c);
    return 1;
}

// With refresh, m_layout is first rebuilt from the lists, which discards changes made to it
// without sync. The same holds for the two getters below.
int CBedRecordSet::BedLayoutGet(BedLayout& layout, int refresh) {
    if (refresh) LoadToBedLayout();
    layout = m_layout;
    return 1;
}

int CBedRecordSet::BedColumnGet(int index, BedColumn& column, int refresh) {
    if (refresh) LoadToBedLayout();
    if (index < 0 || index >= static_cast<int>(m_layout.size())) return 0;
    column = m_layout[index];
    return 1;
}

int CBedRecordSet::BedPosDescGet(int columnIndex, int rowIndex, BedPosDesc& position, int refresh) {
    if (refresh) LoadToBedLayout();
    if (columnIndex < 0 || columnIndex >= static_cast<int>(m_layout.size())) return 0;
    const BedColumn& column = m_layout[columnIndex];
    if (rowIndex < 0 || rowIndex >= static_cast<int>(column.size())) return 0;
    position = column[rowIndex];
    return 1;
}

int CBedRecordSet::BedLayoutSet(const BedLayout& layout, int sync) {
    m_layout = layout;
    if (sync) LoadFromBedLayout();
    return 1;
}

// With sync the column is changed on top of the record: the lists are loaded into m_layout, the
// column replaced, and the lists rebuilt. Without sync only m_layout changes. Growing fills the
// gap with empty columns: index 3 in a layout of two columns makes four, with index 2 empty.
int CBedRecordSet::BedColumnSet(int index, const BedColumn& column, int grow, int sync) {
    if (sync) LoadToBedLayout();
    if (index < 0) return 0;
    if (index >= static_cast<int>(m_layout.size())) {
        if (!grow || index >= static_cast<int>(BedLayout::kMaxColumns)) return 0;
        m_layout.resize(static_cast<size_t>(index) + 1);
    }
    m_layout[index] = column;
    if (sync) LoadFromBedLayout();
    return 1;
}

int CBedRecordSet::BedPosDescSet(int columnIndex, int rowIndex, const BedPosDesc& position, int grow,
                                 int sync) {
    if (sync) LoadToBedLayout();
    // The row limit applies with or without grow; the last index accepted is 98.
    if (columnIndex < 0 || rowIndex < 0 || rowIndex >= static_cast<int>(BedColumn::kMaxRows)) return 0;
    if (columnIndex >= static_cast<int>(m_layout.size())) {
        if (!grow || columnIndex >= static_cast<int>(BedLayout::kMaxColumns)) return 0;
        m_layout.resize(static_cast<size_t>(columnIndex) + 1);
    }
    // Taken only after the layout has grown, because resize may move the columns and leave an
    // earlier reference dangling.
    BedColumn& column = m_layout[columnIndex];
    if (rowIndex >= static_cast<int>(column.size())) {
        if (!grow) return 0;
        // Rows between the old end and the new one become default positions, with an empty plate
        // type and zeros.
        column.resize(static_cast<size_t>(rowIndex) + 1);
    }
    column[rowIndex] = position;
    if (sync) LoadFromBedLayout();
    return 1;
}

// ---- built-in layouts ----

void CBedRecordSet::SetLists(const char* name, int columns, const char* rows,
                             const char* const racks[kMaxColumns], const char* spacing,
                             const char* const rowSpacing[kMaxColumns],
                             const char* const orientation[kMaxColumns], const std::string& machineType) {
    // Replaces the name, the count and the lists a built-in layout defines, in memory only.
    // Priority, plate login, reserved and volume keep the values they had before the call.
    m_name = name;
    m_columns = columns;
    m_rowsInColumns = rows;
    m_columnSpacing = spacing;
    for (int c = 0; c < kMaxColumns; ++c) {
        m_racks[c] = racks[c];
        m_rowSpacing[c] = rowSpacing[c];
        m_orientation[c] = orientation[c];
    }
    m_machineType = machineType;
    // Runs last, since it converts the lists set above; from here on m_layout matches the record.
    LoadToBedLayout();
}

namespace {
// Orientations for two rows in all five columns: empty fields convert to 0, and the "R" fields
// below to 90.
const char* const kPlain[5] = {",,", ",,", ",,", ",,", ",,"};
const char* const kRotated[5] = {"R,R,", "R,R,", "R,R,", "R,R,", "R,R,"};
}  // namespace

// The lists have five entries but the count of 3 decides what is used. Column 1 gets X -80 and
// columns 2 and 3 both 1350, each with rows at Y 505 and 1115.
void CBedRecordSet::SixPositionMicroTiter(const std::string& machineType) {
    const char* racks[5] = {"Microtiter 96 Well Plate,Microtiter 96 Well Plate,",
                            "Microtiter 96 Well Plate,Microtiter 96 Well Plate,",
                            "Microtiter 96 Well Plate,Microtiter 96 Well Plate,", ",,", ",,"};
    const char* rows[5] = {"505,1115,", "505,1115,", "505,1115,", "0,,", "0,,"};
    SetLists("Six Position Microtiter", 3, "2,2,2,1,1", racks, "-80,1350,1350,0,0", rows, kPlain,
             machineType);
}

// A single position, at X 20 and Y 180; the empty entries for the other columns are not converted.
void CBedRecordSet::SingleCode600Bed(const std::string& machineType) {
    const char* racks[5] = {"Code 600 Plate,,", ",,", ",,", ",,", ",,"};
    const char* rows[5] = {"180,,", ",,", ",,", ",,", ",,"};
    SetLists("Code 600 Bed Layout", 1, "1,1,1,1,1", racks, "20,,,,", rows, kPlain, machineType);
}

void CBedRecordSet::Code618Layout(const std::string& machineType) {
    const char* racks[5] = {"Code 618 Plate,,", "Code 618 Plate,,", "Code 618 Plate,,", "Code 618 Plate,,",
                            "Code 618 Plate,,"};
    const char* rows[5] = {"515,,", "515,,", "515,,", "515,,", "515,,"};
    SetLists("Code 618 Bed Layout", 5, "1,1,1,1,1", racks, "155,1197,1197,1197,1197", rows, kPlain,
             machineType);
}

void CBedRecordSet::Code619Layout(const std::string& machineType) {
    const char* racks[5] = {"Code 619 Plate,,", "Code 619 Plate,,", "Code 619 Plate,,", "Code 619 Plate,,",
                            "Code 619 Plate,,"};
    // The first column's plate sits at Y 515, the other four at 383.
    const char* rows[5] = {"515,,", "383,", "383,", "383,", "383,"};
    SetLists("Code 619 Bed Layout", 5, "1,1,1,1,1", racks, "25,1197,1197,1197,1197", rows, kPlain,
             machineType);
}

void CBedRecordSet::Code616Layout(const std::string& machineType) {
    const char* racks[5] = {"Code 616 Plate,Code 616 Plate,", "Code 616 Plate,Code 616 Plate,",
                            "Code 616 Plate,Code 616 Plate,", "Code 616 Plate,Code 616 Plate,",
                            "Code 616 Plate,Code 616 Plate,"};
    const char* rows[5] = {"498,1465,", "498,1465,", "498,1465,", "498,1465,", "498,1465,"};
    SetLists("Code 616 Bed Layout", 5, "2,2,2,2,2", racks, "123,1197,1197,1197,1197", rows, kRotated,
             machineType);
}

// Same positions and rotation as Code616Layout; only the plate type and the layout name differ.
void CBedRecordSet::Code612Layout(const std::string& machineType) {
    const char* racks[5] = {"Code 612 Plate,Code 612 Plate,", "Code 612 Plate,Code 612 Plate,",
                            "Code 612 Plate,Code 612 Plate,", "Code 612 Plate,Code 612 Plate,",
                            "Code 612 Plate,Code 612 Plate,"};
    const char* rows[5] = {"498,1465,", "498,1465,", "498,1465,", "498,1465,", "498,1465,"};
    SetLists("Code 612 Bed Layout", 5, "2,2,2,2,2", racks, "123,1197,1197,1197,1197", rows, kRotated,
             machineType);
}

// Same rows as the microtiter layout, but columns 2 and 3 have X 1345 instead of 1350.
void CBedRecordSet::SixPosition_HP54VialLayout(const std::string& machineType) {
    const char* racks[5] = {"HP 54 Vial Plate,HP 54 Vial Plate,", "HP 54 Vial Plate,HP 54 Vial Plate,",
                            "HP 54 Vial Plate,HP 54 Vial Plate,", ",,", ",,"};
    const char* rows[5] = {"505,1115,", "505,1115,", "505,1115,", "0,,", "0,,"};
    SetLists("Six Position HP 54 Vial", 3, "2,2,2,1,1", racks, "-80,1345,1345,0,0", rows, kPlain,
             machineType);
}

void CBedRecordSet::Code736HLayout(const std::string& machineType) {
    const char* racks[5] = {"Code 736 Plate,Code 736 Plate,", "Code 736 Plate,Code 736 Plate,",
                            "Code 736 Plate,Code 736 Plate,", "Code 736 Plate,Code 736 Plate,",
                            "Code 736 Plate,Code 736 Plate,"};
    const char* rows[5] = {"523,1465,", "523,1465,", "523,1465,", "523,1465,", "523,1465,"};
    SetLists("Code 736 H Bed Layout", 5, "2,2,2,2,2", racks, "1285,911,911,911,911", rows, kRotated,
             machineType);
}

// Overwrites the current record, so a caller installing them all has to write each one before
// asking for the next. Indexes run from 0 to kBuiltInLayouts - 1, and that constant must grow with
// the cases here; another index leaves the record unchanged.
void CBedRecordSet::BuiltInLayout(int index, const std::string& machineType) {
    switch (index) {
        case 0:
            SixPositionMicroTiter(machineType);
            break;
        case 1:
            SingleCode600Bed(machineType);
            break;
        case 2:
            Code618Layout(machineType);
            break;
        case 3:
            Code619Layout(machineType);
            break;
        case 4:
            Code616Layout(machineType);
            break;
        case 5:
            Code612Layout(machineType);
            break;
        case 6:
            SixPosition_HP54VialLayout(machineType);
            break;
        case 7:
            Code736HLayout(machineType);
            break;
        default:
            break;
    }
}

}  // namespace ostrel
