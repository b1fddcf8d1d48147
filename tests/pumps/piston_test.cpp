// The head table, head and model names, and the model classification.
#include "pumps/piston.h"

#include <gtest/gtest.h>

#include <memory>

#include "pumps/pump_names.h"

namespace ostrel {
namespace {

// Checks the piston heads and the pump model names without a bus. The table of expected constants
// drives the first test, which turns each Piston value into a name, back into a value and into a
// CPiston object, and compares all three with the row. The later tests try hits and near misses of
// the names, then combine both sides: the classification of a model decides which heads it may
// carry. The conversions report failure through a result of 0, false or a null pointer, so each
// failure is checked together with what it leaves behind.
struct HeadRow {
    Piston value;
    const char* name;
    int maxFlow;
    float minFlow;
    int stroke;
    int dead;
    double coefficient;
    double offset;
    int headSize;  // -1: not a P84/P85 head
};

const HeadRow kHeads[] = {
    {PISTON_5M1, "5M1", 5, 0.01f, 394, 752, 0.000118, 0.0051, -1},
    {PISTON_10M1, "10M1", 10, 0.05f, 788, 1180, 0.000147, 0.0052, -1},
    {PISTON_10M2, "10M2", 10, 0.05f, 788, 1180, 0.000147, 0.0052, -1},
    {PISTON_10M3, "10M3", 10, 0.05f, 788, 1180, 0.000147, 0.0052, -1},
    {PISTON_25M3, "25M3", 25, 0.125f, 1970, 1210, 0.000162, 0.0034, -1},
    {PISTON_25M1, "25M1", 25, 0.125f, 1970, 1210, 0.000162, 0.0034, -1},
    {PISTON_50M1, "50M1", 50, 0.25f, 3940, 1680, 0.000173, 0.0034, -1},
    {PISTON_100M1, "100M1", 100, 0.5f, 7880, 1770, 0.00037, 0.0181, -1},
    {PISTON_200M3, "200M3", 200, 1.0f, 15760, 9600, 0.000141, 0.01, -1},
    {PISTON_T1, "T1", 15, 0.15f, 0, 0, 0, 0, 25},
    {PISTON_T2, "T2", 30, 0.3f, 0, 0, 0, 0, 50},
};

TEST(PistonTest, EveryHeadTypeHasItsNameClassAndConstants) {
    // A Piston value added without a row here changes the count and stops the test at this point,
    // before the loop can pass on an incomplete table.
    ASSERT_EQ(std::size(kHeads), static_cast<size_t>(kPistonCount));
    for (const HeadRow& row : kHeads) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(PistonName(row.value), row.name);

        // Start from a value other than the expected one, so a conversion that returns 1 without
        // writing its result is caught. T2 is the start for the other rows, hence the exception
        // for T2 itself.
        Piston parsed = PISTON_T2;
        if (row.value == PISTON_T2) parsed = PISTON_5M1;
        EXPECT_EQ(StringToPiston(parsed, row.name), 1);
        EXPECT_EQ(parsed, row.value);

        std::unique_ptr<CPiston> head(CPiston::Create(row.value));
        ASSERT_TRUE(head);
        EXPECT_EQ(head->GetMaxFlow(), row.maxFlow);
        EXPECT_EQ(head->GetMinFlow(), row.minFlow);
        EXPECT_EQ(head->GetStrokeVolume(), row.stroke);
        EXPECT_EQ(head->GetDeadVolume(), row.dead);
        // Compared exactly, with no tolerance: a change in the last digit of a coefficient or
        // offset must show.
        EXPECT_EQ(head->GetPressureCoefficient(), row.coefficient);
        EXPECT_EQ(head->GetCompensationOffset(), row.offset);
        auto* p84 = dynamic_cast<CPistonP84Type*>(head.get());
        // The cast separates the two families. For single-head rows the table must also agree with
        // itself, for example 78.8 * 25 = 1970; the 0.5 only absorbs floating-point rounding.
        if (row.headSize < 0) {
            EXPECT_EQ(p84, nullptr);
            // The stroke volume of a single-head head is 78.8 times its maximum flow.
            EXPECT_NEAR(row.stroke, 78.8 * row.maxFlow, 0.5);
        } else {
            ASSERT_NE(p84, nullptr);
            EXPECT_EQ(p84->GetHeadSize(), row.headSize);
        }
    }
    // The values run from 0 to 10, so 11 is the first one past the end. Both lookups answer with a
    // null pointer, which a caller has to test before using the head or building a string from the
    // name.
    EXPECT_EQ(CPiston::Create(11), nullptr);
    EXPECT_EQ(CPiston::Create(-1), nullptr);
    EXPECT_EQ(PistonName(11), nullptr);
}

TEST(PistonTest, ClassesReturnTheirOwnConstants) {
    EXPECT_EQ(CPiston200M3().GetMaxFlow(), 200);
    EXPECT_EQ(CPistonT2().GetMaxFlow(), 30);
    EXPECT_EQ(CPistonT1().GetHeadSize(), 25);
    // The generic head keeps its values as members, the maximum truncated toward zero.
    CPiston generic(12.9f, 0.1f, 1, 2, 0.5, 0.25);
    EXPECT_EQ(generic.GetMaxFlow(), 12);
    EXPECT_EQ(generic.GetDeadVolume(), 2);
}

TEST(PumpNamingTest, NamesConvertExactlyAndClassifyTheModels) {
    // Head names: exact and case-sensitive; a miss leaves the value alone.
    struct PistonCase {
        const char* name;
        int result;
        Piston expected;
    };
    // Only the two hits differ from T1, the value each case starts with, so a miss that writes
    // anything is visible. The trailing blank in the third case shows that names are not trimmed.
    const PistonCase pistonCases[] = {
        {"10M2", 1, PISTON_10M2}, {"10m2", 0, PISTON_T1}, {"10M2 ", 0, PISTON_T1},
        {"", 0, PISTON_T1},       {"t1", 0, PISTON_T1},   {"200M3", 1, PISTON_200M3},
    };
    for (const PistonCase& c : pistonCases) {
        SCOPED_TRACE(c.name);
        Piston piston = PISTON_T1;
        EXPECT_EQ(StringToPiston(piston, c.name), c.result);
        EXPECT_EQ(piston, c.expected);
    }

    // Model names and the two-name classification.
    struct PumpCase {
        // An int rather than the enum, so that 5 and -1 can stand for values that are no model.
        int value;
        const char* name;  // nullptr: no model
        int multiple;
    };
    const PumpCase pumpCases[] = {
        {0, "OstrelP71", 0}, {1, "OstrelP72", 0}, {2, "OstrelP73", 0}, {3, "OstrelP84", 1},
        {4, "OstrelP85", 1}, {5, nullptr, 0},     {-1, nullptr, 0},
    };
    for (const PumpCase& c : pumpCases) {
        SCOPED_TRACE(c.value);
        const auto pump = static_cast<OstrelPump>(c.value);
        // The marker must survive a failed conversion: PumpToString writes the string only when it
        // returns 1.
        std::string name = "unchanged";
        EXPECT_EQ(PumpToString(pump, name), c.name ? 1 : 0);
        EXPECT_EQ(name, c.name ? c.name : "unchanged");
        EXPECT_EQ(IsMixerAttached(pump), c.multiple);
        EXPECT_EQ(IsMultipleHeadPump(pump), c.multiple);
        // The string overloads are skipped for rows without a name, since a std::string must not
        // be built from a null pointer.
        if (c.name) {
            EXPECT_EQ(IsMixerAttached(std::string(c.name)), c.multiple);
            EXPECT_EQ(IsMultipleHeadPump(std::string(c.name)), c.multiple);
        }
    }
    // A name that matches none counts as the P71.
    for (const char* name : {"Dummy", "", "ostrelp85", "OstrelP85 "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsMultipleHeadPump(std::string(name)), 0);
        EXPECT_EQ(IsMixerAttached(std::string(name)), 0);
    }
    EXPECT_EQ(PUMP_A, 0);
    EXPECT_EQ(PUMP_D, 3);
}

TEST(PumpNamingTest, EachModelTakesOnlyTheHeadsOfItsFamily) {
    for (int model = 0; model < kOstrelPumpCount; ++model) {
        const auto pump = static_cast<OstrelPump>(model);
        const bool twoHeads = IsMultipleHeadPump(pump) != 0;
        for (int head = 0; head < kPistonCount; ++head) {
            SCOPED_TRACE(std::to_string(model) + " " + PistonName(head));
            const bool p84Head = head == PISTON_T1 || head == PISTON_T2;
            // One comparison covers both directions. T1 on a P84 gives true == true and must fit;
            // T1 on a P71 gives true == false and must be refused.
            EXPECT_EQ(HeadFitsPump(pump, static_cast<Piston>(head)), p84Head == twoHeads);
        }
        EXPECT_FALSE(HeadFitsPump(pump, static_cast<Piston>(-1)));
        EXPECT_FALSE(HeadFitsPump(pump, static_cast<Piston>(kPistonCount)));
    }
    // Model 5 is classified as 0, like a single-head model, so the classification alone would let
    // 10M1 through. The model itself has to be checked as well.
    EXPECT_FALSE(HeadFitsPump(static_cast<OstrelPump>(5), PISTON_10M1));
    EXPECT_EQ(HeadsForPump(OSTREL_P84), "T1 or T2");
    // The names follow the order of the Piston values, which is why 25M3 stands before 25M1.
    EXPECT_EQ(HeadsForPump(OSTREL_P72), "5M1, 10M1, 10M2, 10M3, 25M3, 25M1, 50M1, 100M1 or 200M3");

    // Unlike the classification, which counts an unknown name as a P71, this lookup refuses it.
    // The P85 found first must stay in place through all the misses below.
    OstrelPump pump = OSTREL_P71;
    EXPECT_TRUE(PumpFromName("OstrelP85", pump));
    EXPECT_EQ(pump, OSTREL_P85);
    for (const char* name : {"Dummy", "UNKNOWNPUMP", "P84", "ostrelp84", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PumpFromName(name, pump));
        EXPECT_EQ(pump, OSTREL_P85);
    }
}

}  // namespace
}  // namespace ostrel
