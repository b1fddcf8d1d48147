// Sharing one bus object among the controllers: reference counting by window, the opened-by
// rules, replacing a faulted bus, the inject/collect bus and the notifications.
#include <thread>

#include "bus_fixture.h"
#include "host/exceptions.h"
#include "platform/window.h"

namespace ostrel::test {
namespace {

// A controller window that records the messages it handles.
class RecordingWindow : public CWnd {
  public:
    // All windows of a test write into one shared log, so each entry carries the name of the
    // window that handled it. The position in the log then gives the order across windows.
    struct Received {
        std::string window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // The window is created in the constructor, so GetSafeHwnd gives a usable handle from the next
    // line on. The log is borrowed and must outlive the window; here it is a member of the
    // fixture, while the windows are locals of the test bodies.
    RecordingWindow(std::string name, std::vector<Received>* log) : m_name(std::move(name)), m_log(log) {
        CreateEx("RecordingWindow", m_name);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Messages registered by name get numbers from 0xC000 up, so this keeps the bus
        // notifications and drops what the window receives from its own creation and destruction.
        if (message >= 0xC000) m_log->push_back({m_name, message, wParam, lParam});
        return 0;
    }

  private:
    std::string m_name;
    std::vector<Received>* m_log;
};

class CommsObjectsTest : public BusTest {
  protected:
    // Runs after the test's local windows are gone, so it works from the handles the registry
    // still lists. Both kinds of bus are released before BusTest takes down the line they may have
    // open.
    void TearDown() override {
        // Leave no shared bus behind for the next case.
        for (HWND w : SerialCommsClients()) ReleaseSerialComms(w);
        // A bus can exist with no client, as after DeleteCommsObjects on an empty registry, and
        // then the loop above has nothing to release. The sweeper window takes the count from 0 to
        // 1 and back to 0, and that last release destroys the bus.
        if (ReregisterCommsObject()) {
            CWnd sweeper;
            sweeper.CreateEx("Sweeper", "sweeper");
            GetSerialComms(sweeper.GetSafeHwnd());
            ReleaseSerialComms(sweeper.GetSafeHwnd());
        }
        ReleaseInjectCollectComms(nullptr);
        BusTest::TearDown();
    }

