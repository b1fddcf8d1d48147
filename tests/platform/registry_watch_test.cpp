// Reads of an unchanged store take the word of a watch on its folder instead of looking at the
// file each time; these show that every change another writer can make is still seen at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::RegistryStore;
using ostrel::test::ReadFileBytes;
using ostrel::test::WriteFileBytes;

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

std::string Store(const char* value) {
    return kHeader + "[HKEY_LOCAL_MACHINE\\Inlets]\n\"Trace\"=\"" + value + "\"\n\n";
}

// Sets the file's modification time to ten seconds ago, long past any settling.
void MakeOld(const fs::path& file) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 10;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class RegistryWatchTest : public ::testing::Test {
  protected:
    ostrel::test::TempHome m_home;
    fs::path m_file = m_home.Path() / "registry.reg";
};

TEST_F(RegistryWatchTest, AnInPlaceEditThatKeepsSizeAndTimeIsSeenAtOnce) {
    WriteFileBytes(m_file, Store("FALS"));
    MakeOld(m_file);
    RegistryStore store(m_file);
    ASSERT_EQ(store.QueryText("Inlets", "Trace"), "FALS");
    // Another program rewrites the bytes in place and puts the old time back: the file's stamp
    // (device, inode, size, time) is what it was.
    struct stat before {};
    ASSERT_EQ(::stat(m_file.c_str(), &before), 0);
    {
        int fd = ::open(m_file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string bytes = Store("TRUE");
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, m_file.c_str(), times, 0), 0);
    EXPECT_EQ(store.QueryText("Inlets", "Trace"), "TRUE");
}

TEST_F(RegistryWatchTest, AFolderRemovedAndMadeAgainIsReadAfresh) {
    const fs::path folder = m_home.Path() / "home";
    const fs::path file = folder / "registry.reg";
    fs::create_directories(folder);
    WriteFileBytes(file, Store("one"));
    MakeOld(file);
    RegistryStore store(file);
    ASSERT_EQ(store.QueryText("Inlets", "Trace"), "one");
    fs::remove_all(folder);
    EXPECT_FALSE(store.QueryText("Inlets", "Trace"));
    fs::create_directories(folder);
    WriteFileBytes(file, Store("two"));
    MakeOld(file);
    EXPECT_EQ(store.QueryText("Inlets", "Trace"), "two");
    // Swapped for another folder by renames.
    const fs::path other = m_home.Path() / "other";
    fs::create_directories(other);
    WriteFileBytes(other / "registry.reg", Store("six"));
    fs::rename(folder, m_home.Path() / "old");
    fs::rename(other, folder);
    EXPECT_EQ(store.QueryText("Inlets", "Trace"), "six");
}

TEST_F(RegistryWatchTest, AChildProcessReadingTheStoreTakesNoChangeAwayFromItsParent) {
    RegistryStore store(m_file);
    store.SetValue("Inlets", "Trace", std::string("parent"));
    ASSERT_EQ(store.QueryText("Inlets", "Trace"), "parent");
    pid_t pid = ::fork();
    if (pid == 0) {
        RegistryStore child(m_file);
        bool ok = child.QueryText("Inlets", "Trace") == "parent";
        child.SetValue("Inlets", "Trace", std::string("child"));
        ok = ok && child.QueryText("Inlets", "Trace") == "child";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(store.QueryText("Inlets", "Trace"), "child");
    // And the parent keeps seeing changes after the child has gone.
    WriteFileBytes(m_home.Path() / "next.reg", Store("next"));
    fs::rename(m_home.Path() / "next.reg", m_file);
    EXPECT_EQ(store.QueryText("Inlets", "Trace"), "next");
}

}  // namespace
