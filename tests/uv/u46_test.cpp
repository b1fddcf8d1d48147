// The U46 driver and its base against the simulated detector: the command texts, their order,
// the unit they go to, and bus failures reaching the caller.
#include <cmath>
#include <limits>

#include "host/exceptions.h"
#include "uv_fixture.h"

namespace ostrel::test {
namespace {

// One row of settings with the command texts it must give. Whole vectors are compared, so a
// missing, extra or swapped command fails the row.
struct SettingsCase {
    int wavelength;
    float p1;
    float p3;
    Lines expected;
};

// The formatters are static, so no bus is needed. P1 is written with three decimals and P3 with
// one: 1.2346 gives P1=1.235 and 12.36 gives P3=12.4. The row with -1 shows that finite values are
// formatted as they are, with no range check at this level.
TEST(U46Commands, SettingCommandsFollowTheirFormats) {
    const std::vector<SettingsCase> cases = {
        {254, 0.5f, 2.0f, {"P0=254", "P1=0.500", "P3=2.0"}},
        {190, 0.001f, 4.0f, {"P0=190", "P1=0.001", "P3=4.0"}},
        {800, 1.2346f, 0.25f, {"P0=800", "P1=1.235", "P3=0.2"}},  // %.1f rounds 0.25 to even
        {214, 10.0f, 12.36f, {"P0=214", "P1=10.000", "P3=12.4"}},
        {-1, -0.5f, -2.0f, {"P0=-1", "P1=-0.500", "P3=-2.0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(COstrelU46::SettingCommands(c.wavelength, c.p1, c.p3), c.expected) << c.wavelength;
    }
    EXPECT_EQ(COstrelU46::LampCommand(true), "L1");
    EXPECT_EQ(COstrelU46::LampCommand(false), "L0");
    EXPECT_EQ(COstrelU46::Parameter31Command(), "P31=16");
    EXPECT_EQ(COstrelU46::AuxCommand(), "Y1");
}

// Each bad value is tried in both float positions beside a good partner, so a check on only one
// argument would fail here. The exception comes while the text is built, before a bus is involved.
TEST(U46Commands, SettingsThatAreNotFiniteNumbersAreRefused) {
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float value : bad) {
        EXPECT_THROW(COstrelU46::SettingCommands(254, value, 2.0f), CCommunicationsException) << value;
        EXPECT_THROW(COstrelU46::SettingCommands(254, 0.5f, value), CCommunicationsException) << value;
    }
}

class U46Driver : public UVTest {
  protected:
    void SetUp() override {
        // The base goes first: it writes the detector's unit ID to the configuration and adds the
        // simulated unit under that ID.
        UVTest::SetUp();
        m_window.CreateEx("UV test", "uv");
        // The bus is looked up by window handle, so the window must exist before this call, and
        // TearDown must pass the same handle.
        m_bus = GetSerialComms(m_window.GetSafeHwnd());
        ASSERT_NE(m_bus, nullptr);
        std::string port = Port();
        ASSERT_EQ(m_bus->OpenPort(&m_window, &port, CFile::modeReadWrite, nullptr), 1);
        m_driver.Attach(m_bus, kUVDriverName);
    }
    void TearDown() override {
        ReleaseSerialComms(m_window.GetSafeHwnd());
        UVTest::TearDown();
    }

    CWnd m_window;
    COstrelComms* m_bus = nullptr;
    COstrelU46 m_driver;
};

TEST_F(U46Driver, StartsWithThePowerOnSettings) {
    EXPECT_EQ(m_driver.Wavelength(), 190);
    EXPECT_FLOAT_EQ(m_driver.SettingP1(), 0.001f);
    EXPECT_FLOAT_EQ(m_driver.SettingP3(), 4.0f);
    EXPECT_EQ(m_driver.m_unit, UVDETECTOR);
}

// The settings are checked in three places: the driver's own copy, the lines received and the
// model's state. Transcript waits until the simulator is idle, so it has to run before the model
// is read.
TEST_F(U46Driver, SetParametersStoresThemAndSendsThreeBufferedCommandsInOrder) {
    m_driver.SetParameters(254, 0.5f, 2.0f);
    EXPECT_EQ(m_driver.Wavelength(), 254);
    EXPECT_FLOAT_EQ(m_driver.SettingP1(), 0.5f);
    EXPECT_FLOAT_EQ(m_driver.SettingP3(), 2.0f);
    EXPECT_EQ(Transcript(), (Lines{"buffered P0=254", "buffered P1=0.500", "buffered P3=2.0"}));
    EXPECT_EQ(m_uv->Wavelength(), 254);
    EXPECT_DOUBLE_EQ(m_uv->SettingP1(), 0.5);
    EXPECT_DOUBLE_EQ(m_uv->SettingP3(), 2.0);
}

TEST_F(U46Driver, LampParameter31AndAuxCommands) {
    m_driver.TurnLampOn();
    EXPECT_TRUE(m_uv->LampOn());
    m_driver.TurnLampOff();
    EXPECT_FALSE(m_uv->LampOn());
    m_driver.SetParameter31();
    m_driver.AuxCommandA();
    m_driver.AuxCommandB();
    // Both auxiliary methods send the same Y1, so the list ends in two equal entries and the model
    // counts 2.
    EXPECT_EQ(Buffered(), (Lines{"L1", "L0", "P31=16", "Y1", "Y1"}));
    EXPECT_EQ(m_uv->Parameter(31), std::optional<std::string>("16"));
    EXPECT_EQ(m_uv->AuxCommands(), 2);
}

TEST_F(U46Driver, CommandsGoToTheDetectorsUnitID) {
    m_driver.TurnLampOn();
    m_sim->WaitIdle();
    int connects = 0, lineBytes = 0;
    for (const sim::WireByte& b : m_sim->WireLog()) {
        if (b.direction != sim::WireByte::Direction::FromMaster) continue;
        // A connect byte is 128 plus the unit ID, so 138 for unit 10. One connect is expected for
        // the whole command.
        if (b.byte == 128 + kUVId) ++connects;
        if (b.byte == '\n' || b.byte == 'L' || b.byte == '1' || b.byte == '\r') {
            ++lineBytes;
            EXPECT_EQ(b.unit, kUVId);
        }
    }
    EXPECT_EQ(connects, 1);
    // L1 accounts for four such bytes: the letter, the digit, one line feed and one carriage
    // return.
    EXPECT_EQ(lineBytes, 4);
    EXPECT_EQ(m_bus->SelectedUnit(), UVDETECTOR);
}

TEST_F(U46Driver, ResetAndSelectUseTheOwnUnit) {
    // Sending 300 first gives the reset something to undo, so that the 190 read afterwards shows
    // it took effect.
    m_driver.SetParameters(300, 0.2f, 1.0f);
    EXPECT_EQ(m_driver.ResetUnit(), 1);
    m_driver.TakeReply();
    EXPECT_EQ(Transcript().back(), "immediate $");
    EXPECT_EQ(m_uv->Resets(), 1);
    EXPECT_EQ(m_uv->Wavelength(), 190);
    EXPECT_EQ(m_driver.SelectUnit(), 1);
    EXPECT_EQ(m_bus->SelectedUnit(), UVDETECTOR);
}

// The base is attached to the open bus, so the silence comes from its methods and not from the
// lack of a connection.
TEST_F(U46Driver, TheBaseDriverSendsNothing) {
    COstrelUVDetector base;
    base.Attach(m_bus, "base");
    base.SetParameters(254, 0.5f, 2.0f);
    base.TurnLampOn();
    base.TurnLampOff();
    base.SetParameter31();
    base.AuxCommandA();
    base.AuxCommandB();
    EXPECT_TRUE(FromMaster().empty());
}

// A try block is used instead of EXPECT_THROW because the code and the text of the exception are
// checked as well as its type.
TEST_F(U46Driver, ABusFailureReachesTheCallerAsTheCommunicationsException) {
    m_sim->ClosePort();
    try {
        m_driver.SetParameters(254, 0.5f, 2.0f);
        FAIL() << "no exception";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetText(), kBusFaultText);
    }
    // The bus is in its fault state now: the next command fails at once, without queueing.
    EXPECT_TRUE(m_bus->Fault());
    EXPECT_THROW(m_driver.TurnLampOn(), CCommunicationsException);
    EXPECT_THROW(m_driver.SetParameter31(), CCommunicationsException);
}

}  // namespace
}  // namespace ostrel::test
