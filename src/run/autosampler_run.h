#pragma once
// The host's side of one autosampler run on a COstrelControlAutoSampler alone (an injection, a
// prime of the dilutor, a syringe change): the host's control window that the engine tells of its
// tasks and steps, the status reads while the run goes on, and the safe end on every way out (the
// run stopped through the controller, the arm sent home, waited for). `ostrel autosampler` uses
// it; any other host gets the same behaviour through the library. Beside PumpRunLoop, which does
// the same for a pump method.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autosampler/ostrel_control_auto_sampler.h"

namespace ostrel {

// What a host shows of the run, from the last status read and the engine's notifications.
struct AutosamplerRunView {
    int taskCount = 0;     // the method's tasks
    std::string task;      // the task under way (the engine's notification)
    int taskIndex = 0;     // 1 for the first task started, 0 before
    std::string stage;     // "ready", "priming", "started", ...
    std::string vial;      // the vial the engine samples
    std::string needle;    // what the needle is doing ("drawing the sample", ...)
    bool running = false;  // the engine's run is alive
    bool injecting = false;
    bool paused = false;
    int injections = 0;
    int error = 0;  // the controller's error code, 0 for none
    std::string errorText;
};

enum class AutosamplerJob { Inject, Prime, Install };

struct AutosamplerRunRequest {
    AutosamplerJob job = AutosamplerJob::Inject;
    std::string methodFile;
    std::string reference;  // inject: the vial's plate reference
    float volume = 0;       // inject: µl
    // Stop the run after this much system time (a prime until a set time); none: no limit.
    std::optional<double> seconds;
};

enum class AutosamplerStart {
    Started,
    NameNotHandedOver,  // the method file's name could not be made an atom (prime, install)
    NotStarted,         // the engine did not start (see AutosamplerOpenFailure in the caller)
};

// Why a run is being stopped, told to the host before the stop is sent.
enum class AutosamplerStopCause { Requested, TimeLimit, BusFault };

struct AutosamplerRunOutcome {
    bool stopRequested = false;  // the caller asked to stop
    bool faulted = false;        // a status read found the bus in its fault state
    // Empty unless the host's side failed while the run went on: the run was stopped and waited
    // for, and this says why and whether it ended ("... (arm home, port released)").
    std::string earlyEnd;
    AutosamplerRunView view;  // the last read
    int injections = 0;
};

class AutosamplerRun {
  public:
    // Asked every 20 ms: true stops the run in order (once).
    using StopRequest = std::function<bool()>;
    // Called after each status read and each notification of the engine, however short a step.
    using ShowStatus = std::function<void(const AutosamplerRunView&)>;
    // Called once, before the stop is sent.
    using Stopping = std::function<void(AutosamplerStopCause)>;

    // Creates the host's control window on this thread (the thread that then follows the run and
    // handles what the engine's worker sends). taskCount is the method's, 0 for none.
    AutosamplerRun(COstrelControlAutoSampler& controller, int taskCount);
    ~AutosamplerRun();
    AutosamplerRun(const AutosamplerRun&) = delete;
    AutosamplerRun& operator=(const AutosamplerRun&) = delete;

    // Starts the job on the controller; Started only when the engine's run is alive.
    AutosamplerStart Start(const AutosamplerRunRequest& request);

    // Follows the started run until it ends, reading status every 20 ms, stopping it when asked,
    // at the time limit or on a bus fault, then reads it once more (unless the bus failed). Never
    // throws for a failure of the host's side (see earlyEnd).
    AutosamplerRunOutcome Follow(const StopRequest& stop, const ShowStatus& show, const Stopping& stopping);

    // One status read into view (with the engine's notifications so far when withNotices); false
    // when the bus is in its fault state (view.error and errorText say so).
    bool Read(AutosamplerRunView& view, bool withNotices = true);

    int Injections() const;

  private:
    class HostWindow;
    void TakeHostState(AutosamplerRunView& view, bool withNotices) const;

    COstrelControlAutoSampler& m_controller;
    int m_taskCount;
    std::optional<double> m_seconds;
    std::unique_ptr<HostWindow> m_window;
};

// Whether the engine's run (or its inject-ahead) is alive.
bool AutosamplerRunActive();

// Lets the engine's worker hand its notifications to this thread's windows, then waits ms.
void PumpHostMessages(uint32_t ms);

// What the controller's InitialiseComms does with nothing running, with the result kept: a
// pattern that did not reach the sampler is a failure, not "set".
enum class ContactsEnd { Set, NotAvailable, NoEngine, BusFault, NotSet };
struct ContactsResult {
    ContactsEnd end = ContactsEnd::Set;
    std::string pattern;  // "Initial Contact", empty when none is configured
    std::string why;      // NotAvailable: the injector's reason
};
ContactsResult SetInitialContacts();

// A controller's text on one line of a status display.
std::string OneLine(const std::string& text);

}  // namespace ostrel
