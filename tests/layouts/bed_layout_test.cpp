#include "layouts/bed_layout.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

const std::string kKey = "Inlets\\InletKernel\\Ostrel\\Bed Layouts";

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
    RegistryStore& Store() { return RegistryStore::Machine(); }
};

TEST_F(BedLayoutTest, PositionStoresVolumeAsSixDecimalsAndLineFeed) {
    BedPosDesc pos("Code 616 Plate", 90, 1, -80, 505, 0, 1, 2.5f);
    ASSERT_EQ(pos.Write(kKey + "\\P"), 1);
    EXPECT_EQ(Store().QueryText(kKey + "\\P", "Volume Of Vessels"), "2.500000\n");
    EXPECT_EQ(Store().QueryText(kKey + "\\P", "Type"), "Code 616 Plate");
    EXPECT_EQ(Store().QueryNumber(kKey + "\\P", "TopLeftX"), static_cast<uint32_t>(-80));
    BedPosDesc back;
    ASSERT_EQ(back.Read(kKey + "\\P"), 1);
    EXPECT_EQ(back, pos);
    EXPECT_FLOAT_EQ(back.Volume(), 2.5f);
    EXPECT_EQ(back.TopLeftX(), -80);
}

TEST_F(BedLayoutTest, MissingValuesLeaveMembersUnchanged) {
    Store().CreateKey(kKey + "\\P");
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
    EXPECT_EQ(Store().QueryText(kKey + "\\Current Bed Layouts", "1"), "First");
    EXPECT_EQ(Store().QueryText(kKey + "\\Current Bed Layouts", "2"), "Second");
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First", "Columns"), 2u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First", "HorizontalPriority"), 1u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First\\Column1", "Rows"), 3u);
    EXPECT_EQ(Store().QueryNumber(kKey + "\\First\\Column1\\Row2", "TopLeftY"), 100u);

    BedLayoutDB back(kKey);
    EXPECT_EQ(back, db);
    EXPECT_EQ(back[0].StoredUnderName(), "First");
}

TEST_F(BedLayoutTest, RenamingALayoutAndWritingRemovesTheOldKey) {
    BedLayout layout = MakeLayout("Old", 1, 1);
    ASSERT_EQ(layout.Write(kKey), 1);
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
    b.NameSet("l");
    EXPECT_NE(a, b);
    BedLayout stored(a);
    ASSERT_EQ(stored.Write(kKey), 1);
    EXPECT_EQ(stored, a);
    BedLayout assigned;
    assigned = stored;
    EXPECT_EQ(assigned.StoredUnderName(), "");
}

TEST_F(BedLayoutTest, TidyDropsEmptyPositionsColumnsAndLayouts) {
    BedLayout layout = MakeLayout("T", 3, 2);
    layout[0][1].PlateTypeSet("");
    layout[1][0].PlateTypeSet("");
    layout[1][1].PlateTypeSet("");
    EXPECT_EQ(layout.Tidy(), 2);
    EXPECT_EQ(layout[0].size(), 1u);
    EXPECT_EQ(layout[1].size(), 2u);

    BedLayoutDB db;
    db.push_back(MakeLayout("Full", 1, 1));
    db.push_back(MakeLayout("Empty", 1, 1, ""));
    db.push_back(MakeLayout("", 1, 1));
    EXPECT_EQ(db.Tidy(0), 1);
    EXPECT_EQ(db[0].NameGet(), "Full");
}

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

}  // namespace
}  // namespace ostrel
