/*
 * Checks the notify icon record that CTaskBar keeps and whether its calls reach the shell. Adding
 * and modifying set uFlags from the arguments given, so the tests read the record through Data()
 * after a call, and one looks the added icon up in ListNotifyIcons(). An icon needs an owner with
 * a live window, which the fixture creates first.
 */
#include "host/task_bar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ostrel {
namespace {

using namespace platform;

class TaskBarTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_owner.CreateEx("TaskBarTestOwner", "owner")); }
    void TearDown() override {
        // One test destroys the window itself, so it is destroyed here only if it still exists.
        if (IsWindow(m_owner.GetSafeHwnd())) m_owner.DestroyWindow();
    }
    CWnd m_owner;
};

TEST(TaskBar, ConstructionGivesTheLogoRecord) {
    CTaskBar bar;
    EXPECT_EQ(bar.Data().cbSize, 88u);
    EXPECT_EQ(bar.Data().hWnd, nullptr);
    EXPECT_EQ(bar.GetID(), 32517u);
    EXPECT_EQ(bar.Data().uFlags, 0u);
    EXPECT_EQ(bar.Data().hIcon, IDI_WINLOGO);
    EXPECT_EQ(bar.Data().uCallbackMessage, 0u);
    EXPECT_STREQ(bar.Data().szTip, "WinLogo");
}

TEST_F(TaskBarTest, AddIconRecordsOwnerIdTipAndMessage) {
    CTaskBar bar;
    const std::string longTip(80, 't');
    ASSERT_NE(bar.AddIcon(&m_owner, 7, 0x55, longTip.c_str(), WM_USER + 5), 0);
    EXPECT_EQ(bar.GetID(), 7u);
    EXPECT_EQ(bar.Data().uFlags, NIF_ICON | NIF_TIP | NIF_MESSAGE);
    // Of the 80 characters the first 63 are kept, which with the terminating zero makes 64.
    EXPECT_EQ(std::string(bar.Data().szTip), longTip.substr(0, 63));
    bool found = false;
    for (const auto& icon : ListNotifyIcons()) {
        if (icon.hWnd == m_owner.GetSafeHwnd() && icon.uID == 7) {
            found = true;
            EXPECT_EQ(icon.hIcon, 0x55u);
            EXPECT_EQ(icon.uCallbackMessage, WM_USER + 5);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NE(bar.RemoveIcon(), 0);
    EXPECT_EQ(bar.Data().uFlags, 0u);
}

TEST_F(TaskBarTest, AddIconWithoutTipOrMessageSetsOnlyTheIconFlag) {
    CTaskBar bar;
    ASSERT_NE(bar.AddIcon(&m_owner, 8, 0, nullptr, 0), 0);
    EXPECT_EQ(bar.Data().uFlags, NIF_ICON);
    EXPECT_EQ(bar.Data().hIcon, IDI_WINLOGO);  // no icon given: the logo stays
    EXPECT_STREQ(bar.Data().szTip, "WinLogo");
    bar.RemoveIcon();
}

TEST_F(TaskBarTest, ModifyIconSetsFlagsOnlyForWhatIsGiven) {
    CTaskBar bar;
    ASSERT_NE(bar.AddIcon(&m_owner, 9, 0, "tip", 0), 0);
    EXPECT_NE(bar.ModifyIcon(&m_owner, 0, "new tip", 0), 0);
    // The flags are set anew: NIF_ICON from AddIcon is gone, because this call gave no icon.
    EXPECT_EQ(bar.Data().uFlags, NIF_TIP);
    // A null owner is accepted here, unlike in AddIcon, since the icon was already added for
    // m_owner.
    EXPECT_NE(bar.ModifyToolTip(nullptr, "only the tip"), 0);
    EXPECT_EQ(bar.Data().uFlags, NIF_TIP);
    EXPECT_STREQ(bar.Data().szTip, "only the tip");
    bar.RemoveIcon();
}

TEST_F(TaskBarTest, OwnerWhoseWindowIsGoneFailsWithoutCallingTheShell) {
    CTaskBar bar;
    m_owner.DestroyWindow();
    // Taken after the window is gone, so that only the three calls below could raise it.
    const int calls = NotifyIconCallCount();
    EXPECT_EQ(bar.AddIcon(&m_owner, 10, 0, "tip", 0), 0);
    EXPECT_EQ(bar.ModifyIcon(&m_owner, 0, "tip", 0), 0);
    EXPECT_EQ(bar.AddIcon(nullptr, 10, 0, "tip", 0), 0);
    EXPECT_EQ(NotifyIconCallCount(), calls);
}

}  // namespace
}  // namespace ostrel
