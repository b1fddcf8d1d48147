#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <iostream>

#include "platform/user_interface.h"

namespace ostrel::app {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The dispositions the process started with, put back for the commands that do not stop in order.
std::array<struct sigaction, kStopSignals.size()> g_started{};
std::array<bool, kStopSignals.size()> g_installed{};

// What the live watch wants done in the handler.
std::atomic<int> g_wakeFd{-1};
std::atomic<void (*)(void*)> g_onStop{nullptr};
std::atomic<void*> g_onStopContext{nullptr};
static_assert(std::atomic<void (*)(void*)>::is_always_lock_free, "read in a signal handler");

// The watch's dispositions to put back.
std::array<struct sigaction, kStopSignals.size()> g_beforeWatch{};
std::array<bool, kStopSignals.size()> g_watched{};
struct sigaction g_pipeBeforeWatch {};
bool g_pipeWatched = false;

void TellWatch() {
    if (const int fd = g_wakeFd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    // The context before the function, which the watch clears first: a function seen set has
    // its own context.
    void* context = g_onStopContext.load();
    if (void (*onStop)(void*) = g_onStop.load()) onStop(context);
}

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    g_noted.compare_exchange_strong(none, signal);
    platform::NoteInterruptForQuestions();
    TellWatch();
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

const std::atomic<int>& StopSignalFlag() {
    return g_noted;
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

StopSignalWatch::StopSignalWatch() : StopSignalWatch(Options{}) {}

StopSignalWatch::StopSignalWatch(const Options& options) {
    // One pipe for the process, never closed: a handler that runs while a watch ends never
    // writes to a descriptor that was closed or reused.
    static int wake[2] = {-1, -1};
    if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    m_wakeFd = wake[0];
    g_onStopContext = options.context;
    g_onStop = options.onStop;
    g_wakeFd = wake[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = options.restart ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction current {};
        g_watched[i] = false;
        if (sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
        // nohup: the terminal closing is not a stop for this process.
        if (kStopSignals[i] == SIGHUP && current.sa_handler == SIG_IGN) continue;
        g_watched[i] = sigaction(kStopSignals[i], &action, &g_beforeWatch[i]) == 0;
    }
    g_pipeWatched = false;
    if (options.ignoreBrokenPipe) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        g_pipeWatched = sigaction(SIGPIPE, &ignore, &g_pipeBeforeWatch) == 0;
    }
    if (g_noted.load()) TellWatch();  // one that came before the watch
}

StopSignalWatch::~StopSignalWatch() {
    for (size_t i = 0; i < kStopSignals.size(); ++i)
        if (g_watched[i]) sigaction(kStopSignals[i], &g_beforeWatch[i], nullptr);
    if (g_pipeWatched) sigaction(SIGPIPE, &g_pipeBeforeWatch, nullptr);
    g_onStop = nullptr;
    g_onStopContext = nullptr;
}

}  // namespace ostrel::app
