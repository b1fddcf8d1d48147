/*
 * Checks how a sample reference such as "2,1:B3" becomes a rack, a plate and a well position. The
 * tests start with well placement on a plate record built in memory, go on to splitting the text
 * of references, and end with lookups that combine a bed file, the index naming the current bed
 * and a plate file. The bed lookups need all three written first, which the BedReferences fixture
 * does in a temporary home. Refusals matter as much as results: a bad number or reference has to
 * return 0, and the geometry functions must then leave the coordinates as they were.
 */
#include "host/rack_geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>

#include "host/rack_files.h"
#include "platform/profile.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

// 4 columns x 3 rows, spacing 10 (X) and 20 (Y), first well at 1 / 2, footprint 50 x 70.
PlateRecord Small() {
    // Starts from the defaults so that the numbering, stagger and origin fields which are not set
    // below have defined values.
    PlateRecord r = DefaultPlateRecord();
    r.columns = 4;
    r.rows = 3;
    r.vialSpacingColumns = 10;
    r.vialSpacingRows = 20;
    r.topLeftXOffset = 1;
    r.topLeftYOffset = 2;
    r.xDimension = 50;
    r.yDimension = 70;
    return r;
}

// One placement: the tweak alters a fresh Small() record, then the well is looked up at the given
// rotation in degrees.
struct Case {
    const char* what;
    void (*tweak)(PlateRecord&);
    const char* well;
    double rotation;
    float x, y;
};

void Horizontal(PlateRecord& r) {
    r.horizontalReference = 1;
}
void Vertical(PlateRecord& r) {
    r.verticalReference = 1;
}
// With both references set, xyPriority decides the direction: 1 counts along the rows, and 0, as
// in BothNoXY, counts down the columns.
void BothXY(PlateRecord& r) {
    r.horizontalReference = r.verticalReference = r.xyPriority = 1;
}
void BothNoXY(PlateRecord& r) {
    r.horizontalReference = r.verticalReference = 1;
}
// Numbering turns back at the end of a row. Well 5 is the first of row 2, which runs from right to
// left, so it lies in column 4: x = 1 + 3 * 10 = 31, y = 22.
void Serpentine(PlateRecord& r) {
    r.horizontalReference = 1, r.gridSeqContinuous = 1;
}
void SerpentineDown(PlateRecord& r) {
    r.verticalReference = 1, r.gridSeqContinuous = 1;
}
// The offset moves even columns in Y. A2 gets y = 2 + 5 = 7 while A3 stays at 2. Without the
// odd/even flag the offset is ignored.
void ColumnStagger(PlateRecord& r) {
    r.columnOffsetOddEven = 1, r.columnOffset = 5;
}
void ColumnOffsetOnly(PlateRecord& r) {
    r.columnOffset = 5;
}
void RowStagger(PlateRecord& r) {
    r.rowOffsetOddEven = 1, r.rowOffset = 4;
}
// The origin mirrors the well indexes within the grid, not the footprint: A1 moves to column 4 and
// gets x = 1 + 3 * 10 = 31, not 50 - 1 = 49.
void TopRight(PlateRecord& r) {
    r.origin = 1;
}
void BottomRight(PlateRecord& r) {
    r.origin = 2;
}
void BottomLeft(PlateRecord& r) {
    r.origin = 3;
}
void Nothing(PlateRecord&) {}

class Geometry : public ::testing::TestWithParam<Case> {};

TEST_P(Geometry, PlacesTheWell) {
    const Case& c = GetParam();
    PlateRecord r = Small();
    c.tweak(r);
    // Start values that no case expects, so outputs that were not written would be noticed.
    float x = -1, y = -1;
    std::string why;
    ASSERT_EQ(PlateWellPosition(r, c.well, c.rotation, x, y, &why), 1) << c.what << ": " << why;
    EXPECT_FLOAT_EQ(x, c.x) << c.what;
    EXPECT_FLOAT_EQ(y, c.y) << c.what;
}

