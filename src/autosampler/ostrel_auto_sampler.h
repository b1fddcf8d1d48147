#pragma once
// COstrelAutoSampler: the sampler engine. A hidden window that owns the sampler, dilutor and
// valve drivers of one run, a copy of the autosampler method, and the worker thread that walks
// the method's task list. The autosampler controller creates one engine per start (through the
// process-wide values below), hands it a method and polls its status record.
//
// Threads: the window belongs to the thread that created it (the host's); the worker runs
// RunTasks, or in inject-ahead mode RunInjectAhead beside a valve thread. The host's thread
// writes the stop, pause and message flags, the worker polls them: every driver access goes
// through Sampler(), Dilutor() or Valve(), which throw CAbortException once stop is set, and
// every wait of the worker ends on stop.
//
// Pausing: Pause() closes the worker's suspend gate; the worker stops there at its next
// sampler, dilutor or valve command (valve and contact commands, those beginning with "V" or
// "J", go on). Resume() opens it, also when it comes before the worker reached the gate, and a
// stop (SetStop) opens it too, so a paused run can always be stopped.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_dilutor.h"
#include "autosampler/ostrel_sampler.h"
#include "autosampler/ostrel_valve.h"
#include "autosampler/time_file.h"
#include "bus/comms_objects.h"
#include "bus/ostrel_comms.h"
#include "host/ms_frame.h"
#include "host/notify_files.h"
#include "host/ostrel_method.h"
#include "layouts/set_of_wells.h"
#include "platform/registry_keys.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/worker.h"

namespace ostrel {

class COstrelAutoSampler;
class COstrelTetraS48;
class COstrelQuadDilutor;

// ---- process-wide values of the autosampler (one set per process) ----
struct AutoSamplerProcess {
    // The one live engine, or null (set by the controller when it creates one; cleared when the
    // engine's window is destroyed).
    std::atomic<COstrelAutoSampler*> engine{nullptr};
    // 1 when the current engine was created for a start from a method file.
    std::atomic<int> fileStart{0};
    // The running worker (RunTasks or RunInjectAhead), or null. Cleared whenever a run ends, on
    // every path, so it never names a thread that has ended.
    std::atomic<platform::Worker*> workerThread{nullptr};
    // The inject-ahead valve thread, or null.
    std::atomic<platform::Worker*> injectAheadThread{nullptr};
    // 1 at load and set again by each new controller; cleared by the first four-probe injection.
    std::atomic<int> dilutorInitialise{1};
    // Samples of the current batch (set by the column sequence).
    std::atomic<int> batchSampleCount{0};
};
AutoSamplerProcess& AutoSamplerValues();

// The registered message announcing an injection to the mass-spectrometer side, and the class of
// the window that receives it: kInjectedMessageName, kDummyMSFrameClass and InjectedMessage() of
// host/ms_frame.h.

// The columns of the column valve.
inline constexpr int kValveColumns = 8;

// The column of step k of a column sequence that starts at column first: from column 1 it counts
// up, from any other down, and it goes round the valve's columns (5, 4, 3, 2, 1, 8, 7, 6) so that
// every step has a column the valve has.
inline int SequenceColumn(int first, int k) {
    const int column = first == 1 ? k + 1 : first - k;
    return ((column - 1) % kValveColumns + kValveColumns) % kValveColumns + 1;
}

// The engine window's class and title.
inline constexpr const char* kAutoSamplerWindowName = "Ostrel Autosampler V1.0";
// The host windows that receive the engine's notifications (besides the inlet editor).
inline constexpr const char* kOstrelControlWindowClass = "Pelorin Ostrel Control V2.0";

// Window messages of the engine and of its notifications.
inline constexpr UINT kBusPausedMessage = platform::WM_USER + 0x11;        // 0x411
inline constexpr UINT kMessageReceivedMessage = platform::WM_USER + 0x17;  // 0x417
inline constexpr UINT kReleaseBusMessage = platform::WM_USER + 0x18;       // 0x418
inline constexpr UINT kNotifyMessage = platform::WM_USER + 1;              // 0x401
inline constexpr UINT kMethodPathMessage = platform::WM_USER + 2;          // 0x402
inline constexpr UINT kStatusDataMessage = platform::WM_USER + 0x0B;       // 0x40B

// Status codes sent with the status record.
inline constexpr int kStatusUpdate = 0;
inline constexpr int kStatusRunStarted = 103;
inline constexpr int kStatusRunEnded = 104;
inline constexpr int kStatusSampling = 105;
inline constexpr int kStatusPrimeStarted = 109;

// Thread results of the run procedures.
inline constexpr int kRunFailed = 0;
inline constexpr int kRunCompleted = 1;
inline constexpr int kRunStopped = 2;

// The configuration values the engine reads (full value paths).
inline constexpr const char* kInitialContactPath = keys::kInitialContact;
inline constexpr const char* kSecondDilutorExistsPath = keys::kSecondDilutorExists;
inline constexpr const char* kInjectContactPath = keys::kInjectContact;
inline constexpr const char* kInjectSecondContactPath = keys::kInjectSecondContact;
inline constexpr const char* kInjectionModePath = keys::kInjectionMode;
// The host's initialisation file: "Valve" of section "Configuration" is "Missing" when no
// separate injection valve is fitted.
inline constexpr const char* kHostIniFile = "C:\\CORVANIX\\CORVANIX.INI";

// The NMR product file (below the task's product directory) and its template.
inline constexpr const char* kProductFileName = "\\prod.txt";
inline constexpr const char* kProductTemplateFile = "C:\\TEMP\\ostcvnxx.txt";

// The text shown when a method has no tasks.
inline constexpr const char* kNoTasksText = "Unable to run method that contains no tasks.";

class COstrelAutoSampler : public CWnd {
  public:
    COstrelAutoSampler();
    ~COstrelAutoSampler() override;