    std::vector<RecordingWindow::Received> m_log;
};

// Covers a null handle and a handle whose window has been destroyed. Neither request may leave a
// count or a bus behind, which the last two checks prove.
TEST_F(CommsObjectsTest, RequestFromAMissingWindowIsRefusedAndNotCounted) {
    EXPECT_EQ(GetSerialComms(nullptr), nullptr);
    CWnd gone;
    gone.CreateEx("Gone", "gone");
    HWND handle = gone.GetSafeHwnd();
    gone.DestroyWindow();
    EXPECT_EQ(GetSerialComms(handle), nullptr);
    EXPECT_EQ(SerialCommsReferenceCount(), 0);
    EXPECT_EQ(ReregisterCommsObject(), nullptr);
}

// Requests are counted, not windows: two requests of one window give a count of 2 on the same
// object. The first release leaves that object in place, and the second brings the count to 0 and
// destroys it.
TEST_F(CommsObjectsTest, TwoRequestsOfOneWindowNeedTwoReleases) {
    RecordingWindow pump("pump", &m_log);
    COstrelComms* first = GetSerialComms(pump.GetSafeHwnd());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetSerialComms(pump.GetSafeHwnd()), first);
    EXPECT_EQ(SerialCommsReferenceCount(), 2);
    EXPECT_EQ(ReleaseSerialComms(pump.GetSafeHwnd()), 1);
    EXPECT_EQ(ReregisterCommsObject(), first);
    EXPECT_TRUE(COstrelComms::BusAlive());
    EXPECT_EQ(ReleaseSerialComms(pump.GetSafeHwnd()), 1);
    EXPECT_EQ(ReregisterCommsObject(), nullptr);
    EXPECT_EQ(SerialCommsReferenceCount(), 0);
    EXPECT_FALSE(COstrelComms::BusAlive());
}

TEST_F(CommsObjectsTest, ReleasingAWindowThatNeverAskedChangesNothing) {
    RecordingWindow pump("pump", &m_log), uv("uv", &m_log);
    ASSERT_NE(GetSerialComms(pump.GetSafeHwnd()), nullptr);
    // The return value tells the cases apart: 1 for a release that matched a request, 0 for a
    // window that holds none. The pump's count of 1 must survive the foreign release.
    EXPECT_EQ(ReleaseSerialComms(uv.GetSafeHwnd()), 0);
    EXPECT_EQ(SerialCommsReferenceCount(), 1);
    EXPECT_NE(ReregisterCommsObject(), nullptr);
}

// The opened-by value is a set of bits, 2 for the pump and 4 for the UV controller. It goes 0, 2,
// 6, 4, 0 here, and the port closes at the step that clears the last bit.
TEST_F(CommsObjectsTest, PortStaysOpenUntilTheLastControllerClosesIt) {
    RecordingWindow pump("pump", &m_log), uv("uv", &m_log);
    COstrelComms* bus = GetSerialComms(pump.GetSafeHwnd());
    ASSERT_EQ(GetSerialComms(uv.GetSafeHwnd()), bus);
    ASSERT_EQ(OpenSharedPort(bus, &pump, COstrelComms::kOpenedByPump), 1);
    EXPECT_TRUE(bus->IsPortOpen());
    EXPECT_EQ(bus->OpenedBy(), 2u);
    // The UV controller finds the port open and does not open it again: a port name that cannot
    // be opened proves it.
    SetText(kCommsKey, "Comm Port", m_home.Path().string() + "/absent");
    EXPECT_EQ(OpenSharedPort(bus, &uv, COstrelComms::kOpenedByUV), 1);
    EXPECT_EQ(bus->OpenedBy(), 6u);
    // The owner stays the window that really opened the port; joining an open port adds a bit but
    // does not take over ownership.
    EXPECT_EQ(bus->Owner(), &pump);
    EXPECT_EQ(CloseSharedPort(bus, COstrelComms::kOpenedByPump), 1);
    EXPECT_TRUE(bus->IsPortOpen());
    EXPECT_EQ(bus->OpenedBy(), 4u);
    EXPECT_EQ(CloseSharedPort(bus, COstrelComms::kOpenedByUV), 1);
    EXPECT_FALSE(bus->IsPortOpen());
    EXPECT_EQ(bus->OpenedBy(), 0u);
    // Nobody holds it now, so the next opener really opens, and a bad name fails.
    EXPECT_EQ(OpenSharedPort(bus, &uv, COstrelComms::kOpenedByUV), 0);
    EXPECT_EQ(bus->OpenedBy(), 0u);
    EXPECT_NE(TraceText().find("ERROR : Counld not Open CommPort " + m_home.Path().string() + "/absent"),
              std::string::npos);
}

// Follows a bus through fault, replacement and reuse. Client windows are carried over to the new
// bus, while the fault, the open port, the opened-by bits and the tags start afresh, so each
// controller has to open the port and attach its drivers again.
TEST_F(CommsObjectsTest, ResetCommunicationsReplacesAFaultedBus) {
    RecordingWindow pump("pump", &m_log);
    COstrelComms* old = GetSerialComms(pump.GetSafeHwnd());
    ASSERT_EQ(OpenSharedPort(old, &pump, COstrelComms::kOpenedByPump), 1);
    COstrel driver;
    driver.Attach(old, "pump A");
    SetNumber(kPumpConfigKey, "PumpAID", 1);
    EXPECT_THROW(driver.SendBuffered("F1", PUMPA), CCommunicationsException);  // nobody at ID 1
    ASSERT_EQ(old->Fault(), 1);

    DeleteCommsObjects();
    COstrelComms* fresh = ReregisterCommsObject();
    ASSERT_NE(fresh, nullptr);
    // The old object has been replaced, so its pointer serves as a bare address to look up and
    // must not be dereferenced from here on.
    EXPECT_EQ(IsValidCommsObject(old), 0);
    EXPECT_EQ(IsValidCommsObject(fresh), 1);
    EXPECT_EQ(IsValidCommsObject(nullptr), 0);
    // The pump's request still counts on the new bus although it never asked for this object, so
    // its later release stays balanced.
    EXPECT_EQ(SerialCommsReferenceCount(), 1);
    EXPECT_EQ(SerialCommsClients(), std::vector<HWND>{pump.GetSafeHwnd()});
    EXPECT_EQ(fresh->Fault(), 0);
    EXPECT_EQ(fresh->OpenedBy(), 0u);
    EXPECT_FALSE(fresh->IsPortOpen());
    EXPECT_EQ(fresh->NextTag(), 0);

    // A driver still holding the replaced bus fails cleanly instead of touching it.
    EXPECT_THROW(driver.SendBuffered("F1", PUMPA), CCommunicationsException);
    // Refreshed, it works on the new bus.
    AddScripted(1);
    ASSERT_EQ(OpenSharedPort(fresh, &pump, COstrelComms::kOpenedByPump), 1);
    driver.Attach(fresh, "pump A");
    EXPECT_EQ(driver.SendBuffered("F1", PUMPA), 1);
    // The unit was added after both throwing sends, so the single entry belongs to the send made
    // after the driver was attached to the new bus.
    EXPECT_EQ(m_sim->Transcript(1), std::vector<std::string>{"buffered F1"});
}

// The bus made here has no client and a count of 0, so no client's release can destroy it; the
// sweeper in TearDown does.
TEST_F(CommsObjectsTest, ResetCommunicationsCreatesABusWhenThereWasNone) {
    EXPECT_EQ(ReregisterCommsObject(), nullptr);
    DeleteCommsObjects();
    EXPECT_NE(ReregisterCommsObject(), nullptr);
    EXPECT_EQ(SerialCommsReferenceCount(), 0);
}

// The inject/collect bus has its own object and leaves the shared bus's count and client list
// alone: with one request on each side the count is 1, not 2.
TEST_F(CommsObjectsTest, InjectCollectBusIsSeparateAndNotCounted) {
    RecordingWindow sampler("sampler", &m_log), pump("pump", &m_log);
    EXPECT_EQ(GetInjectCollectComms(nullptr), nullptr);
    COstrelComms* shared = GetSerialComms(pump.GetSafeHwnd());
    COstrelComms* inject = GetInjectCollectComms(sampler.GetSafeHwnd());
    ASSERT_NE(inject, nullptr);
    EXPECT_NE(inject, shared);
    EXPECT_EQ(GetInjectCollectComms(sampler.GetSafeHwnd()), inject);
    EXPECT_EQ(SerialCommsReferenceCount(), 1);
    EXPECT_EQ(SerialCommsClients(), std::vector<HWND>{pump.GetSafeHwnd()});
    // Both releases pass a null window and both return 1, so neither the missing window nor the
    // repetition counts as a failure.
    EXPECT_EQ(ReleaseInjectCollectComms(nullptr), 1);
    EXPECT_EQ(ReleaseInjectCollectComms(nullptr), 1);
    // The shared bus's drivers are not affected by the other bus going away.
    AddScripted(0);
    ASSERT_EQ(OpenSharedPort(shared, &pump, COstrelComms::kOpenedByPump), 1);
    COstrel driver;
    driver.Attach(shared, "sampler");
    EXPECT_EQ(driver.SendBuffered("H", SAMPLER), 1);
}

// The windows are constructed as a, b, c but request the bus as b, a, c, so the check cannot pass
// by construction order. Three notifications to three clients make 9 entries in blocks of three:
// status at 0 to 2, start at 3 to 5, stop at 6 to 8.
TEST_F(CommsObjectsTest, NotificationsReachEveryClientInRequestOrder) {
    RecordingWindow a("a", &m_log), b("b", &m_log), c("c", &m_log);
    GetSerialComms(b.GetSafeHwnd());
    GetSerialComms(a.GetSafeHwnd());
    GetSerialComms(c.GetSafeHwnd());
    NotifyAutosamplerStatus(5);
    NotifyAutosamplerStartMethod();
    NotifyAutosamplerStopMethod();
    // Registering the same text again gives the same message number, which is how sender and
    // receiver agree. The text must match the sender's character for character, including the
    // blank at the end.
    const UINT status = platform::RegisterWindowMessage("Quintaris_OstrelAutosamperStatusMessage ");
    const UINT start = platform::RegisterWindowMessage("Quintaris_OstrelMethodStartMessage ");
    const UINT stop = platform::RegisterWindowMessage("Quintaris_OstrelMethodStopMessage ");
    EXPECT_EQ(AutosamplerStatusMessage(), status);
    ASSERT_EQ(m_log.size(), 9u);
    const char* order[] = {"b", "a", "c"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_log[i].window, order[i]);
        EXPECT_EQ(m_log[i].message, status);
        EXPECT_EQ(m_log[i].wParam, 0u);
        EXPECT_EQ(m_log[i].lParam, 5);
        EXPECT_EQ(m_log[3 + i].window, order[i]);
        EXPECT_EQ(m_log[3 + i].message, start);
        EXPECT_EQ(m_log[3 + i].lParam, 0);
        EXPECT_EQ(m_log[6 + i].message, stop);
    }
}

TEST_F(CommsObjectsTest, NotificationFromAnotherThreadIsHandledBeforeItReturns) {
    RecordingWindow a("a", &m_log), b("b", &m_log);
    GetSerialComms(a.GetSafeHwnd());
    GetSerialComms(b.GetSafeHwnd());
    std::atomic<bool> returned{false};
    size_t seenOnReturn = 0;
    std::thread engine([&] {
        NotifyAutosamplerStatus(1);
        // Read on the engine thread straight after the call returns: a size of 2 means that both
        // windows had already handled the message by then. The atomic flag is set last, so the
        // waiting thread sees this value once it sees the flag.
        seenOnReturn = m_log.size();
        returned = true;
    });
    // The owner thread handles sent messages while it waits.
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
    // The join has to follow the wait. A thread blocked in join handles no sent messages, so
    // joining first could leave both threads waiting for each other.
    engine.join();
    EXPECT_EQ(seenOnReturn, 2u);
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0].window, "a");
    EXPECT_EQ(m_log[1].window, "b");
}

// The mutex exists as long as at least one CInjectCollectMutex object does. The inner object's end
// must not remove it while the outer one lives, and the end of the outer one removes it even
// though it is still locked.
TEST_F(CommsObjectsTest, InjectCollectMutexLivesWithItsUses) {
    EXPECT_FALSE(CInjectCollectMutex::Exists());
    {
        CInjectCollectMutex first;
        EXPECT_TRUE(CInjectCollectMutex::Exists());
        EXPECT_FALSE(first.Lock().IsLocked());
        {
            CInjectCollectMutex second;
            EXPECT_TRUE(second.Lock().Lock());
            second.Lock().Unlock();
        }
        EXPECT_TRUE(CInjectCollectMutex::Exists());
        EXPECT_TRUE(first.Lock().Lock());  // left locked: the destructor releases it
    }
    EXPECT_FALSE(CInjectCollectMutex::Exists());
}

}  // namespace
}  // namespace ostrel::test
