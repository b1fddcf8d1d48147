/*
 * Checks how bed layouts are written to the registry and read back. A database is an array of
 * layouts, a layout an array of columns and a column an array of positions; Write turns these into
 * nested keys with counts, beside an index key that lists the layout names. Each layout also
 * remembers the name it was stored under, so that writing it after a rename can remove the old
 * key. Many tests check that this removal spares keys other layouts now use, and that bad names or
 * sizes are refused with the store unchanged.
 */
#include "layouts/bed_layout.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

// Parent of the layout keys and of the index key "Current Bed Layouts", which is why no layout may
// bear the index's name.
const std::string kKey = "Inlets\\InletKernel\\Ostrel\\Bed Layouts";

// Values follow from the indices, so a swapped row or column shows: column 1, row 2 gets X 100, Y
// 100 and volume 4.5. An empty type gives positions that Tidy treats as empty.
BedLayout MakeLayout(const std::string& name, int columns, int rows, const std::string& type = "Rack") {
    BedLayout layout;
    layout.NameSet(name);
    for (int c = 0; c < columns; ++c) {
        BedColumn column;
        for (int r = 0; r < rows; ++r)
            column.push_back(BedPosDesc(type, r % 2 ? 90 : 0, 1, 100 * c, 50 * r, 3, r, 2.5f + r));
        layout.push_back(column);
    }
    layout.SetHorizontalPriority(1);
    return layout;
}

class BedLayoutTest : public ::testing::Test {
  protected:
    test::TempHome m_home;
    // The same store that the layouts write to, so tests can look at raw values and damage them.
    RegistryStore& Store() { return RegistryStore::Machine(); }
};

TEST_F(BedLayoutTest, PositionStoresVolumeAsSixDecimalsAndLineFeed) {
    BedPosDesc pos("Code 616 Plate", 90, 1, -80, 505, 0, 1, 2.5f);
    ASSERT_EQ(pos.Write(kKey + "\\P"), 1);
    // The volume is stored as text, and the Read below has to cope with the line feed at its end.
    EXPECT_EQ(Store().QueryText(kKey + "\\P", "Volume Of Vessels"), "2.500000\n");
    EXPECT_EQ(Store().QueryText(kKey + "\\P", "Type"), "Code 616 Plate");
    // Registry numbers are unsigned 32-bit values: -80 is stored as 4294967216 and turns back into
    // -80 on reading.
    EXPECT_EQ(Store().QueryNumber(kKey + "\\P", "TopLeftX"), static_cast<uint32_t>(-80));
    BedPosDesc back;
    ASSERT_EQ(back.Read(kKey + "\\P"), 1);
    EXPECT_EQ(back, pos);
    EXPECT_FLOAT_EQ(back.Volume(), 2.5f);
    EXPECT_EQ(back.TopLeftX(), -80);
}

TEST_F(BedLayoutTest, MissingValuesLeaveMembersUnchanged) {
    Store().CreateKey(kKey + "\\P");
    // The key holds this one value only, so Read replaces 12 by 7 and leaves the rest alone.
    Store().SetValue(kKey + "\\P", "TopLeftY", RegValue(uint32_t{7}));
    BedPosDesc pos("Kept", 90, 1, 11, 12, 13, 1, 4.0f);
    pos.Read(kKey + "\\P");
    EXPECT_EQ(pos, BedPosDesc("Kept", 90, 1, 11, 7, 13, 1, 4.0f));
}

TEST_F(BedLayoutTest, DatabaseRoundTripsThroughTheRegistryLayout) {
    BedLayoutDB db;
    db.push_back(MakeLayout("First", 2, 3));
    db.push_back(MakeLayout("Second", 1, 1, "Other"));
    ASSERT_EQ(db.Write(kKey), 1);

    EXPECT_EQ(Store().QueryNumber(kKey + "\\Current Bed Layouts", "Total"), 2u);
    // Names in the index are numbered from 1, while the column and row keys count from 0.
    EXPECT_EQ(Store().QueryText(kKey + "\\Current Bed Layouts", "1"), "First");
    EXPECT_EQ(Store().QueryText(kKey + "\\Current Bed Layouts", "2"), "Second");
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First", "Columns"), 2u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First", "HorizontalPriority"), 1u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First\\Column1", "Rows"), 3u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First\\Column1\\Row2", "TopLeftY"), 100u);

    BedLayoutDB back(kKey);
    EXPECT_EQ(back, db);
    // Equality leaves this name out, so it needs a check of its own.
    EXPECT_EQ(back[0].StoredUnderName(), "First");
}