    // Creates the window, takes the bus and creates the devices (CreateDevices). 0 on failure.
    virtual int Open(int unused = 0);

    // ---- devices and the bus ----
    int CreateDevices();
    int ConnectBus();
    int ReleaseBus();
    int ApplyInitialContacts();

    // ---- starting ----
    // Loads the method file with the sample's vial reference and volume; starts the worker when
    // none runs. 0 (message box, port released) when the file cannot be opened or read.
    int LoadMethodFile(const std::string& path, const std::string& vialReference, float injectionVolume);
    int StartWithMethod(const COstrelMethod& method);
    int StartPrime(const COstrelMethod& method);
    int StartInstall(const COstrelMethod& method);
    int StartWorker();
    // The host's start of a following sample while this engine's run is active: signals the
    // start and next-sample events of an inject-ahead run and returns 1; 0 when the run takes no
    // further sample (a normal run, or one that is ending).
    int TakeNextSample();
    // True once the active run has been told to end or has ended (stop set).
    bool RunEnding() const { return m_stop.load() != 0; }

    // ---- guarded driver access ----
    // Throws CAbortException when stop is set.
    void CheckAbort() const;
    COstrelSampler* Sampler();
    COstrelDilutor* Dilutor();
    // Null when no separate valve is fitted.
    COstrelValve* Valve();
    // The four-probe sampler and the quad dilutor, or null when others are fitted.
    COstrelTetraS48* TetraSampler();
    COstrelQuadDilutor* QuadDilutor();

    // ---- reporting ----
    // Records the error; a reason noted just before (NoteErrorReason) goes with it.
    void SetError(int code, int detail);
    // Why the recorded error happened in a driver's own words ("250 Syringe size not supported.");
    // empty when no driver gave one.
    std::string ErrorReason() const;
    // Notes the reason of the failure about to be thrown, for the SetError that records it.
    void NoteErrorReason(const std::string& reason);
    void ClearErrorReason();
    void NotifyHost(WPARAM wParam, LPARAM lParam);
    void SendStatus(int code);
    void SendMethodPath(const std::string& path);

    // ---- pause and stop (host thread) ----
    void Pause();
    void Resume();
    // stop := value; a non-zero value also releases a paused worker so that it ends at once.
    void SetStop(int value);
    int GetStop() const { return m_stop.load(); }
    void SetStopInjectAhead(int value);
    int GetStopInjectAhead() const { return m_stopInjectAhead.load(); }
    void SetMessageReceived(int value) { m_messageReceived = value; }
    int GetMessageReceived() const { return m_messageReceived.load(); }
    int IsPaused() const { return m_paused.load(); }
    // True while the worker waits at its suspend gate.
    bool WorkerSuspended() const;

