#pragma once
// The command-line side of `--simulate`: the private home and its fill-in are the run layer's
// (run/simulated_installation.h); here is what a command tells the user while it starts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "run/simulated_installation.h"

namespace ostrel::app {

// Tells the user what a command's start-up is doing once it has taken longer than a moment:
// nothing while start-up is quick; past the moment "<command>: starting: <step> ..." for the
// step under way, and a line for each step begun after that, until Done (or the end of the
// object). Lines go to out (standard error by default), whole.
class StartupNotice {
  public:
    explicit StartupNotice(std::string command, std::ostream* out = nullptr,
                           std::chrono::milliseconds moment = std::chrono::milliseconds(500));
    ~StartupNotice();
    StartupNotice(const StartupNotice&) = delete;
    StartupNotice& operator=(const StartupNotice&) = delete;

    void Step(const std::string& what);
    void Done();

  private:
    void Watch();
    void Show();  // under m_mutex

    std::string m_command;
    std::ostream* m_out;
    std::chrono::milliseconds m_moment;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_step;        // under m_mutex
    bool m_shownStep = false;  // under m_mutex: m_step has been printed
    bool m_late = false;       // under m_mutex: the moment has passed
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace ostrel::app
