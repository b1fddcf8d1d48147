#pragma once
// "ostrel configure": one questionnaire over every instrument of the installation (pumps A to D,
// the port, the autosampler with its dilutor, valve, arm heights and positions, the UV detector),
// each field checked as it is answered, then a summary, then one write of the whole configuration
// (nothing is stored before the end, so a stop or an error leaves the installation as it was).
#include <atomic>
#include <iosfwd>

namespace ostrel::app {

enum class AnswerMode {
    Terminal,  // questions asked on the terminal; a refused answer is said and asked again; the
               // summary is confirmed before saving
    Script,    // one answer per line from standard input, in the order asked; a refused answer
               // or an early end stops with the line and the field named
    Defaults,  // every question takes its default, nothing is read
};

struct ConfigureStreams {
    std::istream& in;   // answers
    std::ostream& ask;  // questions and refusals (Terminal)
    std::ostream& out;  // headings, the answers taken (Script, Defaults), the summary
    std::ostream& err;  // why the session stopped
};

// Runs the session; returns the exit code (0 saved or left as it was on request, kExitBadInput
// for answers that cannot be used, kExitFailure when the store could not be written, 128 + the
// signal when stopped by one). signal is set by the caller's handler (0: none).
int RunConfigureSession(AnswerMode mode, ConfigureStreams streams, const std::atomic<int>& signal);

}  // namespace ostrel::app
