// "ostrel layout": the built-in layouts written into OSTREL_HOME, listed, shown, made current, and
// plate references resolved on the current bed; unsafe names and references off the plate refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks how bed layouts and racks are written, listed, shown, selected and used to turn a plate
// reference into arm coordinates. The "defaults" command comes first in tests that need files,
// because it writes them and also makes the bed named here the current one, on which references
// are resolved. Refusals are checked on both streams: stderr must give the reason, and stdout must
// not look like success. Where a refused command could have changed the current bed, the list is
// read again. Two tests damage one key in a written file and then run the commands on it.
constexpr const char* kDefaultBed = "Six Position Microtiter";

class LayoutCommandsTest : public CliTest {
  protected:
    void WriteDefaults() {
        // The ASSERT below leaves only this helper, so if writing fails the calling test continues
        // and its own checks fail as well.
        CliResult r = Run({"layout", "defaults"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

TEST_F(LayoutCommandsTest, ListSaysNoneBeforeAnythingIsWritten) {
    CliResult r = Run({"layout", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("ostrel layout defaults"));
    EXPECT_THAT(r.out, HasSubstr("Current bed: none"));
}

TEST_F(LayoutCommandsTest, DefaultsWriteTheBuiltInLayoutsIntoHome) {
    CliResult r = Run({"layout", "defaults"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Wrote 8 bed layouts"));
    EXPECT_THAT(r.out, HasSubstr("8 racks"));
    EXPECT_THAT(r.out, HasSubstr(std::string("Current bed: ") + kDefaultBed));
    // The files are looked up on disk too, since the printed counts alone would not prove that
    // anything was written.
    EXPECT_TRUE(std::filesystem::exists(Home() / "racks" / (std::string(kDefaultBed) + ".lay")));
    EXPECT_TRUE(std::filesystem::exists(Home() / "plates" / "Microtiter 96 Well Plate.plt"));

    CliResult list = Run({"layout", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The current bed is marked with "* " and other entries are indented by two spaces, which
    // later tests use to tell which bed is current.
    EXPECT_THAT(list.out, HasSubstr(std::string("* ") + kDefaultBed));
    EXPECT_THAT(list.out, HasSubstr("  Code 600 Bed Layout"));
    EXPECT_THAT(list.out, HasSubstr("  Microtiter 96 Well Plate"));
}

TEST_F(LayoutCommandsTest, DefaultsRecordTheMachineType) {
    ASSERT_EQ(Run({"layout", "defaults", "--machine", "Ostrel S56"}).exitCode, 0);
    // A separate run reads the machine type back, so it must have been stored and not merely
    // echoed.
    CliResult r = Run({"layout", "show", kDefaultBed});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("(Ostrel S56)"));
}

TEST_F(LayoutCommandsTest, ShowPrintsALayoutOrARack) {
    WriteDefaults();
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    };
    // One command serves both kinds: the first name is a bed layout, the second a rack, and the
    // heading of the output tells them apart.
    const Case cases[] = {
        {kDefaultBed,
         {"Bed layout \"Six Position Microtiter\"", "3 column(s)", "1,1  Microtiter 96 Well Plate",
          "rack offset x -80, y 505"}},
        {"Microtiter 96 Well Plate", {"Rack \"Microtiter 96 Well Plate\"", "Rows = 8", "Columns = 12"}},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"layout", "show", c.name});
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        for (const std::string& text : c.expected) EXPECT_THAT(r.out, HasSubstr(text)) << c.name;
    }
}

TEST_F(LayoutCommandsTest, UseMakesALayoutTheCurrentBed) {
    WriteDefaults();
    CliResult r = Run({"layout", "use", "Code 600 Bed Layout"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Current bed: Code 600 Bed Layout"));
    CliResult list = Run({"layout", "list"});
    EXPECT_THAT(list.out, HasSubstr("* Code 600 Bed Layout"));
    // The two leading spaces show that the mark has left the old bed. The newline makes sure that
    // the name ends there.
    EXPECT_THAT(list.out, HasSubstr(std::string("  ") + kDefaultBed + "\n"));
}

TEST_F(LayoutCommandsTest, DefaultsIntoAHomeThatCannotBeWrittenFail) {
    // Regular files where the layout and rack folders go: no folder can be made there, whoever
    // runs the test.
    WriteFile("racks", "a file, not a folder\n");
    // With both folders blocked nothing can be written, hence the two zero counts expected below.
    WriteFile("plates", "a file, not a folder\n");
    CliResult r = Run({"layout", "defaults"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Wrote")));
    EXPECT_THAT(r.err, HasSubstr("could not write every built-in layout and rack"));
    EXPECT_THAT(r.err, HasSubstr("0 of 8 bed layouts, 0 of 8 racks written"));
}

TEST_F(LayoutCommandsTest, UseSaysSoWhenTheCurrentBedCannotBeRecorded) {
    WriteDefaults();
    // A folder where the rack index's lock file goes: the index reads, but no write gets through.
    const auto index = Home() / "racks" / "racks.ini";
    ASSERT_TRUE(std::filesystem::exists(index));
    // create_directory fails where a regular file has the same name, so a lock file left by the
    // defaults has to go first. Removing a path that does not exist is no error.
    std::filesystem::remove(index.string() + ".lock");
    std::filesystem::create_directory(index.string() + ".lock");
    CliResult r = Run({"layout", "use", "Code 600 Bed Layout"});
    // The layout exists and the name is valid, so this is failed work with code 1, not the 2 given
    // for an unknown name.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("could not record \"Code 600 Bed Layout\" as the current bed"));
    EXPECT_THAT(r.out, Not(HasSubstr("Current bed")));
    std::filesystem::remove(index.string() + ".lock");
    // The failed change must leave the earlier choice in force.
    EXPECT_THAT(Run({"layout", "list"}).out, HasSubstr(std::string("* ") + kDefaultBed));
}

TEST_F(LayoutCommandsTest, UnknownNamesAreRefused) {
    WriteDefaults();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"layout", "show", "No Such Layout"}, "no bed layout or rack named \"No Such Layout\""},
        {{"layout", "use", "No Such Layout"}, "no bed layout named \"No Such Layout\""},
        // a rack is not a bed layout
        {{"layout", "use", "Microtiter 96 Well Plate"}, "no bed layout named"},
    };
    for (const Case& c : cases) {
        CliResult r = Run(c.args);
        // The names are well formed but nothing usable has them, which gives 2. Names that could
        // never be valid give 64 in the next test.
        EXPECT_EQ(r.exitCode, 2) << c.args[2];
        EXPECT_THAT(r.err, HasSubstr(c.expected));
    }
    EXPECT_THAT(Run({"layout", "list"}).out, HasSubstr(std::string("* ") + kDefaultBed));
}

TEST_F(LayoutCommandsTest, NamesLeadingOutOfTheFoldersAreRefusedAndNothingIsWritten) {
    // OSTREL_HOME one level down, so that anything written beside it would show up in the tree.
    const auto inner = Home() / "inner";
    std::filesystem::create_directory(inner);
    CliOptions options;
    options.home = inner;
    options.workingDir = inner;
    options.deadline = std::chrono::seconds(30);
    ASSERT_EQ(RunOstrel({"layout", "defaults"}, options).exitCode, 0);
    // Puts a real layout where "../../outside" leads from inner/racks, so that name cannot be
    // refused merely because no file is there.
    std::filesystem::copy_file(inner / "racks" / (std::string(kDefaultBed) + ".lay"), Home() / "outside.lay");
    // Taken after the defaults and the copy are in place, so that any later difference comes from
    // the refused commands.
    const auto before = Tree(Home());

    const std::vector<std::vector<std::string>> cases = {
        {"layout", "use", "../outside"},  {"layout", "use", "../../outside"},
        {"layout", "show", "../outside"}, {"layout", "show", "../../outside"},
        {"layout", "use", "/etc/passwd"}, {"layout", "use", "a/b"},
        {"layout", "show", ".."},
    };
    for (const auto& args : cases) {
        CliResult r = RunOstrel(args, options);
        EXPECT_EQ(r.exitCode, 64) << args[2];  // a usage error: no such name can be
        EXPECT_THAT(r.err, HasSubstr("is not a valid")) << args[2];
        EXPECT_THAT(r.out, Not(HasSubstr("Current bed"))) << args[2];
    }
    EXPECT_EQ(Tree(Home()), before);
    EXPECT_THAT(RunOstrel({"layout", "list"}, options).out, HasSubstr(std::string("* ") + kDefaultBed));
}

TEST_F(LayoutCommandsTest, ResolvePrintsArmCoordinates) {
    WriteDefaults();
    struct Case {
        const char* reference;
        std::vector<std::string> expected;
    };
    // The arm position is the well position plus the rack offset. For A1 that is 135 - 80 = 55 and
    // 110 + 505 = 615; for B7 it is 675 + 1270 = 1945 and 200 + 505 = 705. Wells lie 90 apart, so
    // H12 is at 135 + 11 * 90 = 1125 and 110 + 7 * 90 = 740, giving 1045 and 1245. "1:A1" leaves
    // out the position, which then counts as 1.
    const Case cases[] = {
        {"1:A1",
         {"rack         Microtiter 96 Well Plate (bed column 1, position 1)",
          "well         A1 at x 135.0, y 110.0", "arm          x 55, y 615", "vial depth   420"}},
        {"2,1:B7",
         {"bed column 2, position 1", "well         B7 at x 675.0, y 200.0", "rack offset  x 1270, y 505",
          "arm          x 1945, y 705"}},
        {"1,1:H12", {"well         H12", "arm          x 1045, y 1245"}},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"layout", "resolve", c.reference});
        EXPECT_EQ(r.exitCode, 0) << c.reference << ": " << r.err;
        // The reference is repeated as it was typed: "1:A1" is not rewritten as "1,1:A1".
        EXPECT_THAT(
            r.out, HasSubstr(std::string("reference    ") + c.reference + " on bed \"" + kDefaultBed + "\""));
        for (const std::string& text : c.expected) EXPECT_THAT(r.out, HasSubstr(text)) << c.reference;
    }
}

TEST_F(LayoutCommandsTest, ResolveRefusesReferencesOffThePlateOrTheBed) {
    WriteDefaults();
    struct Case {
        const char* reference;
        const char* why;
    };
    // With 8 rows and 12 columns the last well is H12, so I1 and A13 are one step too far, and A0
    // is one below the first column.
    const Case cases[] = {
        {"1,1:I1", "lies outside the plate (8 rows, 12 columns)"},
        {"1,1:A13", "lies outside the plate"},
        {"1:A0", "lies outside the plate"},
        {"9,1:A1", "no rack stands at bed column 9, position 1"},
        {"1,9:A1", "no rack stands at bed column 1, position 9"},
        {"garbage", "neither of the form C[,R]:WELL"},
        {"", "neither of the form"},
        {"../x:A1", "is not C or C,R"},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"layout", "resolve", c.reference});
        EXPECT_EQ(r.exitCode, 2) << c.reference;
        EXPECT_THAT(r.err, HasSubstr(std::string("cannot resolve \"") + c.reference + "\""));
        EXPECT_THAT(r.err, HasSubstr(c.why)) << c.reference;
        // No coordinates may be printed along with a refusal, or a caller reading stdout could
        // take them for a result.
        EXPECT_THAT(r.out, Not(HasSubstr("arm "))) << c.reference;
    }
}

TEST_F(LayoutCommandsTest, ResolveReadsReferencesStrictly) {
    WriteDefaults();
    struct Case {
        const char* reference;
        const char* why;
    };
    // Numbers must be read to their last character: "1x" and "1.9" are not 1. 2147483647 is the
    // largest signed 32-bit value and 2147483648 one more, so a reference that wrapped round would
    // show up as a different number in the message. "4" and "1,3" are just past the layout's three
    // columns and the two positions of column 1.
    const Case cases[] = {
        {"1x,2y:B7", "is not C or C,R"},
        {"1.9:A1", "is not C or C,R"},
        {"1,2,junk:B7", "is not C or C,R"},
        {"1,1,1:A1", "is not C or C,R"},
        {"2147483648:A1", "bed column 2147483648"},
        {"2147483647:A1", "bed column 2147483647 of the reference"},
        {"1,99999999:A1", "position 99999999 of the reference"},
        {"4:A1", "lies outside the layout \"Six Position Microtiter\", which has bed columns 1 to 3"},
        {"1,3:A1",
         "lies outside column 1 of the layout \"Six Position Microtiter\", which has positions 1 to 2"},
        {"2147483648", "the vial number 2147483648"},
    };
    for (const Case& c : cases) {
        CliResult r = Run({"layout", "resolve", c.reference});
        EXPECT_EQ(r.exitCode, 2) << c.reference;
        EXPECT_THAT(r.err, HasSubstr(std::string("\"") + c.reference + "\"")) << c.reference;
        EXPECT_THAT(r.err, HasSubstr(c.why)) << c.reference;
        EXPECT_THAT(r.out, Not(HasSubstr("arm "))) << c.reference;
    }
}

TEST_F(LayoutCommandsTest, ResolveRefusesRackGeometryOutOfRange) {
    WriteDefaults();
    const auto plate = Home() / "plates" / "Microtiter 96 Well Plate.plt";
    // 1e40 fits a double but not a float, and nan compares false with any bound, so a range check
    // must reject it explicitly. The file is read anew in each pass, and the second value replaces
    // the first.
    for (const char* value : {"1e40", "nan"}) {
        std::ifstream in(plate);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::string key = "Vial Spacing Rows=";
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        size_t end = text.find('\n', at);
        // The replaced part stops before the newline, so the key on the next line stays intact.
        text.replace(at, end - at, key + value);
        // The temporary stream closes at the end of this statement, so the command below reads the
        // complete file.
        std::ofstream(plate) << text;
        // Row H is seven spacings below row A, so its position depends on the damaged key; A1
        // would not need it.
        CliResult r = Run({"layout", "resolve", "1:H1"});
        EXPECT_EQ(r.exitCode, 2) << value << ": " << r.out;
        EXPECT_THAT(r.err, HasSubstr("\"Vial Spacing Rows\"")) << value;
        EXPECT_THAT(r.out, Not(HasSubstr("arm "))) << value;
    }
}

TEST_F(LayoutCommandsTest, ShowAndResolveStayBoundedOnADamagedLayout) {
    WriteDefaults();
    const auto layout = Home() / "racks" / (std::string(kDefaultBed) + ".lay");
    std::ifstream in(layout);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = "Rows In Columns=";
    size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    // Only the first column's count is inflated; the other two columns keep 2 positions.
    text.replace(at, text.find('\n', at) - at, key + "2147483647,2,2");
    std::ofstream(layout) << text;

    // A loop over all the listed positions would be far too long, so the command has to stop at
    // its limit. The damage is reported in the output and is not an error for "show".
    CliResult show = Run({"layout", "show", kDefaultBed}, {}, std::chrono::seconds(30));
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("2147483647 rack positions listed; a bed holds at most 99"));
    // In the undamaged layout position 3 was refused as beyond positions 1 to 2. The inflated
    // count now covers it, so the refusal has to come from finding no rack there.
    CliResult resolve = Run({"layout", "resolve", "1,3:A1"}, {}, std::chrono::seconds(30));
    EXPECT_EQ(resolve.exitCode, 2) << resolve.out;
    EXPECT_THAT(resolve.err, HasSubstr("no rack stands at bed column 1, position 3"));
}

TEST_F(LayoutCommandsTest, ResolveWithoutACurrentBedSaysHowToChooseOne) {
    CliResult r = Run({"layout", "resolve", "1:A1"});
    // The reference itself is well formed; what is lacking is a bed to resolve it on, so the code
    // is 1 and not the 2 of a bad reference.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("no current bed layout"));
    EXPECT_THAT(r.err, HasSubstr("ostrel layout use NAME"));
}

}  // namespace
}  // namespace ostrel::test
