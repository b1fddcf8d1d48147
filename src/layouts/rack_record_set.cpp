/*
 * Keeps one rack definition as 21 doubles and moves it between memory, the rack's own profile file
 * and a set of built-in racks. Two parallel tables pair each file key with a member pointer, and
 * the file exchange, the lookup by key, the comparison and the reset to zero loop over them by
 * index. The file is chosen by m_name, so the name has to be set before an exchange or a delete.
 * The built-in racks fill the record through one shared setter and then switch on their own flags;
 * they change memory only, until a writing exchange stores them.
 */
#include "layouts/rack_record_set.h"

#include <cctype>
#include <filesystem>

#include "host/rack_files.h"
#include "platform/profile.h"

namespace ostrel {

namespace {

const char* const kParameters = "Parameters";

// The position in this list is the link to kMembers: entry 3, "Vial Depth", belongs to
// m_vialDepth, entry 3 there. The spellings are the keys in the file, so a renamed entry no longer
// points at values stored under the old one. A list shorter than kFields still compiles and leaves
// null pointers at its end.
const char* const kKeys[CRackRecordSet::kFields] = {"Rows",
                                                    "Columns",
                                                    "XYPriority",
                                                    "Vial Depth",
                                                    "Vial Diameter",
                                                    "Vial Spacing Rows",
                                                    "Vial Spacing Columns",
                                                    "Top Left Vial XOffset",
                                                    "Top Left Vial YOffset",
                                                    "Grid Reference Sequential Discontinuous",
                                                    "Grid Reference Sequential Continuous",
                                                    "Horizontal Reference",
                                                    "Vertical Reference",
                                                    "X Dimension",
                                                    "Y Dimension",
                                                    "Z Dimension",
                                                    "Column Offset Odd Even",
                                                    "Column Offset",
                                                    "Row Offset Odd Even",
                                                    "Row Offset",
                                                    "Origin"};

// Pointers to members, not addresses, so one static table serves every record: this->*kMembers[i]
// picks the field of the object at hand. The order must follow kKeys. Two swapped entries would
// still compile, since each is a double, and would store each value under the other's key.
double CRackRecordSet::*const kMembers[CRackRecordSet::kFields] = {&CRackRecordSet::m_rows,
                                                                   &CRackRecordSet::m_columns,
                                                                   &CRackRecordSet::m_xyPriority,
                                                                   &CRackRecordSet::m_vialDepth,
                                                                   &CRackRecordSet::m_vialDiameter,
                                                                   &CRackRecordSet::m_vialSpacingRows,
                                                                   &CRackRecordSet::m_vialSpacingColumns,
                                                                   &CRackRecordSet::m_topLeftXOffset,
                                                                   &CRackRecordSet::m_topLeftYOffset,
                                                                   &CRackRecordSet::m_gridSeqDiscontinuous,
                                                                   &CRackRecordSet::m_gridSeqContinuous,
                                                                   &CRackRecordSet::m_horizontalReference,
                                                                   &CRackRecordSet::m_verticalReference,
                                                                   &CRackRecordSet::m_xDimension,
                                                                   &CRackRecordSet::m_yDimension,
                                                                   &CRackRecordSet::m_zDimension,
                                                                   &CRackRecordSet::m_columnOffsetOddEven,
                                                                   &CRackRecordSet::m_columnOffset,
                                                                   &CRackRecordSet::m_rowOffsetOddEven,
                                                                   &CRackRecordSet::m_rowOffset,
                                                                   &CRackRecordSet::m_origin};

// Compares without regard to case, so "vial depth" finds "Vial Depth"; spaces and length must
// agree exactly.
bool SameKey(const std::string& a, const char* b) {
    std::string x = a, y = b;
    if (x.size() != y.size()) return false;
    // The equal sizes checked above keep y[i] in range. The casts matter because tolower is
    // undefined for negative char values other than EOF.
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

}  // namespace

const char* const* CRackRecordSet::Keys() {
    return kKeys;
}

// Linear search over the keys. The result points into this record, so writing through it changes
// the member directly, and it must not outlive the object.
double* CRackRecordSet::Field(const std::string& key) {
    for (int i = 0; i < kFields; ++i)
        if (SameKey(key, kKeys[i])) return &(this->*kMembers[i]);
    return nullptr;
}

const double* CRackRecordSet::Field(const std::string& key) const {
    // Casting const away is harmless here: the other overload only takes an address, and the
    // pointer goes back to the caller as const.
    return const_cast<CRackRecordSet*>(this)->Field(key);
}

// One loop serves both directions, so reading and writing cannot drift apart in keys or order. The
// name is checked before any path is built from it.
int CRackRecordSet::DoIniFileExchange(int write) {
    if (!IsSafeFileName(m_name)) return 0;
    std::error_code ec;
    // The error_code overload does not throw; a failed check counts as no file. Only reading needs
    // the file to exist, since writing may be creating a new rack.
    if (!write && !std::filesystem::exists(PlateFilePath(m_name), ec)) return 0;
    bool ok = true;
    for (int i = 0; i < kFields; ++i) {
        // The &= does not short-circuit, so the remaining keys are still written after one fails,
        // and the result is 0 if any write failed. Results of reads are not collected: once the
        // file is found, reading returns 1.
        if (write)
            ok &= WritePlateFile(kParameters, kKeys[i], this->*kMembers[i], m_name) != 0;
        else
            ReadPlateFile(kParameters, kKeys[i], this->*kMembers[i], m_name);
    }
    return ok ? 1 : 0;
}

// Private, but reached by the CIndexedRecordSet base through the friend declaration, as is
// DeleteRecordFile.
std::filesystem::path CRackRecordSet::IndexFilePath() const {
    return GetPlateIniFilePath();
}

// Works from the current m_name, so the record must still carry the name of the rack to be
// removed.
void CRackRecordSet::DeleteRecordFile() const {
    DeletePlateFile(m_name);
}

// Two records are equal when name, index position and all 21 numbers agree. Rack kind, the
// defaults and the dirty and new marks do not count.
bool CRackRecordSet::operator==(const CRackRecordSet& other) const {
    if (m_name != other.m_name || m_position != other.m_position) return false;
    // The doubles are compared exactly, without tolerance.
    for (int i = 0; i < kFields; ++i)
        if (this->*kMembers[i] != other.*kMembers[i]) return false;
    return true;
}

void CRackRecordSet::SetDefaults(const std::string& a, const std::string& b, const std::string& c) {
    m_default1 = c;
    m_default2 = b;
    m_default3 = a;
}

// Columns come before rows, in the counts and in the spacings alike. All ten numbers are doubles,
// so the compiler does not notice a swapped pair.
void CRackRecordSet::SetBuiltIn(const char* name, double columns, double rows, double spacingColumns,
                                double spacingRows, double depth, double diameter, double topLeftX,
                                double topLeftY, double xDimension, double yDimension) {
    // Clears all 21 fields first, so nothing of the previous rack or of the in-class defaults
    // survives. Fields without a parameter, such as m_zDimension and m_origin, therefore stay 0,
    // and flags must be set after this call, not before.
    for (int i = 0; i < kFields; ++i) this->*kMembers[i] = 0;
    m_name = name;
    m_columns = columns;
    m_rows = rows;
    m_vialSpacingColumns = spacingColumns;
    m_vialSpacingRows = spacingRows;
    m_vialDepth = depth;
    m_vialDiameter = diameter;
    m_topLeftXOffset = topLeftX;
    m_topLeftYOffset = topLeftY;
    m_xDimension = xDimension;
    m_yDimension = yDimension;
    // Sets built-in racks apart from a freshly constructed record, whose kind is 17. The kind is
    // not among the exchanged fields, so it is not written to the rack file.
    m_rackKind = 19;
}

void CRackRecordSet::Microtiter_96_Well() {
    // 12 columns by 8 rows give the 96 positions.
    SetBuiltIn("Microtiter 96 Well Plate", 12, 8, 90, 90, 420, 70, 135, 110, 1275, 855);
    m_horizontalReference = m_verticalReference = m_xyPriority = 1;
}

void CRackRecordSet::Code600Plate() {
    SetBuiltIn("Code 600 Plate", 16, 5, 129, 129, 400, 120, 70, 70, 25000, 6500);
    m_horizontalReference = m_verticalReference = m_xyPriority = m_gridSeqContinuous = 1;
}

void CRackRecordSet::Code612Plate() {
    SetBuiltIn("Code 612 Plate", 12, 8, 90, 90, 1065, 70, 135, 110, 1275, 855);
    m_horizontalReference = m_verticalReference = m_xyPriority = 1;
}

void CRackRecordSet::Code619Plate() {
    SetBuiltIn("Code 619 Plate", 6, 16, 165, 178, 860, 120, 120, 110, 1060, 2980);
    // The only built-in rack with a column offset. Both fields were just zeroed by SetBuiltIn, so
    // they have to be set here.
    m_columnOffsetOddEven = 1;
    m_columnOffset = 85;
    m_xyPriority = m_gridSeqDiscontinuous = 1;
}

void CRackRecordSet::Code616Plate() {
    SetBuiltIn("Code 616 Plate", 12, 8, 90, 90, 850, 70, 135, 110, 1275, 855);
    m_horizontalReference = m_verticalReference = m_xyPriority = 1;
}

void CRackRecordSet::Code618Plate() {
    SetBuiltIn("Code 618 Plate", 5, 15, 195, 195, 200, 70, 0, 0, 1275, 855);
    m_horizontalReference = m_verticalReference = 1;
}

void CRackRecordSet::HP_54VialPlate() {
    // 9 columns by 6 rows give the 54 positions.
    SetBuiltIn("HP 54 Vial Plate", 9, 6, 139, 139, 360, 120, 80, 70, 1275, 855);
    m_verticalReference = m_gridSeqDiscontinuous = 1;
}

void CRackRecordSet::Code736Plate() {
    SetBuiltIn("Code 736 Plate", 12, 8, 90, 90, 720, 70, 135, 110, 1275, 855);
    m_horizontalReference = m_verticalReference = 1;
}

// Valid indexes run from 0 to 7, matching kBuiltInRacks = 8; a new rack needs a case here and a
// higher constant.
void CRackRecordSet::BuiltInRack(int index) {
    switch (index) {
        case 0:
            Microtiter_96_Well();
            break;
        case 1:
            Code600Plate();
            break;
        case 2:
            Code612Plate();
            break;
        case 3:
            Code619Plate();
            break;
        case 4:
            Code616Plate();
            break;
        case 5:
            Code618Plate();
            break;
        case 6:
            HP_54VialPlate();
            break;
        case 7:
            Code736Plate();
            break;
        // An unknown index leaves the record as it was, and the caller gets no signal.
        default:
            break;
    }
}

}  // namespace ostrel
