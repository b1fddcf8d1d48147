// The mass-spectrometer stand-in: it receives the injection message, records each injection with
// the clock's time, and pretends to acquire afterwards through host status value 28.
#include "host/ms_frame.h"

#include <gtest/gtest.h>

#include "host/host_status.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Gives each test a newly created frame and cleared host status on a fast clock. The clock scale
// and the status table outlive a test, so both are put back afterwards and the order of the tests
// does not matter.
class DummyMSFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_oldScale = Clock::TimeScale();
        // At scale 100 the 20000 ms acquisition tested below passes in about 200 ms of real time.
        Clock::SetTimeScale(100.0);
        CXStatusResetAll();
        // A fatal failure here skips the test body, yet TearDown still runs, so Destroy is also
        // called after a failed Create.
        ASSERT_TRUE(m_frame.Create());
    }
    void TearDown() override {
        m_frame.Destroy();
        Clock::SetTimeScale(m_oldScale);
        CXStatusResetAll();
    }
    double m_oldScale = 1.0;
    DummyMSFrame m_frame;
};

TEST_F(DummyMSFrameTest, IsFoundByItsClassAndCountsEachInjection) {
    const HWND hwnd = platform::FindWindow(kDummyMSFrameClass, nullptr);
    ASSERT_EQ(hwnd, m_frame.GetSafeHwnd());
    EXPECT_EQ(InjectedMessage(), platform::RegisterWindowMessage(kInjectedMessageName));
    // Taken ahead of the first send, so it is a lower bound for the first recorded tick.
    const uint32_t before = platform::timeGetTime();
    EXPECT_EQ(platform::SendMessage(hwnd, InjectedMessage(), 0, 0), 1);
    // From another thread, as the autosampler's worker sends it.
    std::thread worker([hwnd] { platform::SendMessage(hwnd, InjectedMessage(), 0, 0); });
    // The second send runs on its own thread, so the count is polled until it has arrived.
    ASSERT_TRUE(WaitFor([&] { return m_frame.InjectionCount() == 2; }));
    worker.join();
    const auto injections = m_frame.Injections();
    ASSERT_EQ(injections.size(), 2u);
    EXPECT_GE(injections[0].ticks, before);
    EXPECT_LE(injections[0].ticks, injections[1].ticks);
    EXPECT_EQ(CXStatusGetInt(kHostInjectedAcquisition), 1);
    // Other messages are not injections.
    platform::SendMessage(hwnd, platform::WM_USER + 1, 0, 0);
    EXPECT_EQ(m_frame.InjectionCount(), 2);
    m_frame.ClearInjections();
    EXPECT_EQ(m_frame.InjectionCount(), 0);
}

TEST_F(DummyMSFrameTest, AcquiresForTheGivenTimeAfterEachInjection) {
    m_frame.SetAcquisitionTime(20000);  // 20 s of system time
    EXPECT_FALSE(m_frame.Acquiring());
    const uint32_t start = platform::timeGetTime();
    platform::SendMessage(m_frame.GetSafeHwnd(), InjectedMessage(), 0, 0);
    EXPECT_TRUE(m_frame.Acquiring());
    EXPECT_EQ(CXStatusGetInt(kHostAcquisitionState), 1);
    ASSERT_TRUE(WaitFor([&] { return !m_frame.Acquiring(); }));
    // Unsigned subtraction gives the right elapsed time even if the tick counter wraps in between.
    EXPECT_GE(platform::timeGetTime() - start, 20000u);
    EXPECT_EQ(CXStatusGetInt(kHostAcquisitionState), 0);
}

TEST_F(DummyMSFrameTest, StopEndsAnAcquisitionAtOnce) {
    // Even at scale 100 this lasts about 1000 s of real time, so it cannot run out by itself
    // before the check.
    m_frame.StartAcquisition(100000000);
    EXPECT_TRUE(m_frame.Acquiring());
    m_frame.StopAcquisition();
    EXPECT_FALSE(m_frame.Acquiring());
}

}  // namespace
}  // namespace ostrel::test
