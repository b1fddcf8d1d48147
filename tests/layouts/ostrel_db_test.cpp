/*
 * Follows a sample reference such as "2,3:A1" from text to arm coordinates. The rack index names
 * the current bed, the bed record gives the rack's name and offset, and the rack's plate file
 * gives the well's position within it. Tests that pass a bed must open it first, while the shorter
 * overload of ResolvePlateReference finds the current bed itself. The remaining tests cover the
 * upkeep of the two indexes, writes that fail, and values edited in the files that must be refused
 * with a reason.
 */
#include "layouts/ostrel_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/rack_files.h"
#include "layout_fixture.h"
#include "layouts/layout_defaults.h"
#include "platform/profile.h"

namespace ostrel {
namespace {

using test::LayoutFixture;

// The inherited SetUp runs before each test, so a test begins with "Grid" stored and "Test Bed" as
// the current bed.
class PlateDatabase : public LayoutFixture {};

TEST_F(PlateDatabase, CurrentBedIsReadAndWrittenInTheRackIndex) {
    std::string name;
    ASSERT_EQ(GetCurrentBed(name), 1);
    EXPECT_EQ(name, "Test Bed");
    // No layout called "Other" exists, and the name is still accepted. A missing layout shows up
    // later, when the bed is opened.
    EXPECT_TRUE(SetCurrentBed("Other"));
    EXPECT_EQ(
        platform::GetPrivateProfileString("Current Bed Layouts", "Current Bed", "", GetRackIniFilePath()),
        "Other");
    // Names that contain a path are refused, and the earlier choice stays in the index.
    EXPECT_FALSE(SetCurrentBed("../../etc/passwd"));
    GetCurrentBed(name);
    EXPECT_EQ(name, "Other");
}

TEST_F(PlateDatabase, WritesThatDoNotReachTheFilesAreReported) {
    // A folder where an index's lock file goes: the index still reads, but no write gets through.
    const auto rackLock = GetRackIniFilePath().string() + ".lock";
    // A folder cannot be created where a plain file stands, so the leftover file has to go first.
    std::filesystem::remove(rackLock);  // the lock file a write leaves behind
    std::filesystem::create_directories(rackLock);
    EXPECT_FALSE(SetCurrentBed("Other"));
    std::string name;
    GetCurrentBed(name);
    EXPECT_EQ(name, "Test Bed");

    CBedRecordSet bed;
    bed.BuiltInLayout(0, "Ostrel S48");
    // The rack index is still blocked, so Update must fail as a whole: a record file written
    // anyway would be one that no index entry leads to.
    EXPECT_EQ(bed.Update(), 0);
    EXPECT_FALSE(std::filesystem::exists(RackFilePath(bed.m_name, "OSTREL")));
    std::filesystem::remove(rackLock);

    // The index is listed but the record file cannot be written: its lock path is a folder too.
    const auto layoutLock = RackFilePath(bed.m_name, "OSTREL").string() + ".lock";
    std::filesystem::remove(layoutLock);
    std::filesystem::create_directories(layoutLock);
    EXPECT_EQ(bed.Update(), 0);
    std::filesystem::remove(layoutLock);
    // The same object succeeds once both obstacles are gone, so a failed Update can simply be
    // tried again.
    EXPECT_EQ(bed.Update(), 1);

    const auto plateLock = GetPlateIniFilePath().string() + ".lock";
    std::filesystem::remove(plateLock);
    std::filesystem::create_directories(plateLock);
    // Racks and layouts are reported separately. With just the plate index blocked, the rack list
    // is empty while all the layouts are still written.
    LayoutDefaultsResult result = WriteBuiltInLayouts();
    EXPECT_TRUE(result.racks.empty());
    EXPECT_EQ(result.layouts.size(), static_cast<size_t>(CBedRecordSet::kBuiltInLayouts));
    std::filesystem::remove(plateLock);
}

TEST(PlateDatabaseEmpty, NoCurrentBedAnswersZero) {
    test::TempHome home;
    // A preset value shows that the output is left alone on failure, so callers must go by the
    // return value.
    std::string name = "unchanged";
    EXPECT_EQ(GetCurrentBed(name), 0);
    EXPECT_EQ(name, "unchanged");
    COstrelDB db;
    EXPECT_EQ(db.OpenCurrentBed(), 0);
    EXPECT_EQ(db.OpenRack("Grid"), 0);
}

TEST_F(PlateDatabase, OpenCurrentBedStandsOnTheNamedLayout) {
    CBedRecordSet other;
    other.m_name = "Another Bed";
    ASSERT_EQ(other.Update(), 1);
    COstrelDB db;
    ASSERT_EQ(db.OpenCurrentBed(), 1);
    EXPECT_EQ(db.m_bed.m_name, "Test Bed");
    EXPECT_EQ(db.m_bed.GetRowsInColumn(2), 3);
    // The same COstrelDB object picks up the new choice, because OpenCurrentBed reads the index
    // again on each call.
    SetCurrentBed("Another Bed");
    EXPECT_EQ(db.OpenCurrentBed(), 1);
    EXPECT_EQ(db.m_bed.m_name, "Another Bed");
    SetCurrentBed("test bed");  // names compare exactly
    EXPECT_EQ(db.OpenCurrentBed(), 0);
}

// Names match exactly, including case. The depths, 720 and 123.4, tell which definition was really
// loaded, and going back to "Grid" shows that the search does not depend on where the last one
// stopped.
TEST_F(PlateDatabase, OpenRackFindsARackByItsExactName) {
    CRackRecordSet second;
    second.Code736Plate();
    ASSERT_EQ(second.Update(), 1);
    COstrelDB db;
    ASSERT_EQ(db.OpenRack("Code 736 Plate"), 1);
    EXPECT_EQ(db.m_rack.m_vialDepth, 720);
    ASSERT_EQ(db.OpenRack("Grid"), 1);
    EXPECT_DOUBLE_EQ(db.m_rack.m_vialDepth, 123.4);
    EXPECT_EQ(db.OpenRack("No Such Rack"), 0);
    EXPECT_EQ(db.OpenRack("grid"), 0);
}

TEST_F(PlateDatabase, CopiesAreFreshAndAssignmentKeepsTheTarget) {
    COstrelDB db;
    ASSERT_EQ(db.OpenCurrentBed(), 1);
    // A copy starts with default records and an assignment keeps the target's own, so an open bed
    // does not travel with the object. Code that needs the opened bed must work on the original.
    COstrelDB copy(db);
    EXPECT_EQ(copy.m_bed.m_name, "Quintaris Default Layout");
    COstrelDB target;
    target.m_bed.m_name = "Mine";
    target = db;
    EXPECT_EQ(target.m_bed.m_name, "Mine");
    EXPECT_STREQ(COstrelDB::GetRuntimeClassName(), "COstrelDB");
}

TEST(PlateDatabasePlates, LoadAllPlatesListsThePlateFiles) {
    test::TempHome home;
    COstrelDB db;
    // Even with no plate files the index gets its "Total" key, set to 0.
    db.LoadAllPlates();
    EXPECT_EQ(platform::GetProfileKeys("Current Plates", GetPlateIniFilePath()),
              std::vector<std::string>{"Total"});
    EXPECT_EQ(platform::GetPrivateProfileString("Current Plates", "Total", "", GetPlateIniFilePath()), "0");

    for (const char* n : {"Zeta", "Alpha"}) {
        CRackRecordSet rack;
        rack.m_name = n;
        ASSERT_EQ(rack.DoIniFileExchange(1), 1);  // files only, not in the index
    }
    // A number left from an earlier index must disappear in the rebuild, or a plate without a file
    // would stay listed.
    platform::WritePrivateProfileString("Current Plates", "9", "Stale", GetPlateIniFilePath());
    db.LoadAllPlates();
    EXPECT_EQ(platform::GetProfileKeys("Current Plates", GetPlateIniFilePath()),
              (std::vector<std::string>{"Total", "1", "2"}));
    EXPECT_EQ(db.NumberOfPlates(), 2);
    ASSERT_EQ(db.FirstPlate(), 1);
    EXPECT_EQ(db.CurrentPlateName(), "Alpha");
    db.NextPlate();
    EXPECT_EQ(db.CurrentPlateName(), "Zeta");
    // Moving past the last plate wraps to position 1.
    db.NextPlate();
    EXPECT_EQ(db.CurrentPlate(), 1);
}

// The defaults let a case that should fail give just its reference and 0. In the others, rackX and
// rackY are the rack's offset on the bed, and x and y add the well's place in the rack.
struct ResolveCase {
    const char* reference;
    int ok = 0;
    int column = 0, row = 0;
    int rackX = 0, rackY = 0;
    int x = 0, y = 0;
    double rotation = 0.0;
};

// LayoutFixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class Resolution : public LayoutFixture, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolution, AddsTheRackOffsetToTheTruncatedPlatePosition) {
    const ResolveCase& c = GetParam();
    COstrelDB db;
    ASSERT_EQ(db.OpenCurrentBed(), 1);
    PlateResolution r;
    ASSERT_EQ(ResolvePlateReference(c.reference, db.m_bed, r), c.ok) << r.why;
    // A refusal must carry a reason, and its coordinates are not compared, since they mean nothing
    // then.
    if (!c.ok) {
        EXPECT_FALSE(r.why.empty());
        return;
    }
    EXPECT_EQ(r.parts.column, c.column);
    EXPECT_EQ(r.parts.row, c.row);
    EXPECT_EQ(r.rackX, c.rackX);
    EXPECT_EQ(r.rackY, c.rackY);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.rotation, c.rotation);
    EXPECT_EQ(r.rackName, "Grid");
    EXPECT_EQ(PlateRecordX(r), r.x);  // the float at byte 68 is the well's own X
}

