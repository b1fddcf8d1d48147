#pragma once
// The report of a batch: per sample the injection time, reference, volume, method, the pressure
// range during its gradient and the outcome, with the batch's own outcome above. Written as
// Markdown, which reads as well printed on a terminal as in a viewer.
#include <filesystem>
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
    std::string outcome = sample_outcome::kNotRun;
    std::string error;                // why it failed, empty otherwise
    std::vector<TraceReading> trace;  // the readings while its gradient ran, in time order
    // Pictures beside the report (file names relative to its folder), linked when set.
    std::string tracePicture, bedPicture;
};

struct BatchReport {
    std::string listFile;
    std::string logFile;         // empty when no log was kept
    std::string started, ended;  // clock times
    double seconds = 0;          // clock time the batch took
    std::string outcome;
    std::string error;     // why the batch failed or stopped
    int errorSample = 0;   // the sample it failed or stopped at, 0 for none
    int lastInjected = 0;  // the last sample injected, 0 for none
    std::vector<SampleRecord> samples;
    std::vector<std::string> warnings;  // the log could not be written, ...

    int Injected() const;
    std::string ToMarkdown() const;
    // Writes the Markdown atomically (temporary file, rename). False with why when it cannot.
    bool Write(const std::filesystem::path& file, std::string& why) const;
};

// "10", "2.5": a volume as written in the list.
std::string FormatVolume(double microlitres);

}  // namespace ostrel
