#pragma once
// One way to run, stop and own a thread.
//
// A Worker owns at most one thread at a time. Start and join happen under the worker's lock, so a
// thread is never assigned while another is joinable and two callers can never both start or both
// join. The thread's function gets a std::stop_token; RequestStop() sets it, and StopAndJoin()
// sets it and waits, in real time and bounded, for the function to return. While it waits, a
// thread that owns windows handles the messages sent to it, so a worker that sends to the host's
// windows can never deadlock against a host thread that waits for that worker.
//
// Running() is true from Start() until the function has returned, so a caller that sees false
// may start again at once. A Worker whose thread is still running when the Worker is destroyed
// requests stop and waits for it without bound: owners that cannot wait must stop and join their
// thread before freeing what it uses (StopAndJoin returns false while it still runs).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ostrel::platform {

class Worker {
  public:
    using Function = std::function<void(std::stop_token)>;
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts fn on a new thread unless the previous one still runs (false then). A previous thread
    // that has finished is joined first.
    bool Start(Function fn);

    // Asks the running thread to stop (its stop token); returns at once.
    void RequestStop();

    // Requests stop, then waits up to realMs of real time for the thread to end. True when no
    // thread runs any more (it has been joined); false when it still runs after the wait, or when
    // called from the worker's own thread (which cannot join itself).
    bool StopAndJoin(uint32_t realMs = kForever);

    // Waits up to realMs of real time for the thread to end without asking it to stop.
    bool Join(uint32_t realMs = kForever);

    // True from Start until the function has returned.
    bool Running() const;
    // True on the worker's own thread.
    bool IsCurrentThread() const;
    // The stop state of the current (or last) thread; a default token when none was started.
    bool StopRequested() const;

  private:
    struct State;
    bool WaitDone(const std::shared_ptr<State>& state, uint32_t realMs);
    bool JoinIfDone(const std::shared_ptr<State>& state);

    mutable std::mutex m_mutex;
    std::jthread m_thread;
    std::shared_ptr<State> m_state;  // of m_thread
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::Worker;
}  // namespace ostrel