// For "2,2:B3" the rack is at X 100 + 200 = 300 and Y 10 + 20 = 30. The well adds 5 + 2 * 10 = 25
// and 7 + 20 = 27, giving 325, 57. Bare numbers count wells through the whole bed, six to a rack,
// so the four racks end at 24 and "25" is refused. The other refusals go just past an edge, such
// as row C, column 4 or well 7, or break the form.
INSTANTIATE_TEST_SUITE_P(
    References, Resolution,
    ::testing::Values(
        // No ",R": position 1. Offsets: columns 1 and 2 spacing, position 1 of column 2.
        ResolveCase{"2:A1", 1, 2, 1, 300, 10, 305, 17, 0.0},
        // The third rack of column 2 is turned: the plate's (5, 7) becomes (50 - 7, 5).
        ResolveCase{"2,3:A1", 1, 2, 3, 300, 60, 343, 65, 90.0},
        ResolveCase{"2,2:B3", 1, 2, 2, 300, 30, 325, 57, 0.0},
        ResolveCase{"1:A1", 1, 1, 1, 100, 15, 105, 22, 0.0},
        ResolveCase{"2:4", 1, 2, 1, 300, 10, 305, 37, 0.0},  // well 4: second row, first column
        ResolveCase{"4", 1, 1, 1, 100, 15, 105, 42, 0.0},    // vial 4 of the bed: rack 1,1 well 4
        ResolveCase{"7", 1, 2, 1, 300, 10, 305, 17, 0.0},    // vial 7: first well of rack 2,1
        ResolveCase{"2A1", 0}, ResolveCase{"25", 0}, ResolveCase{"", 0}, ResolveCase{"3:A1", 0},
        ResolveCase{"2,4:A1", 0}, ResolveCase{"1,2:A1", 0}, ResolveCase{"0:A1", 0}, ResolveCase{"2:C1", 0},
        ResolveCase{"2:A4", 0}, ResolveCase{"2:7", 0}, ResolveCase{"2:", 0}, ResolveCase{"2:A1x", 0},
        ResolveCase{"2,1:A1234567890123456", 0}));

