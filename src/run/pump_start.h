#pragma once
// The start of a pump method run and its close-down, as every host does them: `ostrel pump run`
// and the library's example alike. Start-up (opening the port, locking the keypads, configuring
// the pumps) can wait on a pump that does not answer for as long as the line's retries take; a
// stop asked for meanwhile must not wait for that: once the port is open for the pumps, a watcher
// resets communications, which abandons the command in progress, and the start-up ends at once.
// Nothing has been started on the pumps then.
#include <functional>
#include <string>

#include "pumps/ostrel_control_pump.h"

namespace ostrel {

enum class PumpStartEnd {
    Started,          // the method runs: follow it (PumpRunLoop), then CloseDownPumpRun
    Stopped,          // a stop was asked for during start-up; no pump was started, port closed
    PortNotOpened,    // the port could not be opened
    MethodNotLoaded,  // the controller could not load the method; port closed
    Refused,          // a pump refused the method (text: its alarm); port closed
    BusFault,         // the bus failed during start-up (text: BusFaultText); port closed
};

struct PumpStartOutcome {
    PumpStartEnd end = PumpStartEnd::Started;
    std::string text;
};

// Opens the port, loads the method file and starts it on the controller, with the watcher above.
// stop is asked from the watcher's thread as well as this one: it must be safe to call from any
// thread (an atomic read). On every end but Started the run is closed down (ClosePumpRun).
PumpStartOutcome StartPumpRun(COstrelControlPump& pump, const std::string& methodFile,
                              const std::function<bool()>& stop);

enum class PumpCloseDown {
    Closed,     // the pumps stopped and unlocked, the port closed
    Recovered,  // the bus had failed: communications reset, the pumps stopped and unlocked over it
    Unreached,  // the bus had failed and the pumps could not be reached to stop them
};

// Ends a run that was started, on every way out: ClosePumpRun, and after a bus fault (the pumps
// keep their last flow) one more try over a fresh bus (RecoverAndStopPumps). Never throws.
PumpCloseDown CloseDownPumpRun(COstrelControlPump& pump);
// What a close-down adds to the text of a failed run: nothing when the port closed in order.
const char* PumpCloseDownNote(PumpCloseDown closeDown);

}  // namespace ostrel
