/*
 * Checks the flag files through which the program and its host signal each other, from creation
 * through detection to deletion. The functions take a DOS-style path and work on a file below the
 * temporary home, where the drive letter becomes a folder. Results are compared with zero or
 * non-zero, since no particular success value is promised.
 */
#include "host/notify_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace ostrel {
namespace {

class NotifyFilesTest : public ::testing::Test {
  protected:
    test::TempHome m_home;
};

TEST_F(NotifyFilesTest, CreateTestAndDeleteAFlagFile) {
    const auto mapped = m_home.Path() / "C" / "INJECT.TMP";
    EXPECT_EQ(ExistsOANotifyFile(kInjectFlagFile), 0);
    EXPECT_NE(CreateOANotifyFile(kInjectFlagFile), 0);
    EXPECT_TRUE(std::filesystem::exists(mapped));
    EXPECT_NE(ExistsOANotifyFile(kInjectFlagFile), 0);
    EXPECT_NE(CreateOANotifyFile(kInjectFlagFile), 0) << "creating it again keeps it";
    EXPECT_NE(DeleteOANotifyFile(kInjectFlagFile), 0);
    EXPECT_FALSE(std::filesystem::exists(mapped));
    EXPECT_EQ(ExistsOANotifyFile(kInjectFlagFile), 0);
    EXPECT_NE(DeleteOANotifyFile(kInjectFlagFile), 0) << "deleting a missing flag succeeds";
}

TEST_F(NotifyFilesTest, TheHostsLoginFlagIsSeenWhereTheHostPutsIt) {
    // This test plays the host and writes the flag without CreateOANotifyFile, so it has to make
    // the drive folder itself.
    std::filesystem::create_directories(m_home.Path() / "C");
    { std::ofstream(m_home.Path() / "C" / "LOGIN.TMP") << ""; }
    EXPECT_NE(ExistsOANotifyFile(kLoginFlagFile), 0);
}

TEST_F(NotifyFilesTest, UnsafePathsAreRefused) {
    const char* paths[] = {"C:\\..\\escape.tmp", "..\\escape.tmp", "/tmp/escape.tmp", ""};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(CreateOANotifyFile(p), 0);
        EXPECT_EQ(ExistsOANotifyFile(p), 0);
        EXPECT_EQ(DeleteOANotifyFile(p), 0);
    }
    // Joined to the home folder, "..\escape.tmp" would land here, one level above it.
    EXPECT_FALSE(std::filesystem::exists(m_home.Path().parent_path() / "escape.tmp"));
}

}  // namespace
}  // namespace ostrel
