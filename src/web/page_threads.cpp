/*
 * A fixed set of workers drains one job queue, with m_mutex guarding both the queue and the
 * shutdown flag. Enqueue adds at the back and wakes one worker; Serve takes from the front.
 * Shutdown sets the flag, wakes them all and joins, and a worker returns only when it finds the
 * queue empty.
 */
#include "web/page_threads.h"

#include <chrono>

namespace ostrel::web {

PageThreads::PageThreads(size_t threads, uint32_t joinMs) : m_joinMs(joinMs) {
    for (size_t i = 0; i < threads; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
        m_workers.back()->Start([this](std::stop_token token) { Serve(token); });
    }
}

PageThreads::~PageThreads() {
    Shutdown();
}

void PageThreads::Enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

size_t PageThreads::Queued() {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void PageThreads::Shutdown() {
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown) return;
        m_shutdown = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker->StopAndJoin(m_joinMs);
}

void PageThreads::Serve(const std::stop_token& token) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // The condition does not look at the stop token, so the wait ends after 100 ms at the
            // latest to let an idle worker check it.
            m_wake.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return m_shutdown || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                if (m_shutdown || token.stop_requested()) return;
                continue;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the mutex released, so that other workers can take jobs meanwhile and a job
        // may itself call Enqueue.
        job();
    }
}

}  // namespace ostrel::web
