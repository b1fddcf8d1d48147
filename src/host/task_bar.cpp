/*
 * Keeps one notification record and hands it to Shell_NotifyIcon for every operation. AddIcon
 * stores the owner window and identifier that later changes and removal reuse, so it has to come
 * first. The flags are rebuilt on each call, so the shell is told only of the fields that call
 * supplies.
 */
#include "host/task_bar.h"

#include <cstring>

namespace ostrel {

using namespace platform;

CTaskBar::CTaskBar() {
    m_data.cbSize = 88;
    m_data.hWnd = nullptr;
    m_data.uID = 32517;
    m_data.uFlags = 0;
    m_data.hIcon = IDI_WINLOGO;
    m_data.uCallbackMessage = 0;
    SetTip("WinLogo");
}

void CTaskBar::SetTip(const char* tip) {
    std::memset(m_data.szTip, 0, sizeof m_data.szTip);
    std::strncpy(m_data.szTip, tip, sizeof m_data.szTip - 1);  // at most 63 characters
}

int CTaskBar::AddIcon(CWnd* owner, unsigned int id, HICON icon, const char* tip,
                      unsigned int callbackMessage) {
    if (owner == nullptr || !IsWindow(owner->GetSafeHwnd())) return 0;
    m_data.hWnd = owner->GetSafeHwnd();
    m_data.uID = id;
    if (icon != 0) m_data.hIcon = icon;
    // Set even when icon is 0; the handle already in the record, at first the logo, is then shown.
    m_data.uFlags = NIF_ICON;
    SetTipAndCallback(tip, callbackMessage);
    return Shell_NotifyIcon(NIM_ADD, &m_data);
}

// Adds to uFlags without clearing it, so callers must assign the flags beforehand.
void CTaskBar::SetTipAndCallback(const char* tip, unsigned int callbackMessage) {
    if (tip != nullptr) {
        SetTip(tip);
        m_data.uFlags |= NIF_TIP;
    }
    if (callbackMessage != 0) {
        m_data.uCallbackMessage = callbackMessage;
        m_data.uFlags |= NIF_MESSAGE;
    }
}

int CTaskBar::ModifyIcon(CWnd* owner, HICON icon, const char* tip, unsigned int callbackMessage) {
    if (owner == nullptr || !IsWindow(owner->GetSafeHwnd())) return 0;
    m_data.uFlags = 0;
    if (icon != 0) {
        m_data.hIcon = icon;
        m_data.uFlags |= NIF_ICON;
    }
    SetTipAndCallback(tip, callbackMessage);
    return Shell_NotifyIcon(NIM_MODIFY, &m_data);
}

int CTaskBar::ModifyToolTip(CWnd*, const char* tip) {
    // A null tip blanks the text here, whereas ModifyIcon leaves it alone.
    SetTip(tip != nullptr ? tip : "");
    m_data.uFlags = NIF_TIP;
    return Shell_NotifyIcon(NIM_MODIFY, &m_data);
}

int CTaskBar::RemoveIcon() {
    m_data.uFlags = 0;
    return Shell_NotifyIcon(NIM_DELETE, &m_data);
}

}  // namespace ostrel
