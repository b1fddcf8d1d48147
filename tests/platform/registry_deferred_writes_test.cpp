// Writes kept in memory and private folders, as the configuration store and the profile files
// use them for a simulated session's home: this process reads what it wrote at once, the disk
// gets each file once, and nothing outside the scope waits or changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using ostrel::RegistryStore;
using ostrel::platform::DeferredWrites;
using ostrel::platform::PrivateFolder;
using ostrel::platform::ReadWholeFile;
using ostrel::platform::ReplaceFile;
using ostrel::platform::StampOf;
using ostrel::test::ReadFileBytes;
using ostrel::test::WriteFileBytes;

namespace {

class DeferredWritesTest : public ::testing::Test {
  protected:
    ostrel::test::TempHome m_home;
    fs::path m_folder = m_home.Path() / "layouts";
};

TEST_F(DeferredWritesTest, KeptFilesReadBackAtOnceAndReachTheDiskOnceEachOnCommit) {
    const fs::path a = m_folder / "a.ini", b = m_folder / "sub" / "b.ini", outside = m_home.Path() / "c.ini";
    DeferredWrites writes(m_folder, DeferredWrites::Scope::Folder);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(ostrel::WritePrivateProfileString("S", "k" + std::to_string(i), std::to_string(i), a));
        ASSERT_TRUE(ostrel::WritePrivateProfileString("S", "k", std::to_string(i), b));
    }
    ASSERT_TRUE(ostrel::WritePrivateProfileString("S", "k", "out", outside));
    // Read back through every reader of the store's files; the disk has none of it yet.
    EXPECT_EQ(ostrel::GetPrivateProfileInt("S", "k49", -1, a), 49);
    EXPECT_EQ(ostrel::GetPrivateProfileString("S", "k", "", b), "49");
    EXPECT_TRUE(StampOf(a).has_value());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(ReadFileBytes(outside), "[S]\nk=out\n");  // outside the scope: written at once
    EXPECT_EQ(writes.Files(), (std::vector<fs::path>{a, b}));
    // Deleting from a kept file sees it as existing.
    EXPECT_TRUE(ostrel::platform::DeleteProfileKey("S", "k0", a));
    EXPECT_EQ(ostrel::GetPrivateProfileInt("S", "k0", -1, a), -1);

    writes.Commit();
    EXPECT_EQ(ostrel::GetPrivateProfileInt("S", "k49", -1, a), 49);
    EXPECT_EQ(ReadFileBytes(b), "[S]\nk=49\n");
    // Later writes go to the disk.
    ASSERT_TRUE(ostrel::WritePrivateProfileString("S", "k", "50", b));
    EXPECT_EQ(ReadFileBytes(b), "[S]\nk=50\n");
}

TEST_F(DeferredWritesTest, WhatIsNotCommittedIsDroppedAndOldContentComesBack) {
    const fs::path file = m_folder / "kept.txt";
    fs::create_directories(m_folder);
    WriteFileBytes(file, "old");
    {
        DeferredWrites writes(file, DeferredWrites::Scope::File);
        ReplaceFile(file, "new");
        EXPECT_EQ(ReadWholeFile(file)->bytes, "new");
        EXPECT_EQ(ReadFileBytes(file), "old");
        ReplaceFile(m_folder / "other.txt", "written");  // not the kept file
        EXPECT_EQ(ReadFileBytes(m_folder / "other.txt"), "written");
    }
    EXPECT_EQ(ReadWholeFile(file)->bytes, "old");
}

TEST_F(DeferredWritesTest, AnInnerScopeTakesTheFileFromAnOuterOne) {
    const fs::path file = m_folder / "inner" / "f.txt";
    DeferredWrites outer(m_folder, DeferredWrites::Scope::Folder);
    ReplaceFile(file, "outer");
    {
        DeferredWrites inner(m_folder / "inner", DeferredWrites::Scope::Folder);
        ReplaceFile(file, "inner");
        EXPECT_EQ(ReadWholeFile(file)->bytes, "inner");
        inner.Commit();
    }
    EXPECT_EQ(ReadFileBytes(file), "inner");
    EXPECT_EQ(ReadWholeFile(file)->bytes, "inner");  // not the outer scope's older copy
    EXPECT_TRUE(outer.Files().empty());
}

TEST_F(DeferredWritesTest, TheStoreKeptInMemorySeesEveryWriteOfThisProcess) {
    const fs::path file = m_home.Path() / "registry.reg";
    RegistryStore(file).SetValue("Inlets", "Before", 1u);
    const std::string onDisk = ReadFileBytes(file);
    DeferredWrites kept(file, DeferredWrites::Scope::File);
    RegistryStore store(file);
    std::thread writer([&] {
        for (uint32_t i = 0; i < 200; ++i) RegistryStore(file).SetValue("Inlets", "Counter", i);
    });
    for (uint32_t i = 0; i < 200; ++i) store.SetValue("Inlets\\Other", "V" + std::to_string(i), i);
    writer.join();
    RegistryStore fresh(file);
    EXPECT_EQ(fresh.QueryNumber("Inlets", "Counter"), 199u);
    EXPECT_EQ(fresh.EnumValues("Inlets\\Other").size(), 200u);
    EXPECT_EQ(fresh.QueryNumber("Inlets", "Before"), 1u);
    EXPECT_EQ(ReadFileBytes(file), onDisk);
}

TEST_F(DeferredWritesTest, APrivateFolderKeepsReplacementsAtomic) {
    const fs::path file = m_folder / "p.txt";
    {
        PrivateFolder mine(m_folder);
        EXPECT_TRUE(PrivateFolder::Contains(file));
        EXPECT_TRUE(PrivateFolder::Contains(m_folder));
        EXPECT_FALSE(PrivateFolder::Contains(m_home.Path() / "layouts-other" / "x"));
        for (int i = 0; i < 20; ++i) ReplaceFile(file, std::string(1000, char('a' + i)));
        EXPECT_EQ(ReadFileBytes(file), std::string(1000, 't'));
        EXPECT_FALSE(fs::exists(m_folder / "p.txt.tmp"));
    }
    EXPECT_FALSE(PrivateFolder::Contains(file));
}

}  // namespace
