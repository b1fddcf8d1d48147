/*
 * Wraps ordinary file access and lists the files that match a wildcard. A search takes a snapshot:
 * FindFile collects and sorts the matches, FindNextFile steps an index through them, and the
 * getters read the entry at that index. Until the first step the getters return empty strings.
 */
#include "host/security_access.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

bool CFileS::Open(const std::string& path, unsigned flags, CFileException* error) {
    return CFile::Open(path, flags, error);
}

CArchiveS::CArchiveS(CFile* file, unsigned mode, int, void*) : m_file(file), m_mode(mode) {}

int CFileFindS::FindFile(const std::string& pattern, unsigned) {
    Close();
    fs::path full(pattern);
    fs::path dir = full.parent_path();
    const std::string namePattern = full.filename().string();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        // FNM_PERIOD makes a leading dot match only a literal dot, so "*.ini" skips ".ini".
        if (::fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) == 0)
            m_matches.push_back(it->path().string());
    }
    std::sort(m_matches.begin(), m_matches.end());
    return m_matches.empty() ? 0 : 1;
}

// With three matches the calls return 1, 1, 0; the call returning 0 has still moved to the last
// match, so callers must process it.
int CFileFindS::FindNextFile() {
    if (m_current + 1 >= static_cast<int>(m_matches.size())) return 0;
    ++m_current;
    return m_current + 1 < static_cast<int>(m_matches.size()) ? 1 : 0;
}

void CFileFindS::Close() {
    m_matches.clear();
    m_current = -1;
}

std::string CFileFindS::GetFilePath() const {
    if (m_current < 0 || m_current >= static_cast<int>(m_matches.size())) return {};
    return m_matches[m_current];
}

std::string CFileFindS::GetFileName() const {
    return fs::path(GetFilePath()).filename().string();
}

std::string CFileFindS::GetFileTitle() const {
    return fs::path(GetFilePath()).stem().string();
}

}  // namespace ostrel
