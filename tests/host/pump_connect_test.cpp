/*
 * Checks how pump head modes and pump partnerships are derived from registry values. Tests write
 * the values under one key and then question a CPumpConnect, which numbers pumps A to D as 0 to 3.
 * The temporary home gives each test its own registry state, so a test has to write the values it
 * relies on.
 */
#include "host/pump_connect.h"

#include <gtest/gtest.h>

#include "host/inlet_utilities.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

const std::string kKey = kPumpConfigurationKey;

class PumpConnectTest : public ::testing::Test {
  protected:
    test::TempHome m_home;
};

TEST_F(PumpConnectTest, NothingConfiguredMeansSingleHeadsAndNoPartners) {
    CPumpConnect connect;
    for (int p = 0; p < 4; ++p) {
        // An impossible partner number, which shows that a query without a partner leaves the
        // output alone.
        int partner = -7;
        EXPECT_EQ(connect.GetPumpMode(p), 0);
        EXPECT_EQ(connect.IsPumpPartnered(p, partner), 0);
        EXPECT_EQ(partner, -7);
    }
    EXPECT_EQ(connect.ReadConnectedStr(), "");
}

TEST_F(PumpConnectTest, PumpModesComeFromTheRegistry) {
    WriteRegistryPath(kKey + "\\PumpAMode", 1);
    WriteRegistryPath(kKey + "\\PumpBMode", 0);
    WriteRegistryPath(kKey + "\\PumpCMode", 5);
    CPumpConnect connect;
    EXPECT_EQ(connect.GetPumpMode(0), 1);
    EXPECT_EQ(connect.GetPumpMode(1), 0);
    EXPECT_EQ(connect.GetPumpMode(2), 0) << "only 1 means both heads";
    // Indexes outside 0 to 3 get the single-head answer instead of an error.
    EXPECT_EQ(connect.GetPumpMode(4), 0);
    EXPECT_EQ(connect.GetPumpMode(-1), 0);
    // Read afresh at each call.
    WriteRegistryPath(kKey + "\\PumpAMode", 0);
    EXPECT_EQ(connect.GetPumpMode(0), 0);
}

TEST_F(PumpConnectTest, ConnectedPumpsArePartnersBothWays) {
    // Pairs are read without regard to case or order: "ab, DC" links 0 with 1 and 2 with 3, and is
    // written back as "AB CD". A pump paired with itself, an unknown letter or a group of three
    // letters yields no pair.
    struct Case {
        const char* text;
        int partnerOf[4];  // -1 none
        const char* normalised;
    } cases[] = {
        {"AB", {1, 0, -1, -1}, "AB"},     {"ab, DC", {1, 0, 3, 2}, "AB CD"},
        {"BD", {-1, 3, -1, 1}, "BD"},     {"AA", {-1, -1, -1, -1}, ""},
        {"AE ABC", {-1, -1, -1, -1}, ""}, {"AB AC", {1, 0, -1, -1}, "AB"},  // A named a second time: ignored
        {"", {-1, -1, -1, -1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteRegistryPath(kKey + "\\Connected Pumps", c.text);
        CPumpConnect connect;
        for (int p = 0; p < 4; ++p) {
            int partner = -1;
            EXPECT_EQ(connect.IsPumpPartnered(p, partner), c.partnerOf[p] >= 0 ? 1 : 0) << p;
            EXPECT_EQ(partner, c.partnerOf[p]) << p;
        }
        EXPECT_EQ(connect.ReadConnectedStr(), c.normalised);
        EXPECT_EQ(connect.ConnectedStr(), c.normalised);
    }
}

TEST_F(PumpConnectTest, CopiesAnswerAlike) {
    WriteRegistryPath(kKey + "\\Connected Pumps", "AB");
    CPumpConnect a;
    // Loads the text before copying, so that both copies start from an object that already holds
    // "AB".
    a.ReadConnectedStr();
    CPumpConnect b(a);
    CPumpConnect c;
    c = a;
    int partner = -1;
    EXPECT_EQ(b.IsPumpPartnered(1, partner), 1);
    EXPECT_EQ(partner, 0);
    EXPECT_EQ(c.ConnectedStr(), "AB");
}

}  // namespace
}  // namespace ostrel
