/*
 * Keeps an in-memory table of tray icons behind one process-wide mutex. A shell call finds the
 * record by window and id, then adds, changes or removes it, and a listing returns copies taken
 * under the same lock. The call counter is atomic and stands outside the lock, so reading it never
 * waits for the table.
 */
#include "platform/notify_area.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace ostrel::platform {

namespace {

struct NotifyArea {
    std::mutex mutex;
    std::map<std::pair<uintptr_t, uint32_t>, NOTIFYICONDATA> icons;
    std::atomic<int> calls{0};
};

NotifyArea& Area() {
    // Allocated once and not deleted, so the table stays usable by code that runs during static
    // destruction.
    static NotifyArea* area = new NotifyArea;
    return *area;
}

// Applies the fields the flags name, as the shell does.
void Apply(NOTIFYICONDATA& icon, const NOTIFYICONDATA& data) {
    // Flags accumulate: an icon added with 0x1 and modified with 0x4 ends up with 0x5, and fields
    // the call does not name keep their values.
    icon.uFlags |= data.uFlags;
    if (data.uFlags & NIF_MESSAGE) icon.uCallbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON) icon.hIcon = data.hIcon;
    if (data.uFlags & NIF_TIP) {
        std::memcpy(icon.szTip, data.szTip, sizeof icon.szTip);
        icon.szTip[sizeof icon.szTip - 1] = '\0';
    }
}

}  // namespace

int Shell_NotifyIcon(uint32_t action, const NOTIFYICONDATA* data) {
    NotifyArea& area = Area();
    // Counted before the null check, so a call with no data counts too.
    area.calls.fetch_add(1);
    if (!data) return 0;
    std::lock_guard lock(area.mutex);
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(data->hWnd), data->uID);
    auto it = area.icons.find(key);
    switch (action) {
        case NIM_ADD: {
            if (it != area.icons.end()) return 0;
            NOTIFYICONDATA icon;
            icon.cbSize = data->cbSize;
            icon.hWnd = data->hWnd;
            icon.uID = data->uID;
            Apply(icon, *data);
            area.icons.emplace(key, icon);
            return 1;
        }
        case NIM_MODIFY:
            if (it == area.icons.end()) return 0;
            Apply(it->second, *data);
            return 1;
        case NIM_DELETE:
            if (it == area.icons.end()) return 0;
            area.icons.erase(it);
            return 1;
        default:
            return 0;
    }
}

std::vector<NOTIFYICONDATA> ListNotifyIcons() {
    NotifyArea& area = Area();
    std::lock_guard lock(area.mutex);
    std::vector<NOTIFYICONDATA> out;
    for (auto& [key, icon] : area.icons) out.push_back(icon);
    return out;
}

int NotifyIconCallCount() {
    return Area().calls.load();
}

void ClearNotifyIcons() {
    NotifyArea& area = Area();
    std::lock_guard lock(area.mutex);
    area.icons.clear();
}

}  // namespace ostrel::platform
