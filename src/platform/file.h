#pragma once
// A file object in the framework's style: opened by path with mode flags, read and written in
// bytes, closed explicitly or on destruction. Failures fill a CFileException or throw one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exceptions.h"
#include "platform/object.h"

namespace ostrel::platform {

class CFile : public CObject {
  public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    CFile() = default;
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens path; on failure fills error (when given; m_lOsError = errno) and returns false.
    // Sharing modes are advisory whole-file locks (flock): shareExclusive and shareDenyRead take
    // it exclusively, shareDenyWrite shared; a conflict fails with sharingViolation.
    virtual bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
    virtual void Close();
    bool IsOpen() const { return m_hFile >= 0; }
    const std::string& GetFilePath() const { return m_path; }

    enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };

    // Throw CFileException on failure. Read returns fewer bytes than asked at the end of the
    // file (0 there); ReadExact throws endOfFile instead.
    virtual size_t Read(void* buffer, size_t count);
    void ReadExact(void* buffer, size_t count);
    virtual void Write(const void* data, size_t count);
    void Flush();
    uint64_t GetLength() const;
    // Returns the new position; throws badSeek.
    uint64_t Seek(int64_t offset, unsigned from);
    uint64_t GetPosition() const;

    int m_hFile = -1;  // file descriptor

  protected:
    std::string m_path;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::CFile;
}  // namespace ostrel
