/*
 * Exercises CRackRecordSet together with the plate files and the index it keeps, each test having
 * its own test::TempHome. One parameterised test fills a rack from each built-in number, compares
 * it with a table, writes it with Update and reads it back with MoveFirst. The other tests cover
 * defaults, moving, deleting, refused names, equality and the small setters, storing racks through
 * Update where they need some. In the index, keys "1", "2" and so on hold names and "Total" holds
 * the count, so the order of storing decides the positions.
 */
#include "layouts/rack_record_set.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/rack_files.h"
#include "platform/profile.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

std::string PlateIndex(const std::string& key) {
    return platform::GetPrivateProfileString("Current Plates", key, "<none>", GetPlateIniFilePath());
}

// Expected fields after CRackRecordSet::BuiltInRack(index). The rows below are filled by position,
// so a field added or moved here must be added or moved in every row as well.
struct BuiltInRack {
    int index;
    const char* name;
    double columns, rows, spacingColumns, spacingRows, depth, diameter, topLeftX, topLeftY, xDim, yDim;
    double horizontal, vertical, xy, continuous, discontinuous, columnOddEven, columnOffset;
};

// In the Code 619 row the last two numbers, 1 and 85, work together: every second column is
// shifted by 85, so well A1 lies at Y 110 and A2 at 110 + 85 = 195.
const BuiltInRack kRacks[] = {
    {0, "Microtiter 96 Well Plate", 12, 8, 90, 90, 420, 70, 135, 110, 1275, 855, 1, 1, 1, 0, 0, 0, 0},
    {1, "Code 600 Plate", 16, 5, 129, 129, 400, 120, 70, 70, 25000, 6500, 1, 1, 1, 1, 0, 0, 0},
    {2, "Code 612 Plate", 12, 8, 90, 90, 1065, 70, 135, 110, 1275, 855, 1, 1, 1, 0, 0, 0, 0},
    {3, "Code 619 Plate", 6, 16, 165, 178, 860, 120, 120, 110, 1060, 2980, 0, 0, 1, 0, 1, 1, 85},
    {4, "Code 616 Plate", 12, 8, 90, 90, 850, 70, 135, 110, 1275, 855, 1, 1, 1, 0, 0, 0, 0},
    {5, "Code 618 Plate", 5, 15, 195, 195, 200, 70, 0, 0, 1275, 855, 1, 1, 0, 0, 0, 0, 0},
    {6, "HP 54 Vial Plate", 9, 6, 139, 139, 360, 120, 80, 70, 1275, 855, 0, 1, 0, 0, 1, 0, 0},
    {7, "Code 736 Plate", 12, 8, 90, 90, 720, 70, 135, 110, 1275, 855, 1, 1, 0, 0, 0, 0, 0},
};

class BuiltInRacks : public ::testing::TestWithParam<BuiltInRack> {
  protected:
    // GoogleTest builds a new fixture for each parameter, so each rack gets a new TempHome. The
    // read-back needs this: MoveFirst must land on the rack just stored, not on one from an
    // earlier run.
    test::TempHome m_home;
};

TEST_P(BuiltInRacks, SetTheTabledNumbersAndRoundTripThroughTheirFile) {
    const BuiltInRack& b = GetParam();
    CRackRecordSet rack;
    rack.BuiltInRack(b.index);
    EXPECT_EQ(rack.m_name, b.name);
    EXPECT_EQ(rack.m_rackKind, 19);
    EXPECT_EQ(rack.m_columns, b.columns);
    EXPECT_EQ(rack.m_rows, b.rows);
    EXPECT_EQ(rack.m_vialSpacingColumns, b.spacingColumns);
    EXPECT_EQ(rack.m_vialSpacingRows, b.spacingRows);
    EXPECT_EQ(rack.m_vialDepth, b.depth);
    EXPECT_EQ(rack.m_vialDiameter, b.diameter);
    EXPECT_EQ(rack.m_topLeftXOffset, b.topLeftX);
    EXPECT_EQ(rack.m_topLeftYOffset, b.topLeftY);
    EXPECT_EQ(rack.m_xDimension, b.xDim);
    EXPECT_EQ(rack.m_yDimension, b.yDim);
    EXPECT_EQ(rack.m_horizontalReference, b.horizontal);
    EXPECT_EQ(rack.m_verticalReference, b.vertical);
    EXPECT_EQ(rack.m_xyPriority, b.xy);
    EXPECT_EQ(rack.m_gridSeqContinuous, b.continuous);
    EXPECT_EQ(rack.m_gridSeqDiscontinuous, b.discontinuous);
    EXPECT_EQ(rack.m_columnOffsetOddEven, b.columnOddEven);
    EXPECT_EQ(rack.m_columnOffset, b.columnOffset);
    EXPECT_EQ(rack.m_rowOffset, 0);
    EXPECT_EQ(rack.m_rowOffsetOddEven, 0);
    EXPECT_EQ(rack.m_origin, 0);
    EXPECT_EQ(rack.m_zDimension, 0);

    // Equality includes m_position, so the comparison holds only if Update leaves rack at the
    // position that MoveFirst gives the reloaded one.
    ASSERT_EQ(rack.Update(), 1);
    CRackRecordSet back;
    back.MoveFirst();
    EXPECT_EQ(back, rack);
}

