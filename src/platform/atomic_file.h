#pragma once
// Whole-file reads and crash-safe replacement shared by the registry and profile stores.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

// Identity of a file's current content as far as stat can tell.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    // Kept in memory by DeferredWrites: every change of the content comes with a stamp of its
    // own, so the stamp alone tells whether it changed.
    bool kept = false;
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

// A number that changes whenever file may have changed since it was last asked: created,
// written, replaced, removed, or its folder moved or removed. It is told by a watch on the
// folder (inotify), so asking costs no look-up of the file's path. nullopt when no watch can be
// had (the folder does not exist, the system's limit of watches is reached) and for a file kept
// in memory by DeferredWrites: the caller then looks at the file itself. A watch cannot see a
// folder above the file being swapped, nor changes made by another computer on a network file
// system; callers that must see those look at the file now and then as well.
std::optional<unsigned long long> ChangeGeneration(const std::filesystem::path& file);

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

// A folder this process made for itself and removes when done (a simulated session's home): no
// other process reads or writes it, and nothing in it has to outlive a crash. While an object
// lives, ReplaceFile into the folder skips its fsyncs (the replacement stays atomic), and callers
// may keep their writes there in memory (DeferredWrites) without anyone else missing them.
class PrivateFolder {
  public:
    explicit PrivateFolder(const std::filesystem::path& folder);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Whether path is such a folder or lies below one.
    static bool Contains(const std::filesystem::path& path);

  private:
    std::string m_folder;
};

// Writes kept in memory: while an object lives, ReplaceFile of a file in its scope (a folder and
// everything below it, or one file) keeps the bytes instead of writing them, and ReadWholeFile
// and StampOf answer from what is kept, so that this process reads what it wrote. Commit then
// writes each file once, as ReplaceFile does, however often it was replaced: filling a fresh
// folder with many small writes costs one atomic write per file instead of one per change.
// Only for files no other process reads meanwhile (a folder this process has just made, say):
// other processes, and code that looks at the file system directly, see the files as they were.
// Scopes may nest; a write goes to the innermost scope that covers its file. What is not
// committed when the object ends is dropped. Thread-safe.
class DeferredWrites {
  public:
    enum class Scope { Folder, File };
    DeferredWrites(const std::filesystem::path& scope, Scope kind);
    ~DeferredWrites();
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;

    // Writes every file kept, in the order each was first written, and ends the deferral (later
    // writes go to the disk). Throws std::system_error naming the first file that could not be
    // written; the others are written all the same.
    void Commit();
    // The files kept so far, in the order each was first written.
    std::vector<std::filesystem::path> Files() const;

    struct State;

  private:
    State* m_state;
};

}  // namespace ostrel::platform
