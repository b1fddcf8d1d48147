#include "host/host_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/user_interface.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

// A host window that records the data blocks it receives.
class RecordingWindow : public CWnd {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Valid only because the messages sent to this window carry a pointer to a block, or null,
        // in lParam.
        const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        m_message = message;
        m_wParam = wParam;
        if (block) {
            m_tag = block->dwData;
            // Copies the bytes, since the block belongs to the sender's call and the checks run
            // after that call has returned.
            const char* bytes = static_cast<const char*>(block->lpData);
            m_bytes.assign(bytes, bytes + block->cbData);
        }
        // An unusual result, so the test can tell that SendDataMessage hands back the window's own
        // answer.
        return 17;
    }
    UINT m_message = 0;
    WPARAM m_wParam = 0;
    // Starts at 99 because the expected tag is 0; a window that never got a block would fail the
    // check.
    uintptr_t m_tag = 99;
    std::vector<char> m_bytes;
};

TEST(HostWindows, HostWindowsAreFoundByClassAndTitle) {
    EXPECT_EQ(GetCorvanixWindow(), nullptr);
    EXPECT_EQ(FindInletEditorViewWindow("Ostrel LC "), nullptr);

    CWnd main, view, otherView;
    ASSERT_TRUE(main.CreateEx(kCorvanixWindowClass, "Corvanix"));
    ASSERT_TRUE(view.CreateEx(kInletEditorViewClass, "Ostrel LC "));
    ASSERT_TRUE(otherView.CreateEx(kInletEditorViewClass, "Other LC"));
    EXPECT_EQ(GetCorvanixWindow(), main.GetSafeHwnd());
    EXPECT_EQ(FindInletEditorViewWindow("Ostrel LC "), view.GetSafeHwnd());
    EXPECT_EQ(FindInletEditorViewWindow("Ostrel LC"), nullptr) << "the title keeps its trailing blank";
    EXPECT_EQ(platform::FindWindow(GetInletEditorClass().c_str(), nullptr), nullptr);

    CWnd editor;
    ASSERT_TRUE(editor.CreateEx(GetInletEditorClass(), "Inlet Editor"));
    EXPECT_EQ(platform::FindWindow(GetInletEditorClass().c_str(), nullptr), editor.GetSafeHwnd());
}

TEST(HostWindows, DisablingAWindowLastsUntilItIsEnabled) {
    CWnd main;
    ASSERT_TRUE(main.CreateEx(kCorvanixWindowClass, "Corvanix"));
    HWND h = main.GetSafeHwnd();
    EXPECT_TRUE(IsWindowEnabled(h));
    // The result tells whether the window was disabled before the call, not whether the call
    // worked, so the first disabling returns false.
    EXPECT_FALSE(EnableWindow(h, false));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, true)) << "reports that it was disabled";
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_FALSE(IsWindowEnabled(nullptr));
}

TEST(HostWindows, RegisteredClassNames) {
    EXPECT_EQ(AfxRegisterWndClass("Ostrel Autosampler V1.0", 64), "Ostrel Autosampler V1.0");
    // Registered names are looked up without regard to case.
    EXPECT_TRUE(IsWndClassRegistered("ostrel autosampler v1.0"));
    // Without a name, one is built from the style in hexadecimal: 0x40 gives "Afx:40".
    EXPECT_EQ(AfxRegisterWndClass("", 0x40), "Afx:40");
    EXPECT_FALSE(IsWndClassRegistered("Never Registered"));
}

TEST(HostWindows, DataMessagesCarryTheBlock) {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateEx("Pelorin Ostrel Control V2.0", "host"));
    const std::string path = "c:\\methods\\grad.json";
    // The extra byte sends the terminator along, which the later std::string built from
    // m_bytes.data() needs to find its end.
    LRESULT r = SendDataMessage(window.GetSafeHwnd(), 0x402, 0, path.c_str(), path.size() + 1);
    EXPECT_EQ(r, 17);
    EXPECT_EQ(window.m_message, 0x402u);
    EXPECT_EQ(window.m_tag, 0u);
    ASSERT_EQ(window.m_bytes.size(), path.size() + 1);
    EXPECT_EQ(std::string(window.m_bytes.data()), path);

    char record[1052] = {1, 2, 3};
    SendDataMessage(window.GetSafeHwnd(), 0x40B, 104, record, sizeof record);
    EXPECT_EQ(window.m_wParam, 104u);
    EXPECT_EQ(window.m_bytes.size(), 1052u);
    EXPECT_EQ(window.m_bytes[2], 3);
}

TEST(HostWindows, DataMessageToNoWindowIsNotSent) {
    EXPECT_EQ(SendDataMessage(nullptr, 0x402, 0, "x", 2), 0);
    HWND gone;
    {
        // The window dies with this block, which leaves a handle that no longer names a window.
        RecordingWindow w;
        ASSERT_TRUE(w.CreateEx("Temporary", "t"));
        gone = w.GetSafeHwnd();
    }
    EXPECT_EQ(SendDataMessage(gone, 0x402, 0, "x", 2), 0);
}

TEST(HostWindows, ProgressIsShownThroughTheUserInterfaceAndClosed) {
    auto ui = std::make_shared<platform::ScriptedUserInterface>();
    auto old = platform::SetUserInterface(ui);
    {
        // The inner block ends the life of progress, and its destructor adds the fourth log entry
        // before the log is read.
        Progress progress("Initialising Pumps");
        progress.SetProgress(50, "Pump A");
        // Percentages are held within 0 to 100: 150 is shown as 100 and -20 as 0.
        progress.SetProgress(150, "done");
        progress.SetProgress(-20, "odd");
    }
    auto log = ui->Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, "progress");
    EXPECT_EQ(log[0].text, "Initialising Pumps: Pump A");
    EXPECT_EQ(log[0].percent, 50);
    EXPECT_EQ(log[1].percent, 100);
    EXPECT_EQ(log[2].percent, 0);
    EXPECT_EQ(log[3].percent, -1) << "closed when it goes";
    // The interface is shared by the process, so later tests need the earlier one back.
    platform::SetUserInterface(old);
}

}  // namespace
}  // namespace ostrel
