#pragma once
// What a configured sampler installation holds for the sampler suites: the arm positions every
// sampler model reads (the right rinse and S59 ports included) and a small bed with one rack whose
// vial depth is 350.7, made the current bed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/bus_fixture.h"
#include "layouts/bed_record_set.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"

namespace ostrel::test {

inline constexpr const char* kPositionsKey = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Positions";

struct PositionValue {
    const char* name;
    int value;
};
inline const std::vector<PositionValue>& DefaultPositions() {
    static const std::vector<PositionValue> values = {
        {"Right Inj X", 4000},        {"Right Inj Y", 600},          {"Right Inj Z", 400},
        {"Left Rinse inside", 100},   {"Left Rinse middle", 150},    {"Left Rinse outside", 200},
        {"Left Rinse yOffset", 700},  {"Left Rinse zOffset", 300},   {"Rinse Width", 900},
        {"Injector Width", 900},      {"Travel Height", 619},        {"Right Rinse inside", 2050},
        {"Right Rinse middle", 2100}, {"Right Rinse outside", 2150}, {"Right Rinse yOffset", 710},
        {"Right Rinse zOffset", 310}, {"Left Inj X", 3000},          {"Left Inj Y", 620},
        {"Left Inj Z", 420},
    };
    return values;
}

inline void WritePositions() {
    for (const PositionValue& p : DefaultPositions())
        SetNumber(kPositionsKey, p.name, static_cast<uint32_t>(p.value));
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
