#pragma once
// CTimeFile: the list of injections of a timed inject-ahead series ("timefile.tfl" inside the
// batch's raw-data folder). A header, then one row per injection, every row flushed at once so
// that the host can read the file while the series runs. Failures are reported by result only.
// Lines end in CR LF, as a text-mode file writes them. Paths are the host's (a Windows path is
// mapped below OSTREL_HOME; its folders are made).
#include <string>

#include "platform/file.h"

namespace ostrel {

class CTimeFile : public CFile {
  public:
    CTimeFile() = default;
    ~CTimeFile() override;

    // 0 when path is empty, count < 1 or the file cannot be created (an existing file is emptied).
    int OpenTimeFile(const std::string& path, int expectedCount);
    int IsOpen() const { return m_open; }
    void Close() override;
    // 0 unless delay >= 0, length >= 0 and the file is open.
    int WriteHeader(float delay, float length);
    // 0 when the file is not open.
    int WriteEntry(int sampleNumber, const std::string& location, float injectionTime,
                   const std::string& sampleIdentifier);
    std::string GetFileName() const { return m_fileName; }

    // The well part of a sample number's reference (the number itself when it has none).
    static std::string SampleLocation(int sampleNumber);
    // "<data folder>\BATCH_<batch title>.RAW" of the current sample; empty without one.
    static std::string BatchRawFilePath();

    int m_expectedCount = 0;
    int m_open = 0;
    int m_rows = 0;
    std::string m_fileName;

  private:
    // Writes text as a text-mode file does (each line feed as CR LF) and flushes; 0 on failure.
    int WriteText(const std::string& text);
};

}  // namespace ostrel
