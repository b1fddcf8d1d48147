#pragma once
// The host's main job: an LC-MS batch over a sample list, driving the pump, autosampler and UV
// controllers through their host interfaces on one bus.
//
// For each sample, in order: the acquisition state moves to it; the pumps load the sample's method
// (its initial conditions), the UV detector its settings; the autosampler is started with the
// method, the plate reference and the volume. When the autosampler tells the mass-spectrometer
// side of the injection, the batch sends the method-start message (the pumps start the gradient)
// and the acquisition runs for the method's run length. Every controller's status is read once a
// second. The sample is done when the acquisition is over, the autosampler's run has ended and the
// gradient has finished; then the next one starts.
//
// With "Inject Ahead=1" the autosampler's first start creates one run for the whole list: it draws
// each next sample while the one before is acquired and waits above the port until the batch
// starts that sample (the same StartMethod call, which then only signals the run). A sample before
// the last is done when it is acquired and its gradient is over; the run ends by itself after the
// last one, and the batch waits for that end (the run-end status) only there.
//
// A failure (a bus fault, an autosampler error, a pressure limit, or any exception on the batch's
// path) ends the batch at that sample with the controller's text; a stop request (Ctrl-C) ends it
// at once. Then the pumps get flow 0 and are unlocked before anything else, the autosampler is
// stopped (arm home), the port closed, and the log and report written. At the normal end the
// order is the autosampler, then the pumps, then the port.
//
// Threads: Run() must be called on the thread that created the controllers (it owns their windows
// and pumps their messages while it waits). RequestStop() may be called from any thread or from a
// signal handler; it is answered within a second.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/device_interfaces.h"
#include "host/inlet_status.h"
#include "run/batch_events.h"
#include "run/batch_kinds.h"
#include "run/batch_log.h"
#include "run/batch_plan.h"
#include "run/batch_report.h"
#include "run/event_stream.h"

namespace ostrel {

class DummyMSFrame;
class BatchControlWindow;

struct BatchDevices {
    CPump* pump = nullptr;                // required
    CAutoSampler* autosampler = nullptr;  // required
    CUVDetector* uv = nullptr;            // none: the batch runs without a UV detector
};

struct BatchOptions {
    std::filesystem::path logFile;     // empty: no log
    std::filesystem::path reportFile;  // empty: no report file (the report is still returned)
    // The list is meant to run again from its start (or the plan's --from sample) whatever the log
    // holds of earlier runs. Without it a batch refuses to inject again a sample that the log holds
    // as injected (with no --from) or as acquired (from the --from sample on).
    bool restart = false;
    // Real time between status reads; 0: a second of clock time, but no more than five a second
    // and at least one a second of real time.
    uint32_t statusIntervalMs = 0;
    // Real time to wait for the autosampler to end its run after a stop request.
    uint32_t stopWaitMs = 30000;
    // The clock the batch's events (their t) and report read: the host's own event stream's
    // (EventPublisher::Clock), so that the host's events and the batch's are on one clock. None:
    // a clock that starts with the runner.
    std::optional<BatchClock> clock;
    // Called on the thread of Run() before the report file is written (only when there is one):
    // may write pictures beside it and name them in the report's samples. Problems go to warnings.
    std::function<void(BatchReport& report, const std::filesystem::path& reportFile,
                       std::vector<std::string>& warnings)>
        drawPictures;
};

struct BatchResult {
    std::string outcome;  // batch_outcome::kDone, kFailed or kStopped
    std::string error;    // why it failed or stopped (the controller's text)
    // of a failure: "bus", "autosampler", "pumps", "uv"; "log" when the log or report could not be
    // opened or another batch holds them, "resume" when the log holds injections this run was not
    // told what to do with (both before anything moved); empty otherwise
    std::string errorSource;
    int errorSample = 0;
    int lastInjected = 0;
    BatchReport report;
    std::vector<std::string> warnings;  // log or report file problems
};

class BatchRunner {
  public:
    BatchRunner(BatchDevices devices, BatchPlan plan, BatchOptions options = {});
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Called with every event as it happens, on the thread of Run(), after the log has it.
    void AddListener(BatchListener listener) { m_events.Subscribe(std::move(listener)); }
    // The batch's event stream, for sinks that come and go (Unsubscribe).
    EventPublisher& Events() { return m_events; }