TEST_F(PlateDatabase, FailuresNameTheirCause) {
    COstrelDB db;
    ASSERT_EQ(db.OpenCurrentBed(), 1);
    struct Case {
        // One reference for each stage: no colon to split at, then a rack that is not on the bed,
        // then a well that is not on the rack.
        const char* reference;
        ResolveFailure failure;
    } cases[] = {{"2A1", ResolveFailure::NoColon},
                 {"3:A1", ResolveFailure::InvalidRack},
                 {"2:Z9", ResolveFailure::InvalidWell}};
    for (const Case& c : cases) {
        PlateResolution r;
        EXPECT_EQ(ResolvePlateReference(c.reference, db.m_bed, r), 0);
        EXPECT_EQ(r.failure, c.failure) << c.reference;
    }
}

TEST_F(PlateDatabase, PlatePositionsAreTruncatedTowardZero) {
    CRackRecordSet frac;
    frac.m_name = "Frac";
    frac.m_columns = frac.m_rows = 1;
    frac.m_topLeftXOffset = 12.9;
    frac.m_topLeftYOffset = -3.7;
    ASSERT_EQ(frac.Update(), 1);
    CBedRecordSet bed;
    bed.m_name = "Frac Bed";
    bed.m_columns = 1;
    bed.m_rowsInColumns = "1";
    bed.m_racks[0] = "Frac";
    bed.m_columnSpacing = "100";
    bed.m_rowSpacing[0] = "50";
    ASSERT_EQ(bed.Update(), 1);
    SetCurrentBed("Frac Bed");
    PlateResolution r;
    // This overload takes no bed and opens the current one, so the SetCurrentBed call above
    // decides what is resolved.
    ASSERT_EQ(ResolvePlateReference("1:A1", r), 1) << r.why;
    EXPECT_EQ(r.x, 112);
    // The plate offset loses its fraction before the bed offset is added: -3.7 becomes -3 and 50 -
    // 3 = 47. Truncating the sum 46.3 instead would give 46.
    EXPECT_EQ(r.y, 47);
}

