#include "platform/worker.h"

#include <chrono>

#include "platform/wait_internal.h"

namespace ostrel::platform {

// Co-owned by the thread's lambda, so its last writes still have a target after a detach or once a
// later Start has replaced m_state.
struct Worker::State {
    std::mutex mutex;
    detail::Waiters waiters;
    bool done = false;
    std::atomic<bool> running{true};
    std::thread::id id;
};

Worker::~Worker() {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own thread: nobody can join it; the function's end is its own.
        m_thread.request_stop();
        m_thread.detach();
        return;
    }
    std::shared_ptr<State> state = m_state;
    m_thread.request_stop();
    // The function may still call members such as StopRequested, which take m_mutex; waiting with
    // it held would deadlock.
    lock.unlock();
    WaitDone(state, kForever);
    lock.lock();
    if (m_thread.joinable()) m_thread.join();
}

bool Worker::Start(Function fn) {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable()) {
        if (m_state->running.load()) return false;
        if (m_thread.get_id() == std::this_thread::get_id()) return false;
        m_thread.join();
    }
    auto state = std::make_shared<State>();
    m_state = state;
    m_thread = std::jthread([state, fn = std::move(fn)](std::stop_token token) {
        try {
            fn(token);
        } catch (...) {
            // A thread's function must not end the process; owners report their own errors.
        }
        detail::WakeList woken;
        {
            std::lock_guard stateLock(state->mutex);
            state->done = true;
            state->running.store(false);
            woken = state->waiters.ToWake();
        }
        detail::WakeAll(woken);
    });
    state->id = m_thread.get_id();
    return true;
}

void Worker::RequestStop() {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable()) m_thread.request_stop();
}

bool Worker::WaitDone(const std::shared_ptr<State>& state, uint32_t realMs) {
    // A thread that has ended needs no waiting, and so no message queue: a join during static
    // destruction, after the caller's thread-local queue has gone, must not touch it.
    {
        std::lock_guard lock(state->mutex);
        if (state->done) return true;
        if (realMs == 0) return false;
    }
    detail::ThreadQueue& queue = detail::CurrentQueue();
    {
        std::lock_guard lock(state->mutex);
        if (state->done) return true;
        state->waiters.Add(&queue);
    }
    detail::Deadline deadline;
    if (realMs != kForever) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    bool ok = detail::WaitUntil(
        [&] {
            std::lock_guard lock(state->mutex);
            return state->done;
        },
        deadline);
    std::lock_guard lock(state->mutex);
    // Needed after a timeout too: the thread still runs and would otherwise wake a queue whose own
    // thread may have ended.
    state->waiters.Remove(&queue);
    return ok;
}

bool Worker::JoinIfDone(const std::shared_ptr<State>& state) {
    std::lock_guard lock(m_mutex);
    // If callers A and B both waited and A has joined and started again, m_state differs here, and
    // B must not join A's new thread.
    if (m_state != state || !m_thread.joinable()) return true;  // joined by another caller
    {
        std::lock_guard stateLock(state->mutex);
        if (!state->done) return false;
    }
    m_thread.join();
    return true;
}

bool Worker::StopAndJoin(uint32_t realMs) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return true;
        m_thread.request_stop();
        // The worker's own thread gets false, but the stop request just made stands.
        if (m_thread.get_id() == std::this_thread::get_id()) return false;
        state = m_state;
    }
    if (!WaitDone(state, realMs)) return false;
    return JoinIfDone(state);
}

bool Worker::Join(uint32_t realMs) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) return true;
        if (m_thread.get_id() == std::this_thread::get_id()) return false;
        state = m_state;
    }
    if (!WaitDone(state, realMs)) return false;
    return JoinIfDone(state);
}

bool Worker::Running() const {
    std::lock_guard lock(m_mutex);
    return m_state && m_state->running.load();
}

bool Worker::IsCurrentThread() const {
    std::lock_guard lock(m_mutex);
    return m_state && m_state->id == std::this_thread::get_id();
}

bool Worker::StopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_thread.joinable() && m_thread.get_stop_token().stop_requested();
}

}  // namespace ostrel::platform
