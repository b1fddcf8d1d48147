#pragma once
// The read time-outs of a serial port as both port kinds apply them (the Windows rules): a read
// returns at once with what is there, or after its first byte, or once it has all it asked for,
// its total deadline has passed, or the gap after a byte is longer than the interval time-out.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/serial_port.h"

namespace ostrel::platform::detail {

inline constexpr uint32_t kForeverMs = 0xFFFFFFFFu;

// Milliseconds until the deadline, rounded up so that poll never wakes before it; 0 once passed.
inline int MsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A deadline ms from now; none (for ever) from the 32-bit fields' largest value on (about 49 days).
inline std::optional<std::chrono::steady_clock::time_point> DeadlineAfter(uint64_t ms) {
    if (ms >= uint64_t{kForeverMs}) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

class SerialReadTimer {
  public:
    // Starts the clock of one read of n bytes under t.
    SerialReadTimer(const SerialTimeouts& t, size_t n) : m_n(n) {
        m_firstByte = t.readIntervalTimeout == kForeverMs && t.readTotalMultiplier == kForeverMs;
        m_immediate =
            (m_firstByte && t.readTotalConstant == 0) ||
            (t.readIntervalTimeout == kForeverMs && t.readTotalMultiplier == 0 && t.readTotalConstant == 0);
        if (m_firstByte) {
            m_total = DeadlineAfter(t.readTotalConstant);
        } else if (!m_immediate) {
            uint64_t ms = uint64_t{t.readTotalMultiplier} * n + t.readTotalConstant;
            if (ms > 0) m_total = DeadlineAfter(ms);
            if (t.readIntervalTimeout != 0 && t.readIntervalTimeout != kForeverMs)
                m_interval = std::chrono::milliseconds(t.readIntervalTimeout);
        }
    }

    // A read that never waits: it returns what is there.
    bool Immediate() const { return m_immediate; }

    // Whether a read that has got bytes so far is over without waiting again.
    bool Done(size_t got) const { return got == m_n || m_immediate || (m_firstByte && got > 0); }

    // How long to wait for more (-1 for ever, 0 when the read is over), the last byte having come
    // at lastByte.
    int WaitMs(size_t got, std::chrono::steady_clock::time_point lastByte) const {
        int waitMs = -1;
        if (m_total) waitMs = MsUntil(*m_total);
        if (m_interval && got > 0) {
            int gap = MsUntil(lastByte + *m_interval);
            waitMs = waitMs < 0 ? gap : std::min(waitMs, gap);
        }
        return waitMs;
    }

  private:
    size_t m_n;
    bool m_firstByte = false;
    bool m_immediate = false;
    std::optional<std::chrono::steady_clock::time_point> m_total;
    std::optional<std::chrono::milliseconds> m_interval;
};

}  // namespace ostrel::platform::detail
