/*
 * Keeps a batch's events as lines of JSON in a locked file, and reads such a file back to tell
 * what became of each sample of a list. Write appends a line and returns; a background thread
 * forces lines to disk, and WaitSynced lets the caller wait for that. Two counters link them:
 * m_written rises with each line, and m_onDisk follows after a successful sync. A sync error lasts
 * until the next Open. For resuming, ReadSampleHistory replays the log over the plan, and
 * ResumeRefusal judges the result.
 */
#include "run/batch_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>

namespace ostrel {

BatchLog::~BatchLog() {
    Close();
}

// Closes any log already open, so one object can serve several files in turn. After a failure m_fd
// stays -1 and Write refuses; m_inUse tells a log held by another batch from the other failures.
bool BatchLog::Open(const std::filesystem::path& file) {
    Close();
    m_error.clear();
    m_inUse = false;
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        m_error = file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Asked before the open, because O_CREAT would make the answer yes every time.
    const bool existed = std::filesystem::exists(file, ec);
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    // Callers pass the text of errno, which is made before this closes the descriptor and could
    // change it.
    auto fail = [&](const std::string& why) {
        m_error = file.string() + ": " + why;
        ::close(fd);
        return false;
    };
    // Only a file is locked: a device given as the log (/dev/null) is no record another batch
    // could spoil.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISREG(st.st_mode)) {
        // Without LOCK_NB a second batch would hang here until the first ended. The lock goes with
        // the open descriptor, so the system drops it even when the process dies, and no stale
        // lock has to be cleared.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) {
                m_inUse = true;
                return fail("in use by another batch (one batch at a time writes a log)");
            }
            return fail(std::strerror(errno));
        }
    }
    if (!existed) {
        // The new file's name must survive a crash as well as its lines.
        std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    // A line cut short by an earlier crash must not swallow the first line of this run.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // This check is why the file is opened for reading as well. The readers take one event per
        // line, so a new event joined to a torn line would be lost with it.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            if (::write(fd, "\n", 1) != 1) return fail(std::strerror(errno));
        }
    }
    m_fd = fd;
    m_path = file;
    m_written = 0;
    m_onDisk = 0;
    m_syncs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_syncError.clear();
    }
    // Started last: the thread uses m_fd, m_path and the counters from its first pass, so they
    // must be set by now, and no failure return may follow.
    m_syncer.Start([this](std::stop_token stop) { SyncLoop(stop); });
    return true;
}

void BatchLog::SyncLoop(std::stop_token stop) {
    for (;;) {
        uint64_t target = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Bounded, so that a missed wake-up costs at most this long.
            m_work.wait_for(lock, stop, std::chrono::milliseconds(200),
                            [&] { return m_written.load() > m_onDisk.load(); });
            target = m_written.load();
            // A stop request counts only when nothing is waiting, so lines written before Close
            // still get their sync.
            if (target == m_onDisk.load()) {
                if (stop.stop_requested()) return;
                continue;
            }
        }
        // Everything written up to here goes out in one call.
        int rc;
        while ((rc = ::fdatasync(m_fd)) != 0 && errno == EINTR) {
        }
        const int err = rc != 0 ? errno : 0;
        ++m_syncs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The first error is kept, as the later ones may only follow from it. m_onDisk stays
            // where it was, so it does not claim lines whose sync failed.
            if (err && m_syncError.empty())
                m_syncError = m_path.string() + ": cannot force it to disk: " + std::strerror(err);
            if (!err) m_onDisk = target;
        }
        // Also signalled after an error, so that WaitSynced returns at once and does not use up
        // its time.
        m_synced.notify_all();
        if (err) {
            // The disk refuses: nothing more to do here; writers hear of it.
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate is never true, so only a stop request ends this wait. Looping on would
            // call fdatasync again without pause, and a later success would prove little: after a
            // failed write-back, some systems report the next sync as good.
            m_work.wait(lock, stop, [] { return false; });
            return;
        }
    }
}

// Success means that the line is in the file, not yet that it is on the disk; WaitSynced answers
// that. A false result can also come from the sync of earlier lines, in which case this line was
// still written.
bool BatchLog::Write(const BatchEvent& event) {
    if (m_fd < 0) {
        m_error = "the batch log is not open";
        return false;
    }
    std::string line = event.ToJson() + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        // The system may take only part of the line, so the loop goes on with the rest.
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            m_error = m_path.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised only after the whole line is written, so a sync up to this count covers it.
        // Holding the mutex keeps the rise from falling between the thread's look at the counters
        // and its sleep.
        ++m_written;
        if (!m_syncError.empty()) {
            // The sync thread writes only m_syncError, under the mutex. The calling side copies it
            // into m_error, which that thread does not touch.
            m_error = m_syncError;
            return false;
        }
    }
    m_work.notify_one();
    return true;
}

