/*
 * Checks how the injector and the fraction collector share one serial port, and how the registry
 * decides whether collection is on and which port is used. The injector side calls
 * WaitForOstrelComms and ReleaseOstrelComms, the collector side TakePort and ReturnPort;
 * PortHolder tells who has the port. That state belongs to no object of the test, so the fixture
 * resets it before and after each test.
 */
#include "host/fraction_utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/inlet_utilities.h"
#include "platform/sync.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

const std::string kKey = kFractionCollectionKey;
const std::string kAutosamplerPort =
    "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication\\Comm Port";

class FractionUtilitiesTest : public ::testing::Test {
  protected:
    void SetUp() override { FractionCollector::Reset(); }
    void TearDown() override { FractionCollector::Reset(); }
    test::TempHome m_home;
};

TEST_F(FractionUtilitiesTest, OffUnlessConfigured) {
    EXPECT_EQ(IsOstrelInjectorCollector(), 0);
    WriteRegistryPath(kKey + "\\Injector Collector", 0);
    EXPECT_EQ(IsOstrelInjectorCollector(), 0);
    WriteRegistryPath(kKey + "\\Injector Collector", 1);
    EXPECT_EQ(IsOstrelInjectorCollector(), 1);
    WriteRegistryPath(kKey + "\\Injector Collector", "1");
    EXPECT_EQ(IsOstrelInjectorCollector(), 0) << "a text is not the switch";
}

TEST_F(FractionUtilitiesTest, PortNameFallsBackToTheAutosamplersPort) {
    // The name is looked up in three steps: the collection key's own port, then the autosampler's,
    // then COM1. An empty own entry counts as not set, as the third check shows.
    EXPECT_EQ(GetOstrelCommsPort(), "COM1");
    WriteRegistryPath(kAutosamplerPort, "/dev/ttyUSB1");
    EXPECT_EQ(GetOstrelCommsPort(), "/dev/ttyUSB1");
    WriteRegistryPath(kKey + "\\Comm Port", "");
    EXPECT_EQ(GetOstrelCommsPort(), "/dev/ttyUSB1");
    WriteRegistryPath(kKey + "\\Comm Port", "COM4");
    EXPECT_EQ(GetOstrelCommsPort(), "COM4");
}

TEST_F(FractionUtilitiesTest, AFreePortIsHandedOverAtOnceAndBack) {
    // Waiting without limit is possible here only because the port is free; a port still held from
    // elsewhere would hang the test.
    EXPECT_NE(WaitForOstrelComms(platform::INFINITE), 0);
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::Injector);
    ReleaseOstrelComms();
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::None);
    ReleaseOstrelComms();  // harmless
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::None);
}

TEST_F(FractionUtilitiesTest, TheInjectorWaitsWhileTheCollectorHoldsThePort) {
    // A limit of 0 takes the port if it is free and does not wait.
    ASSERT_TRUE(FractionCollector::TakePort(0));
    EXPECT_EQ(WaitForOstrelComms(30), 0) << "times out while collection holds the port";
    ReleaseOstrelComms();  // not the injector's to give back
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::Collector);

    // Starts at -1 so that "no answer yet" differs from a time-out (0) and from success (1).
    std::atomic<int> handedOver{-1};
    // The thread may begin to wait before or after ReturnPort runs; in both orders it ends up with
    // the port.
    std::thread injector([&] { handedOver = WaitForOstrelComms(platform::INFINITE); });
    FractionCollector::ReturnPort();
    // EXPECT and not ASSERT: leaving the test here with the thread not joined would end the whole
    // process.
    EXPECT_TRUE(test::WaitFor([&] { return handedOver.load() == 1; }));
    injector.join();
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::Injector);
    EXPECT_FALSE(FractionCollector::TakePort(30)) << "collection waits for the injector in turn";
    ReleaseOstrelComms();
    EXPECT_TRUE(FractionCollector::TakePort(0));
}

TEST_F(FractionUtilitiesTest, InjectorAvailabilityWithReason) {
    // A preset text shows that the reason is left alone while the injector is available.
    std::string reason = "untouched";
    EXPECT_NE(IsInjectorAvailable(reason), 0);
    EXPECT_EQ(reason, "untouched");
    FractionCollector::SetInjectorAvailable(false, "Collection in progress.");
    EXPECT_EQ(IsInjectorAvailable(reason), 0);
    EXPECT_EQ(reason, "Collection in progress.");
    FractionCollector::SetInjectorAvailable(false);
    EXPECT_EQ(IsInjectorAvailable(reason), 0);
    EXPECT_FALSE(reason.empty());
    FractionCollector::SetInjectorAvailable(true);
    EXPECT_NE(IsInjectorAvailable(reason), 0);
}

}  // namespace
}  // namespace ostrel
