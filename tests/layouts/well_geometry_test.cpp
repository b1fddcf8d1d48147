// Wells of each built-in rack, read back from its plate file, at hand-computed positions.
#include <gtest/gtest.h>

#include "host/rack_geometry.h"
#include "layouts/rack_record_set.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

struct WellCase {
    int rack;  // CRackRecordSet::BuiltInRack index
    const char* well;
    double rotation;
    float x, y;
};

class BuiltInRackWells : public ::testing::TestWithParam<WellCase> {
  protected:
    test::TempHome m_home;
};

TEST_P(BuiltInRackWells, LieAtTheirHandComputedPositions) {
    const WellCase& c = GetParam();
    CRackRecordSet rack;
    rack.BuiltInRack(c.rack);
    ASSERT_EQ(rack.Update(), 1);
    PlateRecord record;
    ASSERT_EQ(ReadPlateDefinition(rack.m_name, record), 1);
    float x = -1, y = -1;
    std::string why;
    ASSERT_EQ(PlateWellPosition(record, c.well, c.rotation, x, y, &why), 1)
        << rack.m_name << " " << c.well << ": " << why;
    EXPECT_FLOAT_EQ(x, c.x) << rack.m_name << " " << c.well;
    EXPECT_FLOAT_EQ(y, c.y) << rack.m_name << " " << c.well;
}

INSTANTIATE_TEST_SUITE_P(
    All, BuiltInRackWells,
    ::testing::Values(
        // Microtiter 96: 12 x 8 at 90, top-left 135 / 110, numbered along the rows.
        WellCase{0, "A1", 0, 135, 110}, WellCase{0, "B7", 0, 675, 200}, WellCase{0, "H12", 0, 1125, 740},
        WellCase{0, "14", 0, 225, 200}, WellCase{0, "96", 0, 1125, 740}, WellCase{0, "b7", 0, 675, 200},
        // Code 600: 16 x 5 at 129, top-left 70 / 70, numbered along the rows, back and forth.
        WellCase{1, "1", 0, 70, 70}, WellCase{1, "16", 0, 2005, 70}, WellCase{1, "17", 0, 2005, 199},
        WellCase{1, "32", 0, 70, 199}, WellCase{1, "33", 0, 70, 328}, WellCase{1, "B1", 0, 70, 199},
        // Code 612: as the microtiter plate.
        WellCase{2, "C3", 0, 315, 290},
        // Code 619: 6 x 16 at 165 / 178, top-left 120 / 110, every second column 85 lower,
        // numbered along the rows (no reference axis set, X/Y priority 1).
        WellCase{3, "A1", 0, 120, 110}, WellCase{3, "A2", 0, 285, 195}, WellCase{3, "B2", 0, 285, 373},
        WellCase{3, "7", 0, 120, 288}, WellCase{3, "8", 0, 285, 373}, WellCase{3, "P6", 0, 945, 2865},
        // Code 616 turned a quarter: (855 - y, x).
        WellCase{4, "A1", 90, 745, 135}, WellCase{4, "B7", 90, 655, 675}, WellCase{4, "A1", 0, 135, 110},
        // Code 618: 5 x 15 at 195 from 0 / 0, numbered down the columns (X/Y priority 0).
        WellCase{5, "15", 0, 0, 2730}, WellCase{5, "16", 0, 195, 0}, WellCase{5, "O5", 0, 780, 2730},
        // HP 54: 9 x 6 at 139, top-left 80 / 70, numbered down the columns (vertical reference).
        WellCase{6, "1", 0, 80, 70}, WellCase{6, "6", 0, 80, 765}, WellCase{6, "7", 0, 219, 70},
        WellCase{6, "54", 0, 1192, 765},
        // Code 736: numbered down the columns.
        WellCase{7, "8", 0, 135, 740}, WellCase{7, "9", 0, 225, 110}, WellCase{7, "H1", 90, 855 - 740, 135}));

struct RefusedCase {
    int rack;
    const char* well;
};

class BuiltInRackRefusals : public ::testing::TestWithParam<RefusedCase> {
  protected:
    test::TempHome m_home;
};

TEST_P(BuiltInRackRefusals, WellsOffThePlateAreRefusedNotClamped) {
    const RefusedCase& c = GetParam();
    CRackRecordSet rack;
    rack.BuiltInRack(c.rack);
    ASSERT_EQ(rack.Update(), 1);
    PlateRecord record;
    ASSERT_EQ(ReadPlateDefinition(rack.m_name, record), 1);
    float x = 7, y = 8;
    EXPECT_EQ(GetPlateXYFromPlateReference(x, y, c.well, record, 0.0), 0) << rack.m_name << " " << c.well;
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
}

INSTANTIATE_TEST_SUITE_P(All, BuiltInRackRefusals,
                         ::testing::Values(RefusedCase{0, "I1"}, RefusedCase{0, "A13"}, RefusedCase{0, "97"},
                                           RefusedCase{0, "0"}, RefusedCase{0, "A0"}, RefusedCase{1, "81"},
                                           RefusedCase{3, "Q1"}, RefusedCase{3, "A7"}, RefusedCase{5, "76"},
                                           RefusedCase{6, "G1"}, RefusedCase{6, "55"}, RefusedCase{7, "-1"}));

}  // namespace
}  // namespace ostrel
