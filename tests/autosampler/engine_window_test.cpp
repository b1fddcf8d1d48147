// The engine as a window: its class and title, the bus it takes and gives back, the messages it
// handles, and its end when the window is destroyed.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/engine_fixture.h"
#include "host/fraction_utilities.h"

namespace ostrel::test {
namespace {

namespace tn = task_names;

class EngineWindowTest : public EngineTest {};

TEST_F(EngineWindowTest, DestroyingTheWindowEndsTheEngineAndGivesTheBusBack) {
    MakeEngine();
    const HWND hwnd = m_engine->GetSafeHwnd();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(platform::FindWindow(kAutoSamplerWindowName, kAutoSamplerWindowName), hwnd);
    const auto clients = SerialCommsClients();
    EXPECT_NE(std::find(clients.begin(), clients.end(), hwnd), clients.end());
    EXPECT_EQ(m_engine->Bus(), ReregisterCommsObject());

    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), kRunCompleted);
    // A finished engine keeps its status record until it goes.
    EXPECT_EQ(m_engine->Status().GetRunning(), 0);
    ASSERT_TRUE(m_engine->DestroyWindow());
    m_engine = nullptr;
    EXPECT_EQ(AutoSamplerValues().engine.load(), nullptr);
    const auto after = SerialCommsClients();
    EXPECT_EQ(std::find(after.begin(), after.end(), hwnd), after.end());
    const auto lines = TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Info: COstrelAutoSampler Object has been deleted."),
              lines.end());
}

TEST_F(EngineWindowTest, DestroyingTheWindowDuringARunStopsItFirst) {
    CSingleTask contact = Task(tn::kWaitForContact);
    contact.m_contactState = 1;
    MakeEngine();
    ASSERT_EQ(m_engine->StartWithMethod(Method({contact})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    ASSERT_TRUE(m_engine->DestroyWindow());
    m_engine = nullptr;
    EXPECT_EQ(AutoSamplerValues().engine.load(), nullptr);
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
    // The run ended through its stop path while the port was still there: the arm went home.
    EXPECT_EQ(ArmLines().back(), "X100/700");
    EXPECT_EQ(m_host.StatusCodes().back(), kStatusRunEnded);
}

TEST_F(EngineWindowTest, MessageReceivedEndsWaitForMessage) {
    CSingleTask wait = Task(tn::kWaitForMessage);
    wait.m_waitTime = 1.0e6f;
    MakeEngine();
    ASSERT_EQ(m_engine->StartWithMethod(Method({wait, Task(tn::kInjectTotalLoop)})), 1);
    ASSERT_TRUE(WaitFor([&] { return m_host.Notes(0).size() == 2; }));
    // The wait clears the flag when it begins: send until the run goes on.
    ASSERT_TRUE(WaitFor([&] {
        platform::SendMessage(m_engine->GetSafeHwnd(), kMessageReceivedMessage, 0, 0);
        return m_host.Notes(0).size() == 3;
    }));
    EXPECT_EQ(WaitEnd(), kRunCompleted);
    EXPECT_EQ(m_ms.InjectionCount(), 1);
}

TEST_F(EngineWindowTest, BusPausedMessageSetsThePausedFlagAndSendsTheStatus) {
    MakeEngine();
    m_host.Clear();
    EXPECT_EQ(platform::SendMessage(m_engine->GetSafeHwnd(), kBusPausedMessage, 1, 0), 0);
    EXPECT_EQ(m_engine->Status().GetPaused(), 1);
    const auto statuses = m_host.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, kStatusUpdate);
    EXPECT_EQ(statuses[0].record.paused, 1);
    platform::SendMessage(m_engine->GetSafeHwnd(), kBusPausedMessage, 0, 0);
    EXPECT_EQ(m_engine->Status().GetPaused(), 0);
}

TEST_F(EngineWindowTest, ErrorsAreRecordedAndSent) {
    MakeEngine();
    m_host.Clear();
    m_engine->SetError(CCommException::kConnectFailed, 7);
    EXPECT_EQ(m_engine->Status().GetError(), 1);
    EXPECT_EQ(m_engine->Status().GetErrorCode(), CCommException::kConnectFailed);
    EXPECT_EQ(m_engine->Status().GetErrorDetail(), 7);
    const auto statuses = m_host.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].record.errorCode, CCommException::kConnectFailed);
    // Without the inlet editor's window the engine traces that it is missing.
    const auto lines = TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to find InletSetup Window."), lines.end());
}

TEST_F(EngineWindowTest, InitialContactsAreSetAndThePortReleased) {
    SetText(kSamplerConfigKey, "Initial Contact", "1X0X");
    MakeEngine();
    Clear();
    EXPECT_EQ(m_engine->ApplyInitialContacts(), 1);
    EXPECT_EQ(ArmLines(), std::vector<std::string>{"J1X0X"});
    EXPECT_TRUE(PortReleased());
    SetText(kSamplerConfigKey, "Initial Contact", "");
    MakeEngine();
    EXPECT_EQ(m_engine->ApplyInitialContacts(), 0);
    EXPECT_TRUE(PortReleased());
}

TEST_F(EngineWindowTest, ReleaseLeavesThePortOpenForAnotherController) {
    MakeEngine();
    COstrelComms* bus = m_engine->Bus();
    bus->SetOpenedBy(COstrelComms::kOpenedByPump);
    EXPECT_EQ(m_engine->ReleaseBus(), 1);
    EXPECT_EQ(bus->OpenedBy(), COstrelComms::kOpenedByPump);
    EXPECT_TRUE(bus->IsPortOpen());
    bus->ClearOpenedBy(COstrelComms::kOpenedByPump);
}

TEST_F(EngineWindowTest, PortSharedWithFractionCollectionIsTakenAndHandedBack) {
    FractionCollector::Reset();
    SetNumber(kFractionCollectionKey, "Injector Collector", 1);
    MakeEngine();
    ASSERT_NE(m_engine->Bus(), nullptr);
    EXPECT_NE(m_engine->Bus(), ReregisterCommsObject());  // its own bus, not the shared one
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::Injector);
    EXPECT_EQ(Run(Method({Task(tn::kInjectTotalLoop)})), kRunCompleted);
    EXPECT_EQ(ErrorCode(), 0);
    // In this mode the injection is announced once, at the run's end.
    EXPECT_EQ(m_ms.InjectionCount(), 1);
    EXPECT_EQ(ArmLines().back(), "WIdle");
    EXPECT_EQ(FractionCollector::PortHolder(), FractionCollector::Holder::None);
    SetNumber(kFractionCollectionKey, "Injector Collector", 0);
    FractionCollector::Reset();
}

}  // namespace
}  // namespace ostrel::test
