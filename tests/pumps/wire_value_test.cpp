// The integers of the pump commands: every value computed in floating point is checked before it
// is converted, so that an out-of-range value is an error that names the pump and never reaches
// the wire wrapped.
#include "pumps/wire_value.h"

#include <gmock/gmock.h>

#include <climits>
#include <cmath>
#include <limits>

#include "host/exceptions.h"
#include "pump_fixture.h"
#include "pumps/ostrel_p84_head.h"
#include "pumps/ostrel_single_head_pump.h"
#include "pumps/piston.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Follows a floating-point value from the bare check up to the drivers. FitsWireInt decides,
// WireInt converts or throws a CCommunicationsException, and the command builders of both pump
// families are then fed values that do not fit. The driver tests look at the simulator's
// transcript, because an error alone does not prove that nothing wrong was sent. NaN and infinity
// are included since converting them to int is undefined in C++.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WireInt, ConvertsAsCDoesWithinTheRangeAndRefusesEverythingElse) {
    struct Case {
        double value;
        int low, high;
        bool fits;
        int result;
    };
    // The fraction is dropped before the range is applied: -0.4 becomes 0 and 1000.9 becomes 1000,
    // so both fit, while -1.0 and 1001.0 do not. 2147483648.0 is exactly representable as a
    // double, so it tests the first value past INT_MAX. NaN compares false with everything, so a
    // check written only as "too low or too high" would let it through.
    const Case cases[] = {
        {1000.5, 0, INT_MAX, true, 1000},
        {0.4, 0, INT_MAX, true, 0},
        {-0.4, 0, INT_MAX, true, 0},
        {-1.0, 0, INT_MAX, false, 0},
        {2147483647.0, 0, INT_MAX, true, INT_MAX},
        {2147483648.0, 0, INT_MAX, false, 0},
        {3e9, 0, INT_MAX, false, 0},
        {-3e9, INT_MIN, INT_MAX, false, 0},
        {kNaN, 0, INT_MAX, false, 0},
        {kInf, 0, INT_MAX, false, 0},
        {1000.0, 0, 1000, true, 1000},
        {1000.9, 0, 1000, true, 1000},
        {1001.0, 0, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FitsWireInt(c.value, c.low, c.high), c.fits);
        if (c.fits) {
            EXPECT_EQ(WireInt(c.value, c.low, c.high, "value"), c.result);
        } else {
            EXPECT_THROW(WireInt(c.value, c.low, c.high, "value"), CCommunicationsException);
        }
    }
}

TEST(WireInt, TheErrorNamesThePumpTheValueAndTheRange) {
    try {
        WireInt(3e9, 0, INT_MAX, "flow command value", "OstrelP71 (PUMPB)");
        FAIL() << "no error";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetCode(), 1);
        EXPECT_THAT(e.GetText(), HasSubstr("OstrelP71 (PUMPB)"));
        EXPECT_THAT(e.GetText(), HasSubstr("flow command value out of range: 3e+09"));
        EXPECT_THAT(e.GetText(), HasSubstr("0 to 2147483647"));
    }
}

