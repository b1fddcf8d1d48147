#pragma once
// The host's windows as the controllers see them. The host (ostrel, or a test) creates them as
// ordinary windows with the class names below; these functions find them and talk to them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace ostrel {

// Window classes of the host.
inline constexpr const char* kCorvanixWindowClass = "Corvanix_MainFrame";
inline constexpr const char* kInletEditorClass = "Corvanix_InletEditor";
inline constexpr const char* kInletEditorViewClass = "Corvanix_InletEditorView";

// The class of the host's inlet editor (method editor) window; while a window of it exists the
// controllers are being created inside the editor.
std::string GetInletEditorClass();
// The inlet editor's view window with that title (such as "Ostrel LC "), or none.
HWND FindInletEditorViewWindow(const std::string& title);
// The host's main window, or none.
HWND GetCorvanixWindow();

// Enabling and disabling a window (a disabled main window takes no user input while a controller
// asks its first-use questions). Windows start enabled. Returns whether it was disabled before.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);

// Window class styles for AfxRegisterWndClass.
inline constexpr unsigned CS_VREDRAW = 0x0001;
inline constexpr unsigned CS_HREDRAW = 0x0002;
inline constexpr unsigned CS_CLASSDC = 0x0040;
inline constexpr unsigned CS_GLOBALCLASS = 0x4000;

// Registers a window class for this process and returns the name to create windows with: the
// name given, or for an empty name one made from the style ("Afx:<style in hex>").
std::string AfxRegisterWndClass(const std::string& className, unsigned classStyle, uintptr_t cursor = 0,
                                uintptr_t brush = 0, uintptr_t icon = 0);
bool IsWndClassRegistered(const std::string& className);

// Sends a block of bytes to a window (SendDataBlock with tag 0): the handler receives lParam
// pointing at a COPYDATASTRUCT{0, size, data} valid for the call. 0 when there is no such window.
LRESULT SendDataMessage(HWND window, UINT message, WPARAM wParam, const void* data, size_t size);

// A progress display with a title, shown through the installed user interface; closed when the
// object goes.
class Progress {
  public:
    explicit Progress(std::string title);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // percent is kept within 0..100.
    void SetProgress(int percent, const std::string& text);
    const std::string& Title() const { return m_title; }

  private:
    std::string m_title;
};

}  // namespace ostrel
