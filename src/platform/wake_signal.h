#pragma once
// A wake-up for one waiting thread, kept in one word the kernel can sleep on (a futex).
//
// Signal() costs a system call only when the thread sleeps in Wait(), and the woken thread takes
// no lock on its way out, so a hand-over between two threads is one wait and one wake. One
// thread waits on a signal at a time (the thread that owns it); any thread may signal it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::platform {

class WakeSignal {
  public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Wakes the thread waiting in Wait(), or makes its next Wait() return at once.
    void Signal();

    // Waits until signalled (true) or until the deadline passes (false; none waits for a
    // signal only). The signal is taken by the wait it ends; a signal given before the wait
    // began ends it at once. A wait may also end early and spuriously as true: callers check
    // their own condition after it.
    bool Wait(Deadline deadline);

  private:
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kSignalled = 1;
    static constexpr uint32_t kSleeping = 2;
    std::atomic<uint32_t> m_word{kIdle};
};

}  // namespace ostrel::platform