TEST_F(PlateDatabase, RackAtAReferenceOpensItsDefinition) {
    COstrelDB db;
    RackAtReference at;
    // The database has not been opened beforehand; the call opens the current bed and leaves
    // db.m_rack on the rack it found.
    ASSERT_EQ(FindRackAtReference("2,3:B2", db, at), 1);
    EXPECT_EQ(at.rackName, "Grid");
    EXPECT_EQ(at.rackFound, 1);
    EXPECT_DOUBLE_EQ(db.m_rack.m_vialDepth, 123.4);
    EXPECT_EQ(FindRackAtReference("2B2", db, at), 0);
    EXPECT_EQ(at.failure, ResolveFailure::NoColon);
    EXPECT_EQ(FindRackAtReference("5:A1", db, at), 0);
    EXPECT_EQ(at.failure, ResolveFailure::InvalidRack);
}

TEST(BuiltInBeds, ResolveOnTheInstalledDefaults) {
    test::TempHome home;
    LayoutDefaultsResult installed = WriteBuiltInLayouts();
    ASSERT_EQ(installed.layouts.size(), 8u);
    ASSERT_EQ(installed.racks.size(), 8u);
    EXPECT_EQ(installed.currentBed, "Six Position Microtiter");
    // Expected values are written as sums of bed steps and well offset. For "3,2:H12", X is -80 +
    // 2 * 1350 + 1125 = 3745 and Y is 505 + 1115 + 740 = 2360.
    struct Case {
        const char* bed;
        const char* reference;
        int x, y;
    } cases[] = {
        // -80 + 1350 = 1270 and 505; B7 of a microtiter plate at 135 + 6 * 90, 110 + 90.
        {"Six Position Microtiter", "2:B7", 1270 + 675, 505 + 200},
        {"Six Position Microtiter", "3,2:H12", -80 + 2700 + 1125, 505 + 1115 + 740},
        // Turned Code 616 plate: B7 at (855 - 200, 675).
        {"Code 616 Bed Layout", "2,2:B7", 123 + 1197 + 655, 498 + 1465 + 675},
        {"Code 619 Bed Layout", "1:P6", 25 + 945, 515 + 2865},
        {"Code 600 Bed Layout", "1:17", 20 + 2005, 180 + 199},
    };
    for (const Case& c : cases) {
        SetCurrentBed(c.bed);
        PlateResolution r;
        ASSERT_EQ(ResolvePlateReference(c.reference, r), 1) << c.bed << " " << c.reference << ": " << r.why;
        EXPECT_EQ(r.x, c.x) << c.bed << " " << c.reference;
        EXPECT_EQ(r.y, c.y) << c.bed << " " << c.reference;
    }
}

// Resolves on the fixture's bed; the result, with the failure and its reason.
PlateResolution ResolveOnTestBed(const std::string& reference, int& ok) {
    // A new database for each call, so values a test has just changed in the files are read again.
    COstrelDB db;
    // This must be EXPECT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(db.OpenCurrentBed(), 1);
    PlateResolution r;
    ok = ResolvePlateReference(reference, db.m_bed, r);
    return r;
}