// B3 is row 2, column 3: x = 1 + 2 * 10 = 21 and y = 2 + 1 * 20 = 22. Plain numbers count from 1:
// well 6 has index 5, which along rows of 4 is row 2, column 2 (11, 22), and down columns of 3 is
// column 2, row 3 (11, 42). Rotation comes last and uses the footprint of 50 x 70: a half turn of
// (21, 22) gives (50 - 21, 70 - 22) = (29, 48).
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(Case{"letter names the row, number the column", Nothing, "B3", 0, 21, 22},
                      Case{"lower-case letter", Nothing, "c4", 0, 31, 42},
                      Case{"blanks around the well", Nothing, " A1 ", 0, 1, 2},
                      Case{"horizontal reference numbers along the rows", Horizontal, "6", 0, 11, 22},
                      Case{"vertical reference numbers down the columns", Vertical, "6", 0, 11, 42},
                      Case{"both references: X/Y priority 1 along the rows", BothXY, "5", 0, 1, 22},
                      Case{"both references: X/Y priority 0 down the columns", BothNoXY, "5", 0, 11, 22},
                      Case{"neither reference: X/Y priority 0 down the columns", Nothing, "4", 0, 11, 2},
                      Case{"continuous: the second row runs back", Serpentine, "5", 0, 31, 22},
                      Case{"continuous: the third row runs forward", Serpentine, "9", 0, 1, 42},
                      Case{"continuous down: the second column runs up", SerpentineDown, "4", 0, 11, 42},
                      Case{"letter form ignores the numbering order", Serpentine, "B1", 0, 1, 22},
                      Case{"odd/even columns: second column lowered", ColumnStagger, "A2", 0, 11, 7},
                      Case{"odd/even columns: third column not", ColumnStagger, "A3", 0, 21, 2},
                      Case{"column offset without odd/even has no effect", ColumnOffsetOnly, "A2", 0, 11, 2},
                      Case{"odd/even rows: second row shifted right", RowStagger, "B1", 0, 5, 22},
                      Case{"odd/even rows: third row not", RowStagger, "C1", 0, 1, 42},
                      Case{"origin top-right", TopRight, "A1", 0, 31, 2},
                      Case{"origin bottom-right", BottomRight, "A1", 0, 31, 42},
                      Case{"origin bottom-left", BottomLeft, "A2", 0, 11, 42},
                      Case{"quarter turn: (Y dimension - y, x)", Nothing, "B3", 90, 48, 21},
                      Case{"half turn", Nothing, "B3", 180, 29, 48},
                      Case{"three quarters", Nothing, "B3", 270, 22, 29},
                      Case{"minus a quarter is three quarters", Nothing, "B3", -90, 22, 29},
                      Case{"full turn", Nothing, "B3", 360, 21, 22}));

// The grid has 3 rows and 4 columns, so D1, A5 and 13 each lie one step outside. The rest are
// malformed wells, a rotation that is no quarter turn, and records whose row count, column count
// or origin is unusable.
TEST(GeometryRefusals, MalformedOrOutsideWellsAreRefusedAndLeaveTheOutputs) {
    struct Bad {
        const char* well;
        double rotation;
        void (*tweak)(PlateRecord&);
    } cases[] = {
        {"D1", 0, Nothing},
        {"A5", 0, Nothing},
        {"A0", 0, Nothing},
        {"13", 0, Nothing},
        {"0", 0, Nothing},
        {"", 0, Nothing},
        {"B", 0, Nothing},
        {"1B", 0, Nothing},
        {"B-1", 0, Nothing},
        {"B1.5", 0, Nothing},
        {"AAA1", 0, Nothing},
        {"99999999", 0, Nothing},
        {"A1", 45, Nothing},
        {"A1", 0, [](PlateRecord& r) { r.rows = 0; }},
        {"A1", 0, [](PlateRecord& r) { r.columns = 2.5f; }},
        {"A1", 0, [](PlateRecord& r) { r.origin = 4; }},
    };
    for (const Bad& b : cases) {
        PlateRecord r = Small();
        b.tweak(r);
        // Recognisable values, checked afterwards to show that a refusal writes neither
        // coordinate.
        float x = 123, y = 456;
        std::string why;
        EXPECT_EQ(PlateWellPosition(r, b.well, b.rotation, x, y, &why), 0) << b.well;
        EXPECT_FALSE(why.empty()) << b.well;
        EXPECT_EQ(x, 123);
        EXPECT_EQ(y, 456);
    }
}

