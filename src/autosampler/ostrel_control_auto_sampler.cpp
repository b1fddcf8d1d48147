#include "autosampler/ostrel_control_auto_sampler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "autosampler/autosampler_config.h"
#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"
#include "host/exp_record.h"
#include "host/fraction_utilities.h"
#include "host/inlet_utilities.h"
#include "host/notify_files.h"
#include "host/sample_list.h"
#include "host/security_access.h"
#include "platform/atoms.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/user_interface.h"

namespace ostrel {
namespace {

constexpr unsigned kWarningBox = platform::MB_ICONEXCLAMATION;                            // 48
constexpr unsigned kYesNoWarningBox = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;  // 52
constexpr int kInvalidWindowHandle = 1400;  // the system's code for a window that does not exist

// The application's own message box (no caption of its own).
int AfxMessageBox(const std::string& text, unsigned style) {
    return platform::GetUserInterface()->MessageBox(text, style, "");
}

std::string Lower(std::string text) {
    // std::tolower needs a value that fits an unsigned char. Where char is signed, the byte 0xE9
    // arrives as -23; taking it as unsigned char makes it 233 and keeps the call defined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The existence check and the later open must both work on this result, so that the name checked
// is the name opened.
std::string WithExtension(const std::string& path) {
    return AddMethodFileExtension(kAutoSamplerMethodInstrument, path);
}

// Whether the method file exists: a file of exactly that name (the name is no pattern, so a
// '*' or '?' in it matches only itself).
bool MethodFileExists(const std::string& file) {
    const std::string name = std::filesystem::path(file).filename().string();
    // A path that ends in a separator has no file name part and counts as missing before a search
    // starts.
    if (name.empty()) return false;
    CFileFindS find;
    bool more = find.FindFile(file) != 0;
    while (more) {
        // FindNextFile loads an entry and its result tells whether another follows, so the name is
        // compared even after a 0. With a single match, FindFile gives nonzero, FindNextFile loads
        // that match and returns 0, the name is compared, and then the loop ends. Testing the
        // result before comparing would skip the last entry.
        more = find.FindNextFile() != 0;
        if (find.GetFileName() == name) return true;
    }
    return false;
}

// How a method file failed to load, for the "could not be openened" boxes.
struct LoadFailure {
    bool opened = false;  // false: the file could not be opened (no box is shown)
    int cause = CFileException::none;
};

// Opens the file share-deny-write and loads the method through a loading archive. A file that
// opens but does not hold a valid method fails as an invalid file; its reason is traced.
bool LoadMethodArchive(const std::string& file, COstrelMethod& method, LoadFailure& failure) {
    CFileS stream;
    CFileException error;
    if (!stream.Open(file, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        failure.opened = false;
        failure.cause = error.m_cause;
        return false;
    }
    failure.opened = true;
    try {
        // Declared after the stream and inside the try, so the archive is destroyed before the
        // stream it points to, also when loading throws. An exception other than CFileException
        // passes on to the caller.
        CArchiveS archive(&stream, CArchiveS::load, 4096);
        if (method.Archive(archive) > 0) return true;
        CommsTrace("Error : %s\n", method.GetLoadError().c_str());
        failure.cause = CFileException::invalidFile;
    } catch (const CFileException& e) {
        failure.cause = e.m_cause;
    }
    return false;
}

// Gives 1400 when the handle no longer names a window, and 0 when the window still exists, so a
// trace showing 0 means that DestroyWindow failed with the window still there.
int WindowErrorCode(HWND window) {
    return platform::IsWindow(window) ? 0 : kInvalidWindowHandle;
}

void ShowUnableToContinue() {
    const char* text = AutoSamplerValues().fileStart.load() == 1
                           ? " Unable To Continue. Please Close Ostrel Software first. "
                           : " Unable To Continue. Please Close LC Software first. ";
    AfxMessageBox(text, platform::MB_ICONSTOP);
}

// Ends the engine's run before anything of it is freed: stop set (which also releases a paused
// worker), then up to EngineStopWaitMs of real time for the run to end and its threads to
// be joined. True when no thread of the engine runs any more.
bool StopEngineRun(COstrelAutoSampler* engine) {
    // A running flag without a thread to clear it is no run to wait for.
    auto busy = [engine] { return EngineThreadsAlive(engine); };
    // With no thread alive and no running flag the stop flags stay untouched. A flag left set
    // without a thread goes through the stop calls, but the polling loop then ends at its first
    // test.
    if (!busy() && engine->Status().GetRunning() == 0) return true;
    engine->SetStop(1);
    engine->SetStopInjectAhead(1);
    using Clock = std::chrono::steady_clock;
    // One deadline covers the polling and both joins, so the joins do not each add a full wait.
    // With a limit of 20000 ms and 19950 ms spent polling, about 50 ms remain for the worker's
    // join.
    const auto deadline = Clock::now() + std::chrono::milliseconds(EngineStopWaitMs());
    while (busy() && Clock::now() < deadline) platform::RealSleep(10);
    auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The floor of 1 matters once the deadline has passed: -5 cast to uint32_t would become
        // 4294967291, a wait of some 49 days.
        return static_cast<uint32_t>(std::max<int64_t>(left.count(), 1));
    };
    // The worker clears the running flag a little before its thread returns.
    engine->JoinWorker(remainingMs());
    if (platform::Worker* valve = AutoSamplerValues().injectAheadThread.load()) valve->Join(remainingMs());
    return !EngineThreadsAlive(engine);
}

// Whether a bus object still exists: the shared bus that Reset Communications replaced is gone, and
// so is the inject/collect bus once it has been given back. Only the host's thread destroys them.
bool BusExists(COstrelComms* bus) {
    COstrelComms::LiveLock lock;
    return COstrelComms::IsLive(bus);
}

bool BusFaulted(COstrelComms* bus) {
    COstrelComms::LiveLock lock;
    // The order counts: Fault() is reached only for a bus found live, and the lock taken above is
    // held across both calls. A bus that is gone reads as not faulted.
    return COstrelComms::IsLive(bus) && bus->Fault() != 0;
}

// The error code a failed engine recorded before it was destroyed.
std::atomic<int> g_lastOpenError{0};
// Held in milliseconds. StopEngineRun reads it once to fix its deadline, so a change made during a
// teardown does not alter the wait in progress.
std::atomic<uint32_t> g_stopWaitMs{kEngineStopWaitSeconds * 1000u};

}  // namespace

// The detail is used for a failed connection alone, where it is the unit's ID: 12 gives "Unable to
// connect to unit with ID 12." A code without a case of its own gets the general text at the end.
std::string AutoSamplerErrorText(int code, int detail) {
    switch (code) {
        case CCommException::kBusFailure:
            return "Failed to communicate with the Ostrel TALBUS.  ";
        case CCommException::kConnectFailed:
            return Format("Unable to connect to unit with ID %d.  ", detail);
        case CCommException::kTimeout:
            return "Timeout Occurred";
        case CCommException::kWriteImmediate:
            return "Error Occurred Writing Immediate Command";
        case CCommException::kWriteBuffered:
            return "Error Occurred Writing Buffered Command";
        case CCommException::kReadBack:
            return "Un-Handled Error Occurred : ReadBack";
        case CCommException::kAspirate:
            return "Error Occurred Aspirating Volume";
        case CCommException::kRotateValve:
            return "Error Occurred Rotating Valve";
        case CCommException::kDispense:
            return "Error Occurred Dispensing Volume";
        case CCommException::kNoRinseStation:
            return "Error No Rinse Station Selected";
        case CCommException::kDilutorLostSteps:
            return "A motor on the dilutor has lost steps.\n The syringes must be reinitialized.";
        case CCommException::kDilutorDefective:
            return "A motor on the dilutor is defective or locked.\n The syringes must be reinitialized.";
        case CCommException::kDilutorNotInitialised:
            return "A motor on the dilutor has not been initialized.";
        case CCommException::kArmPositionError:
            return "The position error on moving the autosampler arm is too great!\n Please check it is set "
                   "up correctly.";
        case CCommException::kUnreachable:
            return "Needle cannot move to the desired position.\n Either reorder the sample list or "
                   "reconfigure the bed layout.";
        default:
            return "Un-Handled Error Occurred";
    }
}

// ---- process-wide functions ----

COstrelAutoSampler* CurrentEngine() {
    return AutoSamplerValues().engine.load();
}

// A run can have two threads, the engine's worker and the inject-ahead thread, and either one
// keeps the engine from being freed. The second is a process-wide value, so it is not looked at
// when the engine is null.
bool EngineThreadsAlive(COstrelAutoSampler* engine) {
    if (!engine) return false;
    if (engine->WorkerRunning()) return true;
    platform::Worker* valve = AutoSamplerValues().injectAheadThread.load();
    return valve && valve->Running();
}

uint32_t EngineStopWaitMs() {
    return g_stopWaitMs.load();
}

void SetEngineStopWaitMs(uint32_t realMs) {
    g_stopWaitMs = realMs;
}

int LastEngineOpenError() {
    return g_lastOpenError.load();
}

// Returns 1 with a newly opened engine, otherwise 0. An existing engine is not reused: its run is
// stopped and it is replaced, so a caller that must not end an active run has to check first, as
// InitialiseComms does. If the old run or its window will not end, the old engine stays current.
int EnsureEngine() {
    AutoSamplerProcess& values = AutoSamplerValues();
    if (COstrelAutoSampler* old = values.engine.load()) {
        if (!old->GetSafeHwnd() && !EngineThreadsAlive(old)) {
            // Its window was never created, so it never took the bus: nothing to release.
            values.engine = nullptr;
            delete old;
        } else {
            if (!StopEngineRun(old)) {
                CommsTrace("ERROR : The autosampler run did not end within %u ms; the engine is kept.\n",
                           EngineStopWaitMs());
                ShowUnableToContinue();
                return 0;
            }
            // Read before DestroyWindow, because the engine must not be touched after a successful
            // call and the trace of a failed one needs the handle.
            const HWND window = old->GetSafeHwnd();
            if (!old->DestroyWindow()) {
                CommsTrace("Unable to destroy Window Error Code : %d", WindowErrorCode(window));
                ShowUnableToContinue();
                return 0;
            }
            values.engine = nullptr;  // the window's end deletes the engine
        }
    }
    g_lastOpenError = 0;
    auto* engine = new COstrelAutoSampler();
    // Stored before Open so that a failed open can be undone by DestroyEngine, which finds the
    // engine through this pointer. With the pointer still null it would return 1 and leave the
    // object allocated.
    values.engine = engine;
    if (engine->Open(0)) return 1;
    // The wait result and the error code are taken now, because DestroyEngine clears the error and
    // deletes the engine. The recorded code was reset to 0 above and stays 0 if the engine noted
    // no error.
    const bool waitFailed = engine->BusWaitFailed() != 0;
    if (engine->Status().GetError()) g_lastOpenError = engine->Status().GetErrorCode();
    DestroyEngine();
    if (!waitFailed) AfxMessageBox("Failed To Create AutoSampler Object\n", platform::MB_OK);
    return 0;
}

int StartFromFile(const std::string& path, const std::string& vialReference, float volume) {
    // Set before EnsureEngine, since ShowUnableToContinue chooses its wording by this value if the
    // old engine cannot be removed.
    AutoSamplerValues().fileStart = 1;
    if (!EnsureEngine()) return 0;
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->LoadMethodFile(path, vialReference, volume) : 0;
}

int StartFromMethod(const COstrelMethod& method) {
    AutoSamplerValues().fileStart = 0;
    if (!EnsureEngine()) return 0;
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->StartWithMethod(method) : 0;
}

int StartPrimeRun(const COstrelMethod& method) {
    if (!EnsureEngine()) return 0;
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->StartPrime(method) : 0;
}

int StartInstallRun(const COstrelMethod& method) {
    if (!EnsureEngine()) return 0;
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->StartInstall(method) : 0;
}

int InitialiseEngineContacts() {
    if (!EnsureEngine()) return 0;
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->ApplyInitialContacts() : 0;
}

int EngineBusy() {
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->Status().GetBusy() : 0;
}

int EngineRunning() {
    COstrelAutoSampler* engine = CurrentEngine();
    return engine ? engine->Status().GetRunning() : 0;
}

// Returns 1 when no engine is left, also when there was none to begin with. After a 0 the pointer
// still names the engine, so the call can be repeated.
int DestroyEngine() {
    AutoSamplerProcess& values = AutoSamplerValues();
    COstrelAutoSampler* engine = values.engine.load();
    if (!engine) return 1;
    if (!StopEngineRun(engine)) {
        CommsTrace("ERROR : The autosampler run did not end within %u ms; the engine is kept.\n",
                   EngineStopWaitMs());
        return 0;
    }
    // Cleared after the stop, when the run's threads have ended and can no longer write new values
    // over these.
    COstrelStatus& status = engine->Status();
    status.SetRunning(0);
    status.SetBusy(0);
    status.SetError(0);
    status.SetGridReference("");
    // A bus replaced by Reset Communications is gone: only one that exists is released.
    if (BusExists(engine->Bus())) engine->ReleaseBus();
    const HWND window = engine->GetSafeHwnd();
    // An engine without a window has no window end to delete it, so it is deleted here. After a
    // successful DestroyWindow below, a delete would free it a second time.
    if (!window) {
        values.engine = nullptr;
        delete engine;
        return 1;
    }
    if (!engine->DestroyWindow()) {
        CommsTrace("\tError : Destroy Window function gas failed. Error Code ( %d ) \n",
                   WindowErrorCode(window));
        return 0;
    }
    values.engine = nullptr;
    return 1;
}

// ---- the controller ----

COstrelControlAutoSampler::COstrelControlAutoSampler() {
    ShowFirstRunConfiguration();
    m_paused = 0;
    m_userPause = 0;
    AutoSamplerProcess& values = AutoSamplerValues();
    // A thread value never names an ended thread; one that runs belongs to the live engine's run
    // and is kept, so that a second controller cannot lose track of it.
    if (!EngineThreadsAlive(values.engine.load())) {
        values.workerThread = nullptr;
        values.injectAheadThread = nullptr;
    }
    // Asks for the syringe to be initialised before the next injection; InjectBatchTetra does so
    // when it finds the flag set, and then sets it back to 0.
    values.dilutorInitialise = 1;
}

COstrelControlAutoSampler::~COstrelControlAutoSampler() = default;

int COstrelControlAutoSampler::InitialiseComms() {
    std::string reason;
    if (!IsInjectorAvailable(reason)) {
        SendMessageBox("Unable to initialize the autosampler.\n" + reason, kWarningBox);
        return 0;
    }
    // The user is asked first because InitialiseEngineContacts goes through EnsureEngine, which
    // would stop the active run and replace its engine.
    if (EngineBusy() || EngineRunning()) {
        if (SendMessageBox(kCurrentlyRunningQuestion, kYesNoWarningBox) == platform::IDYES) {
            if (COstrelAutoSampler* engine = CurrentEngine()) {
                COstrelStatus& status = engine->Status();
                status.SetError(0);
                // Clearing this flag early does not skip the wait in DestroyEngine: StopEngineRun
                // also looks at the threads themselves.
                status.SetRunning(0);
                status.SetBusy(0);
                status.SetGridReference("");
                engine->SendStatus(kStatusUpdate);
            }
            // The run is stopped and joined before its engine goes.
            return DestroyEngine();
        }
        // No: the run goes on untouched.
        return 0;
    }
    InitialiseEngineContacts();
    return 0;
}

int COstrelControlAutoSampler::Initialise() {
    return 1;
}

int COstrelControlAutoSampler::GenericOp(unsigned int op, long param) {
    switch (op) {
        case 1:
            PrimeDilutor(param);
            break;
        case 2:
            InstallSyringe(param);
            break;
        case 3:
            PauseOstrel(1);
            m_userPause = 1;
            break;
        case 4:
            PauseOstrel(0);
            break;
        case 16:
            if (COstrelAutoSampler* engine = CurrentEngine()) engine->SetMessageReceived(1);
            break;
        case 32:
            // The host's stop ends the run whole: the worker and, in inject-ahead, the valve
            // thread, which follows its acquisition on its own flag.
            if (COstrelAutoSampler* engine = CurrentEngine()) {
                engine->SetStopInjectAhead(1);
                engine->SetStop(1);
            }
            break;
        default:
            break;
    }
    return 1;
}

int COstrelControlAutoSampler::ReadStatus(CInletSystemStatus& status) {
    COstrelAutoSampler* engine = CurrentEngine();
    if (!engine) return 1;
    // The shared bus or, with fraction collection, the inject/collect bus. One that Reset
    // Communications replaced is gone, and with it its fault.
    if (BusFaulted(engine->Bus())) ThrowCCommunicationsException(0, kAutoSamplerFaultText);

    if (engine->PrimeRequested())
        status.SetStopText(kPrimingStopText);
    else if (engine->InstallRequested())
        status.SetStopText(kInstallingStopText);
    else
        status.SetStopText("");

    if (ExistsOANotifyFile(engine->LoginFile()))
        PauseOstrel(1);
    else if (m_userPause.load() == 0)
        PauseOstrel(0);

    COstrelStatus& record = engine->Status();
    status.GetInjecting() = record.GetRunning();
    const int engineError = record.GetError();
    if (engineError == 1) status.GetError() = 1;
    if (m_paused.load()) {
        status.GetNotReady() = 1;
        status.SetNotReadyInfo(kAutoSamplerPausedText);
    }
    if (status.GetError() == 1 && engineError == 1) {
        // The system's text first, then why, when a driver said why it refused.
        std::string text = AutoSamplerErrorText(record.GetErrorCode(), record.GetErrorDetail());
        const std::string reason = engine->ErrorReason();
        if (!reason.empty()) text += ": " + reason;
        status.SetErrorInfo(text);
    }
    return 1;
}

// Checks that the file exists and loads nothing; the contents are first read when a run starts.
int COstrelControlAutoSampler::LoadMethod(const std::string& path) {
    return MethodFileExists(WithExtension(path)) ? 1 : 0;
}

int COstrelControlAutoSampler::StartMethod() {
    return 1;
}

int COstrelControlAutoSampler::StartMethod(const std::string& path) {
    std::string reason;
    if (!IsInjectorAvailable(reason)) {
        SendMessageBox("Unable to start injection.\n" + reason, kWarningBox);
        return 0;
    }
    const std::string file = WithExtension(path);
    if (!MethodFileExists(file)) {
        SendMessageBox("The method file " + Lower(file) + " does not exist.  Unable to start Ostrel.",
                       kWarningBox);
        return 0;
    }
    COstrelMethod method;
    LoadFailure failure;
    if (!LoadMethodArchive(file, method, failure)) {
        if (failure.opened)
            AfxMessageBox("Unable to start Ostrel. The method file " + file +
                              " could not be openened. Cause:" + Format("%d", failure.cause),
                          kWarningBox);
        return 0;
    }
    // The method is fully loaded by now, so a bad file leaves the current engine untouched. From
    // here EnsureEngine stops and replaces an engine that is still running, whereas the overload
    // with a vial reference signals the active run instead.
    return StartFromMethod(method);
}

int COstrelControlAutoSampler::StartMethod(const std::string& path, const std::string& vialReference,
                                           float volume) {
    const std::string file = WithExtension(path);
    if (!MethodFileExists(file)) {
        SendMessageBox("The method file " + file + " does not exist.  Unable to start Ostrel.", kWarningBox);
        return 0;
    }
    if (AutoSamplerValues().workerThread.load()) {
        // A run is active: an inject-ahead run takes the next sample when told (no new engine).
        // A normal run takes none: the start is refused, unless that run is only finishing its
        // end, when the sample starts a run of its own as after any ended run.
        COstrelAutoSampler* engine = CurrentEngine();
        if (!engine) return 0;
        if (engine->TakeNextSample()) return 1;
        if (!engine->RunEnding()) return 0;
    }
    return StartFromFile(file, vialReference, volume);
}

int COstrelControlAutoSampler::StartMethod(const std::string&, int, float) {
    return 1;
}

int COstrelControlAutoSampler::StopMethod() {
    if (COstrelAutoSampler* engine = CurrentEngine()) {
        // Resuming first also resets this controller's pause flags; otherwise a user pause would
        // outlast the stopped run and still be reported as not ready.
        PauseOstrel(0);
        engine->SetStop(1);
        engine->SetStopInjectAhead(1);
    }
    return 1;
}

int COstrelControlAutoSampler::CloseDownComms() {
    // Must come before DestroyEngine: with no current engine PauseOstrel returns 0 and leaves the
    // pause flags as they were.
    if (CurrentEngine()) PauseOstrel(0);
    return DestroyEngine();
}

// Loads its own copy of the method and uses no engine, so printing does not disturb a run. A file
// that cannot be opened or loaded gives 0 without a message box.
int COstrelControlAutoSampler::WriteExpRecord(CGenericExpRecord* record, const std::string& path) {
    COstrelMethod method;
    CFileS file;
    if (!file.Open(WithExtension(path), CFile::modeRead | CFile::shareDenyWrite)) return 0;
    if (method.Archive(file, OOASObject::load) > 0) {
        method.Print(record, "AUTOSAMPLER");
        return 1;
    }
    return 0;
}

int COstrelControlAutoSampler::Injecting() {
    return 0;
}

int COstrelControlAutoSampler::PostRunning() {
    return 0;
}

int COstrelControlAutoSampler::MethodRunning() {
    if (!AutoSamplerValues().workerThread.load()) return 0;
    // Says 1 only while the run is on its first sample: with a first sample of 3, a current sample
    // of 3 gives 1 and 4 gives 0.
    return GetCurrentSample() == GetFirstSample() ? 1 : 0;
}

int COstrelControlAutoSampler::NotReady(std::string&) {
    return 1;
}

int COstrelControlAutoSampler::Error(std::string&) {
    return 1;
}

// Needs a recorded worker and an engine; without them it returns 0 and changes no flag. From the
// unpaused state, a first call with 1 pauses the engine, a second changes nothing, and a call with
// 0 resumes it and clears both flags. A call with 0 when nothing is paused leaves the engine
// alone.
int COstrelControlAutoSampler::PauseOstrel(int pause) {
    COstrelAutoSampler* engine = CurrentEngine();
    if (!AutoSamplerValues().workerThread.load() || !engine) return 0;
    if (m_paused.load() == 1 && pause == 0) {
        engine->Resume();
        m_userPause = 0;
        m_paused = 0;
        return 1;
    }
    if (m_paused.load() == 0 && pause != 0) engine->Pause();
    m_paused = pause;
    return 1;
}

int COstrelControlAutoSampler::PrimeDilutor(long atom) {
    return StartServiceRun(atom, ServiceRun::Prime);
}

int COstrelControlAutoSampler::InstallSyringe(long atom) {
    return StartServiceRun(atom, ServiceRun::Install);
}

int COstrelControlAutoSampler::StartServiceRun(long atom, ServiceRun kind) {
    const bool prime = kind == ServiceRun::Prime;
    char name[256] = {};
    // Atoms are 16 bits wide, so a larger value must be refused before the cast: 65537 would turn
    // into atom 1 and name something else. A refused value leaves the name empty.
    const bool isAtom = atom > 0 && atom <= 0xFFFF;
    if (isAtom) {
        platform::GlobalGetAtomName(static_cast<ATOM>(atom), name, 255);
        // The atom is used up here, ahead of the returns below, so the same parameter cannot be
        // passed in a second time.
        platform::GlobalDeleteAtom(static_cast<ATOM>(atom));
    }
    const std::string file = WithExtension(name);
    if (!MethodFileExists(file)) {
        SendMessageBox("The method file " + file +
                           (prime ? " does not exist.  Unable to prime Ostrel dilutor."
                                  : " does not exist.  Unable to install syringe."),
                       kWarningBox);
    }
    COstrelMethod method;
    LoadFailure failure;
    // A name that failed the check above still reaches this load. If the file cannot be opened,
    // the method returns 0 without showing a second box.
    if (!LoadMethodArchive(file, method, failure)) {
        if (failure.opened)
            AfxMessageBox(std::string(prime ? "Unable to prime Ostrel dilutor. The method file "
                                            : "Unable to install syringe. The method file ") +
                              file + " could not be openened. Cause:" + Format("%d", failure.cause),
                          kWarningBox);
        return 0;
    }
    return prime ? StartPrimeRun(method) : StartInstallRun(method);
}

}  // namespace ostrel
