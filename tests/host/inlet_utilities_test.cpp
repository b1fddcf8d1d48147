/*
 * Tests the helpers that drivers use to reach settings: registry values by full path, INI files by
 * Windows or native path, message boxes, method file names and the vial range. The readers share
 * one contract: they return 0 and leave the caller's variable alone when a value is absent or of
 * the wrong kind, and nonzero once they have written it. Registry and file tests run inside a
 * temporary home directory. The message box and vial range tests change process-wide state and put
 * it back.
 */
#include "host/inlet_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/user_interface.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

// A registry path is this key, a backslash and the value name; the helpers split it at the last
// backslash.
constexpr const char* kComm = "Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication";

class InletUtilitiesTest : public ::testing::Test {
  protected:
    // Googletest builds a new fixture for each test, so each one gets its own home and the files
    // of an earlier test are not in it.
    test::TempHome m_home;
};

TEST_F(InletUtilitiesTest, AbsentRegistryValueReadsZeroAndLeavesValueUntouched) {
    int number = 77;
    std::string text = "kept";
    EXPECT_EQ(ReadRegistryPath(std::string(kComm) + "\\Baud Rate", number), 0);
    EXPECT_EQ(ReadRegistryPath(std::string(kComm) + "\\Comm Port", text), 0);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(text, "kept");
    // These variants return the given default instead of a success code, so a caller cannot tell
    // an absent value from one equal to the default.
    EXPECT_EQ(ReadRegistryNumber(std::string(kComm) + "\\Baud Rate", 9600), 9600);
    EXPECT_EQ(ReadRegistryText(std::string(kComm) + "\\Comm Port", "COM1"), "COM1");
}

TEST_F(InletUtilitiesTest, WrittenValuesReadBackByFullPath) {
    ASSERT_NE(WriteRegistryPath(std::string(kComm) + "\\Baud Rate", 19200), 0);
    ASSERT_NE(WriteRegistryPath(std::string(kComm) + "\\Comm Port", "/dev/ttyUSB0"), 0);
    ASSERT_NE(WriteRegistryPath(std::string(kComm) + "\\Comms Delay", -1), 0);

    int number = 0;
    std::string text;
    EXPECT_NE(ReadRegistryPath(std::string(kComm) + "\\Baud Rate", number), 0);
    EXPECT_EQ(number, 19200);
    EXPECT_NE(ReadRegistryPath(std::string(kComm) + "\\Comm Port", text), 0);
    EXPECT_EQ(text, "/dev/ttyUSB0");
    // A DWORD of all bits set reads as -1, which the drivers treat as absent.
    EXPECT_NE(ReadRegistryPath(std::string(kComm) + "\\Comms Delay", number), 0);
    EXPECT_EQ(number, -1);

    // The value lands in the key before the last backslash, under the name after it.
    auto stored = RegistryStore::Machine().QueryNumber(kComm, "Baud Rate");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, 19200u);
}

