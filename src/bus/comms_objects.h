#pragma once
// The process-wide sharing of one bus object among the controllers (pump, autosampler, UV), the
// separate inject/collect bus of a port shared with fraction collection, and the notifications
// the autosampler sends to every controller registered on the bus.
#include <memory>
#include <string>
#include <vector>

#include "bus/ostrel_comms.h"
#include "platform/registry_keys.h"
#include "platform/sync.h"
#include "platform/window.h"

namespace ostrel {

// Registered message names (each ends with one blank).
inline constexpr const char* kAutosamplerStatusMessage = "Quintaris_OstrelAutosamperStatusMessage ";
inline constexpr const char* kMethodStartMessage = "Quintaris_OstrelMethodStartMessage ";
inline constexpr const char* kMethodStopMessage = "Quintaris_OstrelMethodStopMessage ";
inline constexpr const char* kPumpConfigMessage = "Quintaris_OstrelPumpConfigMessage ";

// Message numbers of the names above.
UINT AutosamplerStatusMessage();
UINT MethodStartMessage();
UINT MethodStopMessage();

// The shared bus: counted per request; window appended to the client list. Null when window
// is not an existing window (not counted) or the bus could not be created.
COstrelComms* GetSerialComms(HWND window);
// Removes the first entry of window; destroys the bus with the last release. 0 when window
// never requested the bus.
int ReleaseSerialComms(HWND window);
// The inject/collect bus (not counted, not in the client list). Null when window does not exist.
COstrelComms* GetInjectCollectComms(HWND window);
// Destroys the inject/collect bus, if any. Returns 1.
int ReleaseInjectCollectComms(HWND window);
// "Reset Communications": replaces the shared bus with a fresh one (also when there was none);
// the count and the client list stay. The only way out of a bus fault.
void DeleteCommsObjects();
// The current shared bus.
COstrelComms* ReregisterCommsObject();
// 1 when p is the current shared bus.
int IsValidCommsObject(COstrelComms* p);

// Sent synchronously to every client window, in request order.
void NotifyAutosamplerStatus(int status);  // parameters 0, status
void NotifyAutosamplerStartMethod();       // 0, 0
void NotifyAutosamplerStopMethod();        // 0, 0

// Number of outstanding requests and the client list (for the host's diagnostics and tests).
int SerialCommsReferenceCount();
std::vector<HWND> SerialCommsClients();

// Registry value of the port name.
inline constexpr const char* kCommPortPath = keys::kCommPort;
// The configured port name ("" when none).
std::string ReadCommPortName();

// The opening rule of the pump and UV controllers (and the autosampler when the port is not
// shared with fraction collection): with own flag set nothing to do; with another controller's
// flag set the port is open already, so only the own flag is set; otherwise the port named in
// the registry is opened for owner. Returns 1 when the own flag is set afterwards.
int OpenSharedPort(COstrelComms* bus, CWnd* owner, unsigned flag);
// Clears the own flag; closes the port only when no other controller's flag is set. Returns 1.
int CloseSharedPort(COstrelComms* bus, unsigned flag);

// A use of the named mutex "InjectCollectMutex": the first use creates it, the last destroys
// it. The lock starts unlocked.
class CInjectCollectMutex {
  public:
    CInjectCollectMutex();
    ~CInjectCollectMutex();
    CInjectCollectMutex(const CInjectCollectMutex&) = delete;
    CInjectCollectMutex& operator=(const CInjectCollectMutex&) = delete;
    CSingleLock& Lock() { return *m_lock; }
    // Whether the named mutex exists in this process (it does while any use exists).
    static bool Exists();

  private:
    std::unique_ptr<CSingleLock> m_lock;
};

}  // namespace ostrel
