// The first-use configuration check of the pump controller, with a scripted user interface: the
// defaults, the message box on the host window, the two sheets, the notice to the inlet editor's
// view, and the cases where nothing is asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/host_windows.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/registry.h"
#include "platform/user_interface.h"
#include "pumps/ostrel_control_pump.h"
#include "pumps/pump_configuration.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Records whether the host window was enabled whenever something was asked.
class WatchingUserInterface : public platform::ScriptedUserInterface {
  public:
    // Set by a test once its host window exists; the recorded states are meaningful only after
    // that.
    HWND m_host = nullptr;
    std::vector<bool> m_hostEnabledWhenAsked;

    int MessageBox(const std::string& text, unsigned style, const std::string& caption) override {
        // Sampled before the scripted answer is given, so it is the state the user would meet
        // while the box is open.
        m_hostEnabledWhenAsked.push_back(IsWindowEnabled(m_host));
        return ScriptedUserInterface::MessageBox(text, style, caption);
    }
    bool PropertySheet(const std::string& title, std::vector<platform::UiPage>& pages) override {
        m_hostEnabledWhenAsked.push_back(IsWindowEnabled(m_host));
        return ScriptedUserInterface::PropertySheet(title, pages);
    }
};

// A window that records the registered messages it receives.
class RecordingWindow : public CWnd {
  public:
    // The window exists as long as the object does, so a test imitates a running host or an open
    // editor just by declaring one.
    RecordingWindow(const std::string& className, const std::string& title) { CreateEx(className, title); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Keeps registered messages only, which start at 0xC000, so the messages of the window's
        // own destruction stay out of the record.
        if (message >= 0xC000) m_received.push_back({message, wParam, lParam});
        return 0;
    }
    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Received> m_received;
};

class PumpConfigurationTest : public ::testing::Test {
  protected:
    // The fixture shares ownership of the scripted interface, so tests can queue answers and read
    // the log while it is installed. The previous one is kept for TearDown to put back.
    void SetUp() override {
        m_ui = std::make_shared<WatchingUserInterface>();
        m_oldUi = platform::SetUserInterface(m_ui);
    }
    void TearDown() override { platform::SetUserInterface(m_oldUi); }

    // Keeps the order in which things were asked, so a test can compare the whole sequence for one
    // kind.
    std::vector<std::string> Asked(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& a : m_ui->Log())
            if (a.kind == kind) out.push_back(a.text);
        return out;
    }
    static std::optional<RegValue> Value(const std::string& key, const std::string& name) {
        return RegistryStore::Machine().QueryValue(key, name);
    }
    static std::string Text(const std::string& key, const std::string& name) {
        return RegistryStore::Machine().QueryText(key, name).value_or("<absent>");
    }
    static long Number(const std::string& key, const std::string& name) {
        auto n = RegistryStore::Machine().QueryNumber(key, name);
        // Reports a missing value as -1, which differs from every number these tests expect.
        return n ? static_cast<long>(*n) : -1;
    }

    // Declared first, so it is constructed before the other members and destroyed after them. The
    // tests rely on starting without any of the registry values they check.
    TempHome m_home;
    std::shared_ptr<WatchingUserInterface> m_ui;
    std::shared_ptr<platform::UserInterface> m_oldUi;
};

TEST_F(PumpConfigurationTest, FirstUseWritesTheDefaultsAndAsksOnTheHostWindow) {
    RecordingWindow host(kCorvanixWindowClass, "Corvanix");
    RecordingWindow view(kInletEditorViewClass, kOstrelLCViewTitle);
    m_ui->m_host = host.GetSafeHwnd();
    // Answers are used in the order they are pushed: the pump sheet first, then the port sheet.
    // The final true means that the user accepted the sheet.
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP84"}, {"PumpAPiston", "T1"}}, true);
    m_ui->PushSheetAnswer({{"Comm Port", "/dev/ttyUSB0"}, {"Baud Rate", "9600"}}, true);

    CheckPumpConfiguration();

    std::vector<platform::ScriptedUserInterface::Asked> log = m_ui->Log();
    // Exactly one box and two sheets, in this order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, "box");
    EXPECT_EQ(log[0].text, kNoPumpSettingsText);
    EXPECT_EQ(log[0].caption, "Ostrel Pumps");
    EXPECT_EQ(log[0].style, platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(log[1].kind, "sheet");
    EXPECT_EQ(log[1].text, "Pump Configuration");
    EXPECT_EQ(log[2].kind, "sheet");
    EXPECT_EQ(log[2].text, "Communications");
    // The host window takes no input while asked and is enabled again afterwards.
    EXPECT_EQ(m_ui->m_hostEnabledWhenAsked, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(IsWindowEnabled(host.GetSafeHwnd()));

    // The defaults, with what the user entered on top.
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpAType"), "OstrelP84");
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpAPiston"), "T1");
    // Not among the entered values, so this and the ones below that the answers do not name come
    // from the defaults.
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpBType"), "OstrelP71");
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpBPiston"), "5M1");
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpCType"), "UNKNOWNPUMP");
    EXPECT_EQ(Number(kPumpConfigurationKey, "PumpDID"), 4);
    EXPECT_EQ(Number(kPumpConfigurationKey, "Configured Pumps"), 1);
    EXPECT_EQ(Text(kCommsKey, "Comm Port"), "/dev/ttyUSB0");
    // Entered as the text 9600 but stored as a number.
    EXPECT_EQ(Number(kCommsKey, "Baud Rate"), 9600);
    EXPECT_EQ(Number(kCommsKey, "Timeout"), 500);

    // The inlet editor's view was told.
    ASSERT_EQ(view.m_received.size(), 1u);
    // The number is looked up by name because registered messages get theirs at run time.
    EXPECT_EQ(view.m_received[0].message, platform::RegisterWindowMessage(kPumpConfigMessage));
    EXPECT_EQ(view.m_received[0].wParam, 0u);
    EXPECT_EQ(view.m_received[0].lParam, 0);
}

// The sheets are filled in and then cancelled, so the entered OstrelP73 and COM7 must not reach
// the registry, while the defaults written beforehand stay.
TEST_F(PumpConfigurationTest, CancelledSheetsLeaveTheDefaults) {
    m_ui->PushSheetAnswer({{"PumpAType", "OstrelP73"}}, false);
    m_ui->PushSheetAnswer({{"Comm Port", "COM7"}}, false);
    RecordingWindow view(kInletEditorViewClass, kOstrelLCViewTitle);
    CheckPumpConfiguration();
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpAType"), "OstrelP71");
    // The pumps count as configured even after a cancel, so a later check does not ask for them
    // again.
    EXPECT_EQ(Number(kPumpConfigurationKey, "Configured Pumps"), 1);
    EXPECT_EQ(Text(kCommsKey, "Comm Port"), "COM1");
    EXPECT_EQ(Number(kCommsKey, "Baud Rate"), 19200);
    EXPECT_EQ(Number(kCommsKey, "RTS Control"), 3);
    // "\binary Mode" lands on "\Binary Mode": one value.
    auto names = RegistryStore::Machine().EnumValues(kCommsKey);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n == "Binary Mode" || n == "binary Mode"; }),
              1);
    // The view is open but hears nothing, as no change was accepted.
    EXPECT_TRUE(view.m_received.empty());
}

