#include "host/host_windows.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/format.h"
#include "platform/user_interface.h"

namespace ostrel {
namespace {

std::string Lower(std::string s) {
    // Taking the character as unsigned matters: tolower is undefined for negative values other
    // than EOF, which a signed char above 127 would give.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Window state the platform layer does not keep, in one place.
struct HostWindowState {
    std::mutex mutex;
    // Lists disabled windows only, so a window never seen here counts as enabled.
    std::set<HWND> disabled;
    std::set<std::string> classes;  // lower case: class names compare without regard to case
};

HostWindowState& State() {
    static HostWindowState state;
    return state;
}

}  // namespace

std::string GetInletEditorClass() {
    return kInletEditorClass;
}

HWND FindInletEditorViewWindow(const std::string& title) {
    return platform::FindWindow(kInletEditorViewClass, title.c_str());
}

HWND GetCorvanixWindow() {
    return platform::FindWindow(kCorvanixWindowClass, nullptr);
}

bool EnableWindow(HWND window, bool enable) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // Forget windows that have gone, so that a later window never inherits their state.
    for (auto it = s.disabled.begin(); it != s.disabled.end();)
        it = platform::IsWindow(*it) ? std::next(it) : s.disabled.erase(it);
    // Read before the change, since the caller is told the earlier state and can use it to restore
    // the window afterwards.
    bool wasDisabled = s.disabled.count(window) != 0;
    if (!platform::IsWindow(window)) return wasDisabled;
    if (enable)
        s.disabled.erase(window);
    else
        s.disabled.insert(window);
    return wasDisabled;
}

bool IsWindowEnabled(HWND window) {
    if (!platform::IsWindow(window)) return false;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.disabled.count(window) == 0;
}

std::string AfxRegisterWndClass(const std::string& className, unsigned classStyle, uintptr_t, uintptr_t,
                                uintptr_t) {
    // Without a name the style alone decides: CS_VREDRAW with CS_HREDRAW is 3 and gives "Afx:3",
    // so unnamed classes of equal style share one name.
    std::string name = className.empty() ? Format("Afx:%x", classStyle) : className;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // Registering a name again changes nothing. The caller gets its own spelling back, not the
    // lower-case key.
    s.classes.insert(Lower(name));
    return name;
}

bool IsWndClassRegistered(const std::string& className) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.classes.count(Lower(className)) != 0;
}

LRESULT SendDataMessage(HWND window, UINT message, WPARAM wParam, const void* data, size_t size) {
    if (!platform::IsWindow(window)) return 0;
    return platform::SendDataBlock(window, message, wParam, 0, data, size);
}

Progress::Progress(std::string title) : m_title(std::move(title)) {}

Progress::~Progress() {
    // The -1 lies outside the 0 to 100 that SetProgress lets through, so no percentage passed
    // there can be taken for this closing call.
    platform::GetUserInterface()->Progress(m_title, -1, {});
}

void Progress::SetProgress(int percent, const std::string& text) {
    platform::GetUserInterface()->Progress(m_title, std::clamp(percent, 0, 100), text);
}

}  // namespace ostrel
