#pragma once
// Ctrl-C and SIGTERM from the first instant of an ostrel run. A command that ends in order on a
// stop (a batch, a pump method, the autosampler commands, the demos that drive them) must also
// end in order on one that comes while it is still starting up, before its own handler is in
// place: main notes such a signal, and the command looks at the note at its next step (its own
// handler takes the note over when it is installed). Every other command leaves the signals to
// the action the process was started with, as soon as the command line is parsed.
namespace ostrel::app {

// main's first line: from now on SIGINT and SIGTERM are noted, not acted on (a signal the process
// was started ignoring stays ignored). Interrupted calls are restarted, so that a write the
// signal lands in still finishes, and a terminal question being asked gives up.
void NoteStopSignalsFromStart();

// The first stop signal noted since the start (SIGINT or SIGTERM), 0 while none came.
int StopSignalNoted();

// For a command that does not end in order on a stop: the signals get back the action the process
// started with; a signal noted so far takes that action now (which ends the process, as it would
// have without the note).
void LeaveStopSignalsToTheirDefault();

// What a command says when a stop came before it had started anything.
inline constexpr const char* kStoppedDuringStartUp = "stopped during start-up: nothing was started";

}  // namespace ostrel::app