// Code that reads the record as raw bytes depends on these offsets, so inserting or resizing a
// field ahead of them breaks it.
TEST(PlateRecordLayout, DepthAtByte56AndWellXAtByte68) {
    PlateRecord r = Small();
    // Both values are exact in binary, so they can be compared for equality after the byte copy.
    r.vialDepth = 420.5f;
    r.wellX = 77.25f;
    unsigned char bytes[136];
    // Copies 136 bytes, so the record must be at least that long. Going through memcpy avoids
    // reading floats through a pointer of the wrong type.
    std::memcpy(bytes, &r, sizeof bytes);
    float depth, wellX;
    std::memcpy(&depth, bytes + 56, 4);
    std::memcpy(&wellX, bytes + 68, 4);
    EXPECT_EQ(depth, 420.5f);
    EXPECT_EQ(wellX, 77.25f);
}

// Fields count from 1. Asking for field 4 of "5,6" gives the last one, but an empty field is a
// real field: "5,,7" has nothing in second place, and the trailing commas of "Grid,," stop "Grid"
// from repeating.
TEST(ListFields, SplitAtCommasRepeatingTheLast) {
    EXPECT_EQ(ReturnListField(4, "5,6"), "6");
    EXPECT_EQ(ReturnListField(2, "5,,7"), "");
    EXPECT_EQ(ReturnListField(1, "Grid,,"), "Grid");
}

// The text is split at the first colon, so "2,3:A1:B" keeps "A1:B" as its well. A single rack
// number is the column, with row 1 assumed. Oversized numbers have to be refused and not wrapped:
// 4294967297 would become 1 in 32 bits.
TEST(References, SplitIntoRackAndWell) {
    struct Case {
        const char* ref;
        int ok, column, row;
        const char* rack;
        const char* well;
    } cases[] = {{"2:A1", 1, 2, 1, "2", "A1"},
                 {"2,3:A1", 1, 2, 3, "2,3", "A1"},
                 {"2,3:A1:B", 1, 2, 3, "2,3", "A1:B"},
                 {"0009,0012:A1", 1, 9, 12, "0009,0012", "A1"},
                 {"99,99:A1", 1, 99, 99, "99,99", "A1"},
                 {"100:A1", 0, 0, 0, "100", "A1"},
                 // Rack numbers are whole decimal numbers from 1 to 99, nothing else.
                 {",:X", 0, 0, 0, ",", "X"},
                 {"x:1", 0, 0, 0, "x", "1"},
                 {"1x,2y:B7", 0, 0, 0, "1x,2y", "B7"},
                 {"1.9:A1", 0, 0, 0, "1.9", "A1"},
                 {"1,2,junk:B7", 0, 0, 0, "1,2,junk", "B7"},
                 {"1,1,1:A1", 0, 0, 0, "1,1,1", "A1"},
                 {"2147483648:A1", 0, 0, 0, "2147483648", "A1"},
                 {"1,4294967297:A1", 0, 0, 0, "1,4294967297", "A1"},
                 {"10000:A1", 0, 0, 0, "10000", "A1"},
                 {"0:A1", 0, 0, 0, "0", "A1"},
                 {"1,0:A1", 0, 0, 0, "1,0", "A1"},
                 {"-1:A1", 0, 0, 0, "-1", "A1"},
                 {"+1:A1", 0, 0, 0, "+1", "A1"},
                 {" 1:A1", 0, 0, 0, " 1", "A1"},
                 {"2A1", 0, 0, 0, "", ""}};
    for (const Case& c : cases) {
        RackReference p;
        std::string why;
        ASSERT_EQ(SplitPlateReference(c.ref, p, &why), c.ok) << c.ref;
        if (!c.ok) {
            // A refused reference that has a colon still hands back its rack text, and the reason
            // quotes the whole reference. Without a colon there is no rack part to report.
            if (std::string(c.ref).find(':') != std::string::npos) {
                EXPECT_THAT(why, ::testing::HasSubstr(std::string("\"") + c.ref + "\"")) << c.ref;
                EXPECT_EQ(p.rackPart, c.rack) << c.ref;
            }
            continue;
        }
        EXPECT_EQ(p.column, c.column) << c.ref;
        EXPECT_EQ(p.row, c.row) << c.ref;
        EXPECT_EQ(p.rackPart, c.rack) << c.ref;
        EXPECT_EQ(p.wellPart, c.well) << c.ref;
    }
}

