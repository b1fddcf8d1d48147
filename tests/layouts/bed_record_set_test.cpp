/*
 * Exercises a bed layout record that holds its data twice, as comma-separated text fields and as a
 * nested m_layout of columns and positions. The tests convert between the two forms, read the text
 * through accessors that count from 1, and compare the built-in layouts with a table. The
 * fixture-based tests then store records as files listed in a numbered index, and navigate,
 * update, delete and rebuild that index. The two forms are brought into step by explicit calls, so
 * a test that changes one form must run the matching conversion before it reads the other.
 */
#include "layouts/bed_record_set.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/rack_files.h"
#include "platform/profile.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

std::string IndexValue(const std::string& key) {
    return platform::GetPrivateProfileString("Current Bed Layouts", key, "<none>", GetRackIniFilePath());
}

class BedRecordSetTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own home and
    // starts with no stored layouts.
    test::TempHome m_home;

    // Stores layouts with the given names (a one-column, one-rack record each).
    void StoreLayouts(std::initializer_list<const char*> names) {
        // Update appends an unlisted name to the index, so the order of the list becomes the entry
        // numbers 1, 2, 3 that the navigation and delete tests count on.
        for (const char* n : names) {
            CBedRecordSet bed;
            bed.m_name = n;
            bed.m_machineType = std::string("machine of ") + n;
            // A failed ASSERT here returns from this helper alone; the calling test carries on and
            // would then fail on its own counts as well.
            ASSERT_EQ(bed.Update(), 1);
        }
    }
};

