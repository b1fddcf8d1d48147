// "ostrel configure": the installation's configuration, asked on the terminal, answered from
// standard input when it is not one, or taken from the defaults (--defaults); saved in one
// write at the end (configure_session.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <iostream>
#include <memory>

#include "command_context.h"
#include "command_line_ui.h"
#include "commands.h"
#include "configure_session.h"
#include "stop_signals.h"

namespace ostrel::app {
namespace {

// Called in the stop signal's handler.
void EndStandardInput(void*) {
    // A signal that lands just before the next answer's read starts would leave that read waiting
    // for a line nobody types: from here on standard input reads as ended, and the session sees
    // the signal as soon as the read returns (open, dup2 and close are async-signal-safe).
    const int savedErrno = errno;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    errno = savedErrno;
}

CommandRegistrar registrar(5, [](CLI::App& root) {
    auto defaults = std::make_shared<bool>(false);
    CLI::App* configure = root.add_subcommand(
        "configure",
        "set up the installation: pumps A to D, the port, the autosampler, the UV detector; every "
        "answer checked as it is given, a summary, then everything saved together");
    configure->add_flag("--defaults", *defaults,
                        "ask nothing: every question takes its default (the stored value, else the "
                        "default configuration)");
    configure->footer(
        "On a terminal each question is asked (Enter keeps the value in brackets, - clears an optional "
        "one) and the summary is confirmed. Otherwise (or with --no-input) the answers are read from "
        "standard input, one per line in the order asked; an answer that does not fit, or input that "
        "ends early, stops with the line and field named. Ctrl-C stops. Nothing is saved unless the "
        "whole configuration is.");
    configure->callback([defaults] {
        const AnswerMode mode =
            *defaults ? AnswerMode::Defaults : (CanAskTheUser() ? AnswerMode::Terminal : AnswerMode::Script);
        // Ctrl-C, SIGTERM and SIGHUP end the session with nothing saved. Not restarted, so that
        // a read waiting for an answer returns at once.
        StopSignalWatch::Options stopOptions;
        stopOptions.restart = false;
        stopOptions.onStop = EndStandardInput;
        StopSignalWatch signals(stopOptions);
        const int code =
            RunConfigureSession(mode, {std::cin, std::cerr, std::cout, std::cerr}, StopSignalFlag());
        std::cout.flush();
        CommandContext("configure").Finish(code);
    });
});

}  // namespace
}  // namespace ostrel::app
