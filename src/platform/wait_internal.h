#pragma once
// Internal to the platform layer: every blocking wait of a thread blocks on that thread's one
// message queue (its messages under a mutex, and one wake signal the thread sleeps on), so that a
// message sent to the thread's windows wakes it as promptly as the condition it waits for. Whoever changes a
// condition that threads wait for wakes them through the Waiters list kept next to that condition.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::platform::detail {

struct ThreadQueue;

// The calling thread's queue, created at first use.
ThreadQueue& CurrentQueue();
// Wakes a thread blocked in WaitUntil (or GetMessage) so that it re-checks its condition. The
// caller keeps the queue alive for the call (a Waiters list under its lock, or a WakeList).
void Wake(ThreadQueue& queue);

// Threads to wake once the lock of their condition has been let go of, so that none wakes only
// to wait for that lock; the list keeps their queues alive until then.
using WakeList = std::vector<std::shared_ptr<ThreadQueue>>;
void WakeAll(const WakeList& list);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// Real-time deadline of a wait of ms of system time (scaled; none for INFINITE).
Deadline SystemDeadline(uint32_t ms);

// Waits until ready() holds (true) or the deadline passes (false), handling the messages sent to
// the calling thread's windows meanwhile (posted messages stay queued for the message loop).
// ready() is called with no platform lock held. The waiting thread must be on the Waiters list
// of whatever makes ready() true before it calls this.
bool WaitUntil(const std::function<bool()>& ready, Deadline deadline);

// The threads waiting on one condition; guarded by the mutex of that condition.
class Waiters {
  public:
    // The calling thread's queue (CurrentQueue()).
    void Add(ThreadQueue* queue);
    void Remove(ThreadQueue* queue);
    bool Empty() const { return m_list.empty(); }
    // Those to wake after the condition's lock is released (detail::WakeAll).
    WakeList ToWake() const { return m_list; }

  private:
    std::vector<std::shared_ptr<ThreadQueue>> m_list;
};

}  // namespace ostrel::platform::detail
