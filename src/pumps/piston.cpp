/*
 * Maps head types between configuration name, number and head object; the catalogue's table
 * supplies the names, and its row order has to equal the enum's order because a row index serves
 * directly as the head number.
 */
#include "pumps/piston.h"

#include "catalogue/catalogue.h"

namespace ostrel {

// Compares the counts only: a new head also needs its row at the enum's position and a case in
// Create.
static_assert(catalogue::kHeadCount == kPistonCount);

const char* PistonName(int piston) {
    // The table's names are literals: their views end in a NUL.
    return piston >= 0 && piston < kPistonCount ? catalogue::kHeads[piston].name.data() : nullptr;
}

CPiston* CPiston::Create(int piston) {
    switch (piston) {
        case PISTON_5M1:
            return new CPiston5M1;
        case PISTON_10M1:
            return new CPiston10M1;
        case PISTON_10M2:
            return new CPiston10M2;
        case PISTON_10M3:
            return new CPiston10M3;
        case PISTON_25M3:
            return new CPiston25M3;
        case PISTON_25M1:
            return new CPiston25M1;
        case PISTON_50M1:
            return new CPiston50M1;
        case PISTON_100M1:
            return new CPiston100M1;
        case PISTON_200M3:
            return new CPiston200M3;
        case PISTON_T1:
            return new CPistonT1;
        case PISTON_T2:
            return new CPistonT2;
        default:
            return nullptr;
    }
}

int StringToPiston(Piston& piston, const std::string& name) {
    const int head = catalogue::HeadIndex(name);
    if (head < 0) return 0;
    // No translation is needed, as the row index is the enum value: "25M3" gives 4.
    piston = static_cast<Piston>(head);
    return 1;
}

}  // namespace ostrel
