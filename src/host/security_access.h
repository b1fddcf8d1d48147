#pragma once
// The host's "access-controlled" file classes, as the callers use them. There is no access
// control on this platform: CFileS is an ordinary file (CFile), CFileFindS lists ordinary files,
// and a user who can read a file can open it. Whatever protection method and plate files need
// comes from the file system's own permissions on OSTREL_HOME.
#include <string>
#include <vector>

#include "platform/file.h"

namespace ostrel {

class CFileS : public CFile {
  public:
    CFileS() = default;
    // Non-zero when opened; on failure fills error (when given) with the cause.
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr) override;
};

// A loading or storing archive over an open file, handed to an object's archive operation.
class CArchiveS {
  public:
    enum Mode : unsigned { store = 0, load = 1 };

    // bufferSize and buffer are accepted for the callers' sake; the file is read directly.
    CArchiveS(CFile* file, unsigned mode, int bufferSize = 4096, void* buffer = nullptr);
    CArchiveS(const CArchiveS&) = delete;
    CArchiveS& operator=(const CArchiveS&) = delete;

    bool IsLoading() const { return (m_mode & load) != 0; }
    bool IsStoring() const { return !IsLoading(); }
    CFile* GetFile() const { return m_file; }
    void Close() {}

  private:
    CFile* m_file;
    unsigned m_mode;
};

// Lists the files matching a pattern such as "/dir/*.ini" ('*' and '?' in the last component).
// Use as: bool more = find.FindFile(pattern); while (more) { more = find.FindNextFile(); ... }
class CFileFindS {
  public:
    CFileFindS() = default;

    // Non-zero when at least one regular file matches; the matches are sorted by name.
    int FindFile(const std::string& pattern, unsigned flags = 0);
    // Moves to the next match; non-zero while further matches follow it.
    int FindNextFile();
    void Close();

    std::string GetFilePath() const;   // of the current match
    std::string GetFileName() const;   // with extension
    std::string GetFileTitle() const;  // without extension

  private:
    std::vector<std::string> m_matches;  // full paths
    int m_current = -1;
};

}  // namespace ostrel
