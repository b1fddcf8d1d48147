/*
 * Turns the per-sample records of a batch into a Markdown report and into advice on where to
 * resume. ToMarkdown renders the records and also polls the callbacks registered with ReportNotes,
 * which are shared by the whole process, so the same report can render differently at another
 * moment. FindResumePoint reduces the records to a ResumePoint, whose Advice and Detail only put
 * its fields into words. BatchReport::Write does not take the report lock itself: the caller must
 * hold a BatchReportLock around it.
 */
#include "run/batch_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/format.h"

namespace ostrel {

namespace {
// The map is ordered by id and ids only grow, so Collect lists the sources in the order they were
// added.
struct NoteSources {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, ReportNotes::Source> sources;
};
NoteSources& Notes() {
    // Built on first use, so a source may be added even while other static objects are still being
    // initialised.
    static NoteSources notes;
    return notes;
}
}  // namespace

// Ids start at 1 and are not reused, so a late Remove with an old id cannot drop somebody else's
// source.
uint64_t ReportNotes::Add(Source source) {
    std::lock_guard lock(Notes().mutex);
    const uint64_t id = Notes().next++;
    Notes().sources.emplace(id, std::move(source));
    return id;
}

void ReportNotes::Remove(uint64_t id) {
    // Collect holds this mutex while it calls the sources. Once Remove returns, the source is
    // therefore not running and will not be called again, and what it captured may be destroyed.
    // An unknown id is ignored.
    std::lock_guard lock(Notes().mutex);
    Notes().sources.erase(id);
}

std::vector<std::string> ReportNotes::Collect() {
    // The sources run under the lock, so a source must not call Add, Remove or Collect: the mutex
    // is not recursive.
    std::lock_guard lock(Notes().mutex);
    std::vector<std::string> lines;
    for (const auto& entry : Notes().sources)
        for (std::string& line : entry.second()) lines.push_back(std::move(line));
    return lines;
}

std::string FormatVolume(double microlitres) {
    char text[64];
    // Keeps four significant digits and drops trailing zeros: 0.12346 becomes "0.1235". From 10000
    // up the text switches to an exponent, as in "2e+04" for 20000.
    std::snprintf(text, sizeof text, "%.4g", microlitres);
    return text;
}

int BatchReport::Injected() const {
    int n = 0;
    for (const SampleRecord& s : samples) n += s.injected ? 1 : 0;
    return n;
}

namespace {

// A table cell: "|" would end the cell early, a new line the row.
std::string Cell(const std::string& text) {
    // Also used for text in bullet lines, where a line break would end the item. A "\r\n" pair
    // becomes two blanks.
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// A link target: blanks and brackets would end it early.
std::string LinkTarget(const std::string& file) {
    std::string out;
    // Read as unsigned so that UTF-8 bytes print as two hex digits; a negative char would be
    // widened to a long run of F's. "run (1).png" becomes "run%20%281%29.png", and "%" is encoded
    // itself so that a name containing "%20" keeps its meaning.
    for (unsigned char c : file) {
        if (c <= ' ' || c == '(' || c == ')' || c == '%' || c == '<' || c == '>' || c >= 0x7f)
            out += Format("%%%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string BatchReport::ToMarkdown() const {
    std::string md = "# Batch report\n\n";
    md += "- Sample list: " + listFile + "\n";
    md += "- Started: " + started + ", ended: " + ended + Format(" (%.1f s of clock time)\n", seconds);
    md += "- Outcome: **" + outcome + "**, " + std::to_string(Injected()) + " of " +
          std::to_string(samples.size()) + " samples injected";
    md += lastInjected ? ", the last injected was sample " + std::to_string(lastInjected) + "\n"
                       : ", none injected\n";
    if (!error.empty())
        md += "- " + std::string(outcome == batch_outcome::kStopped ? "Stopped" : "Error") +
              (errorSample ? " at sample " + std::to_string(errorSample) : std::string()) + ": " +
              Cell(error) + "\n";
    if (!logFile.empty()) md += "- Log: " + logFile + "\n";
    for (const std::string& warning : warnings) md += "- Warning: " + Cell(warning) + "\n";
    for (const std::string& note : ReportNotes::Collect()) md += "- Warning: " + Cell(note) + "\n";
    // Where each sample went, for the runs that put samples into columns or draw several at once.
    bool where = false;
    for (const SampleRecord& s : samples) where = where || s.column || !s.probe.empty() || s.groupFirst;
    // The header, the alignment row and every sample row must follow the same `where` flag, or
    // their cell counts no longer agree.
    md += "\n| Sample | Reference | Volume (µl) | Method | " + std::string(where ? "Where | " : "") +
          "Injected at | Pressure (bar) | Outcome |\n";
    md += std::string("|---:|---|---:|---|") + (where ? "---|" : "") + "---|---|---|\n";
    for (const SampleRecord& s : samples) {
        std::string injected = s.injected ? s.injectionTime + Format(" (+%.1f s)", s.injectionT) : "-";
        std::string pressure = s.pressureSeen ? Format("%.0f to %.0f", s.pressureMin, s.pressureMax) : "-";
        std::string outcomeText = s.outcome;
        if (!s.error.empty()) outcomeText += ": " + s.error;
        // What a sample that did not end as done went through, so that the chemist can tell a
        // complete data file from a cut-off one.
        std::string notes;
        if (s.injected && s.outcome != sample_outcome::kDone)
            notes = s.acquired ? "acquisition complete" : "acquisition cut off";
        // A sample stopped during acquisition in an earlier run reads "stopped (acquisition cut
        // off, earlier run)".
        if (s.earlier) notes += notes.empty() ? "earlier run" : ", earlier run";
        if (!notes.empty()) outcomeText += " (" + notes + ")";
        std::string whereText;
        if (where) {
            std::vector<std::string> parts;
            if (s.column) parts.push_back("column " + std::to_string(s.column));
            if (!s.probe.empty()) parts.push_back("probe " + s.probe);
            // A group of one sample is not worth naming, so only a group whose ends differ is
            // shown.
            if (s.groupFirst && s.groupLast != s.groupFirst)
                parts.push_back("group " + std::to_string(s.groupFirst) + "-" + std::to_string(s.groupLast));
            // Zero is a real time, the start of the series, so only negative values mean none.
            if (s.seriesTime >= 0) parts.push_back(Format("series +%.1f s", s.seriesTime));
            for (const std::string& p : parts) whereText += (whereText.empty() ? "" : ", ") + p;
            whereText = (whereText.empty() ? std::string("-") : whereText) + " | ";
        }
        // The sample that owns a shared injection may carry its own number here; only the others
        // point to it.
        if (s.sharedWith && s.sharedWith != s.number)
            injected += " (with sample " + std::to_string(s.sharedWith) + ")";
        md += "| " + std::to_string(s.number) + " | " + Cell(s.reference) + " | " + FormatVolume(s.volume) +
              " | " + Cell(s.method) + " | " + whereText + injected + " | " + pressure + " | " +
              Cell(outcomeText) + " |\n";
    }
    bool pictures = false;
    for (const SampleRecord& s : samples)
        pictures = pictures || !s.tracePicture.empty() || !s.bedPicture.empty();
    if (pictures) {
        md += "\n## Pictures\n\n";
        for (const SampleRecord& s : samples) {
            if (s.tracePicture.empty() && s.bedPicture.empty()) continue;
            md += "- Sample " + std::to_string(s.number) + " (" + Cell(s.reference) + "):";
            if (!s.tracePicture.empty())
                md += " [pressure and flow over the gradient](" + LinkTarget(s.tracePicture) + ")";
            if (!s.tracePicture.empty() && !s.bedPicture.empty()) md += ",";
            if (!s.bedPicture.empty())
                md += " [the bed with the vial marked](" + LinkTarget(s.bedPicture) + ")";
            md += "\n";
        }
    }
    return md;
}

namespace {

// Failed, stopped and interrupted samples count as started, even when nothing was injected;
// DescribeSamples then reports them as "not injected".
bool Started(const SampleRecord& s) {
    return s.outcome != sample_outcome::kNotRun && s.outcome != sample_outcome::kSkipped;
}

}  // namespace

std::string NameSamples(const std::vector<int>& numbers) {
    // An empty list would give "samples " with no numbers, so callers check first. For {2, 3, 5}
    // the separators are ", " before 3 and " and " before 5.
    if (numbers.size() == 1) return "sample " + std::to_string(numbers[0]);
    std::string text = "samples ";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i) text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

// Works on positions first and turns them into sample numbers at the end. With 1 and 2 acquired, 3
// injected but cut off and 4 not run, lastAcquired is 2, so `from` is 3, fromWasInjected is true
// and `next` is 4.
ResumePoint FindResumePoint(const std::vector<SampleRecord>& samples) {
    ResumePoint point;
    size_t lastAcquired = 0;  // one past the last acquired sample
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].acquired) lastAcquired = i + 1;
        point.anyInjected = point.anyInjected || samples[i].injected;
    }
    // Gaps before the last acquired sample are reported, not resumed: with 1 and 3 acquired but
    // not 2, leftOut is {2} and `from` is 4.
    for (size_t i = 0; i < lastAcquired; ++i)
        if (!samples[i].acquired) point.leftOut.push_back(samples[i].number);
    // A group that one start of the autosampler serves goes on from its start only.
    if (lastAcquired < samples.size() && samples[lastAcquired].groupFirst > 0 &&
        samples[lastAcquired].groupFirst != samples[lastAcquired].number) {
        // Take samples 1 to 6 with 4 to 6 as one group and 1 to 4 acquired. The resume index
        // points at sample 5, inside the group, so it steps back to sample 4; restartNeeded
        // becomes true because 4 would run again.
        const int first = samples[lastAcquired].groupFirst;
        point.groupLast = samples[lastAcquired].groupLast;
        size_t i = lastAcquired;
        while (i > 0 && samples[i].number != first) --i;
        // The record just before the old resume index is acquired by definition, so stepping back
        // at all sets restartNeeded. The flag stays false only when nothing was acquired and the
        // index was already 0.
        for (size_t k = i; k < lastAcquired; ++k)
            point.restartNeeded = point.restartNeeded || samples[k].acquired;
        // Samples of the group will run again, so they are no longer left out. Comparing numbers
        // instead of positions relies on numbers rising through the list.
        point.leftOut.erase(
            std::remove_if(point.leftOut.begin(), point.leftOut.end(), [&](int n) { return n >= first; }),
            point.leftOut.end());
        lastAcquired = i;
    }
    if (lastAcquired < samples.size()) {
        const SampleRecord& from = samples[lastAcquired];
        point.from = from.number;
        point.fromWasInjected = from.injected;
        // Leaving out a sample that begins a group leaves out the group: --from may name only
        // the start of one.
        size_t next = lastAcquired + 1;
        // When `from` starts the group 4 to 6, `next` is 7, not 5; it stays 0 when the group ends
        // the list.
        if (from.groupFirst == from.number && from.groupLast > from.number)
            while (next < samples.size() && samples[next].number <= from.groupLast) ++next;
        if (next < samples.size()) point.next = samples[next].number;
    }
    return point;
}

std::string ResumePoint::Advice() const {
    // Tested before the plain case because `from` is set in both, and the plain advice would omit
    // the --restart that the group needs.
    if (from && restartNeeded)
        return "resume with --from " + std::to_string(from) + " --restart (samples " + std::to_string(from) +
               " to " + std::to_string(groupLast) + " are one group of the autosampler, which runs whole)";
    return from ? "resume with --from " + std::to_string(from)
                : std::string("the last sample has been acquired: nothing is left to run");
}

std::string ResumePoint::Detail() const {
    std::string text;
    if (from && fromWasInjected) {
        const std::string f = std::to_string(from);
        text = "sample " + f + " was injected but its acquisition was cut off: --from " + f +
               " injects it again";
        if (next) text += ", --from " + std::to_string(next) + " leaves it out";
    }
    // {2} reads "sample 2 was not acquired and stays left out"; {2, 3} reads "samples 2 and 3 were
    // not acquired and stay left out".
    if (!leftOut.empty()) {
        if (!text.empty()) text += "; ";
        text += NameSamples(leftOut) + (leftOut.size() == 1 ? " was" : " were") + " not acquired and stay" +
                (leftOut.size() == 1 ? "s" : "") + " left out";
    }
    return text;
}

std::string DescribeSamples(const std::vector<SampleRecord>& samples) {
    auto state = [](const SampleRecord& s) -> std::string {
        // The order matters: an acquired sample normally has `injected` set as well, and would
        // otherwise be described as cut off.
        if (s.acquired) return "acquired";
        if (s.injected) return "injected but its acquisition cut off";
        return "not injected";
    };
    std::string text;
    // There is no increment in the loop head: each pass either skips one sample that was not
    // started or consumes the whole run from i up to j.
    for (size_t i = 0; i < samples.size();) {
        if (!Started(samples[i])) {
            ++i;
            continue;
        }
        const std::string what = state(samples[i]);
        size_t j = i + 1;
        // Numbers must be consecutive as well, so that a range never covers a sample it does not
        // describe. With 1, 2 and 5 acquired the text is "samples 1 and 2 acquired, sample 5
        // acquired".
        while (j < samples.size() && Started(samples[j]) && state(samples[j]) == what &&
               samples[j].number == samples[j - 1].number + 1)
            ++j;
        if (!text.empty()) text += ", ";
        if (j - i == 1)
            text += "sample " + std::to_string(samples[i].number);
        else if (j - i == 2)
            text += "samples " + std::to_string(samples[i].number) + " and " +
                    std::to_string(samples[j - 1].number);
        else
            text += "samples " + std::to_string(samples[i].number) + " to " +
                    std::to_string(samples[j - 1].number);
        // The plural is chosen by the opening words of the text that `state` returns, so the two
        // wordings must be changed together.
        text += " " + (j - i > 1 && what.rfind("injected but its", 0) == 0
                           ? std::string("injected but their acquisitions cut off")
                           : what);
        i = j;
    }
    return text;
}

BatchReportLock::~BatchReportLock() {
    Release();
}

bool BatchReportLock::Acquire(const std::filesystem::path& report, std::string& why) {
    // A lock still held by this object must go first: flock treats a second open of the same file
    // as a rival, even within one process.
    Release();
    std::filesystem::path lock = report;
    lock += ".lock";
    std::error_code ec;
    // The error is ignored because a folder that could not be made shows up in the open() below,
    // which reports it.
    if (lock.has_parent_path()) std::filesystem::create_directories(lock.parent_path(), ec);
    // O_CLOEXEC keeps the descriptor out of programs started by this process; an inherited copy
    // would hold the lock after Release.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = lock.string() + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other batch to end. A call
    // interrupted by a signal is simply tried again.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // The message is built before the descriptor is closed, since close() may overwrite errno.
        why = errno == EWOULDBLOCK
                  ? report.string() + ": in use by another batch (one batch at a time writes a report)"
                  : lock.string() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void BatchReportLock::Release() {
    // Closing the descriptor gives up the lock. The ".lock" file stays on disk: if it were
    // deleted, one batch could hold the old file while another locks a new one of the same name.
    // Resetting m_fd lets Release run again without closing a descriptor that now belongs to
    // something else.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool BatchReport::Write(const std::filesystem::path& file, std::string& why) const {
    // Rendering happens inside the try as well, so an exception from a ReportNotes source also
    // ends as false with `why`. A failure to create the folder is left for ReplaceFile to run
    // into.
    try {
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // A batch writes its report under its BatchReportLock, so the temporary file is its own.
        platform::ReplaceFile(file, ToMarkdown());
        return true;
    } catch (const std::exception& e) {
        why = file.string() + ": " + e.what();
        return false;
    }
}

}  // namespace ostrel
