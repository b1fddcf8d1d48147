#pragma once
// COstrelControlAutoSampler: the controller the host creates for the autosampler. It keeps
// almost no state of its own (a pause state): each start creates the process's one sampler
// engine (COstrelAutoSampler) through the process-wide functions below, which hand it a method,
// and the controller's status reads copy the engine's state and error into the host's record.
//
// Threads: the host's thread makes every call and owns the engine's window; the engine's worker
// polls the stop, pause and message flags the controller writes. An engine is never destroyed
// while its worker (or inject-ahead valve thread) still runs: it is stopped and joined first, and
// when it cannot be joined in time the engine is kept and the call fails.
//
// Errors: the autosampler layer uses the system's family (CCommException with its codes,
// CAbortException, CUserException, the bus's CCommunicationsException); the engine catches them
// and records a code, which the status reads turn into text. Inside the device classes the name
// Error is the host operation Error(text): the project's error root is spelt ostrel::Error there.
#include <atomic>
#include <cstdint>
#include <string>

#include "autosampler/ostrel_auto_sampler.h"
#include "host/device_interfaces.h"
#include "host/inlet_status.h"
#include "host/ostrel_method.h"

namespace ostrel {

// The instrument name whose method-file extension the controller adds.
inline constexpr const char* kAutoSamplerMethodInstrument = "Ostrel";

// Texts of the status record.
inline constexpr const char* kAutoSamplerFaultText =
    "Failed to communicate with the Ostrel : RS232 Communications Fault.";
inline constexpr const char* kPrimingStopText = "Currently priming the dilutor.\nDo you wish to stop?";
inline constexpr const char* kInstallingStopText = "Currently changing the syringe.\nDo you wish to stop?";
inline constexpr const char* kAutoSamplerPausedText = "Autosampler Currently Paused";

// The question asked when communications are initialised during a run.
inline constexpr const char* kCurrentlyRunningQuestion =
    "The Ostrel Autosampler is currently running. If you continue \n"
    "the current operation will be halted. Do you wish to continue initializing communications.";

// How long an engine's run is given to end before the engine is destroyed (real time), unless a
// host sets another bound.
inline constexpr int kEngineStopWaitSeconds = 60;
// The bound in force, in real milliseconds; a host that cannot wait a minute (or a test) sets a
// shorter one. A run that has not ended within it keeps its engine.
uint32_t EngineStopWaitMs();
void SetEngineStopWaitMs(uint32_t realMs);

// The status text of an engine error code and its detail (10002: the unit ID).
std::string AutoSamplerErrorText(int code, int detail);

class COstrelControlAutoSampler : public CAutoSampler {
  public:
    // Runs the first-run configuration; the dilutor-initialisation flag becomes 1.
    COstrelControlAutoSampler();
    ~COstrelControlAutoSampler() override;

    using CAutoSampler::LoadMethod;
    using CAutoSampler::StartMethod;
    using CAutoSampler::WriteExpRecord;

    // ---- CAutoSampler ----
    // Asks before halting a run; with nothing running sets the initial contacts. 0 also after a
    // successful initialisation (the host's convention for this device).
    int InitialiseComms() override;
    int Initialise() override;
    // 1 prime (param: atom of the method name), 2 syringe change (atom), 3 pause by the user,
    // 4 resume, 16 message received, 32 stop. 1 for every op.
    int GenericOp(unsigned int op, long param) override;
    // The engine's state into status. Throws CCommunicationsException (code 0,
    // kAutoSamplerFaultText) when the engine's bus is in its fault state. 1.
    int ReadStatus(CInletSystemStatus& status) override;
    // 1 when the method file (extension added) exists.
    int LoadMethod(const std::string& path) override;
    int StartMethod() override;
    // Starts the method on a new engine (a single start without a vial).
    int StartMethod(const std::string& path) override;
    // The host's per-sample start; during a run only signals the run's next sample.
    int StartMethod(const std::string& path, const std::string& vialReference, float volume) override;
    int StopMethod() override;
    // Resumes, then stops the run (waiting for it) and destroys the engine. 0 when the run did not
    // end in time (the engine is kept, stopped).
    int CloseDownComms() override;
    // The method's autosampler part of the experiment report; 0 when it cannot be read.
    int WriteExpRecord(CGenericExpRecord* record, const std::string& path) override;
    int Injecting() override;
    int PostRunning() override;
    int MethodRunning() override;
    int NotReady(std::string& text) override;
    int Error(std::string& text) override;
    virtual int StartMethod(const std::string& path, int value, float volume);

    // ---- exported operations ----
    // 1 pauses the engine, 0 resumes it. 0 without a run.
    int PauseOstrel(int pause);
    // The method name arrives as an atom, which is deleted.
    int PrimeDilutor(long atom);
    int InstallSyringe(long atom);

    // State, for the host's display and the tests.
    int Paused() const { return m_paused.load(); }
    int UserPause() const { return m_userPause.load(); }

  private:
    enum class ServiceRun { Prime, Install };
    int StartServiceRun(long atom, ServiceRun kind);

    std::atomic<int> m_paused{0};
    std::atomic<int> m_userPause{0};
};

// ---- the process-wide engine functions ----

// The current engine, or null.
COstrelAutoSampler* CurrentEngine();
// Replaces the engine by a new, opened one (a windowless engine is recreated). 0 when the old
// engine's run could not be ended, its window not destroyed, or the new one not opened.
int EnsureEngine();
int StartFromFile(const std::string& path, const std::string& vialReference, float volume);
int StartFromMethod(const COstrelMethod& method);
int StartPrimeRun(const COstrelMethod& method);
int StartInstallRun(const COstrelMethod& method);
int InitialiseEngineContacts();
// The engine's status busy and running flags (0 without an engine).
int EngineBusy();
int EngineRunning();
// Stops and joins the engine's run (up to EngineStopWaitMs), clears its status, releases
// its port and destroys it. 1 also without an engine; 0 when the run did not end (the engine is
// kept, with stop set) or the window could not be destroyed.
int DestroyEngine();
// Whether an engine's worker or inject-ahead valve thread is alive.
bool EngineThreadsAlive(COstrelAutoSampler* engine);
// The error code the last engine that failed to open had recorded (0: none, or it opened), so
// that a host can say why once the failed engine is gone.
int LastEngineOpenError();

}  // namespace ostrel