TEST(PumpCommandValues, ValuesNoCommandCanCarryAreRefused) {
    CPiston10M1 head;
    EXPECT_EQ(COstrelSingleHeadPump::FlowCommandValue(1.0f, 10), 1000);
    // 3e6 ml/min times 1000 is 3e9, more than an int holds.
    EXPECT_THROW(COstrelSingleHeadPump::FlowCommandValue(3e6f, 10), CCommunicationsException);
    EXPECT_THROW(COstrelSingleHeadPump::FlowCommandValue(-1.0f, 10), CCommunicationsException);
    EXPECT_THROW(COstrelSingleHeadPump::FlowCommandValue(std::nanf(""), 10), CCommunicationsException);
    EXPECT_EQ(COstrelSingleHeadPump::CompensationValue(0.1368f, 46, 100, head), 310);

    using Head = COstrelP84Head;
    // 1.5 ml/min times 10000 is 15000, and 100 percent is sent in tenths as 1000.
    EXPECT_EQ(Head::FlowCommand(Head::LEFT_HEAD, 1.5f, 15, 0, 100, 0, 0), "FLF15000,10,1000,0,0");
    // Above the head's maximum the flow is limited, as the pump takes it; below 0 it is refused.
    EXPECT_EQ(Head::FlowCommand(Head::LEFT_HEAD, 1e30f, 15, 0, 100, 0, 0), "FLF150000,10,1000,0,0");
    EXPECT_THROW(Head::FlowCommand(Head::LEFT_HEAD, -1e30f, 15, 0, 100, 0, 0), CCommunicationsException);
    EXPECT_THROW(Head::FlowCommand(Head::LEFT_HEAD, std::nanf(""), 15, 0, 100, 0, 0),
                 CCommunicationsException);
    // A share over 100 percent is refused, not cut down to 100 as a flow is to the head's maximum.
    EXPECT_THROW(Head::FlowCommand(Head::LEFT_HEAD, 1.0f, 15, 0, 101, 0, 0), CCommunicationsException);
    // A pressure reply no int can hold reads as no reading, like an unknown unit letter.
    EXPECT_EQ(Head::PressureFromReply("k1e300"), 0);
    EXPECT_EQ(Head::PressureFromReply("p1e30"), 0);
    EXPECT_EQ(Head::PressureFromReply("b99999999999999"), 0);
    EXPECT_EQ(Head::PressureFromReply("b100"), 100);
}

class WireValuePumpTest : public PumpTest {};

TEST_F(WireValuePumpTest, AFlowTooLargeForTheCommandSendsNothingAndNamesThePump) {
    auto model = AddSingleHead(kPumpAId, "P71", 10);
    COstrelP72 pump(PISTON_10M1);
    pump.m_unit = PUMPA;
    pump.Attach(m_bus.get(), "OstrelP72");
    try {
        pump.SetFlow(3e6f);
        FAIL() << "no error";
    } catch (CCommunicationsException& e) {
        EXPECT_THAT(e.GetText(), HasSubstr("OstrelP72 (PUMPA)"));
    }
    // The value is checked before anything is queued, so not even part of a command arrives.
    EXPECT_TRUE(BufferedLines(kPumpAId).empty());
    // The error leaves the driver usable: the next valid flow goes out normally, as the only line.
    pump.SetFlow(1.0f);
    EXPECT_EQ(BufferedLines(kPumpAId), Lines{"s1000"});
}

TEST_F(WireValuePumpTest, TwoHeadSettingsTooLargeForTheirParametersAreRefused) {
    AddTwoHead(kPumpAId, "P84");
    COstrelP84Head pump(PISTON_T1, COstrelP84Head::LEFT_HEAD);
    pump.m_unit = PUMPA;
    pump.Attach(m_bus.get(), "OstrelP84");
    PumpSetup setup;
    setup.m_flow = 1.0f;
    setup.m_mixerInUse = 1;
    setup.m_mixerVolume = 1e30f;
    EXPECT_THROW(pump.Configure(setup), CCommunicationsException);
    // Other settings may already have been sent when the volume is refused, so only the parameter
    // that cannot hold it must be absent. Comparing rfind with position 0 tests for a prefix.
    for (const std::string& line : BufferedLines(kPumpAId)) EXPECT_NE(line.rfind("E65=", 0), 0u) << line;

    COstrelP84Head other(PISTON_T1, COstrelP84Head::RIGHT_HEAD);
    other.m_unit = PUMPA;
    other.Attach(m_bus.get(), "OstrelP84");
    PumpSetup inlet;
    inlet.m_headInletPressure = 3e9f;
    EXPECT_THROW(other.Configure(inlet), CCommunicationsException);
    // 3e9 wrapped into an int would come out negative, so a minus sign after E16= is the mark of
    // an unchecked conversion. The transcript still holds the first driver's lines, since both use
    // the same unit.
    for (const std::string& line : BufferedLines(kPumpAId)) EXPECT_NE(line.rfind("E16=-", 0), 0u) << line;
}

}  // namespace
}  // namespace ostrel::test
