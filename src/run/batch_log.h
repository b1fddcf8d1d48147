#pragma once
// The batch log: the batch's events as JSON lines, appended as they happen. A resumed batch
// appends to the same file; each run of the list begins with its own "batch_start".
//
// Durability without holding up the batch: Write() appends the line at once (it is then in the
// kernel's hands, so a process that is killed loses nothing written), and the log's own thread
// forces what has been written to disk (fdatasync), all lines that arrived meanwhile in one go.
// WaitSynced() tells the writer when a given line is on disk: the batch waits for it before each
// sample's injection, so a power cut never loses what the log said before that injection.
//
// One batch at a time: Open() locks the file (flock, released when the process ends), and a second
// batch that opens the same log is refused with InUse() rather than mixing its lines in.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/worker.h"
#include "run/batch_events.h"
#include "run/batch_plan.h"
#include "run/batch_report.h"

namespace ostrel {

class BatchLog {
  public:
    BatchLog() = default;
    ~BatchLog();
    BatchLog(const BatchLog&) = delete;
    BatchLog& operator=(const BatchLog&) = delete;

    // Opens (creates, with its folders) and locks the file for appending, and starts the thread
    // that forces it to disk. False with Error() saying why; InUse() when another batch holds it.
    bool Open(const std::filesystem::path& file);
    bool IsOpen() const { return m_fd >= 0; }
    bool InUse() const { return m_inUse; }
    const std::filesystem::path& Path() const { return m_path; }

    // Appends one event as one line. False with Error() when the line could not be written whole,
    // or when forcing the log to disk has failed (the disk no longer keeps the log's promise).
    bool Write(const BatchEvent& event);
    // How many lines have been written since Open.
    uint64_t Written() const { return m_written.load(); }
    // Waits up to realMs of real time until the first `lines` lines are on disk. False when they
    // are not yet, or when forcing them out failed (Error() says why).
    bool WaitSynced(uint64_t lines, uint32_t realMs);
    // Forcing the file to disk has failed: what is written may not survive a power cut.
    bool SyncFailed() const;
    // How many times the file has been forced to disk since Open.
    uint64_t Syncs() const { return m_syncs.load(); }
    // Forces what is left to disk and closes the file (its lock goes with it).
    void Close();

    std::string Error() const;

  private:
    void SyncLoop(std::stop_token stop);

    int m_fd = -1;
    bool m_inUse = false;
    std::filesystem::path m_path;
    std::string m_error;  // of the writing thread

    platform::Worker m_syncer;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_work;  // lines written, or stop
    std::condition_variable m_synced;    // a sync has ended
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_onDisk{0};
    std::atomic<uint64_t> m_syncs{0};
    std::string m_syncError;  // guarded by m_mutex; sticky
};

// Another batch holds the log file now (it exists and is locked). Creates nothing.
bool BatchLogInUse(const std::filesystem::path& file);

// The events of a log file in order. A last line cut short by a crash is left out; any other
// line that is not an event is skipped too. Empty when the file cannot be read or is not a
// regular file.
std::vector<BatchEvent> ReadBatchLog(const std::filesystem::path& file);

// The list file as the log names it in "batch_start" ("list_file"): absolute, links resolved.
std::string BatchListKey(const std::filesystem::path& list);

// What the log says the runs of a list did to each of its samples, from the last run started
// with --restart on. A run belongs to the list when its "batch_start" names the same list file;
// a logged sample is the list's sample when its number and plate reference match.
struct SampleHistory {
    // One record per sample of the plan, in list order: outcome kNotRun for samples the log never
    // started, else what the latest run that started it logged (kInterrupted when that run ended
    // without the sample's end), with injected and acquired as any run since the restart had them.
    std::vector<SampleRecord> samples;

    bool AnyInjected() const;
};
SampleHistory ReadSampleHistory(const std::filesystem::path& log, const BatchPlan& plan);

// Why running the plan over a log holding `history` would inject a sample again without being
// told to; empty when it may run. With neither --from nor restart, any injection in the log is
// reason enough (the message says what each sample went through and where to go on); with --from
// N, a sample from N on whose acquisition the log holds. restart: the list is meant to run again.
std::string ResumeRefusal(const BatchPlan& plan, const SampleHistory& history, bool restart,
                          const std::filesystem::path& log);

}  // namespace ostrel
