#pragma once
// What every command shares besides its parsing and rendering: its name in what it says, the
// one way it fails ("ostrel <command>: why" on standard error, the JSON error and exit objects,
// the exit code), the end of its JSON output, and the stop signals while it runs.
#include <memory>
#include <string>

#include "exit_codes.h"
#include "stop_signals.h"

namespace ostrel::app {

class CommandContext {
  public:
    // command: as the user typed it, "autosampler inject", "bus scan".
    explicit CommandContext(std::string command);
    ~CommandContext();
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    const std::string& Name() const { return m_name; }

    // Ends the command: "ostrel <command>: why" on standard error (after what standard output
    // holds), with --json an "error" object and the "exit" object, and the exit code.
    [[noreturn]] void Fail(const std::string& why, int code) const;

    // Ends the command's JSON output with the exit object (the outcome from the code when none is
    // given), then ends the command with that code (nothing more for 0).
    void Finish(int code, const std::string& message = "") const;
    void Finish(int code, const std::string& outcome, const std::string& message) const;

    // From now until the command ends, SIGINT, SIGTERM and SIGHUP ask it to stop (Stopped())
    // instead of ending the process; see StopSignalWatch.
    void WatchStopSignals(const StopSignalWatch::Options& options = {});
    // The descriptor of the watch that becomes readable on a stop (WatchStopSignals first).
    int StopWakeFd() const;
    bool Stopped() const { return StopSignalNoted() != 0; }
    // 128 + the signal that stopped the command; 0 while none came.
    int StopExitCode() const;
    // Fails with kStoppedDuringStartUp and 128 + the signal when one has come.
    void FailIfStopped() const;

  private:
    std::string m_name;
    std::unique_ptr<StopSignalWatch> m_watch;
};

}  // namespace ostrel::app
