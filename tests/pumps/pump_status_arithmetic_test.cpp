// The status and set-up arithmetic of the pump controller, without a bus.
#include "pumps/pump_status_arithmetic.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Checks both directions of the flow arithmetic: a total flow split over four pumps by
// percentages, and four flows turned back into their total and percentages.
TEST(PumpStatusArithmetic, InitialConditionsSplitTheFlowByTheShares) {
    const float shares[4] = {60, 40, 0, 0};
    const COstrelPumpStatus record = InitialConditionFlows(1.5f, shares);
    // 1.5 * 60 / 100 = 0.9 for the first pump and 1.5 * 40 / 100 = 0.6 for the second.
    EXPECT_FLOAT_EQ(record.m_flow[0], 0.9f);
    EXPECT_FLOAT_EQ(record.m_flow[1], 0.6f);
    EXPECT_EQ(record.m_flow[2], 0.0f);
    EXPECT_EQ(record.m_flow[3], 0.0f);
    for (int action : record.m_action) EXPECT_EQ(action, COstrelPumpStatus::kNoAction);
}

TEST(PumpStatusArithmetic, SharesOfTheTotalAndZeroForPumpsWithoutFlow) {
    struct Case {
        float flows[4];
        float total;
        float shares[4];
    };
    const Case cases[] = {
        {{0.75f, 0.25f, 0, 0}, 1.0f, {75, 25, 0, 0}},
        {{0, 0, 0, 0}, 0.0f, {0, 0, 0, 0}},  // nothing delivers: no division by zero
        {{0, 2.0f, 0, 0}, 2.0f, {0, 100, 0, 0}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 2.0f, {25, 25, 25, 25}},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the check: FlowShares has to write all four entries,
        // also when the total is 0 and there is nothing to divide.
        float shares[4];
        EXPECT_FLOAT_EQ(FlowShares(c.flows, shares), c.total);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(shares[i], c.shares[i]) << i;
    }
}

}  // namespace
}  // namespace ostrel::test
