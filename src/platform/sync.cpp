#include "platform/sync.h"

#include <map>

namespace ostrel::platform {

// ---- events ----

CEvent::CEvent(bool initiallyOwn, bool manualReset) : m_set(initiallyOwn), m_manual(manualReset) {}

void CEvent::SetEvent() {
    detail::WakeList woken;
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
        woken = m_waiters.ToWake();
    }
    detail::WakeAll(woken);
}

void CEvent::ResetEvent() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

// Releases the threads waiting now (all of them for a manual-reset event, one for an auto-reset
// event) and leaves the event reset; with nobody waiting it only resets the event.
void CEvent::PulseEvent() {
    detail::WakeList woken;
    {
        std::lock_guard lock(m_mutex);
        m_set = false;
        if (m_waiters.Empty()) return;
        ++m_pulses;
        m_pulseTokens = m_manual ? 0 : 1;
        woken = m_waiters.ToWake();
    }
    detail::WakeAll(woken);
}

bool CEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool CEvent::TakeLocked(uint64_t pulsesAtStart) {
    if (m_set) {
        if (!m_manual) m_set = false;
        return true;
    }
    if (m_pulses != pulsesAtStart) {
        if (m_manual) return true;
        if (m_pulseTokens > 0) {
            --m_pulseTokens;
            return true;
        }
    }
    return false;
}

uint32_t CEvent::Wait(uint32_t ms) {
    detail::ThreadQueue& queue = detail::CurrentQueue();
    uint64_t pulses;
    {
        std::lock_guard lock(m_mutex);
        if (TakeLocked(m_pulses)) return WAIT_OBJECT_0;
        if (ms == 0) return WAIT_TIMEOUT;
        pulses = m_pulses;
        m_waiters.Add(&queue);
    }
    bool ok = detail::WaitUntil(
        [&] {
            std::lock_guard lock(m_mutex);
            return TakeLocked(pulses);
        },
        detail::SystemDeadline(ms));
    std::lock_guard lock(m_mutex);
    m_waiters.Remove(&queue);
    return ok ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

uint32_t WaitForSingleObject(CEvent& event, uint32_t ms) {
    return event.Wait(ms);
}

// ---- named mutexes ----

namespace detail {

struct NamedLock {
    std::mutex mutex;
    std::thread::id owner;
    int count = 0;
    Waiters waiters;

    bool TryTake(std::thread::id me) {
        if (count == 0 || owner == me) {
            owner = me;
            ++count;
            return true;
        }
        return false;
    }
};

}  // namespace detail

namespace {

// A named lock lives as long as the process (the system uses a handful of names), so that one
// opened afresh for every access is always the same lock.
struct NamedLocks {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<detail::NamedLock>> byName;
};

NamedLocks& Locks() {
    static NamedLocks* locks = new NamedLocks;  // outlives threads still running at exit
    return *locks;
}

}  // namespace

CMutex::CMutex(bool initiallyOwn, const std::string& name) {
    bool created = true;
    if (name.empty()) {
        m_lock = std::make_shared<detail::NamedLock>();
    } else {
        NamedLocks& locks = Locks();
        std::lock_guard lock(locks.mutex);
        auto& slot = locks.byName[name];
        // Opened by nobody else now: the system would create it afresh.
        created = !slot || slot.use_count() == 1;
        if (!slot) slot = std::make_shared<detail::NamedLock>();
        m_lock = slot;
    }
    // As with the system's named mutexes, initial ownership is granted only to the creator.
    if (initiallyOwn && created) Lock(0);
}

CMutex::~CMutex() = default;

bool CMutex::Lock(uint32_t ms) {
    detail::NamedLock& l = *m_lock;
    const auto me = std::this_thread::get_id();
    // Uncontended, the lock needs no message queue: the caller may be past the end of its
    // thread-local one (an object freed in the static destruction at exit).
    {
        std::lock_guard lock(l.mutex);
        if (l.TryTake(me)) return true;
        if (ms == 0) return false;
    }
    detail::ThreadQueue& queue = detail::CurrentQueue();
    {
        std::lock_guard lock(l.mutex);
        if (l.TryTake(me)) return true;
        l.waiters.Add(&queue);
    }
    bool ok = detail::WaitUntil(
        [&] {
            std::lock_guard lock(l.mutex);
            return l.TryTake(me);
        },
        detail::SystemDeadline(ms));
    std::lock_guard lock(l.mutex);
    l.waiters.Remove(&queue);
    return ok;
}

void CMutex::Unlock() {
    detail::NamedLock& l = *m_lock;
    detail::WakeList woken;
    {
        std::lock_guard lock(l.mutex);
        if (l.count == 0 || l.owner != std::this_thread::get_id()) return;  // not ours to release
        if (--l.count != 0) return;
        l.owner = {};
        if (!l.waiters.Empty()) woken = l.waiters.ToWake();
    }
    detail::WakeAll(woken);
}

CSingleLock::CSingleLock(CMutex* mutex, bool initialLock) : m_mutex(mutex) {
    if (initialLock) Lock();
}

CSingleLock::~CSingleLock() {
    Unlock();
}

bool CSingleLock::Lock(uint32_t ms) {
    if (!m_mutex) return false;
    if (m_locked) return true;
    m_locked = m_mutex->Lock(ms);
    return m_locked;
}

void CSingleLock::Unlock() {
    if (!m_mutex || !m_locked) return;
    m_mutex->Unlock();
    m_locked = false;
}

// ---- suspend gate ----

namespace {
thread_local SuspendGate* t_gate = nullptr;
}

SuspendGate* CurrentThreadGate() {
    return t_gate;
}
void SetCurrentThreadGate(SuspendGate* gate) {
    t_gate = gate;
}

SuspendGate::~SuspendGate() {
    if (t_gate == this) t_gate = nullptr;
}

void SuspendGate::Bind() {
    Bind(std::this_thread::get_id());
    SetCurrentThreadGate(this);
}

void SuspendGate::Bind(std::thread::id owner) {
    std::lock_guard lock(m_mutex);
    m_owner = owner;
}

std::thread::id SuspendGate::Owner() const {
    std::lock_guard lock(m_mutex);
    return m_owner;
}

int SuspendGate::Suspend() {
    int previous;
    bool self;
    {
        std::lock_guard lock(m_mutex);
        previous = m_count++;
        self = m_owner == std::this_thread::get_id();
    }
    if (self) Pass();
    return previous;
}

int SuspendGate::Resume() {
    detail::WakeList woken;
    int previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_count;
        if (m_count > 0 && --m_count == 0) woken = m_waiters.ToWake();
    }
    detail::WakeAll(woken);
    return previous;
}

int SuspendGate::SuspendCount() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

void SuspendGate::Pass() {
    detail::ThreadQueue& queue = detail::CurrentQueue();
    {
        std::lock_guard lock(m_mutex);
        if (m_count == 0) return;
        m_waiters.Add(&queue);
        m_waiting = true;
    }
    detail::WaitUntil(
        [&] {
            std::lock_guard lock(m_mutex);
            return m_count == 0;
        },
        std::nullopt);
    std::lock_guard lock(m_mutex);
    m_waiters.Remove(&queue);
    m_waiting = false;
}

}  // namespace ostrel::platform