INSTANTIATE_TEST_SUITE_P(All, BuiltInRacks, ::testing::ValuesIn(kRacks));

class RackRecordSetTest : public ::testing::Test {
  protected:
    test::TempHome m_home;
    // Gives the racks depths 100, 101, 102 and so on in the order stored, so a test can tell that
    // the numbers, and not just the name, belong to the rack it moved to. A failed ASSERT_EQ
    // leaves this helper only; the calling test runs on.
    void StoreRacks(std::initializer_list<const char*> names) {
        double depth = 100;
        for (const char* n : names) {
            CRackRecordSet rack;
            rack.m_name = n;
            rack.m_vialDepth = depth++;
            ASSERT_EQ(rack.Update(), 1);
        }
    }
};

TEST_F(RackRecordSetTest, DefaultsAreTheTabledOnes) {
    CRackRecordSet rack;
    EXPECT_EQ(rack.m_columns, 12);
    EXPECT_EQ(rack.m_rows, 8);
    EXPECT_EQ(rack.m_vialSpacingColumns, 70);
    EXPECT_EQ(rack.m_vialSpacingRows, 80);
    EXPECT_EQ(rack.m_vialDepth, 200);
    EXPECT_EQ(rack.m_vialDiameter, 90);
    EXPECT_EQ(rack.m_xDimension, 1265);
    EXPECT_EQ(rack.m_yDimension, 845);
    // Filling a built-in rack changes this kind to 19.
    EXPECT_EQ(rack.m_rackKind, 17);
    EXPECT_EQ(rack.m_indexSection, "Current Plates");
}

TEST_F(RackRecordSetTest, FileHoldsTheTwentyOneKeysUnderParameters) {
    CRackRecordSet rack;
    rack.Code619Plate();
    // Argument 1 writes the plate file and 0 reads it. This call alone creates the file; no Update
    // is needed first.
    ASSERT_EQ(rack.DoIniFileExchange(1), 1);
    auto keys = platform::GetProfileKeys("Parameters", PlateFilePath("Code 619 Plate"));
    ASSERT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys.front(), "Rows");
    EXPECT_EQ(keys.back(), "Origin");
    EXPECT_EQ(
        platform::GetPrivateProfileString("Parameters", "Column Offset", "", PlateFilePath("Code 619 Plate")),
        "85");
}

TEST_F(RackRecordSetTest, MovePrevAtTheFirstWrapsToTheLast) {
    StoreRacks({"R1", "R2", "R3"});
    CRackRecordSet rack;
    rack.MoveFirst();
    EXPECT_EQ(rack.m_name, "R1");
    // IsBOF and IsEOF are true while standing on the first and last rack, not beyond them. From
    // position 1 of 3 MovePrev goes to 3, and MoveNext from 3 goes back to R1.
    EXPECT_TRUE(rack.IsBOF());
    rack.MovePrev();
    EXPECT_EQ(rack.GetCurrentPosition(), 3);
    EXPECT_EQ(rack.m_name, "R3");
    EXPECT_EQ(rack.m_vialDepth, 102);
    EXPECT_TRUE(rack.IsEOF());
    rack.MoveNext();
    EXPECT_EQ(rack.m_name, "R1");
    EXPECT_EQ(rack.m_vialDepth, 100);
}