TEST_F(BedLayoutTest, RenamingALayoutAndWritingRemovesTheOldKey) {
    BedLayout layout = MakeLayout("Old", 1, 1);
    ASSERT_EQ(layout.Write(kKey), 1);
    // Read into a second object, so the old name to remove comes from Read and not from an earlier
    // Write.
    BedLayout read(kKey, "Old");
    read.NameSet("New");
    ASSERT_EQ(read.Write(kKey), 1);
    EXPECT_FALSE(Store().KeyExists(kKey + "\\Old"));
    EXPECT_TRUE(Store().KeyExists(kKey + "\\New\\Column0\\Row0"));
    // Renamed again, the key written last goes too.
    read.NameSet("Newer");
    ASSERT_EQ(read.Write(kKey), 1);
    EXPECT_FALSE(Store().KeyExists(kKey + "\\New"));
}

// An empty name would point at the parent key itself, the index's name would hit the index in
// either case, and a backslash would reach into a key below another layout. As writing replaces
// what is there, each of these could destroy stored data.
TEST_F(BedLayoutTest, NamesThatWouldDeleteOtherKeysAreRefused) {
    BedLayoutDB db;
    db.push_back(MakeLayout("Keep", 1, 1));
    ASSERT_EQ(db.Write(kKey), 1);
    for (const std::string name : {"", "Current Bed Layouts", "current bed layouts", "A\\B"}) {
        BedLayout bad = MakeLayout(name, 1, 1);
        EXPECT_EQ(bad.Write(kKey), 0) << name;
    }
    EXPECT_EQ(BedLayoutDB(kKey), db);
}

TEST_F(BedLayoutTest, WritingTheDatabaseDropsLayoutsNoLongerListed) {
    BedLayoutDB db;
    db.push_back(MakeLayout("A", 1, 1));
    db.push_back(MakeLayout("B", 1, 1));
    ASSERT_EQ(db.Write(kKey), 1);
    // The erased layout takes its stored-under name along, so the removal of A cannot rest on the
    // remaining elements alone.
    db.erase(db.begin());
    ASSERT_EQ(db.Write(kKey), 1);
    EXPECT_FALSE(Store().KeyExists(kKey + "\\A"));
    EXPECT_EQ(Store().QueryNumber(kKey + "\\Current Bed Layouts", "Total"), 1u);
}

TEST_F(BedLayoutTest, ReadingWithoutTheIndexKeyFailsAndKeepsTheArray) {
    BedLayoutDB db;
    db.push_back(MakeLayout("Mine", 1, 1));
    BedLayoutDB before = db;
    EXPECT_EQ(db.Read(kKey), 0);
    EXPECT_EQ(db, before);
}

TEST_F(BedLayoutTest, ReadingAMissingLayoutOrColumnFails) {
    BedLayout layout;
    EXPECT_EQ(layout.Read(kKey, "Nothing"), 0);
    EXPECT_EQ(layout.NameGet(), "");
    ASSERT_EQ(MakeLayout("Partial", 2, 1).Write(kKey), 1);
    // "Columns" still says 2, so Read has to fail instead of returning a layout with one column.
    Store().DeleteKey(kKey + "\\Partial\\Column1");
    EXPECT_EQ(layout.Read(kKey, "Partial"), 0);
}

TEST_F(BedLayoutTest, EqualityComparesEveryFieldButTheStoredUnderName) {
    BedLayout a = MakeLayout("L", 2, 2), b = a;
    EXPECT_EQ(a, b);
    b[1][1].Volume(9.0f);
    EXPECT_NE(a, b);
    b = a;
    b.SetHorizontalPriority(0);
    EXPECT_NE(a, b);
    b = a;
    // Names differing only in case are unequal here, although they would share one registry key.
    b.NameSet("l");
    EXPECT_NE(a, b);
    BedLayout stored(a);
    ASSERT_EQ(stored.Write(kKey), 1);
    EXPECT_EQ(stored, a);
    BedLayout assigned;
    assigned = stored;
    // Assignment leaves the stored-under name behind. Had the target taken it over, renaming and
    // writing the target would delete the key that belongs to the other object.
    EXPECT_EQ(assigned.StoredUnderName(), "");
}

TEST_F(BedLayoutTest, TidyDropsEmptyPositionsColumnsAndLayouts) {
    BedLayout layout = MakeLayout("T", 3, 2);
    layout[0][1].PlateTypeSet("");
    layout[1][0].PlateTypeSet("");
    layout[1][1].PlateTypeSet("");
    // Column 0 loses one position; column 1 loses both and goes. Two columns remain, which is the
    // return value, and the former column 2 with its two rows is now at index 1.
    EXPECT_EQ(layout.Tidy(), 2);
    EXPECT_EQ(layout[0].size(), 1u);
    EXPECT_EQ(layout[1].size(), 2u);

    BedLayoutDB db;
    db.push_back(MakeLayout("Full", 1, 1));
    db.push_back(MakeLayout("Empty", 1, 1, ""));
    db.push_back(MakeLayout("", 1, 1));
    // "Empty" loses its only position and then itself, and the third layout goes because it has no
    // name.
    EXPECT_EQ(db.Tidy(0), 1);
    EXPECT_EQ(db[0].NameGet(), "Full");
}

