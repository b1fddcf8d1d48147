#pragma once
// What a configured sampler installation holds for the sampler suites: the arm positions every
// sampler model reads (the right rinse and S59 ports included), as a simulated installation is
// given them, and a small bed with one rack whose vial depth is 350.7, made the current bed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/bus_fixture.h"
#include "catalogue/catalogue.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"

namespace ostrel::test {

inline constexpr const char* kPositionsKey = keys::kAutoSamplerPositions;

inline void WritePositions() {
    for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
        SetNumber(kPositionsKey, std::string(p.name), static_cast<uint32_t>(p.simulated));
}

// Rack "Deep" (3 x 2 vials) alone in column 1 of "Sampler Bed".
inline void WriteSamplerBed() {
    CRackRecordSet rack;
    rack.m_name = "Deep";
    rack.m_columns = 3;
    rack.m_rows = 2;
    rack.m_vialSpacingColumns = 10;
    rack.m_vialSpacingRows = 20;
    rack.m_topLeftXOffset = 5;
    rack.m_topLeftYOffset = 7;
    rack.m_xDimension = 40;
    rack.m_yDimension = 50;
    rack.m_vialDepth = 350.7;
    rack.m_horizontalReference = 1;
    ASSERT_EQ(rack.Update(), 1);
    CBedRecordSet bed;
    bed.m_name = "Sampler Bed";
    bed.m_columns = 1;
    bed.m_rowsInColumns = "1";
    bed.m_racks[0] = "Deep,,";
    bed.m_columnSpacing = "1000";
    bed.m_rowSpacing[0] = "500,,";
    bed.m_orientation[0] = ",,";
    ASSERT_EQ(bed.Update(), 1);
    ASSERT_TRUE(SetCurrentBed("Sampler Bed"));
}

}  // namespace ostrel::test
