/*
 * Checks the storage of racks and plates as profile files in two folders below the home directory.
 * The path functions turn a name into a file path, and the read, write, delete and section
 * functions take the same names and report 1 for success and 0 for refusal or absence. A name that
 * cannot be a plain file name gets an empty path, and the other functions then refuse it too. Rack
 * values also need the application name, which the plate functions do not take.
 */
#include "host/rack_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/profile.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class RackFiles : public ::testing::Test {
  protected:
    test::TempHome m_home;

    // Every regular file below OSTREL_HOME, so a refused write can be shown to leave nothing.
    std::vector<fs::path> Files() const {
        // Walks the whole home folder and not just racks and plates, so a file written to the
        // wrong folder shows up as well.
        std::vector<fs::path> files;
        for (auto& e : fs::recursive_directory_iterator(m_home.Path()))
            if (e.is_regular_file()) files.push_back(e.path());
        return files;
    }
};

TEST_F(RackFiles, LocationsLieUnderOstrelHome) {
    // Joining with "" leaves a trailing separator on the expected path. Path comparison notices
    // it, so the directory functions have to return their text with one.
    EXPECT_EQ(fs::path(GetRackDirectory()), m_home.Path() / "racks" / "");
    EXPECT_EQ(fs::path(GetPlateDirectory()), m_home.Path() / "plates" / "");
    EXPECT_EQ(GetRackIniFilePath(), m_home.Path() / "racks" / "racks.ini");
    EXPECT_EQ(GetPlateIniFilePath(), m_home.Path() / "plates" / "plates.ini");
    EXPECT_EQ(GetRackIniFileName(), "racks.ini");
    EXPECT_EQ(GetPlateIniFileName(), "plates.ini");
    EXPECT_EQ(GetRackFileExtension(), ".lay");
    EXPECT_EQ(GetPlateFileExtension(), ".plt");
    EXPECT_EQ(RackFilePath("Bed A"), m_home.Path() / "racks" / "Bed A.lay");
    EXPECT_EQ(PlateFilePath("Plate 1"), m_home.Path() / "plates" / "Plate 1.plt");
}

TEST_F(RackFiles, ValuesRoundTripAndMissingOnesLeaveTheValue) {
    ASSERT_EQ(WriteRackFile("Parameters", "Column1", "A,B,", "Bed", "OSTREL"), 1);
    // The application name is matched without regard to case: this value is written as "ostrel"
    // and read back below as "OSTREL".
    ASSERT_EQ(WriteRackFile("Parameters", "Columns", 3, "Bed", "ostrel"), 1);
    std::string text = "kept";
    int number = -5;
    EXPECT_EQ(ReadRackFile("Parameters", "Column1", text, "Bed", "OSTREL"), 1);
    EXPECT_EQ(text, "A,B,");
    EXPECT_EQ(ReadRackFile("Parameters", "Columns", number, "Bed", "OSTREL"), 1);
    EXPECT_EQ(number, 3);
    text = "kept";
    EXPECT_EQ(ReadRackFile("Parameters", "Nope", text, "Bed", "OSTREL"), 0);
    EXPECT_EQ(ReadRackFile("Parameters", "Column1", text, "Other Bed", "OSTREL"), 0);
    EXPECT_EQ(text, "kept");

    // Fifteen significant digits: a writer using the stream default of six would store 123.457 and
    // fail the comparison.
    ASSERT_EQ(WritePlateFile("Parameters", "Vial Depth", 123.456789012345, "P"), 1);
    double depth = 0;
    EXPECT_EQ(ReadPlateFile("Parameters", "Vial Depth", depth, "P"), 1);
    EXPECT_DOUBLE_EQ(depth, 123.456789012345);
    depth = 9;
    // A missing key returns 0 and keeps the 9, so callers can preload a default before reading.
    EXPECT_EQ(ReadPlateFile("Parameters", "Rows", depth, "P"), 0);
    EXPECT_EQ(depth, 9);
}

