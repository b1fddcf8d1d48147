/*
 * Reports a slow start-up from a second thread. Watch sleeps until Done or until the moment has
 * passed, then shows the latest step; from then on Step prints by itself on the caller's thread.
 * The mutex guards the step and its flags.
 */
#include "simulate_session.h"

#include <iostream>

namespace ostrel::app {

StartupNotice::StartupNotice(std::string command, std::ostream* out, std::chrono::milliseconds moment)
    : m_command(std::move(command)),
      m_out(out ? out : &std::cerr),
      m_moment(moment),
      m_thread([this] { Watch(); }) {}

StartupNotice::~StartupNotice() {
    Done();
}

void StartupNotice::Step(const std::string& what) {
    std::lock_guard lock(m_mutex);
    if (m_done.load()) return;
    m_step = what;
    m_shownStep = false;
    if (m_late) Show();
}

void StartupNotice::Done() {
    {
        // Set under the mutex, so Watch cannot miss it between testing the predicate and going to
        // sleep.
        std::lock_guard lock(m_mutex);
        m_done.store(true);
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void StartupNotice::Watch() {
    std::unique_lock lock(m_mutex);
    if (m_changed.wait_for(lock, m_moment, [this] { return m_done.load(); })) return;
    m_late = true;
    Show();
}

void StartupNotice::Show() {
    if (m_shownStep || m_step.empty()) return;
    m_shownStep = true;
    *m_out << m_command << ": starting: " << m_step << " ...\n" << std::flush;
}

}  // namespace ostrel::app