    // Runs the batch to its end. Never throws for an instrument failure (it is the result).
    BatchResult Run();

    // Asks the batch to stop in order. Safe from a signal handler.
    void RequestStop() { m_stopRequested.store(true); }
    bool StopRequested() const { return m_stopRequested.load(); }

  private:
    struct SampleFailure {
        std::string source;  // "autosampler", "pumps", "uv", "bus", "batch"
        std::string text;
    };
    enum class SampleEnd { Done, Failed, Stopped };

    void Emit(const char* event, int sample, nlohmann::json data = nlohmann::json::object());
    bool Initialise(SampleFailure& failure);
    bool LoadMethodOnDevices(const std::string& methodFile, SampleFailure& failure);
    // index: the sample's place in the plan. A sample that leads its group (every sample of an
    // ungrouped kind) starts the autosampler; the others wait for the injection its run gives.
    SampleEnd RunSample(size_t index, bool last, std::vector<SampleRecord>& records, SampleFailure& failure);
    // The samples from begin to end into one acquisition (the timed series, "All To One"): the
    // first injection starts it and the gradient; each sample's own injection is its `injected`;
    // it ends the last sample's run length after the last injection, once the autosampler's run
    // is over. Sets m_at to the sample it was at and m_startedEnd past the last one started.
    SampleEnd RunOneAcquisition(size_t begin, size_t end, std::vector<SampleRecord>& records,
                                SampleFailure& failure);
    // The times of the rows of the timed series' time file, by sample number.
    void ReadSeriesTimes(std::vector<SampleRecord>& records, size_t begin, size_t end);
    // A sample's event data with the fields that say where the autosampler put it (its column,
    // its probe, its group).
    nlohmann::json Placed(size_t index, nlohmann::json data) const;
    // The sample_start and injected events of the sample at index.
    void EmitSampleStart(size_t index);
    void EmitInjected(size_t index);
    // Reads every controller's status into the merged record; false with the failure on a bus
    // fault or a device error.
    bool ReadStatus(const BatchSample* sample, SampleRecord* record, bool gradientRunning, bool acquiring,
                    SampleFailure& failure);
    // Stops the instruments in order; pumpsFirst (a failure or a stop): the pumps are closed down
    // (flow 0, unlocked) before the autosampler is stopped.
    void ShutDown(bool pumpsFirst);
    void Pump(uint32_t realMs);
    uint32_t StatusIntervalMs() const;
    void Fail(int sample, const SampleFailure& failure);
    // Waits (pumping messages, bounded, ending on a stop request) until every event so far is on disk.
    void WaitForLog(int sample);
    void AddWarning(const std::string& warning);

    BatchDevices m_devices;
    BatchPlan m_plan;
    BatchOptions m_options;
    EventPublisher m_events;
    std::atomic<bool> m_stopRequested{false};
    BatchClock m_clock;
    BatchLog m_log;
    BatchReportLock m_reportLock;
    SampleHistory m_history;  // what the log held of this list before this run
    std::vector<std::string> m_warnings;
    std::unique_ptr<DummyMSFrame> m_msFrame;
    std::unique_ptr<BatchControlWindow> m_control;
    int m_lastInjected = 0;
    KindPlan m_kinds;
    int m_injectionsUsed = 0;    // the mass-spectrometer side's injections given to samples so far
    int m_groupRunEnds0 = 0;     // the autosampler's run ends seen before the current group's start
    size_t m_at = 0;             // the sample the batch was at when a run of several ended
    size_t m_startedEnd = 0;     // one past the last sample the autosampler was started for
    std::string m_task;          // what the batch is doing, for the status events
    std::string m_eventFailure;  // a listener's failure, which ends the batch (Run()'s thread only)
};

}  // namespace ostrel
