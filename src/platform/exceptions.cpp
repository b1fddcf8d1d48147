/*
 * Turns errno values into file exceptions and file exceptions into readable text. FromErrno maps
 * the errno value to one of the class's causes and keeps the raw number beside it, so a caller can
 * branch on the cause while What still prints the system's own message. Both mappings end in a
 * general file error, so an unlisted value still gives a usable exception.
 */
#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>

namespace ostrel::platform {

namespace {

const char* CauseText(int cause) {
    switch (cause) {
        case CFileException::none:
            return "no error";
        case CFileException::genericException:
            return "file error";
        case CFileException::fileNotFound:
            return "file not found";
        case CFileException::badPath:
            return "bad path";
        case CFileException::tooManyOpenFiles:
            return "too many open files";
        case CFileException::accessDenied:
            return "access denied";
        case CFileException::invalidFile:
            return "invalid file";
        case CFileException::removeCurrentDir:
            return "cannot remove the current directory";
        case CFileException::directoryFull:
            return "directory full";
        case CFileException::badSeek:
            return "bad seek";
        case CFileException::hardIO:
            return "hardware I/O error";
        case CFileException::sharingViolation:
            return "sharing violation";
        case CFileException::lockViolation:
            return "lock violation";
        case CFileException::diskFull:
            return "disk full";
        case CFileException::endOfFile:
            return "end of file";
        default:
            return "file error";
    }
}

}  // namespace

// Several errno values share one cause, so the exact reason survives only in m_lOsError.
// EWOULDBLOCK is what the non-blocking flock in CFile::Open reports when another holder has the
// lock, hence the sharing violation. On Linux it equals EAGAIN, so a separate case for EAGAIN
// would not compile.
int CFileException::CauseFromErrno(int error) {
    switch (error) {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return badPath;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
        case ETXTBSY:
            return accessDenied;
        case EBADF:
            return invalidFile;
        case ESPIPE:
            return badSeek;
        case EIO:
        case ENXIO:
        case ENODEV:
            return hardIO;
        case EWOULDBLOCK:
            return sharingViolation;
        case EDEADLK:
        case ENOLCK:
            return lockViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return diskFull;
        default:
            return genericException;
    }
}

CFileException CFileException::FromErrno(int error, const std::string& fileName) {
    return CFileException(CauseFromErrno(error), error, fileName);
}

// The name and the system's message are added only when there is one: an m_lOsError of -1 or 0
// adds no message. ENOENT on a.txt gives "file not found: a.txt (No such file or directory)".
std::string CFileException::What() const {
    std::string text = CauseText(m_cause);
    if (!m_strFileName.empty()) text += ": " + m_strFileName;
    if (m_lOsError > 0) text += " (" + std::string(std::strerror(static_cast<int>(m_lOsError))) + ")";
    return text;
}

}  // namespace ostrel::platform