// Items count from 1, and a position past the end gives the last item, so position 4 of "5,6" is
// 6. A trailing comma adds an empty last item: position 2 of "12," reads as 0 and as empty text,
// not as a repeated 12.
TEST(BedRecordSetFields, TextListFieldsRepeatTheLastAndReadEmptyAsZero) {
    struct Case {
        int n;
        const char* list;
        int number;
        const char* text;
    } cases[] = {
        {4, "5,6", 6, "6"}, {2, "5,,7", 0, ""}, {3, "5,,7", 7, "7"},         {1, "", 0, ""},
        {2, "12,", 0, ""},  {9, "a,b,", 0, ""}, {1, "-80,1350", -80, "-80"}, {0, "3,4", 3, "3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBedRecordSet::ReturnPosition(c.n, c.list), c.number) << c.n << " of " << c.list;
        EXPECT_EQ(CBedRecordSet::ReturnString(c.n, c.list), c.text) << c.n << " of " << c.list;
    }
}

// Columns and rows both count from 1 here. The layout has five columns of two rows, so the outside
// cases step just over each edge: column 0, column 6, row 0 and row 3.
TEST(BedRecordSetFields, AccessorsAnswerMinusOneOutsideTheLayout) {
    CBedRecordSet bed;
    bed.Code616Layout("Ostrel S48");
    // Text accessors mark a place outside the layout with a one-character string holding -1. An
    // empty string could not serve, because an empty list item inside the layout reads as that.
    const std::string none(1, static_cast<char>(-1));
    struct Case {
        int c, r;
        bool inside;
    } cases[] = {{1, 1, true}, {5, 2, true}, {0, 1, false}, {6, 1, false}, {1, 3, false}, {1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c << "," << c.r);
        if (c.inside) {
            EXPECT_EQ(bed.GetRackName(c.c, c.r), "Code 616 Plate");
            // IsRotated answers 1 for the layout's 90-degree orientation rather than the angle,
            // which leaves -1 free to mean outside.
            EXPECT_EQ(bed.IsRotated(c.c, c.r), 1);
            EXPECT_GE(bed.GetRowSpacingForColumn(c.c, c.r), 0);
        } else {
            EXPECT_EQ(bed.GetRackName(c.c, c.r), none);
            EXPECT_EQ(bed.GetRotatedString(c.c, c.r), none);
            EXPECT_EQ(bed.IsRotated(c.c, c.r), -1);
            EXPECT_EQ(bed.GetRowSpacingForColumn(c.c, c.r), -1);
        }
    }
    EXPECT_EQ(bed.GetRowsInColumn(6), -1);
    EXPECT_EQ(bed.GetSpacingForColumn(0), -1);
    EXPECT_EQ(bed.GetSpacingForColumn(2), 1197);
}

// The row counts are one text list, which can be read for column 7. Rack names and orientations
// are arrays with one string per column, so columns 6 and 7 must answer as outside even though
// m_columns claims them.
TEST(BedRecordSetFields, PerColumnListsAreNeverReadPastTheFifthColumn) {
    CBedRecordSet bed;
    bed.m_columns = 7;
    bed.m_rowsInColumns = "1,1,1,1,1,1,1";
    EXPECT_EQ(bed.GetRowsInColumn(7), 1);
    EXPECT_EQ(bed.GetRackName(6, 1), CBedRecordSet::NoText());
    EXPECT_EQ(bed.IsRotated(7, 1), -1);
}

struct BuiltIn {
    // A pointer to the member function that builds the layout lets one test body run all the
    // builders; the string it takes becomes the machine type.
    void (CBedRecordSet::*make)(const std::string&);
    const char* name;
    int columns;
    std::vector<int> rows;
    // Each value is a step from the column before, not a place on the bed: -80, 1350, 1350 puts
    // the third column at 2620.
    std::vector<int> columnX;    // top-left X of each column
    std::vector<int> firstRowY;  // top-left Y of row 1 of each column
    const char* rack;
    int orientation;
};

class BuiltInLayouts : public ::testing::TestWithParam<BuiltIn> {};

TEST_P(BuiltInLayouts, BuildTheTabledLayout) {
    const BuiltIn& b = GetParam();
    CBedRecordSet bed;
    // Set before the builder runs, to show that a builder does not reset the plate logins. Whoever
    // builds over a used record keeps its old login list.
    bed.m_plateLogin[0] = "P,P,";
    (bed.*b.make)("Ostrel KV");
    EXPECT_EQ(bed.m_name, b.name);
    EXPECT_EQ(bed.m_machineType, "Ostrel KV");
    EXPECT_EQ(bed.m_plateLogin[0], "P,P,");  // left as it was
    const BedLayout& layout = bed.m_layout;
    EXPECT_EQ(layout.NameGet(), b.name);
    // This has to stop the test on a mismatch, because the loop indexes layout[c] without a check
    // of its own. The row count assertion inside the loop guards layout[c][0] in the same way.
    ASSERT_EQ(static_cast<int>(layout.size()), b.columns);
    for (int c = 0; c < b.columns; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(static_cast<int>(layout[c].size()), b.rows[c]);
        EXPECT_EQ(layout[c][0].TopLeftX(), b.columnX[c]);
        EXPECT_EQ(layout[c][0].TopLeftY(), b.firstRowY[c]);
        EXPECT_EQ(layout[c][0].PlateTypeGet(), b.rack);
        EXPECT_EQ(layout[c][0].Orientation(), b.orientation);
    }
}

// Values stand in the order BuiltIn declares them, and the three lists need as many items as the
// column count, since the test indexes them by column. Code 616 and Code 612 share their whole
// geometry and differ just in layout and rack names.
INSTANTIATE_TEST_SUITE_P(All, BuiltInLayouts,
                         ::testing::Values(BuiltIn{&CBedRecordSet::SixPositionMicroTiter,
                                                   "Six Position Microtiter",
                                                   3,
                                                   {2, 2, 2},
                                                   {-80, 1350, 1350},
                                                   {505, 505, 505},
                                                   "Microtiter 96 Well Plate",
                                                   0},
                                           BuiltIn{&CBedRecordSet::SingleCode600Bed,
                                                   "Code 600 Bed Layout",
                                                   1,
                                                   {1},
                                                   {20},
                                                   {180},
                                                   "Code 600 Plate",
                                                   0},
                                           BuiltIn{&CBedRecordSet::Code618Layout,
                                                   "Code 618 Bed Layout",
                                                   5,
                                                   {1, 1, 1, 1, 1},
                                                   {155, 1197, 1197, 1197, 1197},
                                                   {515, 515, 515, 515, 515},
                                                   "Code 618 Plate",
                                                   0},
                                           BuiltIn{&CBedRecordSet::Code619Layout,
                                                   "Code 619 Bed Layout",
                                                   5,
                                                   {1, 1, 1, 1, 1},
                                                   {25, 1197, 1197, 1197, 1197},
                                                   {515, 383, 383, 383, 383},
                                                   "Code 619 Plate",
                                                   0},
                                           BuiltIn{&CBedRecordSet::Code616Layout,
                                                   "Code 616 Bed Layout",
                                                   5,
                                                   {2, 2, 2, 2, 2},
                                                   {123, 1197, 1197, 1197, 1197},
                                                   {498, 498, 498, 498, 498},
                                                   "Code 616 Plate",
                                                   90},
                                           BuiltIn{&CBedRecordSet::Code612Layout,
                                                   "Code 612 Bed Layout",
                                                   5,
                                                   {2, 2, 2, 2, 2},
                                                   {123, 1197, 1197, 1197, 1197},
                                                   {498, 498, 498, 498, 498},
                                                   "Code 612 Plate",
                                                   90},
                                           BuiltIn{&CBedRecordSet::SixPosition_HP54VialLayout,
                                                   "Six Position HP 54 Vial",
                                                   3,
                                                   {2, 2, 2},
                                                   {-80, 1345, 1345},
                                                   {505, 505, 505},
                                                   "HP 54 Vial Plate",
                                                   0},
                                           BuiltIn{&CBedRecordSet::Code736HLayout,
                                                   "Code 736 H Bed Layout",
                                                   5,
                                                   {2, 2, 2, 2, 2},
                                                   {1285, 911, 911, 911, 911},
                                                   {523, 523, 523, 523, 523},
                                                   "Code 736 Plate",
                                                   90}));

TEST(BedRecordSetConversion, Code616LayoutHasRotatedRowsAt1465) {
    CBedRecordSet bed;
    bed.Code616Layout("Ostrel S48");
    // Rebuilds m_layout from the text fields. The indexes below count from 0, so [4][1] is what
    // the accessors call column 5, row 2.
    ASSERT_EQ(bed.LoadToBedLayout(), 1);
    EXPECT_EQ(bed.m_layout[1][0].TopLeftX(), 1197);
    EXPECT_EQ(bed.m_layout[0][1].TopLeftY(), 1465);
    EXPECT_EQ(bed.m_layout[4][1].Orientation(), 90);
}

// The record has one spacing per column, so both positions of the first column carry X 40; two
// different values there would not fit in "40,300,". Orientation 90 is stored as the letter R, the
// set flags as P or R, and the volume with six decimals, which holds 1.5 exactly enough for the
// comparison at the end.
TEST(BedRecordSetConversion, LayoutToRecordAndBack) {
    BedLayout layout;
    layout.NameSet("Round");
    layout.SetHorizontalPriority(1);
    BedColumn col;
    col.push_back(BedPosDesc("R1", 90, 1, 40, 10, 0, 1, 1.5f));
    col.push_back(BedPosDesc("R2", 0, 0, 40, 20, 0, 0, 0.0f));
    layout.push_back(col);
    layout.push_back(BedColumn{BedPosDesc("R3", 0, 0, 300, 30, 0, 0, 2.0f)});
    CBedRecordSet bed;
    // The final 1 also writes the text fields, which the next checks read. With 0 the setters
    // change m_layout and leave the text alone.
    ASSERT_EQ(bed.BedLayoutSet(layout, 1), 1);
    EXPECT_EQ(bed.m_name, "Round");
    EXPECT_EQ(bed.m_columns, 2);
    EXPECT_EQ(bed.m_rowsInColumns, "2,1,");
    EXPECT_EQ(bed.m_columnSpacing, "40,300,");
    EXPECT_EQ(bed.m_racks[0], "R1,R2,");
    EXPECT_EQ(bed.m_rowSpacing[0], "10,20,");
    EXPECT_EQ(bed.m_orientation[0], "R,0,");
    EXPECT_EQ(bed.m_plateLogin[0], "P,0,");
    EXPECT_EQ(bed.m_plateReserved[0], "R,0,");
    EXPECT_EQ(bed.m_volume[0], "1.500000,0.000000,");
    BedLayout back;
    ASSERT_EQ(bed.BedLayoutGet(back, 1), 1);
    EXPECT_EQ(back, layout);
}

TEST(BedRecordSetConversion, RecordsTheRecordCannotHoldFail) {
    CBedRecordSet bed;
    BedLayout six;
    six.NameSet("Six");
    for (int c = 0; c < 6; ++c) six.push_back(BedColumn{BedPosDesc("R", 0, 0, 0, 0, 0, 0, 0)});
    // The refusal has to come before any field is written. Otherwise a layout that does not fit
    // would leave a record with the new name and the old rows.
    const std::string before = bed.m_rowsInColumns;
    // Assigned directly, so that the failure seen next is the one of LoadFromBedLayout itself. Six
    // columns are one more than the per-column arrays take.
    bed.m_layout = six;
    EXPECT_EQ(bed.LoadFromBedLayout(), 0);
    EXPECT_EQ(bed.m_rowsInColumns, before);
    EXPECT_EQ(bed.m_name, "Quintaris Default Layout");

    // The other direction refuses no columns, more than five columns, and a column without rows.
    // The list "," fails through the last rule, because its empty first item reads as 0.
    struct Case {
        int columns;
        const char* rows;
    } bad[] = {{0, "1"}, {6, "1,1,1,1,1,1"}, {2, "1,0"}, {1, ","}};
    for (const Case& c : bad) {
        CBedRecordSet r;
        r.m_columns = c.columns;
        r.m_rowsInColumns = c.rows;
        EXPECT_EQ(r.LoadToBedLayout(), 0) << c.columns << " " << c.rows;
    }
}

TEST(BedRecordSetConversion, CountsBeyondAnyBedFailInsteadOfExhaustingMemory) {
    // The first value is the largest int, the second is beyond an int, and 10000 is an ordinary
    // number that is still too many rows. The bound must be tested before memory is taken for the
    // positions.
    for (const char* rows : {"2147483647", "99999999999", "10000"}) {
        CBedRecordSet r;
        r.m_columns = 1;
        r.m_rowsInColumns = rows;
        // Starts at a value the call is not expected to return, so a throw, which would skip the
        // assignment, cannot pass for the answer 0.
        int result = -1;
        EXPECT_NO_THROW(result = r.LoadToBedLayout()) << rows;
        EXPECT_EQ(result, 0) << rows;
    }
    // atoi's reading without its undefined overflow: held at the ends of an int.
    EXPECT_EQ(CBedRecordSet::ReturnPosition(1, "99999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would
    // not be an int constant.
    EXPECT_EQ(CBedRecordSet::ReturnPosition(1, "-99999999999"), -2147483647 - 1);
    // The leading digits count and the rest is ignored. Callers that must reject such text need a
    // stricter check than ReturnPosition.
    EXPECT_EQ(CBedRecordSet::ReturnPosition(1, "12abc"), 12);

    CBedRecordSet bed;
    bed.SixPositionMicroTiter("Ostrel S48");
    BedColumn column{BedPosDesc("New", 0, 0, 1, 2, 0, 0, 0)};
    BedPosDesc p("P", 0, 0, 20, 9, 0, 0, 0);
    // Growing to this index would need index + 1 entries, which overflows an int, so the index
    // must be refused before that sum. The sizes 3 and 2 checked below show that nothing grew on
    // the way.
    EXPECT_EQ(bed.BedColumnSet(2147483647, column, 1, 0), 0);
    EXPECT_EQ(bed.BedPosDescSet(2147483647, 0, p, 1, 0), 0);
    EXPECT_EQ(bed.BedPosDescSet(0, 2147483647, p, 1, 0), 0);
    EXPECT_EQ(bed.m_layout.size(), 3u);
    EXPECT_EQ(bed.m_layout[0].size(), 2u);
}

TEST(BedRecordSetConversion, ColumnAndPositionSettersGrowOnlyWhenAsked) {
    CBedRecordSet bed;
    bed.SixPositionMicroTiter("Ostrel S48");
    BedColumn column{BedPosDesc("New", 0, 0, 1, 2, 0, 0, 0)};
    EXPECT_EQ(bed.BedColumnSet(5, column, 0, 0), 0);
    EXPECT_EQ(bed.m_layout.size(), 3u);
    // Permission to grow does not cover a negative index.
    EXPECT_EQ(bed.BedColumnSet(-1, column, 1, 0), 0);
    // Growing from three columns to reach index 5 gives six, with 3 and 4 left empty. The text
    // fields could not hold that, but the last argument is 0, so no conversion to text is tried.
    ASSERT_EQ(bed.BedColumnSet(5, column, 1, 0), 1);
    ASSERT_EQ(bed.m_layout.size(), 6u);
    EXPECT_TRUE(bed.m_layout[3].empty());
    EXPECT_TRUE(bed.m_layout[4].empty());
    EXPECT_EQ(bed.m_layout[5], column);

    CBedRecordSet pos;
    pos.SingleCode600Bed("Ostrel S48");
    BedPosDesc p("P", 0, 0, 20, 9, 0, 0, 0);
    EXPECT_EQ(pos.BedPosDescSet(0, 2, p, 0, 1), 0);
    // The fourth argument allows growth and the fifth updates the text fields. One position grows
    // to three to reach index 2, hence the "3," below.
    ASSERT_EQ(pos.BedPosDescSet(0, 2, p, 1, 1), 1);
    EXPECT_EQ(pos.m_rowsInColumns, "3,");
    BedPosDesc out;
    EXPECT_EQ(pos.BedPosDescGet(0, 2, out, 0), 1);
    EXPECT_EQ(out, p);
    // Getters do not grow the layout: an index one past the end answers 0.
    EXPECT_EQ(pos.BedPosDescGet(0, 3, out, 0), 0);
    BedColumn c;
    EXPECT_EQ(pos.BedColumnGet(1, c, 0), 0);
}

TEST_F(BedRecordSetTest, RecordRoundTripsThroughItsFile) {
    CBedRecordSet bed;
    bed.Code619Layout("Ostrel S48");
    bed.m_plateLogin[0] = "P,";
    bed.m_volume[4] = "2.5,";
    ASSERT_EQ(bed.Update(), 1);
    auto file = RackFilePath("Code 619 Bed Layout");
    // Five columns of one rack give 5 in the file, while PlateCount answers one more, 6.
    EXPECT_EQ(platform::GetPrivateProfileString("Parameters", "Number Of Plates", "", file), "5");
    // File keys number columns from 1, so "Column2 Spacing" is m_rowSpacing[1]. Despite its name
    // it holds the row steps within column 2; the column steps are under "Column Spacing".
    EXPECT_EQ(platform::GetPrivateProfileString("Parameters", "Column2 Spacing", "", file), "383,");
    EXPECT_EQ(bed.PlateCount(), 6);

    CBedRecordSet back;
    // The name picks the file, so it must be set before the exchange. Argument 0 reads the file
    // into the record, and 1 writes it.
    back.m_name = "Code 619 Bed Layout";
    ASSERT_EQ(back.DoIniFileExchange(0), 1);
    EXPECT_EQ(back.m_columnSpacing, "25,1197,1197,1197,1197");
    EXPECT_EQ(back.m_rowSpacing[1], "383,");
    EXPECT_EQ(back.m_racks[4], "Code 619 Plate,,");
    EXPECT_EQ(back.m_plateLogin[0], "P,");
    EXPECT_EQ(back.m_volume[4], "2.5,");
    EXPECT_EQ(back.m_columns, 5);
}

TEST_F(BedRecordSetTest, PlateCountStaysBoundedOnDamagedCounts) {
    CBedRecordSet bed;
    bed.Code616Layout("Ostrel S48");
    ASSERT_EQ(bed.Update(), 1);
    EXPECT_EQ(bed.PlateCount(), 11);
    const auto file = RackFilePath(bed.m_name);
    platform::WritePrivateProfileString("Parameters", "Columns", "2147483647", file);
    platform::WritePrivateProfileString("Parameters", "Rows In Columns", "2147483647,-5", file);
    // PlateCount reads the file afresh, since the record in memory still has ten racks. Column 1
    // is held at 99, and -5, repeated for the later columns, adds nothing: 1 + 99 = 100.
    EXPECT_EQ(bed.PlateCount(), 1 + 99);
    platform::WritePrivateProfileString("Parameters", "Rows In Columns", "2147483647", file);
    // The single item repeats for each column and the column count is held at 5, so the answer is
    // 1 + 5 * 99 = 496.
    EXPECT_EQ(bed.PlateCount(), 1 + 5 * 99);
}

// A failed read returns 0 before it touches a field, so the caller keeps its data instead of
// getting defaults.
TEST_F(BedRecordSetTest, MissingFileLeavesTheRecordAsItWas) {
    CBedRecordSet bed;
    bed.m_name = "Absent";
    bed.m_columnSpacing = "1,2,3";
    EXPECT_EQ(bed.DoIniFileExchange(0), 0);
    EXPECT_EQ(bed.m_columnSpacing, "1,2,3");
}

TEST_F(BedRecordSetTest, NamesThatWouldLeaveTheRackFolderAreRefused) {
    // The name becomes part of a file path, so separators of both styles, the parent folder and an
    // empty name are all refused. Each operation is called on its own, because each builds that
    // path.
    for (const char* name : {"../escape", "a/b", "..", "", "x\\y"}) {
        CBedRecordSet bed;
        bed.m_name = name;
        EXPECT_EQ(bed.Update(), 0) << name;
        EXPECT_EQ(bed.DoIniFileExchange(1), 0) << name;
        EXPECT_EQ(bed.Delete(), 0) << name;
    }
    // A refused name must not be listed either: the index has not even gained its "Total" key.
    EXPECT_EQ(IndexValue("Total"), "<none>");
    EXPECT_FALSE(std::filesystem::exists(m_home.Path() / "escape.lay"));
    std::error_code ec;
    // With the error code overload, a rack folder that was not created gives an empty range
    // instead of an exception.
    for (auto& e : std::filesystem::directory_iterator(GetRackDirectory(), ec))
        ADD_FAILURE() << "unexpected file " << e.path();
}

// Positions count from 1, and each move loads the record from its file, as the machine type shows.
// IsBOF and IsEOF are true on the first and last record themselves, not beyond them, so a loop
// that tests IsEOF before handling the record would skip the last one.
TEST_F(BedRecordSetTest, NavigationWrapsAroundTheIndex) {
    StoreLayouts({"One", "Two", "Three"});
    CBedRecordSet bed;
    EXPECT_EQ(bed.GetTotalLayouts(), 3);
    bed.MoveFirst();
    EXPECT_EQ(bed.m_name, "One");
    EXPECT_EQ(bed.m_machineType, "machine of One");
    EXPECT_TRUE(bed.IsBOF());
    EXPECT_FALSE(bed.IsEOF());
    bed.MoveNext();
    bed.MoveNext();
    EXPECT_EQ(bed.m_name, "Three");
    EXPECT_TRUE(bed.IsEOF());
    bed.MoveNext();
    EXPECT_EQ(bed.m_name, "One");
    EXPECT_EQ(bed.GetCurrentPosition(), 1);
    bed.MovePrev();
    EXPECT_EQ(bed.m_name, "Three");
    EXPECT_EQ(bed.m_machineType, "machine of Three");
    bed.MoveLast();
    EXPECT_EQ(bed.GetCurrentPosition(), 3);
}

// An empty index is at both ends at once, and moving leaves the default record in place. A caller
// must look at the total, not the name, to tell whether anything was loaded.
TEST_F(BedRecordSetTest, NavigationOnAnEmptyIndexKeepsTheRecord) {
    CBedRecordSet bed;
    bed.MoveFirst();
    bed.MoveNext();
    bed.MovePrev();
    EXPECT_EQ(bed.m_name, "Quintaris Default Layout");
    EXPECT_TRUE(bed.IsBOF());
    EXPECT_TRUE(bed.IsEOF());
}

TEST_F(BedRecordSetTest, UpdateOfAListedLayoutKeepsTheTotal) {
    StoreLayouts({"One", "Two"});
    CBedRecordSet bed;
    // This record has not been navigated to, so Update must find the entry by its name; otherwise
    // it would append a second "One" and the total would be 3.
    bed.m_name = "One";
    bed.m_machineType = "changed";
    ASSERT_EQ(bed.Update(), 1);
    EXPECT_EQ(bed.GetTotalLayouts(), 2);
    CBedRecordSet back;
    back.MoveFirst();
    EXPECT_EQ(back.m_machineType, "changed");
}

TEST_F(BedRecordSetTest, DeleteRenumbersTheLaterEntries) {
    StoreLayouts({"One", "Two", "Three", "Four"});
    CBedRecordSet bed;
    bed.MoveFirst();
    bed.MoveNext();
    ASSERT_EQ(bed.m_name, "Two");
    // Later entries move down one number to keep the run from 1 to Total unbroken: "Three" goes
    // from 3 to 2 and "Four" from 4 to 3. Key 4 must then go, or "Four" would be listed twice.
    ASSERT_EQ(bed.Delete(), 1);
    EXPECT_EQ(IndexValue("Total"), "3");
    EXPECT_EQ(IndexValue("1"), "One");
    EXPECT_EQ(IndexValue("2"), "Three");
    EXPECT_EQ(IndexValue("3"), "Four");
    EXPECT_EQ(IndexValue("4"), "<none>");
    EXPECT_FALSE(std::filesystem::exists(RackFilePath("Two")));
}

TEST_F(BedRecordSetTest, LoadAllBedLayoutsRebuildsTheIndexFromTheFiles) {
    // Stored out of alphabetical order, so the rebuilt order, Alpha then Beta, shows that entries
    // come sorted by name and not in their former order.
    StoreLayouts({"Beta", "Alpha"});
    platform::WritePrivateProfileString("Current Bed Layouts", "Current Bed", "Beta", GetRackIniFilePath());
    platform::WritePrivateProfileString("Current Bed Layouts", "7", "Stale", GetRackIniFilePath());
    CBedRecordSet bed;
    bed.LoadAllBedLayouts();
    EXPECT_EQ(IndexValue("Total"), "2");
    EXPECT_EQ(IndexValue("1"), "Alpha");
    EXPECT_EQ(IndexValue("2"), "Beta");
    EXPECT_EQ(IndexValue("7"), "<none>");
    EXPECT_EQ(IndexValue("Current Bed"), "Beta");

    // The current bed survives a rebuild while its file exists. Once the file is gone, the choice
    // falls to the first layout that remains.
    std::filesystem::remove(RackFilePath("Beta"));
    bed.LoadAllBedLayouts();
    EXPECT_EQ(IndexValue("Total"), "1");
    EXPECT_EQ(IndexValue("Current Bed"), "Alpha");
}

}  // namespace
}  // namespace ostrel
