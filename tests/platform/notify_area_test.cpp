/*
 * Exercises Shell_NotifyIcon through the list that ListNotifyIcons returns and the counter behind
 * NotifyIconCallCount. Icons and counter are shared by the whole process, so the fixture clears
 * the icons before and after each test, and tests that check the counter compare it with a value
 * taken at their start. The cases cover adding, changing and deleting icons, the termination of a
 * full tip, and four threads calling at once.
 */
#include "platform/notify_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

NOTIFYICONDATA Icon(uintptr_t window, uint32_t id, const char* tip = "WinLogo") {
    NOTIFYICONDATA d;
    d.hWnd = reinterpret_cast<HWND>(window);
    d.uID = id;
    d.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    d.hIcon = IDI_WINLOGO;
    d.uCallbackMessage = 0x8001;
    std::strncpy(d.szTip, tip, sizeof d.szTip - 1);
    return d;
}

class NotifyAreaTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearNotifyIcons(); }
    void TearDown() override { ClearNotifyIcons(); }
};

TEST_F(NotifyAreaTest, AddModifyDeleteByWindowAndId) {
    int calls = NotifyIconCallCount();
    auto a = Icon(0x10, 1);
    EXPECT_NE(Shell_NotifyIcon(NIM_ADD, &a), 0);
    EXPECT_EQ(Shell_NotifyIcon(NIM_ADD, &a), 0);  // exists already
    auto b = Icon(0x10, 2, "second");
    EXPECT_NE(Shell_NotifyIcon(NIM_ADD, &b), 0);
    // Id 1 is used again under another window. An icon is identified by the pair of window and id,
    // so this add must succeed.
    auto c = Icon(0x20, 1, "other window");
    EXPECT_NE(Shell_NotifyIcon(NIM_ADD, &c), 0);
    ASSERT_EQ(ListNotifyIcons().size(), 3u);

    NOTIFYICONDATA tip;
    tip.hWnd = a.hWnd;
    tip.uID = 1;
    tip.uFlags = NIF_TIP;  // only the tip changes
    std::strcpy(tip.szTip, "Pump running");
    EXPECT_NE(Shell_NotifyIcon(NIM_MODIFY, &tip), 0);
    auto icons = ListNotifyIcons();
    auto it = std::find_if(icons.begin(), icons.end(),
                           [&](const NOTIFYICONDATA& d) { return d.hWnd == a.hWnd && d.uID == 1; });
    ASSERT_NE(it, icons.end());
    EXPECT_STREQ(it->szTip, "Pump running");
    // Fields whose flag was not set in the modify call keep the values from the add.
    EXPECT_EQ(it->hIcon, IDI_WINLOGO);
    EXPECT_EQ(it->uCallbackMessage, 0x8001u);

    EXPECT_NE(Shell_NotifyIcon(NIM_DELETE, &a), 0);
    EXPECT_EQ(Shell_NotifyIcon(NIM_DELETE, &a), 0);
    EXPECT_EQ(Shell_NotifyIcon(NIM_MODIFY, &a), 0);  // missing
    EXPECT_EQ(ListNotifyIcons().size(), 2u);
    EXPECT_EQ(Shell_NotifyIcon(99, &b), 0);
    EXPECT_EQ(Shell_NotifyIcon(NIM_ADD, nullptr), 0);
    EXPECT_EQ(NotifyIconCallCount() - calls, 10);  // every call counts, failed ones too
}

TEST_F(NotifyAreaTest, TipIsAlwaysTerminated) {
    NOTIFYICONDATA d = Icon(0x30, 1);
    // Fills the last byte too, so the input has no terminator and the stored copy must end in one
    // of its own, one character shorter.
    std::memset(d.szTip, 'x', sizeof d.szTip);
    ASSERT_NE(Shell_NotifyIcon(NIM_ADD, &d), 0);
    auto icons = ListNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(std::strlen(icons[0].szTip), sizeof d.szTip - 1);
}

TEST_F(NotifyAreaTest, ConcurrentCallsAreSafe) {
    int calls = NotifyIconCallCount();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < 100; ++i) {
                auto d = Icon(0x100 + t, i);
                Shell_NotifyIcon(NIM_ADD, &d);
                // Odd ids are deleted again, so each thread leaves the 50 even ones: 4 * 50 = 200
                // icons after 4 * (100 + 50) = 600 calls.
                if (i % 2) Shell_NotifyIcon(NIM_DELETE, &d);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ListNotifyIcons().size(), 200u);
    EXPECT_EQ(NotifyIconCallCount() - calls, 600);
}

}  // namespace
}  // namespace ostrel::platform
