#pragma once
// The host's side of one pump method run on a COstrelControlPump: when to read status while the
// gradient runs, and what a host does with what a read reports. `ostrel pump run` uses it; any
// other host gets the same behaviour through the library.
//
// Status reads share the line with the gradient's own commands. A read costs several commands on
// every pump (flows, pressure, compensation): on a slow line (a communications delay after each
// character) that is seconds of line time, and reading every second would keep the line busy
// with reads that the gradient's flow commands then queue behind. So the loop measures each read
// and waits, before the next one, long enough that reads take at most a set share of the line,
// but never so long that the display goes stale.
//
// Reactions: under pressure (the controller stops the run and the pumps itself) and, unless asked
// otherwise, over pressure end the loop; a pump's own alarm (a communications exception with a
// code other than 0 on a healthy bus) is shown and the run goes on; a bus fault ends the loop.
#include <cstdint>
#include <functional>
#include <string>

#include "host/inlet_status.h"
#include "pumps/ostrel_control_pump.h"

namespace ostrel {

struct PumpRunSettings {
    // "System Over Pressure." ends the run (the controller only relocks the pumps and goes on).
    bool stopOnOverPressure = true;
    // Status reads start no closer together than this (real ms)...
    uint32_t minStatusIntervalMs = 1000;
    // ...and no further apart than this, whatever they cost (real ms); with the next read's own
    // time added, the display then still changes at least every 5 s.
    uint32_t maxStatusIntervalMs = 4500;
    // The share of the line that status reads may take.
    double statusLineShare = 0.25;
    // How often the loop looks at its stop request and the run (real ms). Every look wakes the
    // host's thread, so no more often than a stop needs to be seen.
    uint32_t pollMs = 100;
};

// One status read, as a host shows it.
struct PumpRunView {
    float elapsed = 0;  // min, the last elapsed time the run reported
    float stop = 0;     // min
    CInletSystemStatus status;
    bool monitoring = false;
    bool running = false;
    std::string error;  // an alarm or pressure text
};

enum class PumpRunEnd {
    Finished,       // the method ran to its stop time
    Stopped,        // the caller asked to stop (a signal, a display that went away)
    UnderPressure,  // "System Under Pressure.": the controller stopped the run and the pumps
    OverPressure,   // "System Over Pressure." with stopOnOverPressure
    RunError,       // the run ended early (the gradient thread's failure), or an unexpected error
    BusFault,       // a status read found the bus failed
};

struct PumpRunOutcome {
    PumpRunEnd end = PumpRunEnd::Finished;
    std::string text;  // why, for every end but Finished and Stopped
    float lastElapsed = 0;
    int statusReads = 0;
};

class PumpRunLoop {
  public:
    // Asked every pollMs: true ends the loop (PumpRunEnd::Stopped).
    using StopRequest = std::function<bool()>;
    // Called after each status read; false means the display is gone (PumpRunEnd::Stopped).
    using ShowStatus = std::function<bool(const PumpRunView&)>;

    explicit PumpRunLoop(COstrelControlPump& pump, PumpRunSettings settings = {});

    // Follows the run started on the controller until it ends or stop() says so, reading status
    // within the budget above (the first read once the run is under way, the last after its
    // end). Runs on the controller's thread, which it keeps handling messages. Never throws; the
    // caller closes the run down (ClosePumpRun) on every way out.
    PumpRunOutcome Run(const StopRequest& stop, const ShowStatus& show);

    // The wait after a read that took readMs before the next one starts (real ms).
    static uint32_t NextReadDelay(const PumpRunSettings& settings, uint32_t readMs);

  private:
    COstrelControlPump& m_pump;
    PumpRunSettings m_settings;
};

// Ends a run on every way out: the threads stopped, the pumps stopped and unlocked where the bus
// allows (not over a failed bus), the port closed. Never throws.
void ClosePumpRun(COstrelControlPump& pump);

// After a bus fault the pumps keep their last flow: this resets communications (a fresh shared
// bus for the whole process), opens the port again and stops and unlocks the pumps, then closes
// the port. True when the pumps were told to stop. For a host that owns the bus alone.
bool RecoverAndStopPumps(COstrelControlPump& pump);

// The text of the exception being handled, whatever its type (a host's catch-all: the system's
// own exceptions give their text, the standard ones what(), anything else a general text). Only
// inside a catch block.
std::string CurrentExceptionText();

// The text of a bus failure for a person: the exception's own text, then its cause (the unit that
// did not answer with its TALBUS ID, the port error, ...); for a command refused over a failed bus,
// the cause of the failure that put the bus in its fault state.
std::string BusFaultText(const CException& e, const COstrelComms* bus);

}  // namespace ostrel
