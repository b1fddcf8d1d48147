#pragma once
// The exit codes of every ostrel command, in one place (the README's table lists the same).
// A script can tell from the code alone whether it called ostrel wrongly (64), whether what it
// named could not be used (2, nothing was sent), or whether the work itself failed (1, 3) or
// was stopped (128 + the signal).
#include <CLI/CLI.hpp>
#include <csignal>
#include <stdexcept>
#include <string>

namespace ostrel::app {

// The command did what was asked (a method run to its stop time, a reply printed, a file written).
constexpr int kExitOk = 0;
// The work failed: a bus fault, a unit that did not answer, an instrument or pressure error, a
// port that could not be opened, a file that could not be written.
constexpr int kExitFailure = 1;
// The command line was sound but what it names cannot be used: a missing or invalid method,
// sample list or simulator configuration, a layout or plate reference that does not resolve, a
// configured value the line cannot carry. Nothing was sent to any instrument.
constexpr int kExitBadInput = 2;
// An autosampler run ended with the autosampler's own error (its text printed).
constexpr int kExitRunError = 3;
// The command line itself is wrong: an unknown command or option, a missing or extra argument, a
// value outside its form or range, options that exclude each other, no command at all. Used for
// nothing else (the value of the BSD sysexits EX_USAGE).
constexpr int kExitUsageError = 64;
// Ended by a signal: 128 + its number, as a shell reports a process the signal killed.
constexpr int kExitSignalBase = 128;
constexpr int kExitHangUp = kExitSignalBase + SIGHUP;       // 129: the terminal closed
constexpr int kExitInterrupted = kExitSignalBase + SIGINT;  // 130: Ctrl-C
constexpr int kExitBrokenPipe = kExitSignalBase + SIGPIPE;  // 141: the output went away
constexpr int kExitTerminated = kExitSignalBase + SIGTERM;  // 143: SIGTERM

// A command's own refusal of its command line (a value the parser cannot judge, a combination
// it does not check): reported like a parse error, "ostrel: <command>: why" with the hint to
// --help, and exit code kExitUsageError.
class CommandUsageError : public CLI::ParseError {
  public:
    explicit CommandUsageError(const std::string& why)
        : CLI::ParseError("CommandUsageError", why, kExitUsageError) {}
};

[[noreturn]] inline void RefuseUsage(const std::string& why) {
    throw CommandUsageError(why);
}

}  // namespace ostrel::app
