#pragma once
// The host's experiment-record writer, the least that serves the controllers: they only write
// text into it. The text is kept in memory (the command-line host shows or saves it).
#include <mutex>
#include <string>

#include "platform/object.h"

namespace ostrel {

class CGenericExpRecord : public CObject {
  public:
    CGenericExpRecord() = default;
    CGenericExpRecord(const CGenericExpRecord&) = delete;
    CGenericExpRecord& operator=(const CGenericExpRecord&) = delete;

    // Appends text to the report as it is (no separator is added). Returns 1.
    int WriteText(const std::string& text);
    // The report written so far.
    std::string GetText() const;
    void Clear();
    // Writes the report to a file (replacing it); false when the file cannot be written.
    bool SaveAs(const std::string& path) const;

  private:
    mutable std::mutex m_mutex;  // controllers may write from their own threads
    std::string m_text;
};

}  // namespace ostrel
