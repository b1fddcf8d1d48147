/*
 * Wraps a POSIX file descriptor as a file object that accepts regular files only. Open translates
 * the mode and sharing bits, checks the file type, takes the lock, and stores the descriptor last,
 * so a failed Open leaves the object closed. Open reports failure through its return value and the
 * optional error object, while the transfer and position calls throw. The path outlives Close, so
 * later exceptions can still name the file.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::platform {

namespace {

CFileException ErrorFor(int error, const std::string& path) {
    return CFileException::FromErrno(error, path);
}

// A descriptor that is open but not for this direction fails with EBADF: access denied.
CFileException TransferError(int error, const std::string& path) {
    CFileException e = CFileException::FromErrno(error, path);
    if (error == EBADF) e.m_cause = CFileException::accessDenied;
    return e;
}

}  // namespace

CFile::~CFile() {
    CFile::Close();
}

// The low two bits pick the access and bits 4 to 6 the sharing: 0x0022 opens read-write (0x2) with
// a shared lock (0x20). An access value of 3 falls back to read-only. A file that is already open
// is closed first, even if the new open then fails.
bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    if (IsOpen()) Close();
    int oflags = O_CLOEXEC;  // no child process ever needs our files
    switch (flags & 0x3) {
        case modeWrite:
            oflags |= O_WRONLY;
            break;
        case modeReadWrite:
            oflags |= O_RDWR;
            break;
        default:
            oflags |= O_RDONLY;
            break;
    }
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
    }
    // Opened without blocking so that a FIFO or a device cannot hold the caller up; only
    // regular files are files here (the serial port has its own class).
    int fd = ::open(path.c_str(), oflags | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (error) *error = ErrorFor(errno, path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // st starts zeroed, so a failed fstat gives -1 here, and What then prints no system
        // message.
        int e = S_ISDIR(st.st_mode) ? EISDIR : -1;
        ::close(fd);
        if (error) *error = CFileException(CFileException::invalidFile, e, path);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Sharing modes map onto advisory whole-file locks, which every CFile of every process
    // honours: exclusive / deny-read take the lock exclusively, deny-write shares it.
    int lockMode = 0;
    switch (flags & 0x70) {
        case shareExclusive:
        case shareDenyRead:
            lockMode = LOCK_EX;
            break;
        case shareDenyWrite:
            lockMode = LOCK_SH;
            break;
        default:
            break;
    }
    // LOCK_NB makes a conflicting lock fail at once instead of blocking the caller. The lock
    // belongs to the open descriptor, so closing it releases the lock.
    if (lockMode && ::flock(fd, lockMode | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd);
        if (error) *error = ErrorFor(e, path);
        return false;
    }
    m_hFile = fd;
    m_path = path;
    return true;
}

void CFile::Close() {
    if (m_hFile >= 0) ::close(m_hFile);
    m_hFile = -1;
}

size_t CFile::Read(void* buffer, size_t count) {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    if (count == 0) return 0;
    while (true) {
        ssize_t n = ::read(m_hFile, buffer, count);
        if (n >= 0) return static_cast<size_t>(n);  // fewer (0 at the end) is not an error
        if (errno != EINTR) throw TransferError(errno, m_path);
    }
}

// A single write call may take only part of the data, so the loop advances by what was taken until
// nothing is left. After an exception, an earlier part may already be in the file.
void CFile::Write(const void* data, size_t count) {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(m_hFile, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TransferError(errno, m_path);
        }
        // Without this, a write that takes nothing would loop forever.
        if (n == 0) throw CFileException(CFileException::diskFull, ENOSPC, m_path);
        p += n;
        count -= static_cast<size_t>(n);
    }
}

// A closed file is ignored here rather than reported. EINVAL and EROFS mean the target cannot be
// synced, which is no failure.
void CFile::Flush() {
    if (!IsOpen()) return;
    if (::fsync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) throw ErrorFor(errno, m_path);
}

uint64_t CFile::GetLength() const {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0) throw ErrorFor(errno, m_path);
    return static_cast<uint64_t>(st.st_size);
}

uint64_t CFile::Seek(int64_t offset, unsigned from) {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    // An unknown origin counts as the beginning.
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (pos < 0) throw CFileException(CFileException::badSeek, errno, m_path);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetPosition() const {
    if (!IsOpen()) throw CFileException(CFileException::invalidFile, EBADF, m_path);
    off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos < 0) throw CFileException(CFileException::badSeek, errno, m_path);
    return static_cast<uint64_t>(pos);
}

// Goes through the virtual Read, which may return short counts. With 6 bytes left and 10 asked
// for, the first Read stores 6, the second returns 0 and endOfFile is thrown; those 6 bytes stay
// in buffer.
void CFile::ReadExact(void* buffer, size_t count) {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        size_t n = Read(p, count);
        if (n == 0) throw CFileException(CFileException::endOfFile, -1, m_path);
        p += n;
        count -= n;
    }
}

}  // namespace ostrel::platform
