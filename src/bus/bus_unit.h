#pragma once
// The logical units on the bus and their names.
#include <string>

namespace ostrel {

enum BusUnit {
    NOTHING = 0,
    SAMPLER = 1,
    DILUTOR = 2,
    SECOND_DILUTOR = 3,
    VALVE = 4,
    PUMPA = 5,
    PUMPB = 6,
    PUMPC = 7,
    PUMPD = 8,
    TALBUS = 9,  // the contact unit, fixed ID 63
    UVDETECTOR = 10,
};

// Every logical unit, in the order above.
inline constexpr BusUnit kLogicalUnits[] = {SAMPLER, DILUTOR, SECOND_DILUTOR, VALVE,  PUMPA,
                                            PUMPB,   PUMPC,   PUMPD,          TALBUS, UVDETECTOR};

// Name of a unit for messages ("SAMPLER", "PUMPA", ...); "UNKNOWN" for other values.
const char* BusUnitName(BusUnit unit);
// Parses a unit name (any case); false when it is not one.
bool ParseBusUnit(const std::string& name, BusUnit& unit);

}  // namespace ostrel
