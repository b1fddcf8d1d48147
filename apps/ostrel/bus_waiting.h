#pragma once
// What the bus commands show while the line keeps them waiting, and their --timeout.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/worker.h"

namespace ostrel::app {

using SteadyClock = std::chrono::steady_clock;

// The --timeout of a command: none (the line's own retries decide), or a time after which the
// command gives up at its next attempt on the line.
class TimeLimit {
  public:
    explicit TimeLimit(double seconds) : m_seconds(seconds), m_start(SteadyClock::now()) {}
    bool Set() const { return m_seconds > 0; }
    SteadyClock::time_point End() const {
        return Set() ? m_start + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(m_seconds))
                     : SteadyClock::time_point{};
    }
    bool Passed() const { return Set() && SteadyClock::now() >= End(); }
    std::string Text() const { return Format("%g s", m_seconds); }

  private:
    double m_seconds;
    SteadyClock::time_point m_start;
};

// While the line keeps a command waiting, says so on standard error, so that a unit that does
// not answer is never a silent wait: after a second, the text once; on a terminal the text
// with the seconds waited, counting, and cleared when the wait ends.
class WaitingWord {
  public:
    explicit WaitingWord(std::string text) : m_tty(::isatty(STDERR_FILENO) != 0) {
        m_worker.Start([this, text = std::move(text)](std::stop_token token) {
            const auto start = SteadyClock::now();
            long shown = -1;
            while (!token.stop_requested()) {
                platform::RealSleep(50);
                if (token.stop_requested()) break;
                const long waited = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count());
                if (waited < 1 || waited == shown || (!m_tty && shown >= 0)) continue;
                shown = waited;
                if (m_tty) {
                    std::cerr << "\r" << text << " " << waited << " s\033[K" << std::flush;
                    m_drawn = true;
                } else {
                    std::cerr << text << "\n" << std::flush;
                }
            }
        });
    }
    ~WaitingWord() { Done(); }
    WaitingWord(const WaitingWord&) = delete;
    WaitingWord& operator=(const WaitingWord&) = delete;

    void Done() {
        m_worker.StopAndJoin();
        if (m_drawn.exchange(false)) std::cerr << "\r\033[K" << std::flush;
    }

  private:
    const bool m_tty;
    std::atomic<bool> m_drawn{false};
    Worker m_worker;
};

}  // namespace ostrel::app
