/*
 * Maps head types to their configuration names and to new head objects. The enum value links the
 * two: it indexes the name table and selects the class in Create, so a new head type needs an
 * entry in both as well as a larger kPistonCount.
 */
#include "pumps/piston.h"

namespace ostrel {
namespace {

// Must stay in enum order, which is why 25M3 stands before 25M1: index 4 is PISTON_25M3.
constexpr const char* kPistonNames[kPistonCount] = {"5M1",  "10M1",  "10M2",  "10M3", "25M3", "25M1",
                                                    "50M1", "100M1", "200M3", "T1",   "T2"};

}  // namespace

const char* PistonName(int piston) {
    return piston >= 0 && piston < kPistonCount ? kPistonNames[piston] : nullptr;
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

// The loop index is itself the enum value, so "T1", found at index 9, yields PISTON_T1.
int StringToPiston(Piston& piston, const std::string& name) {
    for (int i = 0; i < kPistonCount; ++i) {
        if (name == kPistonNames[i]) {
            piston = static_cast<Piston>(i);
            return 1;
        }
    }
    return 0;
}

}  // namespace ostrel