// The first of several equal names stays and the order is kept. Ignoring case, "a" repeats "A" and
// is dropped; otherwise all three remain.
TEST_F(BedLayoutTest, TidyRemovesLaterDuplicatesByName) {
    struct Case {
        int ignoreCase;
        std::vector<std::string> expected;
    } cases[] = {{1, {"A", "B"}}, {0, {"A", "B", "a"}}};
    for (const Case& c : cases) {
        BedLayoutDB db;
        for (const char* n : {"A", "B", "a"}) db.push_back(MakeLayout(n, 1, 1));
        EXPECT_EQ(db.Tidy(c.ignoreCase), static_cast<int>(c.expected.size()));
        std::vector<std::string> names;
        for (const BedLayout& l : db) names.push_back(l.NameGet());
        EXPECT_EQ(names, c.expected) << "ignore case " << c.ignoreCase;
    }
}

// A start outside the array, such as 7 or -3 with three layouts, searches from the beginning. A
// valid start does not wrap round: "A" from index 1 gives -1 although it is at index 0.
TEST_F(BedLayoutTest, LayoutIndexSearchesFromAValidStart) {
    BedLayoutDB db;
    for (const char* n : {"A", "B", "b"}) db.push_back(MakeLayout(n, 1, 1));
    struct Case {
        const char* name;
        int ignoreCase, start, expected;
    } cases[] = {{"B", 0, 7, 1}, {"B", 0, -3, 1}, {"b", 0, 0, 2}, {"b", 1, 0, 1},
                 {"b", 1, 2, 2}, {"A", 0, 1, -1}, {"C", 1, 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(db.LayoutIndex(c.name, c.ignoreCase, c.start), c.expected)
            << c.name << " " << c.ignoreCase << " " << c.start;
}

std::vector<std::string> Names(const BedLayoutDB& db) {
    std::vector<std::string> names;
    for (const BedLayout& l : db) names.push_back(l.NameGet());
    return names;
}

// Each layout gets its own X so that a layout stored under the wrong name shows.
BedLayoutDB ThreeLayouts() {
    BedLayoutDB db;
    for (int i = 0; i < 3; ++i) {
        BedLayout layout = MakeLayout(std::string(1, static_cast<char>('A' + i)), 1, 1);
        layout[0][0].TopLeftX(1000 + i);
        db.push_back(layout);
    }
    return db;
}

// Erasing and inserting in a vector shift elements by assignment, which leaves the stored-under
// name behind, so a slot's content and that name need not belong together afterwards. Removing old
// keys slot by slot could then delete a key just written for another slot.
TEST_F(BedLayoutTest, ErasingOrTidyingKeepsEveryRemainingLayoutOnWrite) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(BedLayoutDB&);
        std::vector<std::string> expected;
    } cases[] = {
        {"erase the first", [](BedLayoutDB& db) { db.erase(db.begin()); }, {"B", "C"}},
        {"erase the middle", [](BedLayoutDB& db) { db.erase(db.begin() + 1); }, {"A", "C"}},
        {"tidy an emptied first layout",
         [](BedLayoutDB& db) {
             db[0][0][0].PlateTypeSet("");
             db.Tidy(0);
         },
         {"B", "C"}},
        {"insert before the others",
         [](BedLayoutDB& db) { db.insert(db.begin(), MakeLayout("Z", 1, 1)); },
         {"Z", "A", "B", "C"}},
    };
    for (const Case& c : cases) {
        BedLayoutDB written = ThreeLayouts();
        ASSERT_EQ(written.Write(kKey), 1);
        BedLayoutDB db(kKey);
        c.change(db);
        ASSERT_EQ(Names(db), c.expected) << c.what;
        ASSERT_EQ(db.Write(kKey), 1) << c.what;
        BedLayoutDB back(kKey);
        EXPECT_EQ(back, db) << c.what;
        for (const std::string& name : c.expected)
            EXPECT_TRUE(Store().KeyExists(kKey + "\\" + name + "\\Column0\\Row0")) << c.what << ": " << name;
    }
}