// The count is of lines written since Open, not of lines in the file. False means either that the
// time ran out or that a sync failed; only the failure sets m_error.
bool BatchLog::WaitSynced(uint64_t lines, uint32_t realMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool done = m_synced.wait_for(lock, std::chrono::milliseconds(realMs),
                                        [&] { return m_onDisk.load() >= lines || !m_syncError.empty(); });
    if (!m_syncError.empty()) {
        m_error = m_syncError;
        return false;
    }
    return done && m_onDisk.load() >= lines;
}

bool BatchLog::SyncFailed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_syncError.empty();
}

std::string BatchLog::Error() const {
    return m_error;
}

void BatchLog::Close() {
    if (m_fd < 0) return;
    // The thread forces the last lines out before it ends; an fdatasync cannot be cut short, so
    // this waits for the one in progress.
    m_syncer.RequestStop();
    m_work.notify_all();
    // The descriptor may be closed only after the join, since the thread's last sync still uses
    // it. Closing it also gives up the lock, and the -1 makes a second Close do nothing.
    m_syncer.StopAndJoin();
    ::close(m_fd);
    m_fd = -1;
}

bool BatchLogInUse(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int rc;
        // A shared lock is refused while a batch holds its exclusive one, but two such probes do
        // not disturb each other. The answer holds for this moment only.
        while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
        }
        held = rc != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

std::vector<BatchEvent> ReadBatchLog(const std::filesystem::path& file) {
    std::vector<BatchEvent> events;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return events;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        try {
            events.push_back(BatchEvent::FromJson(line));
        } catch (const std::exception&) {
            // a line torn by a crash
        }
    }
    return events;
}

// ---- reading a list's history back ----

// The list's file as one name, whatever folder the batch was started from.
std::string BatchListKey(const std::filesystem::path& list) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(list, ec);
    if (ec) return list.lexically_normal().string();
    // Resolves links and dots for as much of the path as exists, so a list that has since been
    // removed still gets a name. A relative and an absolute path to one file give the same key.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : canonical).string();
}

