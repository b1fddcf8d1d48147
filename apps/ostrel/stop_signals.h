#pragma once
// The stop signals, SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed), from the first
// instant of an ostrel run. A command that ends in order on a stop (a batch, a pump method, the
// autosampler commands, the demos that drive them) must also end in order on one that comes
// while it is still starting up, before it watches for them itself: main notes such a signal, and
// the command looks at the note at its next step. Every other command leaves the signals to the
// action the process was started with, as soon as the command line is parsed, unless it watches
// for them while it runs (StopSignalWatch). A command stopped by signal N ends with 128 + N.
#include <atomic>

namespace ostrel::app {

// main's first line: from now on the stop signals are noted, not acted on (a signal the process
// was started ignoring stays ignored). Interrupted calls are restarted, so that a write the
// signal lands in still finishes, and a terminal question being asked gives up.
void NoteStopSignalsFromStart();

// The first stop signal noted since the start, 0 while none came.
int StopSignalNoted();
// The same, for a wait that looks at it from another thread.
const std::atomic<int>& StopSignalFlag();

// For a command that does not end in order on a stop: the signals get back the action the process
// started with; a signal noted so far takes that action now (which ends the process, as it would
// have without the note).
void LeaveStopSignalsToTheirDefault();

// While one lives, every stop signal is noted (StopSignalNoted) instead of taking its action,
// whatever main did with them; destroyed, they get back what they had. SIGHUP stays ignored in a
// process started ignoring it (nohup). The one command that runs per process has at most one.
class StopSignalWatch {
  public:
    struct Options {
        // Interrupted calls are restarted (a write the signal lands in finishes; the command's
        // waits look at the note). Without, a read waiting for an answer returns at once.
        bool restart = true;
        // SIGPIPE is ignored as well, so that an output that went away is a failed write.
        bool ignoreBrokenPipe = false;
        // Called in the signal handler, and at once for a signal noted before: only what a
        // signal handler may do (an atomic store).
        void (*onStop)(void* context) = nullptr;
        void* context = nullptr;
    };
    StopSignalWatch();
    explicit StopSignalWatch(const Options& options);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // A descriptor that becomes readable once a stop signal has come (for poll).
    int WakeFd() const { return m_wakeFd; }

  private:
    int m_wakeFd = -1;
};

// What a command says when a stop came before it had started anything.
inline constexpr const char* kStoppedDuringStartUp = "stopped during start-up: nothing was started";

}  // namespace ostrel::app
