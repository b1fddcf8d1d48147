/*
 * Exercises CFile, CFileException and ReadWholeFile on real files in a temporary folder that
 * belongs to one test. Files are prepared and checked through plain streams, so a fault in CFile
 * cannot hide itself by being on both sides. Open reports failure by returning false and filling
 * an optional exception object, while reads, writes and seeks throw. Most checks compare the
 * cause, and where there is one the errno and file name, that an error carries.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (m_home.Path() / name).string(); }
    void WriteText(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the caller opens it.
        std::ofstream(PathOf(name), std::ios::binary) << text;
    }
    std::string ReadText(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as
        // an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ostrel::test::TempHome m_home;
};

// One row of the table below: how to open, and the cause and errno that must come back.
struct OpenFailure {
    const char* what;
    std::string path;
    unsigned flags;
    int cause;
    int osError;
};

TEST_F(FileTest, OpenFailuresCarryCauseErrnoAndName) {
    WriteText("plain", "x");
    fs::create_directory(PathOf("dir"));
    // A missing parent folder gives ENOENT, the same as a missing file, so both are fileNotFound.
    // Only a path that runs through a plain file gives ENOTDIR and with it badPath.
    const OpenFailure cases[] = {
        {"missing file", PathOf("missing"), CFile::modeRead, CFileException::fileNotFound, ENOENT},
        {"missing folder", PathOf("nowhere/new"), CFile::modeCreate | CFile::modeWrite,
         CFileException::fileNotFound, ENOENT},
        {"file used as folder", PathOf("plain/child"), CFile::modeRead, CFileException::badPath, ENOTDIR},
        {"folder written", PathOf("dir"), CFile::modeWrite, CFileException::accessDenied, EISDIR},
        {"write without create", PathOf("absent"), CFile::modeWrite, CFileException::fileNotFound, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, c.flags, &error));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error.m_cause, c.cause);
        EXPECT_EQ(error.m_lOsError, c.osError);
        EXPECT_EQ(error.m_strFileName, c.path);
        // The error pointer is optional: without it the result is still a plain false, not a
        // throw.
        EXPECT_FALSE(file.Open(c.path, c.flags));  // without an exception object
    }
}

TEST_F(FileTest, OpenWithoutPermissionIsAccessDenied) {
    // Permission bits do not stop root, so the open below would succeed and the test would fail
    // for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root may open anything";
    WriteText("locked", "secret");
    ::chmod(PathOf("locked").c_str(), 0);
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(PathOf("locked"), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    EXPECT_EQ(error.m_lOsError, EACCES);
}

TEST_F(FileTest, WriteReadAndLength) {
    CFile out;
    ASSERT_TRUE(out.Open(PathOf("data.bin"), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(out.GetFilePath(), PathOf("data.bin"));
    out.Write("hello world", 11);
    // The length already counts the 11 bytes while the file is still open for writing.
    EXPECT_EQ(out.GetLength(), 11u);
    out.Close();
    EXPECT_FALSE(out.IsOpen());

    CFile in;
    ASSERT_TRUE(in.Open(PathOf("data.bin"), CFile::modeRead | CFile::shareDenyWrite));
    char buf[32] = {};
    EXPECT_EQ(in.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(in.GetPosition(), 5u);
    // Five of the 11 bytes are read, so a request for 32 gets the remaining 6.
    EXPECT_EQ(in.Read(buf, sizeof buf), 6u);  // fewer at the end
    EXPECT_EQ(in.Read(buf, sizeof buf), 0u);  // end of file is not an error
    // Five back from the end of 11 bytes is position 6, the "w" of "world".
    EXPECT_EQ(in.Seek(-5, CFile::end), 6u);
    in.ReadExact(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    in.Seek(0, CFile::begin);
    try {
        // Unlike Read, which returns a short count, ReadExact treats 11 bytes where 20 were asked
        // for as an error.
        in.ReadExact(buf, 20);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::endOfFile);
    }
}

TEST_F(FileTest, CreateTruncatesUnlessNoTruncate) {
    WriteText("keep.txt", "original");
    {
        // The inner scope ends the CFile before ReadText looks at the result; no explicit Close is
        // made.
        CFile f;
        ASSERT_TRUE(
            f.Open(PathOf("keep.txt"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
        EXPECT_EQ(f.GetLength(), 8u);
        // Moves past the 8 bytes that were kept, so that the "+" is added and does not replace any
        // of them.
        f.Seek(0, CFile::end);
        f.Write("+", 1);
    }
    EXPECT_EQ(ReadText("keep.txt"), "original+");
    {
        CFile f;
        ASSERT_TRUE(f.Open(PathOf("keep.txt"), CFile::modeCreate | CFile::modeWrite));
        f.Write("new", 3);
    }
    EXPECT_EQ(ReadText("keep.txt"), "new");
}

TEST_F(FileTest, ReadAndWriteFailuresThrowWithTheirCause) {
    WriteText("ro.txt", "abc");
    CFile ro;
    ASSERT_TRUE(ro.Open(PathOf("ro.txt"), CFile::modeRead));
    try {
        ro.Write("x", 1);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
        // Writing to a read-only descriptor gives EBADF, which CauseFromErrno turns into
        // invalidFile. Write must therefore choose accessDenied itself, while still passing on the
        // errno.
        EXPECT_EQ(e.m_lOsError, EBADF);
        EXPECT_EQ(e.m_strFileName, PathOf("ro.txt"));
    }

    CFile closed;
    char c;
    // A file that was never opened throws on use; it does not pass for an empty one by returning
    // 0.
    EXPECT_THROW(closed.Read(&c, 1), CFileException);
    EXPECT_THROW(closed.Write(&c, 1), CFileException);
    EXPECT_THROW(closed.GetLength(), CFileException);

    try {
        ro.Seek(-10, CFile::begin);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        // The errno table below has badSeek for ESPIPE only, and EINVAL, which lseek gives for a
        // negative position, is generic there. Seek has to name this cause on its own.
        EXPECT_EQ(e.m_cause, CFileException::badSeek);
    }

    CFile full;
    if (full.Open("/dev/full", CFile::modeWrite)) {
        try {
            full.Write("x", 1);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
            EXPECT_EQ(e.m_lOsError, ENOSPC);
        }
    }
}

TEST_F(FileTest, ShareModesAreHonouredBetweenOpens) {
    WriteText("shared", "x");
    const std::string path = PathOf("shared");
    CFile first;
    ASSERT_TRUE(first.Open(path, CFile::modeReadWrite | CFile::shareExclusive));
    CFile second;
    CFileException error;
    // Both opens come from one process, so the lock must belong to the open file. Ordinary fcntl
    // record locks belong to the process and would not conflict here.
    EXPECT_FALSE(second.Open(path, CFile::modeRead | CFile::shareDenyWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_TRUE(second.Open(path, CFile::modeRead | CFile::shareDenyNone));  // takes no lock
    second.Close();
    first.Close();

    CFile readerA, readerB;
    // shareDenyWrite is a shared lock: two readers hold it together, and the exclusive open must
    // wait until both have closed.
    ASSERT_TRUE(readerA.Open(path, CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_TRUE(readerB.Open(path, CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_FALSE(first.Open(path, CFile::modeReadWrite | CFile::shareExclusive));
    readerA.Close();
    readerB.Close();
    EXPECT_TRUE(first.Open(path, CFile::modeReadWrite | CFile::shareExclusive));
}

TEST(CFileException, CauseFollowsErrno) {
    // Several errno values may share a cause, such as EACCES and EROFS. One without a cause of its
    // own, here EINVAL, falls back to genericException.
    const std::pair<int, int> cases[] = {
        {ENOENT, CFileException::fileNotFound},
        {ENOTDIR, CFileException::badPath},
        {EMFILE, CFileException::tooManyOpenFiles},
        {EACCES, CFileException::accessDenied},
        {EROFS, CFileException::accessDenied},
        {EBADF, CFileException::invalidFile},
        {ESPIPE, CFileException::badSeek},
        {EIO, CFileException::hardIO},
        {EWOULDBLOCK, CFileException::sharingViolation},
        {ENOSPC, CFileException::diskFull},
        {EINVAL, CFileException::genericException},
    };
    for (auto [error, cause] : cases) {
        EXPECT_EQ(CFileException::CauseFromErrno(error), cause) << error;
        CFileException e = CFileException::FromErrno(error, "f");
        EXPECT_EQ(e.m_cause, cause);
        EXPECT_EQ(e.m_lOsError, error);
    }
}

TEST(CFileException, WhatIsReadable) {
    // The text is the cause, then the file name, then the system's message in brackets. A part
    // that was not given is left out with its punctuation, as the next check shows.
    EXPECT_EQ(CFileException::FromErrno(ENOENT, "/x/method.mth").What(),
              "file not found: /x/method.mth (No such file or directory)");
    EXPECT_EQ(CFileException(CFileException::endOfFile).What(), "end of file");
    EXPECT_EQ(CFileException(CFileException::hardIO, EIO, "/dev/ttyS0").What(),
              "hardware I/O error: /dev/ttyS0 (Input/output error)");
    // The const reference keeps the temporary alive to the end of the test. Calling through the
    // base must still give the derived class's text.
    const CException& base = CFileException(CFileException::diskFull);
    EXPECT_EQ(base.What(), "disk full");
}

}  // namespace
// A FIFO would block the opener until a writer came, and a folder or device is no file: each is
// refused at once.
TEST_F(FileTest, OnlyRegularFilesOpen) {
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = PathOf("folder");
    fs::create_directory(folder);
    // Opening a folder for reading succeeds at the system call, unlike the write case above that
    // ends in EISDIR. The refusal therefore has to come from a look at the file type.
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(path, CFile::modeRead, &error));
        EXPECT_EQ(error.m_cause, CFileException::invalidFile);
        EXPECT_FALSE(file.IsOpen());
        // ReadWholeFile refuses the same paths but reports through std::system_error, so a handler
        // for CFileException alone would not catch it.
        EXPECT_THROW(ReadWholeFile(path), std::system_error);
    }
    WriteText("plain", "x");
    CFile file;
    EXPECT_TRUE(file.Open(PathOf("plain"), CFile::modeRead));
    char c = 0;
    EXPECT_EQ(file.Read(&c, 1), 1u);  // reads block again once open
}

TEST_F(FileTest, WholeFileReadsAreBounded) {
    WriteText("big", std::string(1000, 'x'));
    // The limit is inclusive: 1000 bytes pass a limit of 1000, and with 999 the call throws
    // instead of returning a shortened text.
    EXPECT_THROW(ReadWholeFile(PathOf("big"), 999), std::system_error);
    EXPECT_EQ(ReadWholeFile(PathOf("big"), 1000)->bytes.size(), 1000u);
}

}  // namespace ostrel::platform
