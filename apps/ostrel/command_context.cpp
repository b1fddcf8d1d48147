/*
 * Ends commands in one way: the closing events are written, then a CLI::RuntimeError carries a
 * nonzero exit code out of the command. A command may also install a stop-signal watch, which the
 * context owns, and later turn a noted signal into an exit code or a failure.
 */
#include "command_context.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>

#include "json_output.h"

namespace ostrel::app {

CommandContext::CommandContext(std::string command) : m_name(std::move(command)) {}

CommandContext::~CommandContext() = default;

void CommandContext::Fail(const std::string& why, int code) const {
    // Flushed first so that results already printed appear before the error.
    std::cout.flush();
    std::cerr << "ostrel " << m_name << ": " << why << "\n";
    EndCommandEvents(code, why);
    throw CLI::RuntimeError(code);
}

void CommandContext::Finish(int code, const std::string& message) const {
    Finish(code, OutcomeOfExitCode(code), message);
}

void CommandContext::Finish(int code, const std::string& outcome, const std::string& message) const {
    EndCommandEvents(code, outcome, message);
    // With code 0 this returns, and the caller carries on.
    if (code != kExitOk) throw CLI::RuntimeError(code);
}

void CommandContext::WatchStopSignals(const StopSignalWatch::Options& options) {
    m_watch.reset();  // the old one's dispositions back first
    m_watch = std::make_unique<StopSignalWatch>(options);
}

int CommandContext::StopWakeFd() const {
    return m_watch ? m_watch->WakeFd() : -1;
}

int CommandContext::StopExitCode() const {
    const int signal = StopSignalNoted();
    // SIGINT, signal 2, gives 130.
    return signal ? kExitSignalBase + signal : 0;
}

void CommandContext::FailIfStopped() const {
    if (const int code = StopExitCode()) Fail(kStoppedDuringStartUp, code);
}

}  // namespace ostrel::app
