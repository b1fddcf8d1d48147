#pragma once
// The report of a batch: per sample the injection time, reference, volume, method, the pressure
// range during its gradient and the outcome, with the batch's own outcome above. Written as
// Markdown, which reads as well printed on a terminal as in a viewer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

// Outcomes of a sample.
namespace sample_outcome {
inline constexpr const char* kDone = "done";        // injected, acquired, the gradient run
inline constexpr const char* kFailed = "failed";    // the batch failed at this sample
inline constexpr const char* kStopped = "stopped";  // the batch was stopped at this sample
inline constexpr const char* kNotRun = "not run";   // after the sample where the batch ended
inline constexpr const char* kSkipped = "skipped";  // before the --from sample
// Read back from the log: the run that had it ended without its end (killed, a power cut).
inline constexpr const char* kInterrupted = "interrupted";
}  // namespace sample_outcome

// Outcomes of a batch.
namespace batch_outcome {
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kStopped = "stopped";
}  // namespace batch_outcome

// One status read while a sample's gradient ran.
struct TraceReading {
    double minutes = 0;   // from the injection (the gradient's start)
    double flow = 0;      // ml/min
    double pressure = 0;  // bar
};

struct SampleRecord {
    int number = 0;
    std::string reference;
    double volume = 0;   // µl
    std::string method;  // as the list names it
    bool injected = false;
    std::string injectionTime;                // clock time of the injection, empty when not injected
    double injectionT = 0;                    // batch seconds of the injection
    bool pressureSeen = false;                // a pressure was read while its gradient ran
    double pressureMin = 0, pressureMax = 0;  // bar
    bool acquired = false;                    // its acquisition ran to its end
    std::string outcome = sample_outcome::kNotRun;
    bool earlier = false;             // what an earlier run of the list did, read from the log
    std::string error;                // why it failed, empty otherwise
    std::vector<TraceReading> trace;  // the readings while its gradient ran, in time order
    // Pictures beside the report (file names relative to its folder), linked when set.
    std::string tracePicture, bedPicture;
    // Where the autosampler put it: the column valve's column (0: none), the probe that drew it
    // (empty: a single probe), and the first and last sample of the group one start served
    // (0: a group of its own). sharedWith: the sample whose injection and acquisition it shared.
    int column = 0;
    std::string probe;
    int groupFirst = 0, groupLast = 0;
    int sharedWith = 0;
    // A timed series: the seconds from the series' start at which its row of the time file says
    // it was injected (below 0: none).
    double seriesTime = -1;
};

struct BatchReport {
    std::string listFile;
    std::string logFile;         // empty when no log was kept
    std::string started, ended;  // clock times
    double seconds = 0;          // clock time the batch took
    std::string outcome;         // of this run
    std::string error;           // why the batch failed or stopped
    int errorSample = 0;         // the sample it failed or stopped at, 0 for none
    int lastInjected = 0;        // the last sample injected, 0 for none
    // Every sample of the list: what this run did, and for the samples it did not start what
    // earlier runs of the list did (from the log).
    std::vector<SampleRecord> samples;
    std::vector<std::string> warnings;  // the log could not be written, ...

    int Injected() const;
    std::string ToMarkdown() const;
    // Writes the Markdown atomically (temporary file, rename). False with why when it cannot.
    bool Write(const std::filesystem::path& file, std::string& why) const;
};

// Warnings for a report from what runs beside a batch without being part of it (a publisher that
// dropped events while its broker was away): every source is asked when a report is made into
// Markdown, and its lines follow the report's own warnings. Any thread.
class ReportNotes {
  public:
    using Source = std::function<std::vector<std::string>()>;
    static uint64_t Add(Source source);
    static void Remove(uint64_t id);
    static std::vector<std::string> Collect();
};

// Where a batch that ended before its last sample goes on, from what each sample went through:
// the first sample after the last one whose acquisition ran to its end, so that going on never
// injects an acquired sample again.
struct ResumePoint {
    int from = 0;  // the sample to go on with; 0 when the list's last sample has been acquired
    int next = 0;  // the sample after `from`, 0 when `from` is the last
    bool fromWasInjected = false;  // `from` was injected but its acquisition was cut off
    std::vector<int> leftOut;      // samples before `from` never acquired (the chemist's choice)
    bool anyInjected = false;      // some sample was injected at all
    // `from` was moved back to the start of its group (one start of the autosampler serves the
    // group), some of whose samples were acquired: going on runs them again (--restart).
    int groupLast = 0;
    bool restartNeeded = false;

    // "resume with --from 4"; "the last sample has been acquired: nothing is left to run".
    std::string Advice() const;
    // What the chemist decides, empty when nothing: "sample 4 was injected but its acquisition
    // was cut off: --from 4 injects it again, --from 5 leaves it out", and samples left out.
    std::string Detail() const;
};
ResumePoint FindResumePoint(const std::vector<SampleRecord>& samples);

// "samples 1 to 3 acquired, sample 4 injected but its acquisition cut off": what the samples
// that were started went through, in list order, runs of the same state grouped.
std::string DescribeSamples(const std::vector<SampleRecord>& samples);

// One batch at a time writes a report file: an exclusive lock on "<report>.lock" (flock, so it
// goes when the process ends) held from before the batch moves anything until the report is
// written.
class BatchReportLock {
  public:
    BatchReportLock() = default;
    ~BatchReportLock();
    BatchReportLock(const BatchReportLock&) = delete;
    BatchReportLock& operator=(const BatchReportLock&) = delete;

    // False with why when the lock file cannot be made or another batch holds it.
    bool Acquire(const std::filesystem::path& report, std::string& why);
    void Release();

  private:
    int m_fd = -1;
};

// "sample 4", "samples 4 and 6", "samples 2, 3 and 5".
std::string NameSamples(const std::vector<int>& numbers);

// "10", "2.5": a volume as written in the list.
std::string FormatVolume(double microlitres);

}  // namespace ostrel
