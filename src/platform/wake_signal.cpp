#include "platform/wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace ostrel::platform {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is one 32-bit word");

uint32_t* Address(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while the word holds expected, until the absolute steady-clock time (none: no limit).
// The steady clock is the monotonic clock, the one FUTEX_WAIT_BITSET measures against.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const WakeSignal::Deadline& deadline) {
    timespec at{};
    const timespec* limit = nullptr;
    if (deadline) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        at.tv_sec = static_cast<time_t>(ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        limit = &at;
    }
    ::syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, limit, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

void WakeSignal::Signal() {
    if (m_word.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping) FutexWakeAll(m_word);
}

bool WakeSignal::Wait(Deadline deadline) {
    uint32_t word = m_word.load(std::memory_order_acquire);
    for (;;) {
        if (word == kSignalled) {
            if (m_word.compare_exchange_weak(word, kIdle, std::memory_order_acq_rel)) return true;
            continue;
        }
        if (word == kIdle && !m_word.compare_exchange_weak(word, kSleeping, std::memory_order_acq_rel))
            continue;
        // Marked sleeping: a signal from now on wakes the kernel's wait.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            word = kSleeping;
            if (m_word.compare_exchange_strong(word, kIdle, std::memory_order_acq_rel)) return false;
            continue;  // signalled meanwhile
        }
        FutexWait(m_word, kSleeping, deadline);
        word = m_word.load(std::memory_order_acquire);
    }
}

}  // namespace ostrel::platform
