#include "stop_signals.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <iostream>

#include "platform/user_interface.h"

namespace ostrel::app {
namespace {

constexpr std::array<int, 2> kStopSignals{SIGINT, SIGTERM};

std::atomic<int> g_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The dispositions the process started with, put back for the commands that do not stop in order.
std::array<struct sigaction, kStopSignals.size()> g_started{};
std::array<bool, kStopSignals.size()> g_installed{};

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    g_noted.compare_exchange_strong(none, signal);
    platform::NoteInterruptForQuestions();
}

}  // namespace

void NoteStopSignalsFromStart() {
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction current {};
        if (sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
        g_started[i] = current;
        // A process started with the signal ignored (a background job of a script, nohup) keeps
        // ignoring it, as every command would have.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        g_installed[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

int StopSignalNoted() {
    return g_noted.load();
}

void LeaveStopSignalsToTheirDefault() {
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        if (!g_installed[i]) continue;
        sigaction(kStopSignals[i], &g_started[i], nullptr);
        g_installed[i] = false;
    }
    if (const int signal = g_noted.load()) {
        std::cout.flush();
        ::raise(signal);
    }
}

}  // namespace ostrel::app