TEST_F(PlateDatabase, RackNumbersBeyondTheBedAreRefusedAtOnce) {
    // Each of these used to sum spacings up to the number as written: for ever, or for seconds.
    struct Case {
        const char* reference;
        const char* why;
    } cases[] = {
        {"2147483647:A1", "bed column 2147483647"},         {"1,99999999:A1", "position 99999999"},
        {"2147483648:A1", "bed column 2147483648"},         {"2,2147483648:A1", "position 2147483648"},
        {"3:A1", "bed column 3 of the reference"},          {"2,4:A1", "position 4 of the reference"},
        {"0:A1", "bed column 0 of the reference"},          {"2,0:A1", "position 0 of the reference"},
        {"99999999999999:A1", "bed column 99999999999999"},
    };
    for (const Case& c : cases) {
        int ok = -1;
        PlateResolution r = ResolveOnTestBed(c.reference, ok);
        EXPECT_EQ(ok, 0) << c.reference;
        EXPECT_EQ(r.failure, ResolveFailure::InvalidRack) << c.reference;
        // The message repeats the number as it was typed. 2147483648 does not fit in an int, so a
        // message built from the converted value would show another number.
        EXPECT_THAT(r.why, ::testing::HasSubstr(c.why)) << c.reference;
        EXPECT_THAT(r.why, ::testing::HasSubstr(std::string("\"") + c.reference + "\"")) << c.reference;
    }
    COstrelDB db;
    RackAtReference at;
    // The other entry point must stop at once too, since it works from the same rack numbers.
    EXPECT_EQ(FindRackAtReference("2147483647:A1", db, at), 0);
    EXPECT_EQ(at.failure, ResolveFailure::InvalidRack);
}

TEST_F(PlateDatabase, RackPartsAreReadStrictly) {
    // Read as atoi would, each of these named a rack of the bed.
    const char* cases[] = {"2x,2y:B2", "2.9:A1",  "2,2,junk:B2", "2,1,1:A1", "+2:A1", "2,+1:A1",
                           "-2:A1",    "2 ,1:A1", "2, 1:A1",     ",1:A1",    "2,:A1", ":A1"};
    for (const char* reference : cases) {
        int ok = -1;
        PlateResolution r = ResolveOnTestBed(reference, ok);
        EXPECT_EQ(ok, 0) << reference;
        EXPECT_EQ(r.failure, ResolveFailure::InvalidRack) << reference;
        EXPECT_THAT(r.why, ::testing::HasSubstr(std::string("\"") + reference + "\"")) << reference;
        EXPECT_THAT(r.why, ::testing::HasSubstr("C or C,R")) << reference;
    }
    // What stored sample lists hold keeps working, blanks around the whole reference included.
    for (const char* reference : {"2,2:B2", "02,1:A1", " 2:A1 ", "1,1:1"}) {
        // Blanks around the whole reference are dropped, while "2 ,1:A1" above is refused for a
        // blank inside it. A leading zero, as in "02", does no harm.
        int ok = -1;
        PlateResolution r = ResolveOnTestBed(reference, ok);
        EXPECT_EQ(ok, 1) << reference << ": " << r.why;
    }
}

TEST_F(PlateDatabase, VialNumbersBeyondTheBedNameTheReference) {
    // The first value is just beyond an int, the second is beyond 64 bits as well, and 25 is one
    // more than the bed's 24 wells. Each must come back in the message with its own digits.
    for (const char* reference : {"2147483648", "99999999999999999999", "25"}) {
        int ok = -1;
        PlateResolution r = ResolveOnTestBed(reference, ok);
        EXPECT_EQ(ok, 0) << reference;
        EXPECT_THAT(r.why, ::testing::HasSubstr(std::string("vial number ") + reference)) << reference;
    }
}

// One value of a fixture file replaced.
void SetPlateValue(const char* key, const char* value) {
    // Writes the text straight into the file, so a test can place values such as "nan" there
    // without going through the record's numeric fields.
    platform::WritePrivateProfileString("Parameters", key, value, PlateFilePath("Grid"));
}
void SetBedValue(const char* key, const char* value) {
    platform::WritePrivateProfileString("Parameters", key, value, RackFilePath("Test Bed", "OSTREL"));
}

