#pragma once
// Plate references and well geometry: the host-side functions through which the sampler and the
// plate database turn "C,R:WELL" into positions (see docs/layouts.md for the reference forms and
// the geometry, with a worked example).
//
// A relative reference reads C,R:W: C the bed column of the rack (from 1), R the rack position
// in that column (from 1; ",R" may be left out and is then 1), W the well on the plate, either a
// row letter and column number ("B7") or a well number ("14") counted in the plate's grid order.
// The current bed layout (the "Current Bed" of the rack index) tells which rack stands at (C, R);
// the plate file of that rack gives its geometry.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel {

// The longest relative reference a caller keeps (its buffer holds 20 bytes with the NUL).
constexpr size_t kMaxRelativeReference = 19;
// The largest bed column or rack position a reference names, and the most rack positions a
// column of a bed layout file may list.
constexpr int kMaxRackNumber = 99;
// The largest length, of either sign, a bed layout or plate file may hold, and the farthest from
// its origin that a well, a rack offset or an arm position may lie (position units).
constexpr double kMaxLength = 1000000;

// The plate record filled by GetPlateFromReference and taken by value by
// GetPlateXYFromPlateReference: 136 bytes; the numbers of the plate definition as 32-bit floats,
// and, at byte 68 and 72, the position of the reference's own well on its plate (rotation
// applied), so a caller that only has the record can still place the well.
struct PlateRecord {
    char name[40];               //   0 plate (rack) name, NUL-terminated, cut at 39 characters
    float rows;                  //  40
    float columns;               //  44
    float vialSpacingRows;       //  48
    float vialSpacingColumns;    //  52
    float vialDepth;             //  56 "Vial Depth"
    float vialDiameter;          //  60
    float topLeftXOffset;        //  64
    float wellX;                 //  68 X of the reference's well on the plate (0 when refused)
    float wellY;                 //  72 Y of the reference's well on the plate (0 when refused)
    float topLeftYOffset;        //  76
    float xyPriority;            //  80
    float gridSeqDiscontinuous;  //  84
    float gridSeqContinuous;     //  88
    float horizontalReference;   //  92
    float verticalReference;     //  96
    float xDimension;            // 100
    float yDimension;            // 104
    float zDimension;            // 108
    float columnOffsetOddEven;   // 112
    float columnOffset;          // 116
    float rowOffsetOddEven;      // 120
    float rowOffset;             // 124
    float origin;                // 128
    int32_t rotated;             // 132 1 when the bed layout turns the rack by 90 degrees
};
static_assert(sizeof(PlateRecord) == 136, "the plate record is a 136-byte block");
static_assert(offsetof(PlateRecord, vialDepth) == 56, "vial depth at byte 56");
static_assert(offsetof(PlateRecord, wellX) == 68, "well X at byte 68");

// A plate record with the defaults of a rack definition and an empty name.
PlateRecord DefaultPlateRecord();
// Reads the plate file of plateName into record (numbers missing from the file keep their
// defaults). 0 when the name is refused, the plate has no file, or a number is not a decimal
// number within +-kMaxLength; why then says which (file and key).
int ReadPlateDefinition(const std::string& plateName, PlateRecord& record, std::string* why = nullptr);

// Field n (from 1) of a comma-separated list; when the list has fewer fields the last one is
// returned again.
std::string ReturnListField(int n, const std::string& list);

// A whole number of a bed layout list: field n of list (see ReturnListField). An empty field is
// 0; otherwise decimal digits with an optional sign, blanks around them allowed, within
// +-kMaxLength. false for anything else (what atoi would have read silently as something).
bool ListFieldWholeNumber(int n, const std::string& list, int& value);
// The orientation field of a rack position: "R" or 90 is a quarter turn clockwise (turned),
// 0 or an empty field is none. false for anything else: no other turn is honoured.
bool ParseOrientation(const std::string& field, bool& turned);

// The parts of a relative reference: text before and after the first ':' (filled whenever there
// is one), and C and R. The rack part is "C" or "C,R", each a decimal number of digits only
// from 1 to kMaxRackNumber. 0 when there is no ':' or the rack part is anything else; why then
// says what was wrong, naming the reference.
struct RackReference {
    std::string rackPart;
    std::string wellPart;
    int column = 0;
    int row = 0;
};
int SplitPlateReference(const std::string& relative, RackReference& parts, std::string* why = nullptr);

// Relative references (with a ':') are kept as they are. A plain vial number counts through
// the wells of the current bed: racks in column order, then rack position, then the plate's own
// well numbering, giving "C,R:W". 0 and relative emptied when the reference is neither, names no
// vial of the bed, or would be longer than kMaxRelativeReference.
int ConvertAbsoluteToRelativeReference(std::string& relative, const std::string& absolute,
                                       const std::string& tag);
// The rack's top-left on the bed: the sum of the column spacings of columns 1..C and of the row
// spacings of column C for positions 1..R of the current bed layout. 0 when it has no such rack.
int GetAbsoluteTopLeftOffset(const std::string& relative, int& x, int& y, const std::string& tag);
// Fills record with the definition of the rack standing at the reference on the current bed.
// 1 when the rack and its plate file were found (the well itself is checked later).
int GetPlateFromReference(const std::string& relative, PlateRecord& record, const std::string& tag);
// Non-zero when the current bed layout turns the rack at the reference ("R" orientation, or 90).
// A rack position whose orientation is neither (see ParseOrientation) holds no usable rack: the
// functions above answer 0 for it.
int RackRotatedFromReference(const std::string& relative, const std::string& tag);
// The position of well (a well part: "B7" or "14") on the plate, turned by rotation degrees
// (0, 90, 180 or 270). 0 when the well is malformed or lies outside the plate, when a number
// of the record it needs is not finite or beyond +-kMaxLength, or when the position would be;
// x and y then keep their values.
int GetPlateXYFromPlateReference(float& x, float& y, const std::string& well, PlateRecord record,
                                 double rotation);
// As above, with the reason of a refusal in why.
int PlateWellPosition(const PlateRecord& record, const std::string& well, double rotation, float& x, float& y,
                      std::string* why);
// The valve column (1 to 8) of a sample: from the well part of a reference (its row letter,
// A to H giving 1 to 8 and I onwards starting again at 1, or its well number) or from a sample
// number, counting 1..8 and starting again. 1 when the text holds neither.
int WhichColumnIsSampleIn(const std::string& reference);

}  // namespace ostrel
