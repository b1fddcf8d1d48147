#pragma once
// What one simulated TALBUS instrument is to the simulator: the framing (connect, echo,
// acknowledges, the high bit on the last reply character) belongs to SimBus; a model only
// answers commands and moves over time.
//
// Threading: SimBus calls Immediate, Buffered and Tick from its serving thread only, one call at
// a time per model. Tests read model state from other threads, so a model guards whatever it
// exposes with its own mutex.
#include <optional>
#include <string>

namespace ostrel::sim {

class UnitModel {
  public:
    virtual ~UnitModel() = default;

    // Registry name of the model ("scripted", "contacts", ...), for logs.
    virtual std::string ModelName() const = 0;

    // An immediate command character. Returns the whole reply text; the framing sends its
    // first character at once, one more per acknowledge, and sets the high bit on the last.
    // An empty reply means the unit does not answer (the master times out).
    virtual std::string Immediate(char command) = 0;

    // A buffered command line, called once its LF, text and CR have all been echoed. The unit
    // may change state. Returns std::nullopt when it accepts the line, or a short reason when
    // it does not understand it; the reason goes into the transcript ("rejected ..."). The wire
    // is the same either way: TALBUS units echo every character regardless.
    virtual std::optional<std::string> Buffered(const std::string& line) = 0;

    // Simulated time passing: elapsed is the simulated seconds since the previous Tick (scaled
    // by the platform clock's time scale). Called before every command and whenever a time the
    // model gave in SecondsToNextEvent has come.
    virtual void Tick(double elapsedSimSeconds) { (void)elapsedSimSeconds; }

    // Simulated seconds from now until the model's state next changes by itself (a pulse ends,
    // an arm or a plunger arrives, a valve has turned), or nullopt when nothing is under way.
    // The bus sleeps until the earliest of these or the next byte, so a model that moves over
    // time must say so here: otherwise it is only ticked when a command arrives.
    virtual std::optional<double> SecondsToNextEvent() const { return std::nullopt; }
};

}  // namespace ostrel::sim
