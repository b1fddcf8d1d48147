#pragma once
// The batch log: the batch's events as JSON lines, appended as they happen and forced to disk
// line by line (fsync), so that a crash or a power cut loses nothing written before it. A resumed
// batch appends to the same file; each run of the list begins with its own "batch_start".
#include <filesystem>
#include <string>
#include <vector>

#include "run/batch_events.h"

namespace ostrel {

class BatchLog {
  public:
    BatchLog() = default;
    ~BatchLog();
    BatchLog(const BatchLog&) = delete;
    BatchLog& operator=(const BatchLog&) = delete;

    // Opens (creates, with its folders) the file for appending. False with Error() saying why.
    bool Open(const std::filesystem::path& file);
    bool IsOpen() const { return m_fd >= 0; }
    const std::filesystem::path& Path() const { return m_path; }

    // Appends one event as one line and forces it to disk. False with Error() when the line
    // could not be written whole or not forced out.
    bool Write(const BatchEvent& event);
    void Close();

    const std::string& Error() const { return m_error; }

  private:
    int m_fd = -1;
    std::filesystem::path m_path;
    std::string m_error;
};

// The events of a log file in order. A last line cut short by a crash is left out; any other
// line that is not an event is skipped too. Empty when the file cannot be read.
std::vector<BatchEvent> ReadBatchLog(const std::filesystem::path& file);

}  // namespace ostrel
