#pragma once
// Racks and beds the suites write into their temporary OSTREL_HOME, and the layout suites' own
// small bed and rack, with numbers easy to add up by hand.
//
// Bed "Test Bed": column 1 holds one "Grid" rack, column 2 three of them, the third turned.
//   column spacing 100, 200    row spacing column 1: 15; column 2: 10, 20, 30
// Rack "Grid": 3 columns x 2 rows, spacing 10 (columns) and 20 (rows), top-left 5 / 7,
//   X dimension 40, Y dimension 50, depth 123.4, numbered along the rows (horizontal reference).
#include <gtest/gtest.h>

#include <string>

#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "support/test_support.h"

namespace ostrel::test {

// A rack definition: its vials in a grid of columns x rows.
struct TestRack {
    std::string name;
    int columns = 0, rows = 0;
    double spacingColumns = 0, spacingRows = 0;
    double left = 0, top = 0;  // the top-left vial's offsets
    double width = 0, height = 0;
    double depth = 0;
    bool alongRows = false;  // numbered along the rows (the horizontal reference)
};

// Writes the rack's definition file.
inline void WriteRack(const TestRack& r) {
    CRackRecordSet rack;
    rack.m_name = r.name;
    rack.m_columns = r.columns;
    rack.m_rows = r.rows;
    rack.m_vialSpacingColumns = r.spacingColumns;
    rack.m_vialSpacingRows = r.spacingRows;
    rack.m_topLeftXOffset = r.left;
    rack.m_topLeftYOffset = r.top;
    rack.m_xDimension = r.width;
    rack.m_yDimension = r.height;
    rack.m_vialDepth = r.depth;
    if (r.alongRows) rack.m_horizontalReference = 1;
    ASSERT_EQ(rack.Update(), 1) << r.name;
}

// A bed of one column holding the rack alone (row spacing 500), made the current bed.
inline void WriteOneRackBed(const std::string& name, const std::string& rack,
                            const std::string& columnSpacing) {
    CBedRecordSet bed;
    bed.m_name = name;
    bed.m_columns = 1;
    bed.m_rowsInColumns = "1";
    bed.m_racks[0] = rack + ",,";
    bed.m_columnSpacing = columnSpacing;
    bed.m_rowSpacing[0] = "500,,";
    bed.m_orientation[0] = ",,";
    ASSERT_EQ(bed.Update(), 1) << name;
    ASSERT_TRUE(SetCurrentBed(name)) << name;
}

class LayoutFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WriteRack({"Grid", 3, 2, 10, 20, 5, 7, 40, 50, 123.4, true}));

        CBedRecordSet bed;
        bed.m_name = "Test Bed";
        bed.m_columns = 2;
        bed.m_rowsInColumns = "1,3";
        bed.m_racks[0] = "Grid,,";
        bed.m_racks[1] = "Grid,Grid,Grid";
        bed.m_columnSpacing = "100,200";
        bed.m_rowSpacing[0] = "15,,";
        bed.m_rowSpacing[1] = "10,20,30";
        bed.m_orientation[0] = ",,";
        bed.m_orientation[1] = ",,R";
        ASSERT_EQ(bed.Update(), 1);
        SetCurrentBed("Test Bed");
    }

    TempHome m_home;
};

}  // namespace ostrel::test
