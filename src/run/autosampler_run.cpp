/*
 * Starts one autosampler job and keeps a view of it up to date until it ends. Start hands the job
 * to the controller; Follow then loops over pumping messages, checking for a reason to stop,
 * reading the status and showing the view. The engine's notices reach HostWindow as window
 * messages, and TakeHostState copies what it stored into the view. Because those handlers run
 * while messages are pumped, Follow belongs on the thread that constructed the object.
 * SetInitialContacts stands apart from a run and reports how applying the configured contact
 * pattern ended.
 */
#include "run/autosampler_run.h"

#include <cstring>

#include "autosampler/ostrel_auto_sampler.h"
#include "bus/comms_objects.h"
#include "host/exceptions.h"
#include "host/fraction_utilities.h"
#include "host/host_windows.h"
#include "host/inlet_status.h"
#include "host/inlet_utilities.h"
#include "host/method_status.h"
#include "platform/atoms.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "run/engine_notices.h"
#include "run/pump_run_loop.h"

namespace ostrel {

// The host's control window: created on the host's thread, which handles what the engine's
// worker sends it.
class AutosamplerRun::HostWindow : public CWnd {
  public:
    HostWindow() {
        const std::string name = AfxRegisterWndClass(kOstrelControlWindowClass, CS_CLASSDC);
        CreateEx(name, "ostrel autosampler");
    }
    ~HostWindow() override {
        if (m_hWnd) DestroyWindow();
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // A notice is stored before onNote is called, so the callback sees the new state. One that
    // cannot be decoded changes nothing but still triggers the callback.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kNotifyMessage) {
            if (const std::optional<EngineNotice> notice = DecodeEngineNotice(wParam, lParam)) Take(*notice);
            if (onNote) onNote();
            return 0;
        }
        if (message == kStatusDataMessage) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // Only the presence and size of the record are checked; its contents are not read, as
            // wParam alone says what happened.
            if (data && data->lpData && data->cbData == sizeof(OstrelStatusRecord)) {
                if (wParam == kStatusPrimeStarted) stage = "priming";
                // Fills an empty stage only, so it does not overwrite "priming" or a stage that a
                // notice has set.
                if (wParam == kStatusRunStarted && stage.empty()) stage = "started";
            }
            return 1;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

    std::string task;
    std::string stage;
    std::string needle;
    int tasksStarted = 0;
    int injections = 0;
    bool rinse = false;
    // Called after each notification, so that every step is shown however short it is.
    std::function<void()> onNote;