// The result runs from 1 to 8 and wraps: 9 gives (9 - 1) % 8 + 1 = 1. With a lettered well the
// letter counts and not the number, so H12 gives 8 and I1 gives 1 again. Text that yields no
// usable number falls back to 1.
TEST(References, ValveColumnOfASample) {
    struct Case {
        const char* ref;
        int column;
    } cases[] = {{"1", 1},    {"8", 8},    {"9", 1}, {"16", 8},    {"2,3:A1", 1}, {"2:H12", 8},
                 {"2:I1", 1}, {"1:10", 2}, {"", 1},  {"junk!", 1}, {"0", 1},      {"3:c5", 3}};
    for (const Case& c : cases) EXPECT_EQ(WhichColumnIsSampleIn(c.ref), c.column) << c.ref;
}

// Sets up a bed of two columns, with one rack in the first and two in the second. "Small" is a 3 x
// 4 plate of 12 wells, while "Missing" is named by the bed but has no plate file.
class BedReferences : public ::testing::Test {
  protected:
    test::TempHome m_home;
    void SetUp() override {
        auto bed = RackFilePath("Bed");
        auto w = [&](const char* k, const char* v) {
            platform::WritePrivateProfileString("Parameters", k, v, bed);
        };
        w("Columns", "2");
        w("Rows In Columns", "1,2");
        w("Column1", "Small,,");
        w("Column2", "Small,Missing");
        w("Column Spacing", "100,200");
        w("Column1 Spacing", "7");
        w("Column2 Spacing", "11,13");
        // Turns just the first rack of column 2. The empty second field keeps "R" from repeating
        // for the rack below it, and column 1 has no orientation entry at all.
        w("Orientation2", "R,");
        // Lookups by reference carry no bed name, so they depend on this index entry to find the
        // bed.
        platform::WritePrivateProfileString("Current Bed Layouts", "Current Bed", "Bed",
                                            GetRackIniFilePath());
        auto plate = PlateFilePath("Small");
        auto p = [&](const char* k, const char* v) {
            platform::WritePrivateProfileString("Parameters", k, v, plate);
        };
        p("Rows", "3");
        p("Columns", "4");
        p("Vial Spacing Rows", "20");
        p("Vial Spacing Columns", "10");
        p("Top Left Vial XOffset", "1");
        p("Top Left Vial YOffset", "2");
        p("Y Dimension", "70");
        p("Vial Depth", "321.5");
    }
};

TEST_F(BedReferences, PlateRecordOfTheRackAtTheReference) {
    PlateRecord r;
    ASSERT_EQ(GetPlateFromReference("2:B3", r, "OSTREL"), 1);
    EXPECT_STREQ(r.name, "Small");
    EXPECT_EQ(r.vialDepth, 321.5f);
    EXPECT_EQ(r.rotated, 1);
    EXPECT_EQ(r.wellX, 48);  // B3 at (21, 22), turned: (70 - 22, 21)
    EXPECT_EQ(r.wellY, 21);
    EXPECT_EQ(r.xDimension, 1265);  // a number the plate file lacks keeps its default
    EXPECT_EQ(RackRotatedFromReference("2:B3", "OSTREL"), 1);
    EXPECT_EQ(RackRotatedFromReference("1:B3", "OSTREL"), 0);
    EXPECT_EQ(GetPlateFromReference("2,2:A1", r, "OSTREL"), 0);  // no plate file
    // The bed has two columns, so column 3 does not exist.
    EXPECT_EQ(GetPlateFromReference("3:A1", r, "OSTREL"), 0);
    EXPECT_EQ(GetPlateFromReference("1:A1", r, "OTHER"), 0);
}