TEST_F(PumpConfigurationTest, WithoutAHostWindowTheBoxIsSkippedButTheSheetsAreShown) {
    CheckPumpConfiguration();
    // The box needs a host window to belong to; the two sheets do not.
    EXPECT_TRUE(Asked("box").empty());
    EXPECT_EQ(Asked("sheet"), (std::vector<std::string>{"Pump Configuration", "Communications"}));
}

TEST_F(PumpConfigurationTest, WithThePumpsConfiguredOnlyThePortIsAskedFor) {
    // This value alone marks the pumps as configured. PumpAType is left out on purpose, to show
    // below that the defaults are not filled in around it.
    WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", 1);
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", "");  // empty counts as missing
    CheckPumpConfiguration();
    EXPECT_EQ(Asked("sheet"), std::vector<std::string>{"Communications"});
    EXPECT_EQ(Text(kCommsKey, "Comm Port"), "COM1");
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpAType"), "<absent>");  // no defaults over it
}

TEST_F(PumpConfigurationTest, AConfiguredInstallationIsNotAsked) {
    // A count of 0 is enough: what matters is that the value exists, not how large it is.
    WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", 0);
    WriteRegistryPath(std::string(kCommsKey) + "\\Comm Port", "COM2");
    RecordingWindow host(kCorvanixWindowClass, "Corvanix");
    CheckPumpConfiguration();
    EXPECT_TRUE(m_ui->Log().empty());
    EXPECT_TRUE(IsWindowEnabled(host.GetSafeHwnd()));
}

TEST_F(PumpConfigurationTest, WithTheInletEditorOpenNothingIsReadWrittenOrShown) {
    // This open window is what holds the check back, although the registry is empty and a host
    // window exists.
    RecordingWindow editor(kInletEditorClass, "Inlet Editor");
    RecordingWindow host(kCorvanixWindowClass, "Corvanix");
    CheckPumpConfiguration();
    EXPECT_TRUE(m_ui->Log().empty());
    EXPECT_FALSE(RegistryStore::Machine().KeyExists(kPumpConfigurationKey));
    EXPECT_FALSE(RegistryStore::Machine().KeyExists(kCommsKey));
    // Not even the file behind the registry may be created, so the check has to give up before its
    // first write.
    EXPECT_FALSE(std::filesystem::exists(RegistryStore::Machine().File()));
}

TEST_F(PumpConfigurationTest, ThePumpControllerRunsTheCheckWhenCreated) {
    {
        COstrelControlPump pump;
        // The constructor alone runs the check; no other method of the pump is called.
        EXPECT_EQ(Asked("sheet"), (std::vector<std::string>{"Pump Configuration", "Communications"}));
        EXPECT_EQ(Number(kPumpConfigurationKey, "Configured Pumps"), 1);
    }
    // Cleared so that the check below sees only what the second pump asks. The first one has
    // stored the defaults, which leaves nothing to ask for.
    m_ui->ClearLog();
    COstrelControlPump again;
    EXPECT_TRUE(m_ui->Log().empty());
}

// Unlike the check at first use, this step shows the pump sheet even though the pumps are already
// configured.
TEST_F(PumpConfigurationTest, TheConfigureStepShowsBothSheetsWithTheValuesAsTheyStand) {
    WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\Configured Pumps", 1);
    WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\PumpAType", "OstrelP73");
    m_ui->PushSheetAnswer({{"PumpBType", "OstrelP72"}}, true);
    // Cancels the port sheet after the pump sheet was accepted, so the two results must be
    // reported separately.
    m_ui->PushSheetAnswer({}, false);
    PumpConfigurationResult result = RunPumpConfiguration();
    EXPECT_TRUE(result.pumpsAccepted);
    EXPECT_FALSE(result.portAccepted);
    // Neither the defaults nor the accepted sheet may overwrite a stored value that the user did
    // not change.
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpAType"), "OstrelP73");
    EXPECT_EQ(Text(kPumpConfigurationKey, "PumpBType"), "OstrelP72");
    EXPECT_EQ(Text(kCommsKey, "Comm Port"), "COM1");  // the port defaults, written because missing
}

}  // namespace
}  // namespace ostrel::test