TEST_F(RackRecordSetTest, UpdateOfAListedRackKeepsTheTotal) {
    StoreRacks({"R1", "R2"});
    CRackRecordSet rack;
    // Only the name links this new object to the stored rack. Update finds R2 in the index and
    // rewrites its file, so the total stays 2 instead of becoming 3.
    rack.m_name = "R2";
    rack.m_vialDepth = 555;
    ASSERT_EQ(rack.Update(), 1);
    EXPECT_EQ(rack.GetTotalRacks(), 2);
    CRackRecordSet back;
    back.MoveLast();
    EXPECT_EQ(back.m_vialDepth, 555);
}

TEST_F(RackRecordSetTest, DeleteRenumbersAndRemovesTheFile) {
    StoreRacks({"R1", "R2", "R3"});
    CRackRecordSet rack;
    // Delete goes by m_name, with no move beforehand. R2 and R3 slide from keys 2 and 3 to 1 and
    // 2, and the old key 3 must go too, or R3 would be listed twice.
    rack.m_name = "R1";
    ASSERT_EQ(rack.Delete(), 1);
    EXPECT_EQ(PlateIndex("Total"), "2");
    EXPECT_EQ(PlateIndex("1"), "R2");
    EXPECT_EQ(PlateIndex("2"), "R3");
    EXPECT_EQ(PlateIndex("3"), "<none>");
    EXPECT_FALSE(std::filesystem::exists(PlateFilePath("R1")));
}

TEST_F(RackRecordSetTest, MissingFileOrEmptyIndexChangesNothing) {
    CRackRecordSet rack;
    rack.m_name = "Nowhere";
    rack.m_rows = 3;
    EXPECT_EQ(rack.DoIniFileExchange(0), 0);
    // With no racks indexed both moves leave the object alone: m_rows stays 3 and does not fall
    // back to the default 8.
    rack.MoveFirst();
    rack.MoveNext();
    EXPECT_EQ(rack.m_rows, 3);
    EXPECT_EQ(rack.m_name, "Nowhere");
}

TEST_F(RackRecordSetTest, NamesThatWouldLeaveThePlateFolderAreRefused) {
    for (const char* name : {"../x", "/etc/passwd", "..", "", "a\\b"}) {
        CRackRecordSet rack;
        rack.m_name = name;
        EXPECT_EQ(rack.Update(), 0) << name;
        EXPECT_EQ(rack.DoIniFileExchange(1), 0) << name;
    }
    // Refusal has to come before the index is touched: not even a "Total" key may appear.
    EXPECT_EQ(PlateIndex("Total"), "<none>");
    // With the error_code form a plate folder that does not exist gives an empty range instead of
    // an exception, and that counts as no files written.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(GetPlateDirectory(), ec))
        ADD_FAILURE() << "unexpected file " << e.path();
}

TEST_F(RackRecordSetTest, EqualityCoversNameNumbersAndPosition) {
    CRackRecordSet a, b;
    a.Code618Plate();
    b = a;
    EXPECT_EQ(a, b);
    b.m_origin = 1;
    EXPECT_NE(a, b);
    // Copying a again undoes the previous change, so each check sees exactly one difference.
    b = a;
    b.m_position = 2;
    EXPECT_NE(a, b);
    b = a;
    // Differs from the built-in name in case only, so equality compares names case-sensitively.
    b.m_name = "code 618 plate";
    EXPECT_NE(a, b);
}

TEST_F(RackRecordSetTest, DefaultsAreStoredInReverseOrder) {
    CRackRecordSet rack;
    rack.SetDefaults("a", "b", "c");
    EXPECT_EQ(rack.m_default1, "c");
    EXPECT_EQ(rack.m_default2, "b");
    EXPECT_EQ(rack.m_default3, "a");
    EXPECT_EQ(rack.CanUpdate(), 1);
    // Marking the rack as new must not mark its name as dirty; the two flags are independent.
    rack.SetNew(1);
    EXPECT_EQ(rack.GetNew(), 1);
    EXPECT_EQ(rack.GetDirtyName(), 0);
}

}  // namespace
}  // namespace ostrel
