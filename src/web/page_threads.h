#pragma once
// The threads that answer a local page's requests (the live page, the fleet page), as platform
// workers. Jobs run in the order queued; Shutdown lets the workers finish every job queued before
// it (a job may carry a socket it closes), then joins each within a bounded time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/worker.h"

namespace ostrel::web {

class PageThreads {
  public:
    PageThreads(size_t threads, uint32_t joinMs);
    ~PageThreads();  // Shutdown()
    PageThreads(const PageThreads&) = delete;
    PageThreads& operator=(const PageThreads&) = delete;

    void Enqueue(std::function<void()> job);
    // Jobs not yet taken by a thread.
    size_t Queued();
    // Safe to call twice.
    void Shutdown();

  private:
    void Serve(const std::stop_token& token);

    uint32_t m_joinMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    // Last: destroyed first, so that a worker still finishing never sees the members above go.
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace ostrel::web