// New names here are old names of other layouts, so the order of writing and removing matters. In
// the swap, slot 0 would write B and remove A, then slot 1 would write A and remove B, losing what
// slot 0 had just stored.
TEST_F(BedLayoutTest, RenameChainsAndSwapsKeepEveryLayout) {
    struct Case {
        const char* what;
        void (*change)(BedLayoutDB&);
        std::vector<std::string> expected;
    } cases[] = {
        {"B to D, then A to B",
         [](BedLayoutDB& db) {
             db[1].NameSet("D");
             db[0].NameSet("B");
         },
         {"B", "D", "C"}},
        {"swap A and B",
         [](BedLayoutDB& db) {
             db[0].NameSet("B");
             db[1].NameSet("A");
         },
         {"B", "A", "C"}},
        {"rotate A, B, C",
         [](BedLayoutDB& db) {
             db[0].NameSet("B");
             db[1].NameSet("C");
             db[2].NameSet("A");
         },
         {"B", "C", "A"}},
        {"swap the elements", [](BedLayoutDB& db) { std::swap(db[0], db[2]); }, {"C", "B", "A"}},
    };
    for (const Case& c : cases) {
        BedLayoutDB written = ThreeLayouts();
        ASSERT_EQ(written.Write(kKey), 1);
        BedLayoutDB db(kKey);
        c.change(db);
        ASSERT_EQ(Names(db), c.expected) << c.what;
        ASSERT_EQ(db.Write(kKey), 1) << c.what;
        // Comparing content and not only names matters: each layout has its own X, so one stored
        // under another's name is found.
        BedLayoutDB back(kKey);
        EXPECT_EQ(back, db) << c.what;
    }
}

TEST_F(BedLayoutTest, NamesThatShareOneKeyAreRefusedBeforeAnythingIsDeleted) {
    BedLayoutDB stored = ThreeLayouts();
    ASSERT_EQ(stored.Write(kKey), 1);
    // Key names compare without regard to case: "a" and "A" would land in one key.
    BedLayoutDB db(kKey);
    // Two by two instead of one by one, so that a partial overwrite of "A" would show in the
    // comparison.
    db.push_back(MakeLayout("a", 2, 2));
    EXPECT_EQ(db.Write(kKey), 0);
    EXPECT_EQ(BedLayoutDB(kKey), stored);
}

TEST_F(BedLayoutTest, DamagedCountsAreAReadFailureNotAnException) {
    struct Case {
        const char* what;
        std::string key;
        const char* value;
    } cases[] = {
        {"layout total", kKey + "\\Current Bed Layouts", "Total"},
        {"column count", kKey + "\\B", "Columns"},
        {"row count", kKey + "\\B\\Column0", "Rows"},
    };
    // The first value is -1 as a signed int, the second the largest signed int, and the third an
    // ordinary number with far fewer keys behind it.
    for (uint32_t damaged : {0xFFFFFFFFu, 0x7FFFFFFFu, 100000u}) {
        for (const Case& c : cases) {
            BedLayoutDB stored = ThreeLayouts();
            ASSERT_EQ(stored.Write(kKey), 1);
            Store().SetValue(c.key, c.value, RegValue(damaged));
            BedLayoutDB db;
            // Neither 0 nor 1, so that a call that throws before assigning cannot pass for a
            // result.
            int result = -1;
            EXPECT_NO_THROW(result = db.Read(kKey)) << c.what;
            BedLayout layout;
            int layoutResult = -1;
            EXPECT_NO_THROW(layoutResult = layout.Read(kKey, "B")) << c.what;
            if (c.key == kKey + "\\Current Bed Layouts") {
                EXPECT_EQ(result, 0) << c.what;
                EXPECT_TRUE(db.empty()) << c.what;
                // A single layout is read by its name without the index, so a damaged total does
                // not affect it.
                EXPECT_EQ(layoutResult, 1) << c.what;
            } else {
                EXPECT_EQ(layoutResult, 0) << c.what;
            }
            // A write over the damaged store still replaces it cleanly.
            EXPECT_NO_THROW(EXPECT_EQ(stored.Write(kKey), 1)) << c.what;
            EXPECT_EQ(BedLayoutDB(kKey), stored) << c.what;
        }
    }
}

TEST_F(BedLayoutTest, LayoutsTooLargeToReadBackAreNotWritten) {
    BedLayoutDB stored = ThreeLayouts();
    ASSERT_EQ(stored.Write(kKey), 1);
    BedLayoutDB db = stored;
    // One column over the limit, filled with copies of the first. Both the database and the layout
    // on its own must refuse it.
    db[1].resize(BedLayout::kMaxColumns + 1, db[1][0]);
    EXPECT_EQ(db.Write(kKey), 0);
    EXPECT_EQ(db[1].Write(kKey), 0);
    // Restored first, so that the row limit alone is exceeded in the next step.
    db = stored;
    db[1][0].resize(BedColumn::kMaxRows + 1, db[1][0][0]);
    EXPECT_EQ(db.Write(kKey), 0);
    EXPECT_EQ(BedLayoutDB(kKey), stored);
}

}  // namespace
}  // namespace ostrel
