#include "layouts/ostrel_db.h"

#include <gtest/gtest.h>

#include "host/rack_files.h"
#include "layout_fixture.h"
#include "layouts/layout_defaults.h"
#include "platform/profile.h"

namespace ostrel {
namespace {

using test::LayoutFixture;

class PlateDatabase : public LayoutFixture {};

TEST_F(PlateDatabase, CurrentBedIsReadAndWrittenInTheRackIndex) {
    std::string name;
    ASSERT_EQ(GetCurrentBed(name), 1);
    EXPECT_EQ(name, "Test Bed");
    SetCurrentBed("Other");
    EXPECT_EQ(
        platform::GetPrivateProfileString("Current Bed Layouts", "Current Bed", "", GetRackIniFilePath()),
        "Other");
    SetCurrentBed("../../etc/passwd");
    GetCurrentBed(name);
    EXPECT_EQ(name, "Other");
}

TEST(PlateDatabaseEmpty, NoCurrentBedAnswersZero) {
    test::TempHome home;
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
    SetCurrentBed("Another Bed");
    EXPECT_EQ(db.OpenCurrentBed(), 1);
    EXPECT_EQ(db.m_bed.m_name, "Another Bed");
    SetCurrentBed("test bed");  // names compare exactly
    EXPECT_EQ(db.OpenCurrentBed(), 0);
}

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
    db.LoadAllPlates();
    EXPECT_EQ(platform::GetProfileKeys("Current Plates", GetPlateIniFilePath()),
              std::vector<std::string>{"Total"});
    EXPECT_EQ(platform::GetPrivateProfileString("Current Plates", "Total", "", GetPlateIniFilePath()), "0");

    for (const char* n : {"Zeta", "Alpha"}) {
        CRackRecordSet rack;
        rack.m_name = n;
        ASSERT_EQ(rack.DoIniFileExchange(1), 1);  // files only, not in the index
    }
    platform::WritePrivateProfileString("Current Plates", "9", "Stale", GetPlateIniFilePath());
    db.LoadAllPlates();
    EXPECT_EQ(platform::GetProfileKeys("Current Plates", GetPlateIniFilePath()),
              (std::vector<std::string>{"Total", "1", "2"}));
    EXPECT_EQ(db.NumberOfPlates(), 2);
    ASSERT_EQ(db.FirstPlate(), 1);
    EXPECT_EQ(db.CurrentPlateName(), "Alpha");
    db.NextPlate();
    EXPECT_EQ(db.CurrentPlateName(), "Zeta");
    db.NextPlate();
    EXPECT_EQ(db.CurrentPlate(), 1);
}

struct ResolveCase {
    const char* reference;
    int ok = 0;
    int column = 0, row = 0;
    int rackX = 0, rackY = 0;
    int x = 0, y = 0;
    double rotation = 0.0;
};

class Resolution : public LayoutFixture, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolution, AddsTheRackOffsetToTheTruncatedPlatePosition) {
    const ResolveCase& c = GetParam();
    COstrelDB db;
    ASSERT_EQ(db.OpenCurrentBed(), 1);
    PlateResolution r;
    ASSERT_EQ(ResolvePlateReference(c.reference, db.m_bed, r), c.ok) << r.why;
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
    ASSERT_EQ(ResolvePlateReference("1:A1", r), 1) << r.why;
    EXPECT_EQ(r.x, 112);
    EXPECT_EQ(r.y, 47);
}

TEST_F(PlateDatabase, RackAtAReferenceOpensItsDefinition) {
    COstrelDB db;
    RackAtReference at;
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

}  // namespace
}  // namespace ostrel
