#pragma once
// What a configured sampler installation holds for the sampler suites: the arm positions every
// sampler model reads (the right rinse and S59 ports included), as a simulated installation is
// given them, a small bed with one rack whose vial depth is 350.7, and the four-probe batch's bed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/bus_fixture.h"
#include "catalogue/catalogue.h"
#include "layouts/layout_fixture.h"

namespace ostrel::test {

inline constexpr const char* kPositionsKey = keys::kAutoSamplerPositions;

inline void WritePositions() {
    for (const catalogue::ArmPosition& p : catalogue::kArmPositions)
        SetNumber(kPositionsKey, std::string(p.name), static_cast<uint32_t>(p.simulated));
}

// Rack "Deep" (3 x 2 vials) alone in column 1 of "Sampler Bed".
inline void WriteSamplerBed() {
    ASSERT_NO_FATAL_FAILURE(WriteRack({"Deep", 3, 2, 10, 20, 5, 7, 40, 50, 350.7, true}));
    ASSERT_NO_FATAL_FAILURE(WriteOneRackBed("Sampler Bed", "Deep", "1000"));
}

// Rack "Tetra" (12 x 8 wells 100 apart, at the four probes' spacing) alone in "Tetra Bed", the
// four-probe batch's bed.
inline void WriteTetraBed(double wellDepth) {
    ASSERT_NO_FATAL_FAILURE(WriteRack({"Tetra", 12, 8, 100, 100, 50, 50, 1300, 900, wellDepth}));
    ASSERT_NO_FATAL_FAILURE(WriteOneRackBed("Tetra Bed", "Tetra", "3000"));
}

}  // namespace ostrel::test
