/*
 * Reads files whole, replaces them by way of a temporary file and a rename, and offers a lock to
 * keep writers apart. Reading and replacing both hand back a stamp, which a caller can compare
 * with a later StampOf to notice a change. A missing file is an empty optional, while other
 * failures become std::system_error carrying errno. ReplaceFile does not take the lock itself.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel::platform {
namespace fs = std::filesystem;

namespace {

// errno must still hold the error of the failed call on entry, so do no other system call in
// between.
[[noreturn]] void Fail(const std::string& what, const fs::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

FileStamp ToStamp(const struct stat& st) {
    // The cast comes before the multiplication to keep it in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Closes a descriptor on every path out of a function.
struct Fd {
    // Negative means the open failed and there is nothing to close.
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from offset 4.
// An interrupted call is simply repeated.
void WriteAll(int fd, const std::string& bytes, const fs::path& file) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write", file);
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::optional<FileStamp> StampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail("cannot stat", file);
    }
    return ToStamp(st);
}

std::optional<FileContent> ReadWholeFile(const fs::path& file, size_t maxBytes) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the type check below then
    // refuses it.
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail("cannot open", file);
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) Fail("cannot stat", file);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw std::system_error(errno, std::generic_category(), "not a regular file: " + file.string());
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        errno = EFBIG;
        Fail("more than " + std::to_string(maxBytes) + " bytes in", file);
    }
    FileContent content;
    // Taken from the open descriptor before reading, so it describes the file actually read even
    // if another is renamed over the path meanwhile.
    content.stamp = ToStamp(st);
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot read", file);
        }
        if (n == 0) break;
        content.bytes.append(buf, static_cast<size_t>(n));
        if (content.bytes.size() > maxBytes) {  // grew while being read
            errno = EFBIG;
            Fail("more than " + std::to_string(maxBytes) + " bytes in", file);
        }
    }
    return content;
}

// The lock sits on a separate file because ReplaceFile puts a new inode under the original name,
// and a lock on the old inode would no longer exclude anyone.
FileLock::FileLock(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    if (lock.has_parent_path()) fs::create_directories(lock.parent_path());
    m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) Fail("cannot open lock file", lock);
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // close may overwrite errno, so it is saved. The explicit close is needed because the
            // destructor does not run when a constructor throws.
            int err = errno;
            ::close(m_fd);
            errno = err;
            Fail("cannot lock", lock);
        }
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

FileStamp ReplaceFile(const fs::path& file, const std::string& bytes) {
    fs::path temp = file;
    // A fixed name in the same folder: rename needs the same file system, and two writers without
    // the lock would overwrite each other's data.
    temp += ".tmp";
    fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder);
    struct stat st {};
    {
        Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (out.fd < 0) Fail("cannot create", temp);
        WriteAll(out.fd, bytes, temp);
        // Must precede the rename, or a crash could leave the final name on data that never
        // reached the disk.
        if (::fsync(out.fd) != 0) Fail("cannot flush", temp);
        // The rename keeps inode, size and modification time, so this is also the stamp of the
        // final file.
        if (::fstat(out.fd, &st) != 0) Fail("cannot stat", temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) Fail("cannot replace", file);
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);  // makes the rename itself durable; best effort
    return ToStamp(st);
}

}  // namespace ostrel::platform
