/*
 * Keeps a report in memory behind one mutex, so appends, reads and clears from several threads
 * never overlap.
 */
#include "host/exp_record.h"

#include <fstream>

namespace ostrel {

int CGenericExpRecord::WriteText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += text;
    return 1;
}

std::string CGenericExpRecord::GetText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

void CGenericExpRecord::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
}

bool CGenericExpRecord::SaveAs(const std::string& path) const {
    // Copies the text under the lock and writes without it, so slow file output does not hold up
    // writers.
    std::string text = GetText();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace ostrel
