#pragma once
// A small bed and rack in a temporary OSTREL_HOME, with numbers easy to add up by hand.
//
// Bed "Test Bed": column 1 holds one "Grid" rack, column 2 three of them, the third turned.
//   column spacing 100, 200    row spacing column 1: 15; column 2: 10, 20, 30
// Rack "Grid": 3 columns x 2 rows, spacing 10 (columns) and 20 (rows), top-left 5 / 7,
//   X dimension 40, Y dimension 50, depth 123.4, numbered along the rows (horizontal reference).
#include <gtest/gtest.h>

#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "support/test_support.h"

namespace ostrel::test {

class LayoutFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        CRackRecordSet grid;
        grid.m_name = "Grid";
        grid.m_columns = 3;
        grid.m_rows = 2;
        grid.m_vialSpacingColumns = 10;
        grid.m_vialSpacingRows = 20;
        grid.m_topLeftXOffset = 5;
        grid.m_topLeftYOffset = 7;
        grid.m_xDimension = 40;
        grid.m_yDimension = 50;
        grid.m_vialDepth = 123.4;
        grid.m_horizontalReference = 1;
        ASSERT_EQ(grid.Update(), 1);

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
