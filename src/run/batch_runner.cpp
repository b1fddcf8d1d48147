#include "run/batch_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>

#include "autosampler/time_file.h"
#include "bus/comms_objects.h"
#include "host/exceptions.h"
#include "host/host_status.h"
#include "host/inlet_utilities.h"
#include "host/ms_frame.h"
#include "host/sample_list.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "pumps/ostrel_control_pump.h"
#include "run/batch_host_windows.h"
#include "run/method_checks.h"
#include "run/pump_run_loop.h"

namespace ostrel {
namespace {

// JSON numbers without single-precision noise (4.999999523 -> 5).
double R(float v) {
    // Rounds to four decimals. The value is widened first so that the scaling is done in double:
    // 4.999999523 becomes 49999.99523, rounds to 50000 and gives 5.
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

// How long, in clock seconds after the acquisition, the gradient may still run before the batch
// takes it as stuck (it ends at the method's stop time, stepping once a second).
constexpr double kGradientEndGraceSeconds = 30;
// ...and never less than this much real time: at a high clock speed the clock's grace is a few
// milliseconds, which a busy machine can spend between two threads' turns.
constexpr auto kGradientEndGraceReal = std::chrono::seconds(10);

using SteadyClock = std::chrono::steady_clock;

}  // namespace

BatchRunner::BatchRunner(BatchDevices devices, BatchPlan plan, BatchOptions options)
    : m_devices(devices), m_plan(std::move(plan)), m_options(std::move(options)) {
    if (m_options.clock) m_clock = *m_options.clock;
}

// Defined here because the owned windows can only be deleted where their types are complete.
BatchRunner::~BatchRunner() = default;

void BatchRunner::Emit(const char* event, int sample, nlohmann::json data) {
    BatchEvent e;
    e.event = event;
    e.time = BatchClock::TimeOfDay();
    e.t = m_clock.Seconds();
    e.sample = sample;
    e.data = std::move(data);
    // Keeping the record never ends the batch: an event that cannot be written or shown becomes
    // a warning (stopping a batch half-way for a full disk would waste the samples, and a failure
    // here must never leave the pumps running).
    try {
        if (m_log.IsOpen() && !m_log.Write(e))
            AddWarning("the batch log could not be written: " + m_log.Error());
    } catch (const std::exception& x) {
        AddWarning(std::string("the batch log could not be written: ") + x.what());
    }
    try {
        m_events.Publish(e);
    } catch (...) {
        // A listener that fails (a display, a sink of the host's) ends the batch as any failure
        // does, at the batch's next step; the events of the safe end still go to the others.
        const std::string text = "an event could not be passed on: " + CurrentExceptionText();
        AddWarning(text);
        if (m_eventFailure.empty()) m_eventFailure = text;
    }
}

void BatchRunner::AddWarning(const std::string& warning) {
    if (std::find(m_warnings.begin(), m_warnings.end(), warning) == m_warnings.end())
        m_warnings.push_back(warning);
}

void BatchRunner::WaitForLog(int sample) {
    if (!m_log.IsOpen()) return;
    // The log's thread forces lines to disk as they come; this only waits for the last of them,
    // normally one fdatasync. The events so far then survive a power cut during the injection.
    const uint64_t lines = m_log.Written();
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (!m_log.WaitSynced(lines, 20)) {
        if (m_log.SyncFailed()) {
            AddWarning("the batch log could not be written: " + m_log.Error());
            return;
        }
        Pump(0);
        if (m_stopRequested.load()) return;
        if (SteadyClock::now() >= until) {
            AddWarning("the batch log was not on disk 10 s after it was written (before sample " +
                       std::to_string(sample) + "'s injection)");
            return;
        }
    }
}

// An interval set in the options wins. Otherwise it is one clock second, held between 200 and 1000
// ms of real time: scale 1 gives 1000, scale 2 gives 500, and scale 10 would give 100 and is
// raised to 200.
uint32_t BatchRunner::StatusIntervalMs() const {
    if (m_options.statusIntervalMs) return m_options.statusIntervalMs;
    const double ms = 1000.0 / Clock::TimeScale();
    return static_cast<uint32_t>(std::clamp(ms, 200.0, 1000.0));
}

// Dispatches what is queued for this thread, then sleeps. The wait loops must keep calling it,
// since the host windows learn of injections and run ends through messages. The sleep is in real
// time, so a fast clock does not turn polling into a busy loop.
void BatchRunner::Pump(uint32_t realMs) {
    MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        platform::TranslateMessage(&msg);
        platform::DispatchMessage(&msg);
    }
    platform::RealSleep(realMs);
}

// Only announces the failure; the caller sets the outcome and ends the batch.
void BatchRunner::Fail(int sample, const SampleFailure& failure) {
    Emit(batch_event::kError, sample, {{"source", failure.source}, {"text", failure.text}});
}

BatchResult BatchRunner::Run() {
    BatchResult result;
    BatchReport& report = result.report;
    report.listFile = m_plan.listFile.string();
    report.started = BatchClock::TimeOfDay();
    for (size_t i = 0; i < m_plan.samples.size(); ++i) {
        const BatchSample& s = m_plan.samples[i];
        SampleRecord record;
        record.number = s.entry.number;
        record.reference = s.entry.plateReference;
        record.volume = s.entry.injectionVolume;
        record.method = s.entry.method;
        if (i < m_plan.firstIndex) record.outcome = sample_outcome::kSkipped;
        report.samples.push_back(record);
    }
    auto finish = [&](const std::string& outcome, const std::string& error, int errorSample) {
        result.outcome = report.outcome = outcome;
        result.error = report.error = error;
        result.errorSample = report.errorSample = errorSample;
        result.lastInjected = m_lastInjected;
        // The samples this run did not start stand as earlier runs left them, so that one
        // report holds every sample's outcome.
        for (size_t i = 0; i < report.samples.size() && i < m_history.samples.size(); ++i) {
            SampleRecord& row = report.samples[i];
            const SampleRecord& before = m_history.samples[i];
            if ((row.outcome == sample_outcome::kNotRun || row.outcome == sample_outcome::kSkipped) &&
                before.outcome != sample_outcome::kNotRun) {
                SampleRecord placed = row;
                row = before;
                row.earlier = true;
                row.column = placed.column;
                row.probe = placed.probe;
                row.groupFirst = placed.groupFirst;
                row.groupLast = placed.groupLast;
            }
        }
        report.lastInjected = 0;
        for (const SampleRecord& row : report.samples)
            if (row.injected) report.lastInjected = row.number;
        report.ended = BatchClock::TimeOfDay();
        report.seconds = m_clock.Seconds();
    };

    if (!m_devices.pump || !m_devices.autosampler) {
        finish(batch_outcome::kFailed, "a batch needs a pump and an autosampler controller", 0);
        return result;
    }
    if (m_plan.samples.empty() || m_plan.firstIndex >= m_plan.samples.size()) {
        finish(batch_outcome::kFailed, "the batch has no sample to run", 0);
        return result;
    }
    try {
        // Nothing has moved yet: a method these pumps would run otherwise than written is refused.
        const std::optional<PumpInstallation> pumps = ReadPumpInstallation();
        CheckBatchMethods(m_plan, pumps ? &*pumps : nullptr);
        m_kinds = PlanBatchKind(m_plan, AutosamplerSetup::Read());
    } catch (const BatchError& e) {
        finish(batch_outcome::kFailed, e.what(), 0);
        return result;
    }
    // Where each sample goes, for the report (and the resume advice, which goes back to the
    // start of a group).
    auto place = [this](std::vector<SampleRecord>& rows) {
        for (size_t i = 0; i < rows.size() && i < m_kinds.parts.size(); ++i) {
            const SamplePart& part = m_kinds.parts[i];
            rows[i].column = part.column;
            rows[i].probe = part.probe ? std::string(1, part.probe) : std::string();
            if (m_kinds.Grouped()) {
                rows[i].groupFirst = m_plan.samples[part.leader].entry.number;
                rows[i].groupLast = m_plan.samples[part.groupEnd - 1].entry.number;
            }
        }
    };
    place(report.samples);
    if (!m_options.logFile.empty()) {
        if (!m_log.Open(m_options.logFile)) {
            // Nothing has moved yet: a batch that cannot keep its record does not start.
            result.errorSource = "log";
            finish(batch_outcome::kFailed, "cannot open the batch log: " + m_log.Error(), 0);
            return result;
        }
        report.logFile = m_options.logFile.string();
        // Read under the log's lock: no other batch adds to it meanwhile.
        SampleHistory history = ReadSampleHistory(m_options.logFile, m_plan);
        place(history.samples);
        const std::string refusal = ResumeRefusal(m_plan, history, m_options.restart, m_options.logFile);
        if (!refusal.empty()) {
            m_log.Close();
            m_history = std::move(history);
            result.errorSource = "resume";
            finish(batch_outcome::kFailed, refusal, 0);
            return result;
        }
        if (!m_options.restart) m_history = std::move(history);
    }
    if (!m_options.reportFile.empty()) {
        std::string why;
        if (!m_reportLock.Acquire(m_options.reportFile, why)) {
            m_log.Close();
            result.errorSource = "log";
            finish(batch_outcome::kFailed, "cannot write the report: " + why, 0);
            return result;
        }
    }

    m_msFrame = std::make_unique<DummyMSFrame>();
    if (!m_msFrame->Create()) {
        finish(batch_outcome::kFailed, "the mass-spectrometer side's window could not be created", 0);
        return result;
    }
    m_control = std::make_unique<BatchControlWindow>();
    AcquisitionState::Instance().Load(m_plan.list, m_plan.listFile.string());
    CXStatusSetInt(kHostAcquisitionState, 0);

    const BatchSample& first = m_plan.samples[m_plan.firstIndex];
    Emit(batch_event::kBatchStart, 0,
         {{"list", m_plan.listFile.string()},
          {"list_file", BatchListKey(m_plan.listFile)},
          {"restart", m_options.restart},
          {"samples", m_plan.samples.size()},
          {"first", m_plan.samples.front().entry.number},
          {"last", m_plan.samples.back().entry.number},
          {"from", first.entry.number},
          {"log", m_options.logFile.string()},
          {"uv", m_devices.uv != nullptr},
          {"kind", BatchKindName(m_kinds.kind)},
          {"time_scale", Clock::TimeScale()}});

    SampleFailure failure;
    std::string outcome = batch_outcome::kDone;
    std::string error;
    int errorSample = 0;
    bool initialised = false;
    try {
        initialised = Initialise(failure);
    } catch (...) {
        // Whatever went wrong on the way, the pumps may already deliver: the same safe end.
        failure = {"batch", CurrentExceptionText()};
    }
    if (initialised && !m_eventFailure.empty()) {
        initialised = false;
        failure = {"batch", m_eventFailure};
    }
    if (!initialised) {
        outcome = batch_outcome::kFailed;
        error = failure.text;
        result.errorSource = failure.source;
        Fail(0, failure);
    }
    for (size_t i = m_plan.firstIndex; outcome == batch_outcome::kDone && i < m_plan.samples.size(); ++i) {
        if (m_stopRequested.load()) {
            outcome = batch_outcome::kStopped;
            error = "stopped on request before sample " + std::to_string(m_plan.samples[i].entry.number);
            break;
        }
        const BatchSample& sample = m_plan.samples[i];
        SampleRecord& record = report.samples[i];
        const SamplePart part = m_kinds.parts[i];
        // The samples this sample's run serves with it: the rest of its group when they share
        // its injection.
        // One acquisition for the rest of the list: every sample from here on.
        const bool one = m_kinds.OneAcquisition();
        const size_t served = one                                          ? m_plan.samples.size()
                              : m_kinds.SharedInjection() && part.Leads(i) ? part.groupEnd
                                                                           : i + 1;
        m_startedEnd = i + 1;
        m_at = i;
        SampleEnd end = SampleEnd::Failed;
        try {
            end = one ? RunOneAcquisition(i, served, report.samples, failure)
                      : RunSample(i, served == m_plan.samples.size(), report.samples, failure);
        } catch (...) {
            // Any failure on the batch's path, of any kind, ends it as a failure does: the
            // instruments are stopped below, the log and the report are written.
            failure = {"batch", CurrentExceptionText()};
            end = SampleEnd::Failed;
        }
        if (end == SampleEnd::Failed) {
            record.outcome = sample_outcome::kFailed;
            record.error = failure.text;
            outcome = batch_outcome::kFailed;
            error = failure.text;
            errorSample = m_plan.samples[m_at].entry.number;
            result.errorSource = failure.source;
            Fail(sample.entry.number, failure);
        } else if (end == SampleEnd::Stopped) {
            record.outcome = sample_outcome::kStopped;
            outcome = batch_outcome::kStopped;
            errorSample = m_plan.samples[m_at].entry.number;
            error = "stopped on request at sample " + std::to_string(errorSample);
        } else {
            record.outcome = sample_outcome::kDone;
        }
        // A group that ended before its last sample says which of its samples went in.
        const size_t groupBegin = one ? i : part.leader, groupEnd = one ? served : part.groupEnd;
        if (end != SampleEnd::Done && (m_kinds.Grouped() || one) && groupEnd > groupBegin + 1) {
            std::vector<int> in;
            for (size_t k = groupBegin; k < groupEnd; ++k)
                if (report.samples[k].injected) in.push_back(report.samples[k].number);
            const std::string group = "samples " + std::to_string(m_plan.samples[groupBegin].entry.number) +
                                      " to " + std::to_string(m_plan.samples[groupEnd - 1].entry.number);
            const std::string note = in.empty() ? "none of the group's " + group + " was injected"
                                                : NameSamples(in) + " of the group's " + group +
                                                      (in.size() == 1 ? " was" : " were") + " injected";
            error += " (" + note + ")";
            if (end == SampleEnd::Failed) record.error = error;
        }
        for (size_t k = i; k < served; ++k) {
            SampleRecord& row = report.samples[k];
            if (k != i && one) {
                // Its own injection, into the acquisition of the run's first sample, whose
                // pressure and trace it shares. A sample the run never started was not run.
                if (k < m_startedEnd) {
                    row.outcome = record.outcome;
                    row.error = record.error;
                }
                row.sharedWith = sample.entry.number;
            } else if (k != i) {
                // Injected and acquired with the group's first sample, in one acquisition: its
                // pressure and trace belong to that sample.
                row.injected = record.injected;
                row.injectionTime = record.injectionTime;
                row.injectionT = record.injectionT;
                row.acquired = record.acquired;
                row.outcome = record.outcome;
                row.error = record.error;
                row.sharedWith = sample.entry.number;
            }
            if (served > i + 1) row.sharedWith = sample.entry.number;
            nlohmann::json endData = {
                {"reference", row.reference},
                {"volume", row.volume},
                {"method", row.method},
                {"injected", row.injected},
                {"acquired", row.acquired},
                {"injection_time", row.injectionTime},
                {"pressure_min", row.pressureSeen ? nlohmann::json(row.pressureMin) : nlohmann::json()},
                {"pressure_max", row.pressureSeen ? nlohmann::json(row.pressureMax) : nlohmann::json()},
                {"outcome", row.outcome},
                {"error", row.error}};
            // A timed series' sample: its row of the time file.
            if (row.seriesTime >= 0) endData["series_time"] = row.seriesTime;
            Emit(batch_event::kSampleEnd, row.number, std::move(endData));
        }
        i = served - 1;
    }

    // A batch that did not end as planned stops the pumps before anything else.
    ShutDown(outcome != batch_outcome::kDone);
    finish(outcome, error, errorSample);
    report.warnings = m_warnings;

    if (!m_options.reportFile.empty()) {
        if (m_options.drawPictures) {
            std::vector<std::string> problems;
            // Earlier runs' samples keep the pictures their own report drew (this run has no
            // readings of them): hidden from the drawing, linked again when they are there.
            std::vector<size_t> earlier;
            for (size_t i = 0; i < report.samples.size(); ++i) {
                if (!report.samples[i].earlier || !report.samples[i].injected) continue;
                earlier.push_back(i);
                report.samples[i].injected = false;
            }

            try {
                m_options.drawPictures(report, m_options.reportFile, problems);
            } catch (...) {
                problems.push_back("the pictures could not be drawn: " + CurrentExceptionText());
            }
            const std::filesystem::path folder = m_options.reportFile.parent_path();
            // Samples that shared another's acquisition have its one gradient and pressure
            // picture (theirs would hold no reading): linked from theirs, each keeps its bed.
            for (SampleRecord& row : report.samples) {
                if (row.earlier || !row.sharedWith || row.sharedWith == row.number) continue;
                for (const SampleRecord& with : report.samples) {
                    if (with.number != row.sharedWith || with.tracePicture == row.tracePicture) continue;
                    std::error_code ec;
                    if (!row.tracePicture.empty()) std::filesystem::remove(folder / row.tracePicture, ec);
                    row.tracePicture = with.tracePicture;
                }
            }
            for (size_t i : earlier) {
                SampleRecord& row = report.samples[i];
                row.injected = true;
                const std::string prefix =
                    m_options.reportFile.stem().string() + "-sample-" + std::to_string(row.number);
                std::error_code ec;
                if (std::filesystem::exists(folder / (prefix + "-trace.svg"), ec))
                    row.tracePicture = prefix + "-trace.svg";
                if (std::filesystem::exists(folder / (prefix + "-bed.svg"), ec))
                    row.bedPicture = prefix + "-bed.svg";
            }
            for (const std::string& problem : problems) {
                m_warnings.push_back(problem);
                report.warnings.push_back(problem);
            }
        }
        std::string why;
        try {
            if (!report.Write(m_options.reportFile, why))
                m_warnings.push_back("the report could not be written: " + why);
        } catch (...) {
            m_warnings.push_back("the report could not be written: " + CurrentExceptionText());
        }
    }
    m_reportLock.Release();
    Emit(batch_event::kBatchEnd, 0,
         {{"outcome", outcome},
          {"error", error},
          {"error_sample", errorSample},
          {"injected", report.Injected()},
          {"last_injected", m_lastInjected},
          {"report", m_options.reportFile.string()}});
    m_log.Close();
    m_control.reset();
    m_msFrame.reset();
    result.warnings = m_warnings;
    return result;
}

// The pumps and the UV detector (where there is one) take the method a start runs.
bool BatchRunner::LoadMethodOnDevices(const std::string& methodFile, SampleFailure& failure) {
    try {
        if (!m_devices.pump->LoadMethod(methodFile)) {
            failure = {"pumps", "the pumps could not load the method " + methodFile};
            return false;
        }
        if (m_devices.uv && !m_devices.uv->LoadMethod(methodFile)) {
            failure = {"uv", "the UV detector could not load the method " + methodFile};
            return false;
        }
    } catch (const CCommunicationsException& e) {
        failure = {e.GetCode() == 0 ? "bus" : "pumps", e.GetText()};
        return false;
    }
    return true;
}

bool BatchRunner::Initialise(SampleFailure& failure) {
    const BatchSample& first = m_plan.samples[m_plan.firstIndex];
    m_task = "initialising";
    // Over pressure fails the batch: the pump controller ends its run at once, so that the
    // gradient sends nothing more before the pumps are stopped.
    if (auto* pump = dynamic_cast<COstrelControlPump*>(m_devices.pump)) pump->SetHaltOnOverPressure(true);
    try {
        m_devices.pump->InitialiseComms();
        m_devices.pump->Initialise();
        if (m_devices.uv) {
            m_devices.uv->InitialiseComms();
            if (!m_devices.uv->Initialise()) {
                failure = {"uv", "the UV detector could not be initialised (the port did not open)"};
                return false;
            }
        }
        // Its result is 0 also after a good initialisation when nothing was running.
        m_devices.autosampler->InitialiseComms();
        m_devices.autosampler->Initialise();
        // The pumps deliver the first method's initial conditions before the first injection.
        if (!m_devices.pump->LoadMethod(first.methodFile)) {
            failure = {"pumps", "the pumps could not load the method " + first.methodFile};
            return false;
        }
        m_devices.pump->SwitchPump(SWITCH_ON);
    } catch (const CCommunicationsException& e) {
        failure = {"bus", e.GetText()};
        return false;
    } catch (const CException& e) {
        failure = {"bus", e.What()};
        return false;
    }
    return ReadStatus(nullptr, nullptr, false, false, failure);
}

nlohmann::json BatchRunner::Placed(size_t index, nlohmann::json data) const {
    if (index >= m_kinds.parts.size()) return data;
    const SamplePart& part = m_kinds.parts[index];
    if (part.column) data["column"] = part.column;
    if (part.probe) data["probe"] = std::string(1, part.probe);
    if (m_kinds.Grouped()) {
        data["group_first"] = m_plan.samples[part.leader].entry.number;
        data["group_last"] = m_plan.samples[part.groupEnd - 1].entry.number;
    }
    return data;
}

void BatchRunner::EmitSampleStart(size_t index) {
    const BatchSample& s = m_plan.samples[index];
    Emit(batch_event::kSampleStart, s.entry.number,
         Placed(index, {{"reference", s.entry.plateReference},
                        {"volume", s.entry.injectionVolume},
                        {"method", s.entry.method},
                        {"method_file", s.methodFile},
                        {"data_file", s.entry.dataFile},
                        {"index", index + 1},
                        {"count", m_plan.samples.size()},
                        {"run_length_min", s.runLength}}));
}

void BatchRunner::EmitInjected(size_t index) {
    const BatchSample& s = m_plan.samples[index];
    Emit(batch_event::kInjected, s.entry.number,
         Placed(index, {{"reference", s.entry.plateReference}, {"volume", s.entry.injectionVolume}}));
}

void BatchRunner::ReadSeriesTimes(std::vector<SampleRecord>& records, size_t begin, size_t end) {
    // The host's reading of the time file the series wrote into the batch's raw-data folder:
    // "<number>         "<location>" \t    <seconds> \t     "Not used" ".
    const auto file = ResolveHostPath(CTimeFile::BatchRawFilePath() + "\\timefile.tfl");
    if (!file) return;
    std::ifstream in(*file);
    std::string line;
    while (std::getline(in, line)) {
        int number = 0;
        char location[64] = {};
        double seconds = -1;
        if (std::sscanf(line.c_str(), "%d \"%63[^\"]\" %lf", &number, location, &seconds) != 3 || seconds < 0)
            continue;
        for (size_t k = begin; k < end; ++k)
            if (records[k].number == number) records[k].seriesTime = seconds;
    }
}

BatchRunner::SampleEnd BatchRunner::RunOneAcquisition(size_t begin, size_t end,
                                                      std::vector<SampleRecord>& records,
                                                      SampleFailure& failure) {
    const bool series = m_kinds.kind == BatchKind::TimedSeries;
    const BatchSample& first = m_plan.samples[begin];
    AcquisitionState& state = AcquisitionState::Instance();
    // Moves the acquisition state to sample k (its description is what the autosampler reads).
    auto moveTo = [&](size_t k) {
        state.SetCurrentSample(m_plan.samples[k].entry.number);
        state.SetAcquisitionSample(m_plan.samples[k].entry.number);
        WriteCurrentSampleDescription();
    };
    m_at = begin;
    moveTo(begin);
    m_control->ClearTask();
    m_task = "starting";
    // The series' samples are all the run's from its one start.
    if (series)
        for (size_t k = begin; k < end; ++k) EmitSampleStart(k);
    else
        EmitSampleStart(begin);
    if (!m_eventFailure.empty()) {
        failure = {"batch", m_eventFailure};
        return SampleEnd::Failed;
    }
    // One method for the acquisition: the pumps and the UV detector take the first sample's.
    if (!LoadMethodOnDevices(first.methodFile, failure)) return SampleEnd::Failed;

    const bool ahead = m_plan.list.m_settings.injectAhead;
    size_t next = begin;         // the next sample to start (the series: all at once)
    size_t injectedEnd = begin;  // one past the last sample injected
    bool runActive = false, runSeenRunning = false;
    int runEnds0 = 0, notes0 = 0;
    bool acquiring = false, acquired = false;
    double lastInjection = 0;  // batch seconds of the last injection
    double runLength = first.runLength;
    std::optional<SteadyClock::time_point> gradientDue;
    auto nextStatus = SteadyClock::now();
    auto cutOff = [&]() {
        if (!acquiring) return;
        m_msFrame->StopAcquisition();
        acquiring = false;
        for (size_t k = begin; k < injectedEnd; ++k)
            Emit(batch_event::kAcquisitionEnd, m_plan.samples[k].entry.number, {{"complete", false}});
    };
    auto injectedNow = [&](size_t k) {
        SampleRecord& r = records[k];
        r.injected = true;
        r.injectionTime = BatchClock::TimeOfDay();
        r.injectionT = m_clock.Seconds();
        lastInjection = r.injectionT;
        runLength = m_plan.samples[k].runLength;
        m_lastInjected = m_plan.samples[k].entry.number;
        const BatchSample& s = m_plan.samples[k];
        EmitInjected(k);
        // Each sample joins the one acquisition with its injection.
        Emit(batch_event::kAcquisitionStart, s.entry.number, {{"run_length_min", s.runLength}});
        injectedEnd = k + 1;
        m_at = k;
    };
    for (;;) {
        Pump(20);
        if (!m_eventFailure.empty()) {
            failure = {"batch", m_eventFailure};
            return SampleEnd::Failed;
        }
        if (m_stopRequested.load()) {
            cutOff();
            return SampleEnd::Stopped;
        }
        // The next start: the series once; "All To One" each sample once the run before it ended.
        if (!runActive && next < end && (next == begin || !series)) {
            if (next > begin) {
                moveTo(next);
                m_control->ClearTask();
                EmitSampleStart(next);
            }
            const BatchSample& s = m_plan.samples[next];
            WaitForLog(s.entry.number);
            if (m_stopRequested.load()) {
                cutOff();
                return SampleEnd::Stopped;
            }
            if (next == begin) {
                m_injectionsUsed = m_msFrame->InjectionCount();
                notes0 = m_control->InjectedNotes();
            }
            runEnds0 = m_control->RunEnds();
            runSeenRunning = false;
            m_at = next;
            if (!m_devices.autosampler->StartMethod(s.methodFile, s.entry.plateReference,
                                                    static_cast<float>(s.entry.injectionVolume))) {
                failure = {"autosampler", "the autosampler did not start the method " + s.methodFile};
                return SampleEnd::Failed;
            }
            runActive = true;
            next = series ? end : next + 1;
            m_startedEnd = next;
        }
        // The mass-spectrometer side is told of an injection: the first starts the acquisition,
        // open-ended, and the gradient.
        while (m_msFrame->InjectionCount() > m_injectionsUsed) {
            ++m_injectionsUsed;
            if (!acquiring && !acquired) {
                NotifyAutosamplerStartMethod();
                m_msFrame->StartAcquisition(std::numeric_limits<uint32_t>::max());
                acquiring = true;
            }
            // The series' signal is the acquisition's; its samples go in one by one below.
            if (!series && injectedEnd < m_startedEnd) injectedNow(m_startedEnd - 1);
        }
        // The series' samples: one "injected" notification each, in turn.
        if (series)
            while (injectedEnd < end &&
                   m_control->InjectedNotes() - notes0 > static_cast<int>(injectedEnd - begin))
                injectedNow(injectedEnd);

        CInletSystemStatus as;
        try {
            m_devices.autosampler->ReadStatus(as);
        } catch (const CCommunicationsException& e) {
            failure = {"bus", e.GetText()};
            return SampleEnd::Failed;
        }
        if (as.GetInjecting()) runSeenRunning = true;
        if (as.GetError()) {
            std::string text = as.GetErrorInfo();
            failure = {"autosampler", text.empty() ? "the autosampler reported an error" : text};
            return SampleEnd::Failed;
        }
        if (runActive &&
            (m_control->RunEnds() > runEnds0 || (!ahead && runSeenRunning && !as.GetInjecting()))) {
            runActive = false;
            if (injectedEnd < m_startedEnd) {
                failure = {"autosampler",
                           series ? "the timed series ended before all of its samples were injected"
                                  : "the autosampler's run ended without an injection"};
                cutOff();
                return SampleEnd::Failed;
            }
        }
        // Every sample in and the run over: the acquisition goes on for the last one's run length.
        if (acquiring && !runActive && next >= end && m_clock.Seconds() >= lastInjection + runLength * 60.0) {
            m_msFrame->StopAcquisition();
            acquiring = false;
            acquired = true;
            for (size_t k = begin; k < injectedEnd; ++k) {
                records[k].acquired = true;
                Emit(batch_event::kAcquisitionEnd, m_plan.samples[k].entry.number, {{"complete", true}});
            }
            if (series) ReadSeriesTimes(records, begin, end);
        }

        const bool gradientRunning = acquiring && m_devices.pump->MethodRunning() != 0;
        if (!m_control->Task().empty() && runActive)
            m_task = m_control->Task();
        else if (acquiring && runActive)
            m_task = "acquiring";
        else if (acquiring)
            m_task = "acquiring after the last injection";
        else if (injectedEnd == begin)
            m_task = "waiting for the injection";
        else
            m_task = "gradient finishing";
        if (SteadyClock::now() >= nextStatus) {
            nextStatus = SteadyClock::now() + std::chrono::milliseconds(StatusIntervalMs());
            if (!ReadStatus(&m_plan.samples[m_at], &records[begin],
                            gradientRunning || (injectedEnd > begin && m_devices.pump->MethodRunning() != 0),
                            acquiring, failure)) {
                cutOff();
                return SampleEnd::Failed;
            }
        }
        if (acquired) {
            if (!m_devices.pump->MethodRunning()) break;
            if (!gradientDue) gradientDue = SteadyClock::now();
            if (SteadyClock::now() - *gradientDue >= kGradientEndGraceReal &&
                m_clock.Seconds() > lastInjection + runLength * 60.0 + kGradientEndGraceSeconds) {
                failure = {"pumps", "the gradient did not end at the method's stop time"};
                return SampleEnd::Failed;
            }
        }
    }
    return SampleEnd::Done;
}

BatchRunner::SampleEnd BatchRunner::RunSample(size_t index, bool last, std::vector<SampleRecord>& records,
                                              SampleFailure& failure) {
    const BatchSample& sample = m_plan.samples[index];
    SampleRecord& record = records[index];
    const SamplePart& part = m_kinds.parts[index];
    const bool leads = part.Leads(index);
    // The samples whose events this sample's injection and acquisition are: itself, and the rest
    // of its group when they share its injection.
    const size_t sharedEnd = m_kinds.SharedInjection() && leads ? part.groupEnd : index + 1;
    const int n = sample.entry.number;
    AcquisitionState& state = AcquisitionState::Instance();
    state.SetCurrentSample(n);
    state.SetAcquisitionSample(n);
    WriteCurrentSampleDescription();
    m_control->ClearTask();
    m_task = "starting";

    for (size_t k = index; k < sharedEnd; ++k) EmitSampleStart(k);
    if (!m_eventFailure.empty()) {
        failure = {"batch", m_eventFailure};
        return SampleEnd::Failed;
    }

    if (!LoadMethodOnDevices(sample.methodFile, failure)) return SampleEnd::Failed;

    // What the log says so far is on disk before this start leads to the sample's injection.
    WaitForLog(n);
    if (m_stopRequested.load()) return SampleEnd::Stopped;  // asked during that wait: nothing started
    const bool grouped = m_kinds.Grouped();
    if (leads) {
        // Injections before this start belong to no sample of this run.
        m_injectionsUsed = m_msFrame->InjectionCount();
        m_groupRunEnds0 = m_control->RunEnds();
        if (!m_devices.autosampler->StartMethod(sample.methodFile, sample.entry.plateReference,
                                                static_cast<float>(sample.entry.injectionVolume))) {
            failure = {"autosampler", "the autosampler did not start the method " + sample.methodFile};
            return SampleEnd::Failed;
        }
    }
    const int runEnds0 = m_groupRunEnds0;

    // In inject-ahead mode one autosampler run serves the whole list: a sample before the last is
    // done once it is acquired and its gradient is over, while the run draws the next one. So
    // does the column cycle's run for the samples of its group before the last.
    const bool ahead = m_plan.list.m_settings.injectAhead;
    const bool runGoesOn =
        (ahead && !last) || (m_kinds.kind == BatchKind::ColumnCycle && index + 1 < part.groupEnd);
    bool injected = false, acquiring = false, acquired = false;
    bool autosamplerEnded = false, autosamplerSeenRunning = false;
    double acquisitionEnd = 0;
    std::optional<SteadyClock::time_point> gradientDue;  // when only the gradient was left to end
    auto nextStatus = SteadyClock::now();
    for (;;) {
        Pump(20);
        if (!m_eventFailure.empty()) {
            failure = {"batch", m_eventFailure};
            return SampleEnd::Failed;
        }
        if (m_stopRequested.load()) {
            if (acquiring) {
                m_msFrame->StopAcquisition();
                for (size_t k = index; k < sharedEnd; ++k)
                    Emit(batch_event::kAcquisitionEnd, m_plan.samples[k].entry.number, {{"complete", false}});
            }
            return SampleEnd::Stopped;
        }

        if (!injected && m_msFrame->InjectionCount() > m_injectionsUsed) {
            ++m_injectionsUsed;
            injected = true;
            m_lastInjected = m_plan.samples[sharedEnd - 1].entry.number;
            record.injected = true;
            record.injectionTime = BatchClock::TimeOfDay();
            record.injectionT = m_clock.Seconds();
            for (size_t k = index; k < sharedEnd; ++k) {
                records[k].injected = true;
                EmitInjected(k);
            }
            // The host's start message: the pumps start the gradient on the injection.
            NotifyAutosamplerStartMethod();
            // The mass-spectrometer side acquires for the method's run length.
            m_msFrame->StartAcquisition(static_cast<uint32_t>(sample.runLength * 60000.0));
            acquiring = true;
            acquisitionEnd = m_clock.Seconds() + sample.runLength * 60.0;
            for (size_t k = index; k < sharedEnd; ++k)
                Emit(batch_event::kAcquisitionStart, m_plan.samples[k].entry.number,
                     {{"run_length_min", sample.runLength}});
        }
        if (acquiring && !m_msFrame->Acquiring()) {
            acquiring = false;
            acquired = true;
            record.acquired = true;
            for (size_t k = index; k < sharedEnd; ++k) {
                records[k].acquired = true;
                Emit(batch_event::kAcquisitionEnd, m_plan.samples[k].entry.number, {{"complete", true}});
            }
        }

        // The autosampler's state costs no bus traffic: read it every round.
        CInletSystemStatus as;
        try {
            m_devices.autosampler->ReadStatus(as);
        } catch (const CCommunicationsException& e) {
            failure = {"bus", e.GetText()};
            return SampleEnd::Failed;
        }
        if (as.GetInjecting()) autosamplerSeenRunning = true;
        if (as.GetError()) {
            std::string text = as.GetErrorInfo();
            failure = {"autosampler", text.empty() ? "the autosampler reported an error" : text};
            return SampleEnd::Failed;
        }
        // An inject-ahead run clears its running flag while the next sample waits above the port
        // and ends only after the last sample: there only the run-end status ends it.
        // A grouped run clears it between its injections as well.
        if (!autosamplerEnded && (m_control->RunEnds() > runEnds0 ||
                                  (!ahead && !grouped && autosamplerSeenRunning && !as.GetInjecting())))
            autosamplerEnded = true;
        if (autosamplerEnded && !injected) {
            failure = {"autosampler", "the autosampler's run ended without an injection"};
            return SampleEnd::Failed;
        }

        const bool gradientRunning = injected && m_devices.pump->MethodRunning() != 0;
        if (!m_control->Task().empty() && !autosamplerEnded)
            m_task = m_control->Task();
        else if (acquiring)
            m_task = "acquiring";
        else if (!injected)
            m_task = "waiting for the injection";
        else if (!autosamplerEnded && !runGoesOn)
            m_task = "autosampler finishing";
        else
            m_task = "gradient finishing";

        if (SteadyClock::now() >= nextStatus) {
            nextStatus = SteadyClock::now() + std::chrono::milliseconds(StatusIntervalMs());
            if (!ReadStatus(&sample, &record, gradientRunning, acquiring, failure)) return SampleEnd::Failed;
        }
        if (acquired && (autosamplerEnded || runGoesOn)) {
            if (!m_devices.pump->MethodRunning()) break;
            if (!gradientDue) gradientDue = SteadyClock::now();
            if (m_clock.Seconds() > acquisitionEnd + kGradientEndGraceSeconds &&
                SteadyClock::now() - *gradientDue >= kGradientEndGraceReal) {
                failure = {"pumps", "the gradient did not end at the method's stop time"};
                return SampleEnd::Failed;
            }
        }
    }
    return SampleEnd::Done;
}

// Reads all instruments once, adds to the record while the gradient runs, and sends a status event
// if there is a sample. False means that a read threw or that the pump or the autosampler reports
// an error.
bool BatchRunner::ReadStatus(const BatchSample* sample, SampleRecord* record, bool gradientRunning,
                             bool acquiring, SampleFailure& failure) {
    CInletSystemStatus pump, as, uv;
    int pumpRunning = 0;
    try {
        m_devices.pump->ReadStatus(pump);
        pumpRunning = m_devices.pump->MethodRunning();
        m_devices.autosampler->ReadStatus(as);
        if (m_devices.uv) m_devices.uv->ReadStatus(uv);
    } catch (const CCommunicationsException& e) {
        // Code 0 is the bus's fault; anything else is a pump's own alarm (pressure, head, motor).
        failure = {e.GetCode() == 0 ? "bus" : "pumps", e.GetText()};
        return false;
    } catch (const CException& e) {
        failure = {"bus", e.What()};
        return false;
    }

    std::string error;
    if (pump.GetError()) error = pump.GetErrorInfo();
    if (as.GetError()) error = as.GetErrorInfo();
    // A pressure of 0 is not taken as a reading, since it would pull the minimum down to 0.
    if (record && gradientRunning && pump.GetHighPressure() > 0) {
        double p = static_cast<double>(pump.GetHighPressure());
        // The first reading sets both limits, because the initial 0 would otherwise remain the
        // minimum: 120, 95 and 140 give 95 to 140.
        if (!record->pressureSeen) {
            record->pressureMin = record->pressureMax = p;
            record->pressureSeen = true;
        }
        record->pressureMin = std::min(record->pressureMin, p);
        record->pressureMax = std::max(record->pressureMax, p);
    }
    if (record && gradientRunning && record->injected) {
        // Kept for the report's trace; a very long gradient keeps every second reading rather
        // than growing without bound.
        constexpr size_t kMaxTrace = 20000;
        // At 20000 readings those with an even index are kept, which leaves 10000 and still
        // includes the first. Copying in place works because the write index never passes the read
        // index. Older readings then lie further apart than new ones, so the trace must be drawn
        // by its times and not by index.
        if (record->trace.size() >= kMaxTrace) {
            size_t kept = 0;
            for (size_t i = 0; i < record->trace.size(); i += 2) record->trace[kept++] = record->trace[i];
            record->trace.resize(kept);
        }
        // Minutes from the injection: an injection at 90 s and a reading at 150 s give 1.0. Unlike
        // the range above, the trace keeps a pressure of 0.
        record->trace.push_back({(m_clock.Seconds() - record->injectionT) / 60.0,
                                 static_cast<double>(pump.GetFlow()),
                                 static_cast<double>(pump.GetHighPressure())});
    }
    if (sample) {
        // Found by address, so the caller must pass an element of m_plan.samples and not a copy.
        size_t index = 0;
        while (index < m_plan.samples.size() && &m_plan.samples[index] != sample) ++index;
        nlohmann::json data = {
            {"index", index + 1},
            {"count", m_plan.samples.size()},
            {"task", m_task},
            {"acquiring", acquiring},
            {"autosampler",
             {{"running", as.GetInjecting() != 0},
              {"paused", as.GetNotReady() != 0},
              {"error", as.GetError() != 0},
              {"text", as.GetError() ? as.GetErrorInfo() : as.GetNotReadyInfo()}}},
            {"pump",
             {{"flow", R(pump.GetFlow())},
              {"percent",
               {{"A", R(pump.GetPercentA())},
                {"B", R(pump.GetPercentB())},
                {"C", R(pump.GetPercentC())},
                {"D", R(pump.GetPercentD())}}},
              {"pressure", R(pump.GetHighPressure())},
              {"on", pump.GetPumpOn() != 0},
              {"running", pumpRunning != 0},
              {"time_min", R(pump.GetTime())}}},
            {"uv", m_devices.uv ? nlohmann::json({{"lamp", uv.GetLamp() != 0}}) : nlohmann::json()},
            {"error", error}};
        // Sent before the errors are returned below, so that listeners and the log also get the
        // status that ended the sample.
        Emit(batch_event::kStatus, sample->entry.number, std::move(data));
    }
    if (pump.GetError()) {
        failure = {"pumps", pump.GetErrorInfo()};
        return false;
    }
    if (as.GetError()) {
        std::string text = as.GetErrorInfo();
        failure = {"autosampler", text.empty() ? "the autosampler reported an error" : text};
        return false;
    }
    return true;
}

void BatchRunner::ShutDown(bool pumpsFirst) {
    m_task = "stopping";
    // 0. A batch that failed or was stopped: the pumps get flow 0 before anything else (no
    // further gradient step, no restore of the initial flows), and not only once the autosampler
    // has ended its run, which can take a while. The pumps' close-down leaves the port open for
    // the autosampler and the UV detector as long as they hold it.
    bool pumpsClosed = false;
    if (pumpsFirst) {
        try {
            m_devices.pump->CloseDownComms();
            pumpsClosed = true;
        } catch (...) {
        }
    }
    // 1. The autosampler: its run stopped and ended, its engine gone.
    try {
        m_devices.autosampler->StopMethod();
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_options.stopWaitMs);
        while (SteadyClock::now() < deadline) {
            CInletSystemStatus as;
            m_devices.autosampler->ReadStatus(as);
            if (!as.GetInjecting()) break;
            Pump(20);
        }
    } catch (...) {
        // a bus fault: nothing more to tell the autosampler
    }
    try {
        m_devices.autosampler->CloseDownComms();
    } catch (...) {
    }
    // 2. The pumps: the gradient stopped, the pumps stopped and their keypads unlocked.
    if (!pumpsClosed) {
        try {
            m_devices.pump->StopMethod();
            m_devices.pump->CloseDownComms();
        } catch (...) {
        }
    }
    // 3. The UV detector lets the port go; the last holder closes it.
    if (m_devices.uv) {
        try {
            m_devices.uv->CloseDownComms();
        } catch (...) {
        }
    }
    if (m_msFrame) m_msFrame->StopAcquisition();
    CXStatusSetInt(kHostAcquisitionState, 0);
    Pump(0);
}

}  // namespace ostrel
