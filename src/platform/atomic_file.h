#pragma once
// Whole-file reads and crash-safe replacement shared by the registry and profile stores.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::platform {

// Identity of a file's current content as far as stat can tell.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of file; nullopt when it does not exist. Throws std::system_error on other errors.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

// The bytes of file and the stamp they were read with; nullopt when it does not exist.
struct FileContent {
    std::string bytes;
    FileStamp stamp;
};
// Only a regular file is read (a FIFO or device is refused without waiting on it), and at most
// maxBytes of it; both refusals throw std::system_error like any other read error.
inline constexpr size_t kMaxReadBytes = 64u << 20;
std::optional<FileContent> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes = kMaxReadBytes);

// Exclusive lock on "<file>.lock" for the lifetime of the object (flock, so it is released when
// the process dies and it also excludes other threads of this process).
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int m_fd = -1;
};

// Replaces file by bytes so that readers see either the old or the new content: writes
// "<file>.tmp" (the caller holds the FileLock), fsyncs it, renames it over file and fsyncs the
// folder. Returns the stamp of the new file. Throws std::system_error.
FileStamp ReplaceFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace ostrel::platform
