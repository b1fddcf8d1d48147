#pragma once
// The event stream of a batch: what `ostrel run --json` prints, the batch log holds and any other
// host can listen to. One event per happening, each with the clock time, the batch time and the
// sample it concerns (0 for the batch as a whole). docs/batch.md lists every event and field.
#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace ostrel {

// Event names.
namespace batch_event {
inline constexpr const char* kBatchStart = "batch_start";
inline constexpr const char* kSampleStart = "sample_start";
inline constexpr const char* kInjected = "injected";
inline constexpr const char* kAcquisitionStart = "acquisition_start";
inline constexpr const char* kAcquisitionEnd = "acquisition_end";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kSampleEnd = "sample_end";
inline constexpr const char* kError = "error";
inline constexpr const char* kBatchEnd = "batch_end";
}  // namespace batch_event

struct BatchEvent {
    std::string event;  // one of the names above
    std::string time;   // clock time, local, "YYYY-MM-DDTHH:MM:SS"
    double t = 0;       // seconds of clock time since the batch started (milliseconds kept)
    int sample = 0;     // the sample it concerns; 0 for the batch
    nlohmann::json data = nlohmann::json::object();  // the event's own fields

    // One line of JSON: {"event", "time", "t", "sample", then the event's fields}.
    std::string ToJson() const;
    // The reverse; throws nlohmann::json::exception on a line that is not an event.
    static BatchEvent FromJson(const std::string& line);
};

using BatchListener = std::function<void(const BatchEvent&)>;

// The clock of a run: clock time of day and scaled seconds since a start. The system clock may
// run faster than real time (Clock::SetTimeScale); both follow it. A copy reads the same seconds
// as the original (the same start). Any thread.
class BatchClock {
  public:
    BatchClock();  // starts now
    BatchClock(const BatchClock& other) : m_startTicks(other.m_startTicks.load()) {}
    BatchClock& operator=(const BatchClock& other) {
        m_startTicks = other.m_startTicks.load();
        return *this;
    }
    // Seconds of clock time since the start.
    double Seconds() const;
    // Starts again now.
    void Restart();
    // The clock time now, local, "YYYY-MM-DDTHH:MM:SS".
    static std::string TimeOfDay();

  private:
    std::atomic<uint32_t> m_startTicks;
};

}  // namespace ostrel
