/*
 * Checks the process-wide host status: a table of integers reached by index, and the path of the
 * current sample file. Values go in through free functions and come out through others or through
 * a CCXStatus object, so what is tested is the shared state and not one object. The last test
 * reads that state from a second thread while the main thread changes it.
 */
#include "host/host_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace ostrel {
namespace {

class HostStatusTest : public ::testing::Test {
  protected:
    // The state outlives a test, so a value left behind would break ValuesNeverSetReadZero if that
    // ran later.
    void TearDown() override { CXStatusResetAll(); }
};

TEST_F(HostStatusTest, ValuesNeverSetReadZero) {
    CCXStatus status;
    // Starts nonzero to show that the call really writes 0.
    int value = 42;
    EXPECT_NE(status.GetValue(kHostAcquisitionState, value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(HostStatusTest, SetValuesAreSeenByEveryStatusObject) {
    EXPECT_NE(CXStatusSetInt(kHostAcquisitionState, 3), 0);
    EXPECT_NE(CXStatusSetInt(kHostInjectedAcquisition, 1), 0);
    CCXStatus status;
    int value = 0;
    status.GetValue(kHostAcquisitionState, value);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(CXStatusGetInt(kHostInjectedAcquisition), 1);
    CXStatusSetInt(kHostInjectedAcquisition, 0);
    EXPECT_EQ(CXStatusGetInt(kHostInjectedAcquisition), 0);
}

TEST_F(HostStatusTest, IndexesOutOfRangeAreRefused) {
    CCXStatus status;
    // kHostStatusValues itself is refused, so a usable index must stay below it.
    for (int index : {-1, kHostStatusValues, 100000}) {
        int value = 7;
        EXPECT_EQ(status.GetValue(index, value), 0) << index;
        EXPECT_EQ(value, 7);
        EXPECT_EQ(CXStatusSetInt(index, 1), 0) << index;
    }
}

TEST_F(HostStatusTest, CurrentSampleNameFitsTheBufferOrFails) {
    char buffer[260] = "stale";
    EXPECT_EQ(GetCurSampTxtName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    SetCurSampTxtName("C:\\TEMP\\CURSAMP.TXT");  // 19 characters
    EXPECT_NE(GetCurSampTxtName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "C:\\TEMP\\CURSAMP.TXT");
    // The 19 characters need 20 bytes with the terminator; one byte less fails and leaves an empty
    // text, not a cut path.
    char small[19];
    EXPECT_EQ(GetCurSampTxtName(small, sizeof small), 0) << "no room for the terminator";
    EXPECT_STREQ(small, "");
    char exact[20];
    EXPECT_NE(GetCurSampTxtName(exact, sizeof exact), 0);

    CXStatusResetAll();
    std::string path;
    EXPECT_EQ(GetCurSampTxtName(path), 0);
}

TEST_F(HostStatusTest, AnEngineThreadFollowsTheAcquisition) {
    // The autosampler's way of following an acquisition: wait for 1 or 3, then for neither.
    std::atomic<int> phase{0};
    std::thread engine([&] {
        CCXStatus status;
        int value = 0;
        do status.GetValue(kHostAcquisitionState, value);
        while (value != 1 && value != 3);
        phase = 1;
        do status.GetValue(kHostAcquisitionState, value);
        while (value == 1 || value == 3);
        phase = 2;
    });
    // Must stay 1 until phase is 1; clearing it sooner could leave the engine in its first loop
    // and join() would never return.
    CXStatusSetInt(kHostAcquisitionState, 1);
    EXPECT_TRUE(test::WaitFor([&] { return phase == 1; }));
    CXStatusSetInt(kHostAcquisitionState, 0);
    EXPECT_TRUE(test::WaitFor([&] { return phase == 2; }));
    engine.join();
}

}  // namespace
}  // namespace ostrel
