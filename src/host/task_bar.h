#pragma once
// A notification-area icon of the desktop shell (recorded by the platform's stand-in; there is no
// tray here). The library itself never creates one.
#include <string>

#include "platform/notify_area.h"
#include "platform/object.h"
#include "platform/window.h"

namespace ostrel {

using platform::HICON;

class CTaskBar : public CObject {
  public:
    // Record size 88, no owner, identifier 32517, no flags, the standard logo icon, no callback
    // message, tool tip "WinLogo".
    CTaskBar();

    // Fails (0) when the owner is missing or its window does not exist; otherwise adds the icon
    // and returns the shell's result. A null tip or zero callback message leaves that part out.
    int AddIcon(CWnd* owner, unsigned int id, HICON icon, const char* tip, unsigned int callbackMessage);
    // Same checks; changes only what is given.
    int ModifyIcon(CWnd* owner, HICON icon, const char* tip, unsigned int callbackMessage);
    // Changes the tip alone; the owner is not examined.
    int ModifyToolTip(CWnd* owner, const char* tip);
    int RemoveIcon();
    unsigned int GetID() const { return m_data.uID; }

    const platform::NOTIFYICONDATA& Data() const { return m_data; }

  private:
    void SetTip(const char* tip);
    // A tip (when given) and a callback message (when non-zero), each with its flag.
    void SetTipAndCallback(const char* tip, unsigned int callbackMessage);

    platform::NOTIFYICONDATA m_data;
};

}  // namespace ostrel