// A value is refused even where this reference would not use it: the rack is not turned, so "Y
// Dimension" plays no part in its position, and neither does the depth. The spacing 2147483647
// fits in an int by itself but would overflow once the first column's 100 is added.
TEST_F(PlateDatabase, GeometryOutOfRangeIsRefusedNamingTheFileAndKey) {
    struct Case {
        bool plate;  // else the bed layout
        const char* key;
        const char* value;
        const char* why;
    } cases[] = {
        {true, "Vial Spacing Rows", "1e40", "\"Vial Spacing Rows\""},
        {true, "Vial Spacing Rows", "nan", "\"Vial Spacing Rows\""},
        {true, "Top Left Vial XOffset", "inf", "\"Top Left Vial XOffset\""},
        {true, "Top Left Vial YOffset", "-1e40", "\"Top Left Vial YOffset\""},
        {true, "Y Dimension", "1e40", "\"Y Dimension\""},
        {true, "Vial Depth", "1e40", "\"Vial Depth\""},
        {true, "Row Offset", "nan", "\"Row Offset\""},
        {false, "Column Spacing", "100,1e40", "\"Column Spacing\""},
        {false, "Column Spacing", "100,99999999999", "\"Column Spacing\""},
        {false, "Column Spacing", "100,2147483647", "\"Column Spacing\""},
        {false, "Column2 Spacing", "10,x20", "\"Column2 Spacing\""},
        {false, "Column2 Spacing", "nan", "\"Column2 Spacing\""},
    };
    for (const Case& c : cases) {
        SetUp();  // the fixture's files afresh
        (c.plate ? SetPlateValue : SetBedValue)(c.key, c.value);
        int ok = -1;
        // Rack 2,2 draws on the second item of both spacing lists, and row B on the plate's row
        // spacing. On untouched files it resolves to 325, 57.
        PlateResolution r = ResolveOnTestBed("2,2:B3", ok);
        EXPECT_EQ(ok, 0) << c.key << " = " << c.value << ": arm " << r.x << ", " << r.y;
        EXPECT_THAT(r.why, ::testing::HasSubstr(c.why)) << c.key << " = " << c.value;
        EXPECT_THAT(r.why, ::testing::HasSubstr(c.plate ? "Grid" : "Test Bed")) << c.key;
    }
}

TEST_F(PlateDatabase, BedCountsTheFilesCannotBeReadStrictlyRefuseTheReference) {
    // Read leniently, both lists would give 3 rows and the reference would resolve, so a damaged
    // count would go unnoticed.
    for (const char* rows : {"1,3x", "1,3.5"}) {
        SetUp();
        SetBedValue("Rows In Columns", rows);
        int ok = -1;
        PlateResolution r = ResolveOnTestBed("2,2:B3", ok);
        EXPECT_EQ(ok, 0) << rows;
        EXPECT_EQ(r.failure, ResolveFailure::InvalidWell) << rows;
        EXPECT_THAT(r.why, ::testing::HasSubstr("\"Rows In Columns\" must be whole numbers")) << rows;
    }
}

TEST_F(PlateDatabase, ARackWhoseDepthIsOutOfRangeIsNotFoundAtAReference) {
    SetPlateValue("Vial Depth", "1e40");
    COstrelDB db;
    RackAtReference at;
    // The reference itself is fine and the rack is on the bed; it is the definition that cannot be
    // used, and this is reported as InvalidRack.
    EXPECT_EQ(FindRackAtReference("2,3:B2", db, at), 0);
    EXPECT_EQ(at.failure, ResolveFailure::InvalidRack);
}

// "R" and "90" turn the rack, and "0" or an empty item leaves it straight. Other text, including a
// small "r" and real angles such as 180, is refused rather than read as not turned, which would
// give wrong coordinates.
TEST_F(PlateDatabase, OnlyTheOrientationsHonouredAreAccepted) {
    struct Case {
        const char* orientation;
        int ok;
        double rotation;
    } cases[] = {{",,R", 1, 90.0}, {",,90", 1, 90.0},  {",,0", 1, 0.0}, {",,", 1, 0.0},
                 {",,180", 0, 0},  {",,270", 0, 0},    {",,45", 0, 0},  {",,-90", 0, 0},
                 {",,r", 0, 0},    {",,turned", 0, 0}, {",,90.5", 0, 0}};
    for (const Case& c : cases) {
        // Each case replaces the same key, so the fixture's files need no renewal here. The two
        // leading commas make the value the third item, which belongs to rack 2,3.
        SetBedValue("Orientation2", c.orientation);
        int ok = -1;
        PlateResolution r = ResolveOnTestBed("2,3:A1", ok);
        EXPECT_EQ(ok, c.ok) << c.orientation << ": " << r.why;
        if (c.ok) {
            EXPECT_EQ(r.rotation, c.rotation) << c.orientation;
        } else {
            EXPECT_EQ(r.failure, ResolveFailure::InvalidRack) << c.orientation;
            EXPECT_THAT(r.why, ::testing::HasSubstr("orientation")) << c.orientation;
        }
    }
}

}  // namespace
}  // namespace ostrel
