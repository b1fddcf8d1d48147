#pragma once
// Hidden windows and window messages, the portable way.
//
// A CWnd belongs to the thread that created it. SendMessage from that thread calls the window's
// WindowProc at once; from any other thread it queues the message to the owner thread and blocks
// until the owner has handled it (the owner handles sent messages whenever it pumps: GetMessage,
// PeekMessage, PumpSentMessages, and every Sleep or wait of the platform layer). PostMessage only
// queues. Timers deliver WM_TIMER (wParam = timer id) through the owner's posted queue.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/object.h"

namespace ostrel::platform {

struct HWND__;
using HWND = HWND__*;  // opaque; nullptr for none
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Payload of WM_COPYDATA (lParam points at it for the duration of the SendMessage).
struct COPYDATASTRUCT {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

class CWnd : public CObject {
  public:
    CWnd();
    ~CWnd() override;  // destroys the window if it still exists
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Creates the (hidden) window, owned by the calling thread. False if it exists already.
    bool CreateEx(const std::string& className, const std::string& title);
    // WM_DESTROY, then WM_NCDESTROY, then PostNcDestroy(); the handle is invalid afterwards.
    // Must be called on the owner thread (from another thread it is marshalled like SendMessage).
    bool DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    std::string GetClassName() const;
    std::string GetWindowText() const;
    void SetWindowText(const std::string& title);
    std::thread::id OwnerThread() const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    uintptr_t SetTimer(uintptr_t id, uint32_t elapseMs);
    bool KillTimer(uintptr_t id);

    // The window whose handle this is, or nullptr.
    static CWnd* FromHandle(HWND hwnd);

    // Handles one message; the default ignores it and returns 0.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  protected:
    // Called last, after the window has gone. Objects that own themselves delete themselves here.
    virtual void PostNcDestroy() {}

  public:
    HWND m_hWnd = nullptr;

  private:
    bool DestroyOnThisThread();
};

bool IsWindow(HWND hwnd);
// Window of that class (and title, unless title is null) in this process, or nullptr.
HWND FindWindow(const char* className, const char* title);
// The same name always gives the same number, from 0xC000 up. Names compare case-insensitively.
UINT RegisterWindowMessage(const std::string& name);

// 0 when the window does not exist, is destroyed before the message's turn, or its thread has
// ended; a sender never waits for a thread that can no longer answer. While waiting, the sender
// handles messages sent to its own windows (two threads may send to each other).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// hwnd nullptr posts a thread message to the calling thread. Messages posted to a window are
// dropped when it is destroyed.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Sends WM_COPYDATA-style block: calls message with lParam = &COPYDATASTRUCT{tag, size, data}.
LRESULT SendDataBlock(HWND hwnd, UINT message, WPARAM wParam, uintptr_t tag, const void* data, size_t size);
// id must be non-zero; returns id, or 0 when the window does not exist. The interval is system
// time (scaled, see clock.h). Like the system's, a timer has at most one WM_TIMER pending: it is
// made when the loop asks for a message and nothing posted comes first.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// Message loop of the calling thread. GetMessage blocks (handling sent messages) until a posted
// message for this thread arrives; returns false on WM_QUIT. hwnd / filter range as in Win32
// (nullptr and 0,0 mean any).
bool GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
void TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
// Posts to a thread's queue without a window (for waking a message loop from anywhere).
bool PostThreadMessage(std::thread::id thread, UINT message, WPARAM wParam, LPARAM lParam);
// Runs GetMessage/DispatchMessage until WM_QUIT; returns the exit code.
int RunMessageLoop();

// Handles every message sent to this thread's windows that is waiting; returns how many.
int PumpSentMessages();
// True when the calling thread owns at least one window.
bool ThreadOwnsWindows();

}  // namespace ostrel::platform

namespace ostrel {
using platform::COPYDATASTRUCT;
using platform::CWnd;
using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::MSG;
using platform::UINT;
using platform::WPARAM;
}  // namespace ostrel
