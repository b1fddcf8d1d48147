#pragma once
// A small stand-in for the desktop's notification area: there is no tray here, so icons are
// recorded and the host can list them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace ostrel::platform {

using HICON = uintptr_t;
constexpr HICON IDI_WINLOGO = 32517;

constexpr uint32_t NIM_ADD = 0;
constexpr uint32_t NIM_MODIFY = 1;
constexpr uint32_t NIM_DELETE = 2;
constexpr uint32_t NIF_MESSAGE = 0x1;
constexpr uint32_t NIF_ICON = 0x2;
constexpr uint32_t NIF_TIP = 0x4;

struct NOTIFYICONDATA {
    uint32_t cbSize = 88;
    HWND hWnd = nullptr;
    uint32_t uID = 0;
    uint32_t uFlags = 0;
    uint32_t uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[64] = {};
};

// NIM_ADD, NIM_MODIFY, NIM_DELETE on the recorded icons (keyed by window and id). Returns
// non-zero on success: adding an existing icon, or modifying/deleting a missing one, fails.
int Shell_NotifyIcon(uint32_t action, const NOTIFYICONDATA* data);
std::vector<NOTIFYICONDATA> ListNotifyIcons();
// Number of Shell_NotifyIcon calls so far (for tests that check the shell was not called).
int NotifyIconCallCount();
// Forgets every recorded icon (the call count stays); for tests.
void ClearNotifyIcons();

}  // namespace ostrel::platform
