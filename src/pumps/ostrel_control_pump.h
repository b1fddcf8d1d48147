#pragma once
// COstrelControlPump: the pump controller the host creates for the pump group. A hidden window
// (so that the autosampler side can start and stop its method with registered messages) holding
// the four pump drivers A to D on the shared bus. It opens and closes the port for the pumps,
// loads a pump method and applies its initial conditions, runs the method's gradient and events
// on a worker thread (one step per second), answers status reads with flows, shares and
// pressure, and reacts to pressure limits.
//
// Threads: the host's thread makes every call and owns the window; the gradient thread runs a
// method; the optional pressure thread refreshes the compressibility compensation. Both run on
// platform workers: started under the run lock, stopped and joined within a bounded real time, and
// the drivers they use are never replaced or freed while either still runs. The flags they share
// are atomic. The gradient thread binds its own suspend gate, which the over-pressure reaction
// closes for the time it relocks the pumps.
//
// Where it lives: this header and ostrel_control_pump.cpp (construction, the host's operations,
// set-up and the port), pump_control_messages.cpp (the registered messages),
// pump_control_threads.cpp (the gradient run and the pressure watch), pump_control_pressure.cpp
// (the limits and the reaction), pump_driver_factory.h (drivers from the configuration) and
// pump_status_arithmetic.h (flows and shares).
//
// The bus: after "Reset Communications" has replaced the shared bus, every host call first takes
// the new one (stopping the run threads, whose drivers still hold the old one) before anything
// touches the bus; the replaced object is never used again.
//
// Errors: the pump layer uses the system's family (CPressureException, CUserException, the bus's
// CCommunicationsException); the controller catches them and answers with 0/1 results and status
// texts. Inside the pump classes the name Error is the host operation Error(text): the project's
// error root is spelt ostrel::Error there.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bus/ostrel_comms.h"
#include "host/device_interfaces.h"
#include "host/exceptions.h"
#include "host/inlet_status.h"
#include "platform/sync.h"
#include "platform/worker.h"
#include "pumps/ostrel_control_events.h"
#include "pumps/ostrel_p84_head.h"
#include "pumps/ostrel_pump.h"
#include "pumps/ostrel_pump_status.h"

namespace ostrel {

inline constexpr const char* kPumpWindowClass = "Ostrel Pump Window Class";
inline constexpr const char* kPumpStatusFaultText =
    "Failed to communicate with the Ostrel : RS232 Communications Fault.";
inline constexpr const char* kOverPressureText = "System Over Pressure.";
inline constexpr const char* kUnderPressureText = "System Under Pressure.";

class COstrelControlPump : public CPump {
  public:
    COstrelControlPump();
    ~COstrelControlPump() override;

    using CPump::LoadMethod;
    using CPump::WriteExpRecord;

    // ---- CPump ----
    int InitialiseComms() override;
    // InitialisePumps (its result not used); 1.
    int Initialise() override;
    // Communications exception (code 0, kPumpStatusFaultText) when the bus is in its fault state;
    // otherwise ReadStatusData. 1.
    int ReadStatus(CInletSystemStatus& status) override;
    int SwitchPump(Switch state) override;
    // 0 when the method file cannot be opened or loaded (nothing changes on the pumps).
    int LoadMethod(const std::string& name) override;
    // Starts the gradient thread unless a method runs (1 then too). A run that has ended (method
    // running reads 0) never blocks the next start: its thread is joined first. 0 only when no run
    // could be started (the previous thread did not end in time).
    int StartMethod() override;
    // LoadMethod, then StartMethod when it loaded.
    int StartMethod(const std::string& name) override;
    // Ends the run at its next step; 1.
    int StopMethod() override;
    // Output 6 of pump A's contacts closed, 3 s later opened. 0 without pump A.
    int SendRemoteStart() override;
    // Threads stopped, pumps stopped and unlocked (unless the bus is in its fault state), port
    // closed. 1. A run still going is halted: it sends no further step and does not restore the
    // initial flows, so flow 0 is the next thing the pumps get.
    int CloseDownComms() override;
    int GetMethodLength(const std::string& name, float& minutes) override;
    int WriteExpRecord(CGenericExpRecord* record, const std::string& name) override;
    int PumpOn() override;
    int MethodRunning() override;
    int PostRunning() override;
    int NotReady(std::string& text) override;
    int Error(std::string& text) override;

