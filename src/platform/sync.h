#pragma once
// Events, named mutexes and the suspend gate.
//
// Every wait here is on the system clock (scaled, see clock.h) and, on a thread that owns windows,
// handles sent messages while it waits (see window.h).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wait_internal.h"

namespace ostrel::platform {

namespace detail {
struct NamedLock;
}

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;

class CEvent {
  public:
    explicit CEvent(bool initiallyOwn = false, bool manualReset = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    void PulseEvent();
    bool IsSet() const;

    // WAIT_OBJECT_0 when signalled within ms of system time, else WAIT_TIMEOUT. An auto-reset
    // event is reset by the wait that it releases.
    uint32_t Wait(uint32_t ms);

  private:
    bool TakeLocked(uint64_t pulsesAtStart);

    mutable std::mutex m_mutex;
    detail::Waiters m_waiters;
    bool m_set;
    const bool m_manual;
    uint64_t m_pulses = 0;  // PulseEvent calls that found waiters
    int m_pulseTokens = 0;  // auto-reset: waiters the last pulse may still release (0 or 1)
};

uint32_t WaitForSingleObject(CEvent& event, uint32_t ms);

// A mutex looked up by name within the process: two CMutex objects with the same name share one
// recursive lock. An empty name gives a private mutex.
class CMutex {
  public:
    explicit CMutex(bool initiallyOwn = false, const std::string& name = {});
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits up to ms (system time; sent messages pumped); true when locked.
    bool Lock(uint32_t ms = INFINITE);
    void Unlock();

  private:
    std::shared_ptr<detail::NamedLock> m_lock;
};

// RAII lock on a CMutex, as the framework's single lock.
class CSingleLock {
  public:
    explicit CSingleLock(CMutex* mutex, bool initialLock = false);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    bool Lock(uint32_t ms = INFINITE);
    void Unlock();
    bool IsLocked() const { return m_locked; }

  private:
    CMutex* m_mutex;
    bool m_locked = false;
};

// Suspending a thread, the portable way: the thread calls Pass() at each of its steps (each bus
// command, each gradient step). Suspend() from another thread closes the gate so that the
// thread stops at its next Pass(); Suspend() from the gate's own thread waits there until some
// other thread calls Resume(). Suspensions count like the system's suspend count.
class SuspendGate {
  public:
    SuspendGate() = default;
    ~SuspendGate();  // no longer the current gate of the thread that destroys it
    SuspendGate(const SuspendGate&) = delete;
    SuspendGate& operator=(const SuspendGate&) = delete;

    // The thread that passes this gate (the worker); set by that thread, normally at its start.
    // Bind() also makes this the calling thread's CurrentThreadGate().
    void Bind();
    void Bind(std::thread::id owner);
    std::thread::id Owner() const;

    // Returns the previous suspend count.
    int Suspend();
    // Returns the previous suspend count (0: was not suspended).
    int Resume();
    int SuspendCount() const;
    // True while the bound thread is waiting at the gate.
    bool IsWaiting() const { return m_waiting.load(); }

    // Waits while the gate is closed.
    void Pass();

  private:
    mutable std::mutex m_mutex;
    detail::Waiters m_waiters;
    int m_count = 0;
    std::thread::id m_owner;
    std::atomic<bool> m_waiting{false};
};

// The gate of the calling thread, if it bound one (used by lower layers to pass a gate without
// knowing who owns them).
SuspendGate* CurrentThreadGate();
void SetCurrentThreadGate(SuspendGate* gate);

}  // namespace ostrel::platform

namespace ostrel {
using platform::CEvent;
using platform::CMutex;
using platform::CSingleLock;
using platform::INFINITE;
using platform::SuspendGate;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using platform::WaitForSingleObject;
}  // namespace ostrel
