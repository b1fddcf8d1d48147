#include "bus/comms_objects.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/inlet_utilities.h"

namespace ostrel {
namespace {

// Everything the sharing functions keep, in one place.
struct SharedComms {
    std::recursive_mutex mutex;
    std::unique_ptr<COstrelComms> bus;
    int references = 0;
    std::vector<HWND> clients;
    std::unique_ptr<COstrelComms> injectCollect;
};

SharedComms& Shared() {
    // Never destroyed: a bus still held at exit is left to the process's end, not freed in the
    // static destruction, when the threads' message queues and other statics may be gone.
    static SharedComms* shared = new SharedComms;
    return *shared;
}

std::unique_ptr<COstrelComms> NewBus() {
    try {
        return std::make_unique<COstrelComms>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void SendToClients(UINT message, LPARAM lParam) {
    std::vector<HWND> clients;
    {
        std::lock_guard lock(Shared().mutex);
        clients = Shared().clients;
    }
    // Sent, not posted: each receiver has handled it before the next one gets it.
    for (HWND window : clients) platform::SendMessage(window, message, 0, lParam);
}

// The named mutex of the inject/collect hand-over and its uses.
std::mutex g_injectCollectMutex;
std::unique_ptr<CMutex> g_injectCollect;
int g_injectCollectUses = 0;

}  // namespace

UINT AutosamplerStatusMessage() {
    static const UINT message = platform::RegisterWindowMessage(kAutosamplerStatusMessage);
    return message;
}

UINT MethodStartMessage() {
    static const UINT message = platform::RegisterWindowMessage(kMethodStartMessage);
    return message;
}

UINT MethodStopMessage() {
    static const UINT message = platform::RegisterWindowMessage(kMethodStopMessage);
    return message;
}

COstrelComms* GetSerialComms(HWND window) {
    if (!platform::IsWindow(window)) return nullptr;
    auto& shared = Shared();
    std::lock_guard lock(shared.mutex);
    ++shared.references;
    shared.clients.push_back(window);
    if (!shared.bus) shared.bus = NewBus();
    return shared.bus.get();
}

int ReleaseSerialComms(HWND window) {
    auto& shared = Shared();
    std::unique_ptr<COstrelComms> doomed;
    {
        std::lock_guard lock(shared.mutex);
        auto it = std::find(shared.clients.begin(), shared.clients.end(), window);
        if (it == shared.clients.end()) return 0;
        shared.clients.erase(it);
        if (--shared.references == 0) doomed = std::move(shared.bus);
    }
    doomed.reset();  // outside the lock: its worker ends and its port closes
    return 1;
}

COstrelComms* GetInjectCollectComms(HWND window) {
    if (!platform::IsWindow(window)) return nullptr;
    auto& shared = Shared();
    std::lock_guard lock(shared.mutex);
    if (!shared.injectCollect) shared.injectCollect = NewBus();
    return shared.injectCollect.get();
}

int ReleaseInjectCollectComms(HWND /*window*/) {
    auto& shared = Shared();
    std::unique_ptr<COstrelComms> doomed;
    {
        std::lock_guard lock(shared.mutex);
        doomed = std::move(shared.injectCollect);
    }
    doomed.reset();
    return 1;
}

void DeleteCommsObjects() {
    auto& shared = Shared();
    std::unique_ptr<COstrelComms> doomed;
    {
        std::lock_guard lock(shared.mutex);
        // The new object is made before the old one goes, so it never reuses the old address and
        // IsValidCommsObject can tell a replaced pointer from the current one.
        doomed = std::move(shared.bus);
        shared.bus = NewBus();
    }
    doomed.reset();
}

COstrelComms* ReregisterCommsObject() {
    std::lock_guard lock(Shared().mutex);
    return Shared().bus.get();
}

int IsValidCommsObject(COstrelComms* p) {
    std::lock_guard lock(Shared().mutex);
    return p != nullptr && p == Shared().bus.get() ? 1 : 0;
}

void NotifyAutosamplerStatus(int status) {
    SendToClients(AutosamplerStatusMessage(), status);
}
void NotifyAutosamplerStartMethod() {
    SendToClients(MethodStartMessage(), 0);
}
void NotifyAutosamplerStopMethod() {
    SendToClients(MethodStopMessage(), 0);
}

int SerialCommsReferenceCount() {
    std::lock_guard lock(Shared().mutex);
    return Shared().references;
}

std::vector<HWND> SerialCommsClients() {
    std::lock_guard lock(Shared().mutex);
    return Shared().clients;
}

std::string ReadCommPortName() {
    std::string name;
    if (!ReadRegistryPath(kCommPortPath, name)) return {};
    return name;
}

int OpenSharedPort(COstrelComms* bus, CWnd* owner, unsigned flag) {
    if (!bus) return 0;
    if (bus->OpenedBy() & flag) return 1;
    if (bus->OpenedBy() & ~flag) {
        bus->SetOpenedBy(flag);
        return 1;
    }
    std::string port = ReadCommPortName();
    if (!bus->OpenPort(owner, &port, CFile::modeReadWrite, nullptr)) return 0;
    bus->SetOpenedBy(flag);
    return 1;
}

int CloseSharedPort(COstrelComms* bus, unsigned flag) {
    if (!bus) return 0;
    if (!(bus->OpenedBy() & flag)) return 1;
    bus->ClearOpenedBy(flag);
    if ((bus->OpenedBy() & ~flag) == 0) bus->Close();
    return 1;
}

// ---- inject/collect mutex ----

CInjectCollectMutex::CInjectCollectMutex() {
    std::lock_guard lock(g_injectCollectMutex);
    if (g_injectCollectUses++ == 0) g_injectCollect = std::make_unique<CMutex>(false, "InjectCollectMutex");
    m_lock = std::make_unique<CSingleLock>(g_injectCollect.get(), false);
}

CInjectCollectMutex::~CInjectCollectMutex() {
    std::lock_guard lock(g_injectCollectMutex);
    if (m_lock->IsLocked()) m_lock->Unlock();
    m_lock.reset();
    if (--g_injectCollectUses == 0) g_injectCollect.reset();
}

bool CInjectCollectMutex::Exists() {
    std::lock_guard lock(g_injectCollectMutex);
    return g_injectCollect != nullptr;
}

}  // namespace ostrel