    // ---- registered-message handlers ----
    // "Quintaris_OstrelMethodStartMessage ": autosampler flag 0, then StartMethod().
    long StartMethod(WPARAM wParam, LPARAM lParam);
    // "Quintaris_OstrelMethodStopMessage ": StopMethod().
    long StopMethod(WPARAM wParam, LPARAM lParam);
    // "Quintaris_OstrelAutosamperStatusMessage ": lParam becomes the autosampler flag.
    long SetAutosamplerStatus(WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // ---- controller operations ----
    // The bus the controller works on: the current shared bus once the one it held was replaced.
    COstrelComms* Machine() const;
    COstrelPump* PumpA() const { return m_pumps[0].get(); }
    COstrelPump* PumpB() const { return m_pumps[1].get(); }
    COstrelPump* PumpC() const { return m_pumps[2].get(); }
    COstrelPump* PumpD() const { return m_pumps[3].get(); }
    COstrelPump* Pump(int position) const;
    int AutosamplerReady() const { return m_autosamplerFlag.load(); }

    // Drivers from the registry configuration, then OpenConnection (its result). A run is stopped
    // first; 0 without any change when its threads do not end in time. lockKeypads false opens the
    // port without locking the keypads (a host that reopens the port only to stop the pumps sends
    // them flow 0 before anything else).
    int InitialisePumps(bool lockKeypads = true);
    // The method's solvent settings for every position (only when all four drivers exist).
    int InitialiseOstrelPumps(const COstrelMethod& method, const COstrelPumpStatus& record);
    // The status fields of the pumps; 0 when a driver is missing.
    int ReadStatusData(CInletSystemStatus& status);
    int StartPump();
    int StopPump();
    int LockPump();
    int UnlockPump();
    // The opening rule of the shared bus for the pump controller (opened-by flag 2). 1 unless the
    // port failed to open. lockKeypads false: no LockPump after opening.
    int OpenConnection(bool lockKeypads = true);
    int CloseConnection();
    // For a P84/P85 position: head 2 (both) in pump mode 1; head 0 (left) with the partner's
    // driver when the position shares a body with a lower position; otherwise head unchanged.
    COstrelP84Head* GetP8xPumpHeadMode(int position, int& head);

    // ---- gradient run and pressure watch ----
    static int Thr_Events(void* controller);
    static int Thr_PollPressure(void* controller);
    int RunGradient();
    void SendNewStatus(COstrelPumpStatus& record);
    static uint32_t StopPollSlice();
    // CPressureException kind 0 below the lower limit, kind 1 above the upper limit.
    void CheckPressure(int pressure);
    int SetCompressibility();
    // Starts the pressure thread (for the host; nothing in the system calls it).
    void StartPollPressure();
    // Stops the run and the pressure thread, waiting up to kThreadStopMs of real time for each.
    void KillThreads();
    // With halt on, "System Over Pressure." during a run also ends the run: the gradient thread,
    // held while the pumps are relocked, sends no further step and does not restore the initial
    // flows; without a run the flows are not sent again after the relock. So the host's stop
    // (flow 0) is the next flow the pumps get. Off by default: the run goes on after the relock
    // and the flows are sent again. A host that stops on over pressure turns it on before the run.
    void SetHaltOnOverPressure(bool halt) { m_haltOnOverPressure = halt; }
    bool HaltOnOverPressure() const { return m_haltOnOverPressure.load(); }
    // The same; true when neither thread runs any more. halt: the run ends as for HaltPumps (no
    // further step, no restore of the initial flows).
    bool StopThreads(bool halt = false);
    static constexpr uint32_t kThreadStopMs = 10000;
    // The longest the run waits, in real time, before it looks at its stop flag again.
    static constexpr uint32_t kStopPollRealMs = 250;

    // State, for the host's display and the tests.
    float Elapsed() const { return m_elapsed.load(); }
    float StopTime() const { return m_stopTime.load(); }
    float TotalFlow() const { return m_totalFlow.load(); }
    int GradientCount() const { return m_gradientCount.load(); }
    int EventCount() const { return m_eventCount.load(); }
    int LowerLimit() const { return m_lowerLimit.load(); }
    int UpperLimit() const { return m_upperLimit.load(); }
    int PressureMonitoring() const { return m_pressureMonitoring.load(); }
    int StopFlag() const { return m_stopFlag.load(); }
    bool GradientThreadAlive() const { return m_gradientWorker.Running(); }
    bool PressureThreadAlive() const { return m_pressureWorker.Running(); }
    const std::string& MethodFile() const { return m_methodFile; }
    SuspendGate& GradientGate() { return m_gradientGate; }
    // Why the last run ended early (a bus failure), empty otherwise.
    std::string LastRunError() const;
    // The system clock's ticks (Clock::Ticks) at the run's start instant: step k of the gradient
    // falls k seconds after it.
    uint32_t RunStartTicks() const { return m_runStartTicks.load(); }
    // The last pressure read from pump A by a status read (bar).
    int LastPressure() const { return m_lastPressure.load(); }

  private:
    void PreCreateWindow();
    // Follows a replaced shared bus (Reset Communications): the controller takes the current bus,
    // and the drivers are moved onto it once the run threads, which use them, have stopped.
    void RefreshBus();
    // RefreshBus unless called on one of the controller's own threads.
    void RefreshBusFromHost();
    bool OnOwnThread() const;
    bool AllPumps() const;
    void DeletePumps();
    // The start decision; fromSampler: the autosampler's start message (flag 0 first).
    int StartRun(bool fromSampler);
    // The run is over: elapsed 0, autosampler flag 1 when asked, method running 0 (last).
    void FinishRun(bool samplerReady);
    void RecordRunError(const std::string& text);
    // The gradient thread's body: Thr_Events, a failure recorded and the run finished.
    void RunThread(const std::string& methodFile);
    void ReactToPressure(const CPressureException& e, CInletSystemStatus& status, const float flows[4]);

    CEvent m_stopEvent{false, false};  // auto-reset, not signalled
    CEvent m_pressureStopEvent{false, false};
    std::unique_ptr<COstrelControlEvents> m_events;
    std::atomic<COstrelComms*> m_bus{nullptr};
    // The bus the drivers were attached to (compared only, never used).
    COstrelComms* m_driverBus = nullptr;
    std::unique_ptr<COstrelPump> m_pumps[4];

    // Start decisions and the run's end are taken under this lock (recursive: a sent start
    // message can arrive while the host thread waits inside a start).
    std::recursive_mutex m_runMutex;
    SuspendGate m_gradientGate;

    std::string m_methodFile;
    std::string m_runMethodFile;  // the gradient thread's own copy
    std::atomic<float> m_stopTime{0};
    std::atomic<int> m_gradientCount{0};
    std::atomic<int> m_eventCount{0};
    std::atomic<float> m_totalFlow{0};
    std::atomic<int> m_lowerLimit{0};
    std::atomic<int> m_upperLimit{100};
    std::atomic<int> m_pressureMonitoring{0};
    std::atomic<int> m_stopFlag{0};
    // The run is being halted: no further flow or contact command, no restore at its end.
    std::atomic<int> m_halt{0};
    std::atomic<bool> m_haltOnOverPressure{false};
    std::atomic<int> m_methodRunning{0};
    std::atomic<float> m_elapsed{0};
    std::atomic<int> m_autosamplerFlag{1};
    std::atomic<int> m_lastPressure{0};
    std::atomic<uint32_t> m_runStartTicks{0};
    CInletSystemStatus m_lastGoodStatus;

    mutable std::mutex m_runErrorMutex;
    std::string m_runError;

    // Last, so that they go first: no thread outlives the drivers and records it uses.
    Worker m_gradientWorker;
    Worker m_pressureWorker;
};

}  // namespace ostrel