TEST_F(RackFiles, NamesThatWouldEscapeTheirFolderAreRefusedAndNothingIsWritten) {
    // Covers parent steps, both kinds of separator, an absolute path, the empty name and a line
    // break, which would split a line of a profile file.
    for (const std::string name : {"../outside", "..", ".", "", "a/b", "a\\b", "/etc/passwd", "x\ny"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(RackFilePath(name).empty());
        EXPECT_TRUE(PlateFilePath(name).empty());
        EXPECT_EQ(WriteRackFile("Parameters", "K", "v", name, "OSTREL"), 0);
        EXPECT_EQ(WritePlateFile("Parameters", "K", 1.0, name), 0);
        EXPECT_EQ(DeleteRackFile(name, "OSTREL"), 0);
        EXPECT_EQ(DeletePlateFile(name), 0);
        EXPECT_EQ(ReplaceRackSection("S", "a=b", name), 0);
        EXPECT_EQ(ReplacePlateSection("S", "a=b", name), 0);
        std::string v = "kept";
        EXPECT_EQ(ReadRackFile("Parameters", "K", v, name, "OSTREL"), 0);
        EXPECT_EQ(v, "kept");
    }
    // Here the name is acceptable and the application name alone causes the refusal.
    EXPECT_EQ(WriteRackFile("Parameters", "K", "v", "Fine", "NOTOSTREL"), 0);
    EXPECT_TRUE(Files().empty());
    // From the racks folder "../outside" leads here, and from the home folder it leads to the path
    // checked next.
    EXPECT_FALSE(fs::exists(m_home.Path() / "outside.lay"));
    EXPECT_FALSE(fs::exists(m_home.Path().parent_path() / "outside.lay"));
}

TEST_F(RackFiles, DeletingRemovesOnlyTheNamedFile) {
    ASSERT_EQ(WriteRackFile("Parameters", "K", "v", "One", "OSTREL"), 1);
    ASSERT_EQ(WriteRackFile("Parameters", "K", "v", "Two", "OSTREL"), 1);
    EXPECT_EQ(DeleteRackFile("One", "OSTREL"), 1);
    // A second delete reports 0, unlike the notify flag files, where deleting a missing file
    // counts as success.
    EXPECT_EQ(DeleteRackFile("One", "OSTREL"), 0);
    EXPECT_FALSE(fs::exists(RackFilePath("One")));
    EXPECT_TRUE(fs::exists(RackFilePath("Two")));
}

TEST_F(RackFiles, ReplacingASectionKeepsTheOthers) {
    auto index = GetPlateIniFilePath();
    platform::WritePrivateProfileString("Current Plates", "Total", "5", index);
    platform::WritePrivateProfileString("Current Plates", "5", "Old", index);
    platform::WritePrivateProfileString("Other", "Keep", "yes", index);
    // The section function takes the bare file name, while the profile functions around it need
    // the full path.
    ASSERT_EQ(ReplacePlateSection("Current Plates", "Total=1\n1=New\n", GetPlateIniFileName()), 1);
    // The old key "5" must be gone and not merely outnumbered: a merge would leave it behind
    // beside the new Total of 1.
    EXPECT_EQ(platform::GetProfileKeys("Current Plates", index), (std::vector<std::string>{"Total", "1"}));
    EXPECT_EQ(platform::GetPrivateProfileString("Current Plates", "1", "", index), "New");
    EXPECT_EQ(platform::GetPrivateProfileString("Other", "Keep", "", index), "yes");
}

TEST_F(RackFiles, FileTitlesAreTheSortedStemsWithTheExtension) {
    // "d.lay.lock" contains ".lay" but ends in ".lock", so it must not be listed. Creating b
    // before a makes the sorting visible.
    for (const char* n : {"b.lay", "a.lay", "c.plt", "d.lay.lock"}) {
        std::ofstream(fs::path(GetRackDirectory()) / n) << "[Parameters]\n";
    }
    EXPECT_EQ(FindFileTitles(GetRackDirectory(), ".lay"), (std::vector<std::string>{"a", "b"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(FindFileTitles((m_home.Path() / "none").string(), ".lay").empty());
}

}  // namespace
}  // namespace ostrel
