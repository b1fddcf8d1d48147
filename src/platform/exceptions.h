#pragma once
// Stand-ins for the framework's exception hierarchy, so the system's exceptions keep their places.
// Errors: this is the root of the system's own exception family (CException and what derives
// from it, thrown and caught as the instruments' control has them). The errors the project adds
// (PathError, RegistryError) derive from Error instead (platform/error.h).
#include <string>

#include "platform/object.h"

namespace ostrel::platform {

class CException : public CObject {
  public:
    CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    ~CException() override = default;
    // A readable description for logs and the command-line host.
    virtual std::string What() const { return "exception"; }
};

class CUserException : public CException {
  public:
    std::string What() const override { return "user exception"; }
};

class CFileException : public CException {
  public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    CFileException(int cause = none, long osError = -1, std::string fileName = {})
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}
    std::string What() const override;
    // The cause for an errno value (ENOENT -> fileNotFound, EACCES -> accessDenied, EIO ->
    // hardIO, ENOSPC -> diskFull, ...), and an exception carrying it with m_lOsError = error.
    static int CauseFromErrno(int error);
    static CFileException FromErrno(int error, const std::string& fileName = {});

    int m_cause;
    long m_lOsError;
    std::string m_strFileName;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::CException;
using platform::CFileException;
using platform::CUserException;
}  // namespace ostrel
