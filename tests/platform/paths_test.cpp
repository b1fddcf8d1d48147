/*
 * Checks how Paths chooses the home folder from the environment, maps Windows-style paths below
 * it, and fails when a folder cannot be made. Tests steer the result through OSTREL_HOME, HOME and
 * USERPROFILE. A ScopedEnv is declared after the TempHome it overrides, so that its change takes
 * effect last and is undone first.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/profile.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::platform::Paths;

namespace {

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    // A null value clears the variable instead of setting it. The old text is copied before the
    // change, because setenv may overwrite the storage getenv points to.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    // Tells a variable that was set to empty text from one that was not set, so the destructor
    // restores the right state.
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(Paths, HomeIsOstrelHomeAndIsCreated) {
    ostrel::test::TempHome home;
    // Neither level exists yet, so Home() has to create the parent as well.
    fs::path wanted = home.Path() / "nested" / "home";
    ScopedEnv env("OSTREL_HOME", wanted.c_str());
    EXPECT_EQ(Paths::Home(), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_EQ(Paths::RegistryFile(), wanted / "registry.reg");
}

TEST(Paths, HomeDefaultsToLocalShareBelowHome) {
    ostrel::test::TempHome home;
    ScopedEnv noOstrel("OSTREL_HOME", nullptr);
    ScopedEnv userHome("HOME", home.Path().c_str());
    EXPECT_EQ(Paths::Home(), home.Path() / ".local" / "share" / "ostrel");
    EXPECT_TRUE(fs::is_directory(home.Path() / ".local" / "share" / "ostrel"));
}

// Home() must look at the environment on each call: a path remembered from the first call would
// fail inside the block.
TEST(Paths, HomeFollowsOstrelHomeBetweenCalls) {
    ostrel::test::TempHome first;
    fs::path a = Paths::Home();
    {
        ostrel::test::TempHome second;
        EXPECT_EQ(Paths::Home(), second.Path());
    }
    EXPECT_EQ(Paths::Home(), a);
}

// The drive letter becomes an upper-case folder, while the rest keeps its case: "c:\inject.tmp"
// maps to C/inject.tmp. Both slashes separate, empty and "." parts vanish, and a path without a
// drive lands directly in the home.
TEST(Paths, MapWindowsPathPutsDrivesBelowHome) {
    ostrel::test::TempHome home;
    struct Case {
        const char* windows;
        fs::path expected;
    } cases[] = {
        {"C:\\LOGIN.TMP", fs::path("C") / "LOGIN.TMP"},
        {"c:\\inject.tmp", fs::path("C") / "inject.tmp"},
        {"C:\\TEMP\\ostcvnxx.txt", fs::path("C") / "TEMP" / "ostcvnxx.txt"},
        {"D:/data/run 1/x.txt", fs::path("D") / "data" / "run 1" / "x.txt"},
        {"C:\\TEMP\\\\.\\mixed/x.txt", fs::path("C") / "TEMP" / "mixed" / "x.txt"},
        {"\\prod.txt", fs::path("prod.txt")},
        {"timefile.tfl", fs::path("timefile.tfl")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        fs::path mapped = Paths::MapWindowsPath(c.windows);
        EXPECT_EQ(mapped, home.Path() / c.expected);
        EXPECT_TRUE(fs::is_directory(mapped.parent_path()));
    }
}

// A ".." part is refused outright, even where resolving it would stay inside: "C:\..\etc\passwd"
// would come to etc/passwd below the home.
TEST(Paths, MapWindowsPathRefusesEscapes) {
    ostrel::test::TempHome home;
    for (const char* bad : {"C:\\..\\etc\\passwd", "..\\x", "C:/TEMP/../../x", "", "C:\\a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Paths::MapWindowsPath(bad), std::invalid_argument);
    }
    // A name that merely contains dots is fine.
    EXPECT_EQ(Paths::MapWindowsPath("C:\\a..b"), home.Path() / "C" / "a..b");
}

TEST(Paths, UserProfileIsUserprofileElseHome) {
    ostrel::test::TempHome home;
    {
        ScopedEnv profile("USERPROFILE", "/some/profile");
        EXPECT_EQ(Paths::UserProfile(), fs::path("/some/profile"));
    }
    ScopedEnv noProfile("USERPROFILE", nullptr);
    ScopedEnv userHome("HOME", "/home/someone");
    EXPECT_EQ(Paths::UserProfile(), fs::path("/home/someone"));
}

TEST(PathsUnusable, AHomeThatCannotBeMadeIsAPathErrorNamingTheFolder) {
    ostrel::test::TempHome temp;
    // A regular file as parent makes creating the home fail, whatever rights the test runs with.
    const fs::path file = temp.Path() / "plain-file";
    ostrel::test::WriteFileBytes(file, "x");
    const std::string home = (file / "ostrel").string();
    ScopedEnv env("OSTREL_HOME", home.c_str());
    // The unary plus turns each lambda into a plain function pointer; without it the three have
    // different types and the list cannot be deduced.
    for (auto call : {+[] { Paths::Home(); }, +[] { Paths::RegistryFile(); },
                      +[] { Paths::MapWindowsPath("C:\\TEMP\\x.txt"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const ostrel::platform::PathError& e) {
            EXPECT_NE(std::string(e.what()).find(home), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
        }
    }
}

TEST(PathsUnusable, AFolderUnderAFileInsideHomeIsAPathError) {
    ostrel::test::TempHome temp;
    ScopedEnv env("OSTREL_HOME", temp.Path().c_str());
    // The home itself is usable here; only the drive folder C is blocked.
    ostrel::test::WriteFileBytes(temp.Path() / "C", "a file where the drive folder goes");
    EXPECT_THROW(Paths::MapWindowsPath("C:\\TEMP\\x.txt"), ostrel::platform::PathError);
}

TEST(Paths, AFolderMadeOnceIsKnownAndAProfileWriteMakesItAgainWhenRemoved) {
    ostrel::test::TempHome temp;
    const fs::path folder = Paths::Home() / "racks";
    ASSERT_TRUE(Paths::EnsureFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(Paths::EnsureFolder(folder));
    // Removed behind the process's back: the next write into it still gets through.
    fs::remove_all(folder);
    EXPECT_TRUE(ostrel::platform::WritePrivateProfileString("Rack", "Rows", "8", folder / "racks.ini"));
    EXPECT_EQ(ostrel::platform::GetPrivateProfileString("Rack", "Rows", "", folder / "racks.ini"), "8");
    // A file where the folder goes is no folder, whichever folder was known before.
    ostrel::test::WriteFileBytes(temp.Path() / "plates", "a file, not a folder");
    // EnsureFolder reports the obstacle by returning false, whereas the mapping calls above throw
    // PathError.
    EXPECT_FALSE(Paths::EnsureFolder(temp.Path() / "plates"));
}