    // ---- the run (worker thread) ----
    // The worker's procedure; returns the thread result (kRunCompleted, kRunStopped, kRunFailed).
    static int RunTasks(COstrelAutoSampler* engine);
    // The common end of a run: port released, inject file deleted, running cleared, no worker.
    void FinishRun();

    // ---- task operations ----
    int InjectSample(COstrelMethod& method, int partial, int index);
    int RinseNeedle(COstrelMethod& method, int index, int kind);
    int WaitForTime(float minutes);
    int WaitForContact(COstrelMethod& method, int index);
    int SetElectricalContact(const CSingleTask& task);
    int WaitForMessage(COstrelMethod& method, int index);
    int MoveNeedle(int depth);
    int NmrInjection(COstrelMethod& method, int index);
    int NmrPostRun(COstrelMethod& method, int index);
    int PumpRinse(int size, int volume, int syringe, COstrelMethod& method, const CSingleTask& task);
    int PrimeDilutor(COstrelMethod& method);
    int InstallSyringe(COstrelMethod& method);
    int WriteProductFile(COstrelMethod& method, const CSingleTask& task);
    // The dilutor strokes of the sequences, checked: a stroke the dilutor refuses ends the run
    // with its error (10007 for a draw, 10009 for a dispense) and the dilutor's reason, before
    // anything further moves or is announced. A refused flush ends it as the flush's failure.
    void AspirateChecked(int size, float volume, float flow);
    void DispenseChecked(int size, float volume, float flow);
    void FlushChecked(int size, float volume, float aspirateFlow, float dispenseFlow);

    // ---- four-probe batch ----
    int InjectBatchTetra(COstrelMethod& method, int partial, int index);
    int AspirateGroup(int batch, int first, int partial, COstrelMethod& method, const CSingleTask& task);
    int InjectGroup(int drawn, int first, int batch, int partial, COstrelMethod& method,
                    const CSingleTask& task, int valveVersion);
    int RinseBetweenGroups(int probeCode, COstrelMethod& method, int index);
    int FlushProbes(int valveVersion, COstrelMethod& method, const CSingleTask& task);
    int SelectProbes(int probe);
    int NextProbeBoth();

    // ---- injection signals, valves, contacts ----
    int SignalInjected();
    int SignalInjectedColumn(int source);
    int RunColumnSequence();
    int SignalInjectedMulti();
    // position 1 load, 0 inject.
    int MoveInjectionValve(int position, int secondPort);
    int MoveColumnValve(int column);
    int InjectContact(int which);
    // Pulses both inject contacts and announces the injection to the mass-spectrometer side.
    void PulseInjectContactsAndAnnounce();

    // ---- inject-ahead ----
    static int RunInjectAhead(COstrelAutoSampler* engine);
    int LoadSampleMethod(int sampleNumber);
    void FinishInjectAhead();
    int InjectAhead(COstrelMethod& method, int partial, int index);
    static int RunValveThread(COstrelAutoSampler* engine);
    int ValveInjectSingle();
    int ValveInjectColumn();
    int ValveColumnCycle();
    int ValveTimedSeries();
    int ValveInjectMulti();
    int CreateTimeFile(int sampleCount);
    // True while this engine's valve thread runs (it is the process's inject-ahead thread).
    bool ValveThreadAlive() const;
    // The worker's wait for an event the valve thread sets: polled, stop checked; false when the
    // valve thread has ended without setting it, so that no wait outlives the thread it waits for.
    bool WaitForValveThreadEvent(CEvent& event);