  private:
    void Take(EngineNotice notice) {
        switch (KindOf(notice)) {
            case EngineNoticeKind::Task:
                task = EngineNoticeText(notice, NoticeWording::Run);
                ++tasksStarted;
                // The needle text belongs to the previous task. The rinse flag set next is kept
                // for the Step notices that follow, whose wording depends on it.
                needle.clear();
                rinse = IsRinseTask(notice);
                break;
            case EngineNoticeKind::Stage:
                stage = EngineNoticeText(notice, NoticeWording::Run);
                break;
            case EngineNoticeKind::Step:
                needle = EngineNoticeText(notice, NoticeWording::Run, rinse);
                if (notice == EngineNotice::Injected) ++injections;
                break;
        }
    }
};

AutosamplerRun::AutosamplerRun(COstrelControlAutoSampler& controller, int taskCount)
    : m_controller(controller), m_taskCount(taskCount), m_window(std::make_unique<HostWindow>()) {}

AutosamplerRun::~AutosamplerRun() = default;

int AutosamplerRun::Injections() const {
    return m_window->injections;
}

AutosamplerStart AutosamplerRun::Start(const AutosamplerRunRequest& request) {
    // Kept for Follow, which measures the limit from its own beginning and not from this call.
    m_seconds = request.seconds;
    int started = 0;
    if (request.job == AutosamplerJob::Inject) {
        started = m_controller.StartMethod(request.methodFile, request.reference, request.volume);
    } else {
        // Prime and install pass the file name as a global atom. A zero atom ends the start before
        // the controller is called.
        const ATOM atom = GlobalAddAtom(request.methodFile);
        if (!atom) return AutosamplerStart::NameNotHandedOver;
        started = request.job == AutosamplerJob::Prime ? m_controller.PrimeDilutor(atom)
                                                       : m_controller.InstallSyringe(atom);
    }
    // Both conditions must hold: a non-zero return without a live engine run counts as NotStarted.
    return started && AutosamplerRunActive() ? AutosamplerStart::Started : AutosamplerStart::NotStarted;
}

bool AutosamplerRun::Read(AutosamplerRunView& view, bool withNotices) {
    CInletSystemStatus status;
    try {
        m_controller.ReadStatus(status);
    } catch (CCommunicationsException& e) {
        // Only the error fields change on this path; the rest of the view keeps the values of the
        // last good read.
        view.error = 1;
        view.errorText = e.GetText();
        return false;
    }
    view.injecting = status.GetInjecting() != 0;
    view.paused = status.GetNotReady() != 0;
    view.error = status.GetError();
    view.errorText = view.error ? status.GetErrorInfo() : "";
    view.running = AutosamplerRunActive();
    // Comes after the status fields on purpose: while an engine exists, its own running flag
    // replaces the injecting value set above.
    TakeHostState(view, withNotices);
    return true;
}

// What the engine has told the host's window, and the vial it samples.
void AutosamplerRun::TakeHostState(AutosamplerRunView& view, bool withNotices) const {
    // Without an engine, the vial and the injecting flag stay as they were in the view.
    if (COstrelAutoSampler* engine = CurrentEngine()) {
        view.vial = engine->Status().GetGridReference();
        // As the status read reports it (its injecting flag), between two reads.
        view.injecting = engine->Status().GetRunning() != 0;
    }
    if (withNotices) {
        view.task = m_window->task;
        view.taskIndex = m_window->tasksStarted;
        view.stage = m_window->stage;
        view.needle = m_window->needle;
        view.injections = m_window->injections;
    }
    view.taskCount = m_taskCount;
}

AutosamplerRunOutcome AutosamplerRun::Follow(const StopRequest& stop, const ShowStatus& show,
                                             const Stopping& stopping) {
    AutosamplerRunOutcome outcome;
    AutosamplerRunView& view = outcome.view;
    m_window->onNote = [&] {
        TakeHostState(view, true);
        show(view);
    };
    // The window outlives this call's state: it must not call into it afterwards.
    struct ClearOnExit {
        HostWindow& window;
        ~ClearOnExit() { window.onNote = nullptr; }
    } clearOnExit{*m_window};

    bool stopSent = false;
    // The stop goes out once, whichever cause comes first. The flag is set before the calls, so
    // later passes of the loop do not repeat it while the run winds down.
    auto stopRun = [&](AutosamplerStopCause cause) {
        if (stopSent) return;
        stopSent = true;
        stopping(cause);
        m_controller.StopMethod();
    };
    const uint32_t startTicks = timeGetTime();
    // Once the run is under way, a failure of any kind on this side still ends it the safe way:
    // the run stopped (arm home), waited for, then the failure reported.
    try {
        for (;;) {
            PumpHostMessages(20);
            // Asked on every pass, even after a stop was sent, so stopRequested can be true
            // although the time limit or a fault was the cause reported.
            if (stop()) {
                outcome.stopRequested = true;
                stopRun(AutosamplerStopCause::Requested);
            }
            // The unsigned difference stays right when the millisecond counter wraps: from
            // 0xFFFFFF00 to 0x100 is 512 ms. A limit of 1.5 s is compared as 1500.
            if (m_seconds && !stopSent && (timeGetTime() - startTicks) >= *m_seconds * 1000.0)
                stopRun(AutosamplerStopCause::TimeLimit);
            if (!Read(view)) {
                // A fault does not leave the loop: the stop is sent and the passes go on until the
                // engine's run is gone. The flag stays set even if a later read succeeds.
                outcome.faulted = true;
                show(view);
                stopRun(AutosamplerStopCause::BusFault);
            } else {
                show(view);
            }
            if (!AutosamplerRunActive()) break;
        }
    } catch (...) {
        const std::string why = CurrentExceptionText();
        // Calls StopMethod directly and not through stopRun, so the stop is sent even if stopSent
        // was already set, and the stopping callback is not called. A second failure here is
        // swallowed, so that earlyEnd still reports the first one.
        try {
            m_controller.StopMethod();
            for (int i = 0; i < 3000 && AutosamplerRunActive(); ++i)
                PumpHostMessages(20);  // at most a minute
        } catch (...) {
        }
        outcome.earlyEnd =
            "the run ended early: " + why + (AutosamplerRunActive() ? "" : " (arm home, port released)");
        outcome.injections = m_window->injections;
        return outcome;
    }
    // The last read in the loop may predate the end of the run, so one more picks up the final
    // state. After a fault it is skipped, which keeps the error already in the view.
    if (!outcome.faulted) Read(view);
    show(view);
    outcome.injections = m_window->injections;
    return outcome;
}

bool AutosamplerRunActive() {
    // Either sign of life is enough, the registered worker thread or the threads of the current
    // engine.
    return AutoSamplerValues().workerThread.load() != nullptr || EngineThreadsAlive(CurrentEngine());
}

// Empties the queue before sleeping; a message posted during the sleep waits for the next call, so
// callers must keep calling this while a run is alive.
void PumpHostMessages(uint32_t ms) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
    platform::RealSleep(ms);
}

ContactsResult SetInitialContacts() {
    ContactsResult result;
    // Read first, so that the pattern is in the result whichever way the function returns.
    ReadRegistryPath(kInitialContactPath, result.pattern);
    if (!IsInjectorAvailable(result.why)) {
        result.end = ContactsEnd::NotAvailable;
        return result;
    }
    const int set = InitialiseEngineContacts();
    if (!CurrentEngine()) {
        result.end = ContactsEnd::NoEngine;
        return result;
    }
    COstrelComms* bus = CurrentEngine()->Bus();
    // A bus fault is reported ahead of NotSet. With an empty pattern there was nothing to apply,
    // so a zero from the engine still counts as Set.
    if (bus && IsValidCommsObject(bus) && bus->Fault())
        result.end = ContactsEnd::BusFault;
    else if (!result.pattern.empty() && !set)
        result.end = ContactsEnd::NotSet;
    return result;
}

// Each line break character becomes its own space, so "a\r\nb\n" gives "a", two spaces and "b";
// only spaces at the two ends are trimmed.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

}  // namespace ostrel