TEST_F(BedReferences, TopLeftOffsetSumsTheSpacings) {
    int x = 0, y = 0;
    // Sums the spacings up to and including the rack: x = 100 + 200 and y = 11 + 13. This position
    // holds the plate without a file, so the offset depends on the bed file alone.
    ASSERT_EQ(GetAbsoluteTopLeftOffset("2,2:A1", x, y, "OSTREL"), 1);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 24);
    ASSERT_EQ(GetAbsoluteTopLeftOffset("1:A1", x, y, "OSTREL"), 1);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 7);
    // Column 1 has a single row.
    EXPECT_EQ(GetAbsoluteTopLeftOffset("1,2:A1", x, y, "OSTREL"), 0);
}

// A plain number runs through the plates in bed order: 13 is past the 12 wells of rack 1,1 and
// becomes well 1 of rack 2,1. Number 25 would fall on the plate without a file and is refused.
// Text that is already a reference is passed on without its outer blanks.
TEST_F(BedReferences, VialNumbersCountThroughTheBed) {
    struct Case {
        const char* in;
        int ok;
        const char* out;
    } cases[] = {{"1", 1, "1,1:1"},
                 {"12", 1, "1,1:12"},
                 {"13", 1, "2,1:1"},
                 {"24", 1, "2,1:12"},
                 {"25", 0, ""},
                 {"0", 0, ""},
                 {"-3", 0, ""},
                 {"2x", 0, ""},
                 {"2:A1", 1, "2:A1"},
                 {" 2:A1 ", 1, "2:A1"},
                 {"1,1:12345678901234567", 0, ""}};
    for (const Case& c : cases) {
        // Unlike the coordinate functions, this one clears its output on failure, so the old text
        // must not survive.
        std::string out = "junk";
        EXPECT_EQ(ConvertAbsoluteToRelativeReference(out, c.in, "OSTREL"), c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    EXPECT_EQ(ConvertAbsoluteToRelativeReference(out, "2:A1", "NOT OSTREL"), 0);
}

TEST_F(BedReferences, PlateNumbersOutOfRangeAreRefusedNamingTheFileAndKey) {
    auto plate = PlateFilePath("Small");
    // 1e40 is beyond the range of a float, and 1000001 is just past the accepted limit of one
    // million.
    for (const char* value : {"1e40", "-1e40", "nan", "inf", "-inf", "1000001"}) {
        platform::WritePrivateProfileString("Parameters", "Vial Spacing Columns", value, plate);
        PlateRecord r;
        std::string why;
        EXPECT_EQ(ReadPlateDefinition("Small", r, &why), 0) << value;
        EXPECT_THAT(why, ::testing::HasSubstr("\"Vial Spacing Columns\"")) << value;
        EXPECT_THAT(why, ::testing::HasSubstr("Small.plt")) << value;
        EXPECT_EQ(GetPlateFromReference("1:A1", r, "OSTREL"), 0) << value;
    }
    // The limit itself is still accepted, with either sign being measured by its size: minus one
    // million passes.
    platform::WritePrivateProfileString("Parameters", "Vial Spacing Columns", "-1000000", plate);
    PlateRecord r;
    EXPECT_EQ(ReadPlateDefinition("Small", r), 1);
}

// B2 at a quarter turn draws on all the numbers tried here: the column spacing for column 2, both
// top-left offsets, the Y dimension for the turn, and the row offset for row 2.
TEST(GeometryRefusals, RecordsWithNumbersOutOfRangeAreRefused) {
    PlateRecord base = DefaultPlateRecord();
    struct Case {
        float PlateRecord::*member;
        float value;
    } cases[] = {{&PlateRecord::vialSpacingColumns, 1e30f},
                 {&PlateRecord::topLeftXOffset, std::numeric_limits<float>::quiet_NaN()},
                 {&PlateRecord::topLeftYOffset, std::numeric_limits<float>::infinity()},
                 {&PlateRecord::yDimension, -1e30f},
                 {&PlateRecord::rowOffset, std::numeric_limits<float>::quiet_NaN()}};
    for (const Case& c : cases) {
        PlateRecord record = base;
        record.*(c.member) = c.value;
        // Switches the row stagger on, since a row offset has no effect on the position without
        // it.
        record.rowOffsetOddEven = 1;
        float x = -5, y = -6;
        std::string why;
        EXPECT_EQ(PlateWellPosition(record, "B2", 90.0, x, y, &why), 0) << c.value;
        EXPECT_EQ(x, -5);
        EXPECT_EQ(y, -6);
        EXPECT_THAT(why, ::testing::HasSubstr("out of range")) << c.value;
    }
    // Each number in range, the well still far away: the position itself is out of range.
    PlateRecord far = base;
    // Column 10000 at a spacing of 1000000 lies at about 9999 * 1000000, or roughly 1e10, so
    // checking the inputs one by one is not enough.
    far.columns = 10000;
    far.vialSpacingColumns = 1000000;
    float x = 0, y = 0;
    std::string why;
    EXPECT_EQ(PlateWellPosition(far, "A10000", 0.0, x, y, &why), 0);
    EXPECT_THAT(why, ::testing::HasSubstr("out of range"));
}

// Each case spoils one bed entry, tries both lookups for rack 2 and restores the entry. Finding
// the plate does not need the spacings, so a bad spacing fails the offset alone, while a bad
// column count, row count or orientation fails both.
TEST_F(BedReferences, BedNumbersAreReadStrictly) {
    auto bed = RackFilePath("Bed");
    struct Case {
        const char* key;
        const char* value;
        bool placesTheRack;  // else only the offset needs it
    } cases[] = {{"Column Spacing", "100,1e40", false},
                 {"Column Spacing", "100,99999999999", false},
                 {"Column2 Spacing", "x11", false},
                 {"Column2 Spacing", "1.5", false},
                 {"Rows In Columns", "1,99999999999", true},
                 {"Rows In Columns", "1,2x", true},
                 {"Columns", "2x", true},
                 {"Orientation2", "180,", true}};
    for (const Case& c : cases) {
        std::string before;
        ReadRackFile("Parameters", c.key, before, "Bed", "OSTREL");
        platform::WritePrivateProfileString("Parameters", c.key, c.value, bed);
        int x = -1, y = -1;
        EXPECT_EQ(GetAbsoluteTopLeftOffset("2:A1", x, y, "OSTREL"), 0) << c.key << " = " << c.value;
        EXPECT_EQ(x, -1);
        PlateRecord r;
        EXPECT_EQ(GetPlateFromReference("2:A1", r, "OSTREL"), c.placesTheRack ? 0 : 1)
            << c.key << " = " << c.value;
        // Puts the old text back so that the next case fails through its own entry. The lookup
        // after the loop confirms that the bed is whole again.
        platform::WritePrivateProfileString("Parameters", c.key, before, bed);
    }
    int x = -1, y = -1;
    EXPECT_EQ(GetAbsoluteTopLeftOffset("2:A1", x, y, "OSTREL"), 1);
}

TEST_F(BedReferences, VialCountingStopsAtRowCountsBeyondTheBed) {
    // Every position of column 2 holds a "Small" plate (the last field repeats).
    platform::WritePrivateProfileString("Parameters", "Column2", "Small", RackFilePath("Bed"));
    // The largest 32-bit signed row count. With 12 wells a plate, reaching vial 999999999 would
    // mean visiting over 83 million racks, and the full well total would not fit in 32 bits, so
    // the count has to be refused instead of followed.
    platform::WritePrivateProfileString("Parameters", "Rows In Columns", "1,2147483647", RackFilePath("Bed"));
    std::string out = "junk";
    EXPECT_EQ(ConvertAbsoluteToRelativeReference(out, "999999999", "OSTREL"), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace ostrel