    // ---- state the controller and the tests read ----
    COstrelMethod& Method() { return m_method; }
    COstrelStatus& Status() { return m_method.GetStatus(); }
    COstrelComms* Bus() const { return m_bus; }
    int BusWaitFailed() const { return m_busWaitFailed.load(); }
    int PrimeRequested() const { return m_primeRequested.load(); }
    int InstallRequested() const { return m_installRequested.load(); }
    int SingleStart() const { return m_singleStart.load(); }
    int CurrentTask() const { return m_currentTask.load(); }
    std::string LoginFile() const;
    std::string InjectFile() const;
    // The last result of the worker (and of the valve thread); -1 before the first run ends.
    int LastRunResult() const { return m_lastRunResult.load(); }
    int LastValveResult() const { return m_lastValveResult.load(); }
    // True while this engine's worker thread is alive.
    bool WorkerRunning() const { return m_worker.Running(); }
    // Waits up to realMs of real time for the worker to end; true when it has.
    bool JoinWorker(uint32_t realMs) { return m_worker.Join(realMs); }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  protected:
    void PostNcDestroy() override;

  public:
    // Members, in the engine's order.
    COstrelMethod m_method;
    COstrelComms* m_bus = nullptr;
    std::unique_ptr<COstrelDilutor> m_dilutor;
    std::unique_ptr<COstrelDilutor> m_secondDilutor;
    std::unique_ptr<COstrelSampler> m_sampler;
    std::unique_ptr<COstrelValve> m_valve;
    // Auto-reset, not signalled.
    CEvent m_columnDoneA;
    CEvent m_injectionDone;
    CEvent m_columnDoneB;
    CEvent m_nextSample;
    CEvent m_injectAheadValve;
    CTimeFile m_timeFile;
    float m_timeFileDelay = 0.0f;
    float m_timeFileLength = 0.0f;
    CEvent m_startEvent;
    CSetOfWells m_wellSet;
    CInjectCollectMutex m_injectCollectLock;
    std::atomic<int> m_busWaitFailed{0};
    std::atomic<int> m_paused{0};
    std::atomic<int> m_primeRequested{0};
    std::atomic<int> m_installRequested{0};
    std::atomic<int> m_errorIcon{0};
    std::atomic<int> m_stop{1};
    std::atomic<int> m_stopInjectAhead{1};
    std::atomic<int> m_currentTask{0};
    std::atomic<int> m_singleStart{0};
    std::atomic<int> m_messageReceived{0};
    // 1 while the worker started last is an inject-ahead run.
    std::atomic<int> m_injectAheadRun{0};

  private:
    class PauseState;
    // Runs one task of the normal run; 0 when its handler failed.
    int DispatchTask(int index, OstrelSampler version);
    // The failure table of a run, given the exception caught (rethrown inside).
    int EndRunOnException();
    // The bus-wait of injector-collector mode and the release of the port.
    int WaitForHostAcquisition();
    void DeleteDevices();
    // Stops the worker and the valve thread and waits up to realMs (real time) for each.
    void StopWorkers(uint32_t realMs);
    void GiveBackBus();
    bool IsInjectorCollectorMode() const { return m_injectorCollector; }
    // The twin value: "Second L61 Dilutor\Exists" (0 when absent).
    static int TwinValue();
    // The syringe of a sequence and its set-up strokes; see the injection sequences.
    int SelectSyringe(const CSingleTask& task, int rule);
    int SyringeSize(const COstrelMethod& method, int syringe) const;
    int PartialExtra(const COstrelMethod& method, int syringe) const;
    int AirGap(const COstrelMethod& method, int syringe) const;
    int SecondPort(const CSingleTask& task, bool injection) const;
    // The sampler's move over a vial, checked: ends the run with 10016 when it fails.
    void MoveToVialChecked(const std::string& reference);
    bool ValveMissing() const;

    mutable std::mutex m_reasonMutex;  // the two reasons below
    std::string m_pendingReason;
    std::string m_errorReason;
    mutable std::mutex m_fileMutex;  // the login and inject file names
    std::string m_loginFile = kLoginFlagFile;
    std::string m_injectFile = kInjectFlagFile;
    bool m_injectorCollector = false;
    // The window's handle for the worker's own messages (read by the worker while the host thread
    // may be destroying the window; a destroyed handle is simply not delivered to).
    std::atomic<HWND> m_ownWindow{nullptr};
    std::shared_ptr<PauseState> m_pause;
    std::atomic<int> m_lastRunResult{-1};
    std::atomic<int> m_lastValveResult{-1};
    platform::Worker m_worker;
    platform::Worker m_valveWorker;
};

}  // namespace ostrel