TEST_F(InletUtilitiesTest, NamesCompareWithoutCase) {
    WriteRegistryPath(std::string(kComm) + "\\Binary Mode", 1);
    // Differs from the first write only in the case of one letter, so it must replace that value.
    // The count of 1 and the value 0 below show that no second entry was made.
    WriteRegistryPath(std::string(kComm) + "\\binary Mode", 0);
    int v = 5;
    EXPECT_NE(
        ReadRegistryPath("inlets\\inletkernel\\ostrel\\ostrel autosampler\\communication\\BINARY MODE", v),
        0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(RegistryStore::Machine().EnumValues(kComm).size(), 1u);
}

TEST_F(InletUtilitiesTest, RefusedReadsAndWrites) {
    const std::string port = std::string(kComm) + "\\Comm Port";
    // Another root than the default one. Reads and writes naming it are refused, even for a path
    // that exists under the default root.
    const HKEY currentUser = 0x80000001u;
    WriteRegistryPath(port, "COM2");
    WriteRegistryPath(std::string(kComm) + "\\Timeout", 500);
    int number = 3;
    std::string text = "x";
    EXPECT_EQ(ReadRegistryPath(port, number), 0) << "a text read as a number";
    EXPECT_EQ(ReadRegistryPath(std::string(kComm) + "\\Timeout", text), 0) << "a number read as a text";
    EXPECT_EQ(ReadRegistryPath("Comm Port", text), 0) << "a path without a key";
    EXPECT_EQ(ReadRegistryPath(port, text, currentUser), 0) << "another root";
    // Both variables still hold their starting values after five refused reads.
    EXPECT_EQ(number, 3);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(WriteRegistryPath("Comm Port", "COM3"), 0);
    EXPECT_EQ(WriteRegistryPath(port, "COM3", currentUser), 0);
    // The two refused writes of COM3 have left the stored text alone.
    EXPECT_EQ(ReadRegistryText(port, ""), "COM2");
}

TEST_F(InletUtilitiesTest, ProfileValuesThroughWindowsAndNativePaths) {
    const std::string windowsFile = "C:\\TEMP\\sample.ini";
    ASSERT_NE(WriteIniFileFullPath("Sample", "Data File Name", "C:\\Data\\S001", windowsFile), 0);
    ASSERT_NE(WriteIniFileFullPath("Sample", "Count", 12, windowsFile), 0);
    // A drive letter becomes a directory under the home: C:\TEMP\sample.ini ends up as
    // C/TEMP/sample.ini there. The missing TEMP directory is created on the way.
    EXPECT_TRUE(std::filesystem::exists(m_home.Path() / "C" / "TEMP" / "sample.ini"));

    std::string text;
    int number = 0;
    // Section and key names match without regard to case, as registry names do.
    EXPECT_NE(ReadIniFileFullPath("sample", "data file name", text, windowsFile), 0);
    EXPECT_EQ(text, "C:\\Data\\S001");
    EXPECT_NE(ReadIniFileFullPath("Sample", "Count", number, windowsFile), 0);
    EXPECT_EQ(number, 12);

    // A path already in the platform's own form is used as it stands, without the drive mapping.
    const std::string native = (m_home.Path() / "native.ini").string();
    ASSERT_NE(WriteIniFileFullPath("Batch", "Batch File Name", "run7.csv", native), 0);
    EXPECT_NE(ReadIniFileFullPath("Batch", "Batch File Name", text, native), 0);
    EXPECT_EQ(text, "run7.csv");
}

TEST_F(InletUtilitiesTest, AbsentOrUnreadableProfileValuesReadZero) {
    const std::string file = "C:\\TEMP\\absent.ini";
    // Word really exists, so the failures below come from the wrong key, section, file or type and
    // not from an empty file.
    WriteIniFileFullPath("S", "Word", "abc", file);
    WriteIniFileFullPath("S", "Empty", "", file);
    std::string text = "kept";
    int number = 9;
    EXPECT_EQ(ReadIniFileFullPath("S", "Missing", text, file), 0);
    EXPECT_EQ(ReadIniFileFullPath("Other", "Word", text, file), 0);
    EXPECT_EQ(ReadIniFileFullPath("S", "Word", text, "C:\\TEMP\\none.ini"), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(ReadIniFileFullPath("S", "Word", number, file), 0);  // not a number
    EXPECT_EQ(number, 9);
    // An empty value exists: it reads as an empty text.
    EXPECT_NE(ReadIniFileFullPath("S", "Empty", text, file), 0);
    EXPECT_EQ(text, "");
}

TEST_F(InletUtilitiesTest, ProfilePathsWithDotDotAreRefused) {
    // A parent step is refused wherever it stands and in both path styles. It is not resolved
    // first, so even a path that would end in an ordinary place fails.
    const char* paths[] = {"C:\\TEMP\\..\\escape.ini", "..\\escape.ini", "/tmp/../escape.ini", ""};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        std::string text;
        EXPECT_EQ(WriteIniFileFullPath("S", "K", "v", p), 0);
        EXPECT_EQ(ReadIniFileFullPath("S", "K", text, p), 0);
        // Reading and writing return 0 for such a path, while the resolver itself answers with an
        // empty optional.
        EXPECT_FALSE(ResolveHostPath(p).has_value());
    }
}

TEST_F(InletUtilitiesTest, MessageBoxGoesThroughTheInstalledUserInterface) {
    auto ui = std::make_shared<platform::ScriptedUserInterface>();
    auto old = platform::SetUserInterface(ui);
    // One answer is queued, so only the first box gets it and the next two fall back to their
    // defaults.
    ui->PushBoxAnswer(platform::IDYES);
    EXPECT_EQ(SendMessageBox("Continue?", 52), platform::IDYES);
    // Script used up: the safe default, No for a question, OK for a warning.
    EXPECT_EQ(SendMessageBox("Again?", 52), platform::IDNO);
    EXPECT_EQ(SendMessageBox("Bus fault", 48), platform::IDOK);
    auto log = ui->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, "box");
    EXPECT_EQ(log[0].text, "Continue?");
    EXPECT_EQ(log[0].style, 52u);
    EXPECT_EQ(log[2].style, 48u);
    // Puts back the interface that was installed before, since the setting holds for the whole
    // process.
    platform::SetUserInterface(old);
}

TEST(AddMethodFileExtension, AppendsTheExtensionOnce) {
    struct Case {
        const char* instrument;
        const char* name;
        const char* expected;
    } cases[] = {
        {"OSTREL", "gradient1", "gradient1.json"}, {"Ostrel", "C:\\Methods\\grad", "C:\\Methods\\grad.json"},
        {"Ostrel", "grad.json", "grad.json"},      {"OSTREL", "GRAD.JSON", "GRAD.JSON"},
        {"Ostrel", "grad.met", "grad.met.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddMethodFileExtension(c.instrument, c.name), c.expected) << c.name;
}

TEST(VialRange, BadRangesAreIgnored) {
    // The range is shared by the process, so the test sets a known one first and restores the same
    // one at the end.
    SetVialRange(1, 10000);
    int first = 0, last = 0;
    // A first vial below 1 is refused, and so is a last vial below the first. A refused call
    // changes neither end.
    SetVialRange(0, 5);
    SetVialRange(10, 9);
    GetVialRange(first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 10000);
    SetVialRange(5, 96);
    GetVialRange(first, last);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 96);
    SetVialRange(1, 10000);
}

}  // namespace
}  // namespace ostrel