namespace {

// A missing key and a value of another type both read as empty here, and as false in Flag, so
// neither throws.
std::string Text(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool SampleHistory::AnyInjected() const {
    for (const SampleRecord& s : samples)
        if (s.injected) return true;
    return false;
}

// Returns one record per sample of the plan, in the plan's order, whatever the log holds. Without
// a log the records are blank.
SampleHistory ReadSampleHistory(const std::filesystem::path& log, const BatchPlan& plan) {
    SampleHistory history;
    auto fresh = [&] {
        history.samples.clear();
        for (const BatchSample& s : plan.samples) {
            SampleRecord record;
            record.number = s.entry.number;
            record.reference = s.entry.plateReference;
            record.volume = s.entry.injectionVolume;
            record.method = s.entry.method;
            history.samples.push_back(record);
        }
    };
    fresh();
    std::map<int, size_t> index;
    // If two samples share a number, emplace keeps the first, and the events go to that one.
    for (size_t i = 0; i < plan.samples.size(); ++i) index.emplace(plan.samples[i].entry.number, i);

    std::error_code ec;
    if (!std::filesystem::is_regular_file(log, ec)) return history;
    std::ifstream in(log, std::ios::binary);
    const std::string listKey = BatchListKey(plan.listFile);
    const std::string listName = plan.listFile.filename().string();

    bool ours = false;                                   // the run being read is of this list
    std::vector<bool> open(plan.samples.size(), false);  // started in that run, not yet ended
    auto endRun = [&] {
        for (size_t i = 0; i < open.size(); ++i) {
            if (!open[i]) continue;
            history.samples[i].outcome = sample_outcome::kInterrupted;
            history.samples[i].error = "the batch ended without finishing it";
            open[i] = false;
        }
    };

    auto fold = [&](const BatchEvent& e) {
        if (e.event == batch_event::kBatchStart) {
            // A start with no end before it means that the previous batch died, so its open
            // samples are settled first.
            endRun();
            const std::string file = Text(e.data, "list_file");
            // Without a "list_file" the event is matched by the list's file name alone, whatever
            // its folder.
            ours = !file.empty() ? file == listKey
                                 : std::filesystem::path(Text(e.data, "list")).filename() == listName;
            // A restart drops what earlier runs of this list left in the history; the log itself
            // keeps its lines.
            if (ours && Flag(e.data, "restart")) fresh();
            return;
        }
        if (!ours) return;
        if (e.event == batch_event::kBatchEnd) {
            endRun();
            ours = false;
            return;
        }
        auto found = index.find(e.sample);
        if (e.sample == 0 || found == index.end()) return;
        const size_t i = found->second;
        SampleRecord& record = history.samples[i];
        // Events that name the vial must name this one: an edited list's sample 3 is another sample.
        if (e.data.contains("reference") && Text(e.data, "reference") != record.reference) return;
        if (e.event == batch_event::kSampleStart) {
            open[i] = true;
            record.earlier = true;
            // Provisional until a sample end replaces it. The injected and acquired flags are left
            // alone, so what an earlier run did to the sample still counts.
            record.outcome = sample_outcome::kInterrupted;
            record.error.clear();
        } else if (!open[i]) {
            // The sample was not started in this run or has already ended, so the event has
            // nothing to add.
            return;
        } else if (e.event == batch_event::kInjected) {
            record.injected = true;
            record.injectionTime = e.time;
            record.injectionT = e.t;
            // A new injection begins a new pressure range and drops the one from an earlier run.
            record.pressureSeen = false;
        } else if (e.event == batch_event::kStatus) {
            // The pressure range while its gradient ran, for a sample whose run ended before
            // its end said it.
            const nlohmann::json pump = e.data.value("pump", nlohmann::json::object());
            if (record.injected && pump.is_object() && pump.value("running", false)) {
                const double p = pump.value("pressure", 0.0);
                // A missing reading counts as 0 and is passed over, or it would pull the minimum
                // down. Readings of 120, 95 and 140 give a range of 95 to 140.
                if (p > 0) {
                    if (!record.pressureSeen) record.pressureMin = record.pressureMax = p;
                    record.pressureSeen = true;
                    record.pressureMin = std::min(record.pressureMin, p);
                    record.pressureMax = std::max(record.pressureMax, p);
                }
            }
        } else if (e.event == batch_event::kAcquisitionEnd) {
            if (Flag(e.data, "complete")) record.acquired = true;
        } else if (e.event == batch_event::kSampleEnd) {
            open[i] = false;
            const std::string outcome = Text(e.data, "outcome");
            record.outcome = outcome.empty() ? sample_outcome::kInterrupted : outcome;
            record.error = Text(e.data, "error");
            // These flags are only ever raised: a sample end that lacks them does not take back
            // what earlier events showed.
            if (Flag(e.data, "injected")) record.injected = true;
            if (Flag(e.data, "acquired")) record.acquired = true;
            const nlohmann::json& low = e.data.contains("pressure_min") ? e.data["pressure_min"] : nullptr;
            const nlohmann::json& high = e.data.contains("pressure_max") ? e.data["pressure_max"] : nullptr;
            // A missing bound became a JSON null above and fails this test. With both present, the
            // sample's own summary replaces the range gathered from the status events.
            if (low.is_number() && high.is_number()) {
                record.pressureSeen = true;
                record.pressureMin = low.get<double>();
                record.pressureMax = high.get<double>();
            }
        }
    };

    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        BatchEvent e;
        try {
            e = BatchEvent::FromJson(line);
        } catch (const std::exception&) {
            continue;  // a line torn by a crash
        }
        try {
            fold(e);
        } catch (const nlohmann::json::exception&) {
            // a field of another type than this program writes: the line tells nothing
        }
    }
    // The file may stop without a batch end, after a crash or while the batch still runs; samples
    // open at that point count as interrupted.
    endRun();
    return history;
}

// An empty result means that the run may go ahead. Without --from, any earlier injection of the
// list refuses it; with --from, only samples from that point on that were already acquired do. If
// samples 1 to 3 were acquired and 4 was injected but not finished, --from 3 is refused and --from
// 4 is let through.
std::string ResumeRefusal(const BatchPlan& plan, const SampleHistory& history, bool restart,
                          const std::filesystem::path& log) {
    if (restart || history.samples.size() != plan.samples.size()) return {};
    const ResumePoint point = FindResumePoint(history.samples);
    const std::string detail = point.Detail();
    const std::string advice = point.Advice() + (detail.empty() ? std::string() : " (" + detail + ")");
    if (plan.fromSample == 0) {
        if (!history.AnyInjected()) return {};
        return log.string() + " holds injections of this list: " + DescribeSamples(history.samples) + "; " +
               advice + ", or run the whole list again with --restart";
    }
    std::vector<int> again;
    for (size_t i = plan.firstIndex; i < history.samples.size(); ++i)
        if (history.samples[i].acquired) again.push_back(history.samples[i].number);
    if (again.empty()) return {};
    return "--from " + std::to_string(plan.fromSample) + ": " + log.string() + " holds the acquisitions of " +
           NameSamples(again) + ", which this run would inject again; " + advice +
           ", or add --restart to run " + (again.size() == 1 ? "it" : "them") + " again";
}

}  // namespace ostrel
