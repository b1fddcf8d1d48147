/*
 * Checks how wells are collected, compared and loaded from acquisition lines. The plain tests
 * build a CSetOfWells by hand and ask it for method runs, equal volumes and evenly spaced groups
 * of four. The WellLoading tests supply lines through a callback; LoadWells parses each one and
 * resolves its plate reference on the current bed, which MakeSet loads beforehand. A set holds at
 * most eight wells, and loading ends at the first line that fails, returning the number loaded
 * before it.
 */
#include "layouts/set_of_wells.h"

#include <gtest/gtest.h>

#include <map>

#include "layout_fixture.h"

namespace ostrel {
namespace {

// The defaults give wells the same depth, volume and method, so two of them match unless a test
// overrides one of these.
CWellPoints Well(int x, int y, int depth = 10, float volume = 5.0f, const std::string& method = "M") {
    CWellPoints w;
    w.SetPosition(x, y);
    w.SetDepth(depth);
    w.SetVolume(volume);
    w.SetMethod(method);
    return w;
}

// Uses EXPECT_EQ because a fatal ASSERT_EQ cannot be used in a function that returns a value.
CSetOfWells SetOf(const std::vector<CWellPoints>& wells) {
    CSetOfWells set;
    for (const CWellPoints& w : wells) EXPECT_EQ(set.AddWell(w), 1);
    return set;
}

TEST(Wells, DefaultWellAndMatching) {
    CWellPoints w;
    EXPECT_EQ(w.X(), -1);
    EXPECT_EQ(w.Y(), -1);
    EXPECT_EQ(w.Depth(), 0);
    EXPECT_EQ(w.Volume(), 0.0f);
    // Matches ignores the position and compares depth, volume and method. Volumes are compared
    // without tolerance: 5.0001 does not match 5.0.
    EXPECT_TRUE(Well(1, 2).Matches(Well(9, 9)));
    EXPECT_FALSE(Well(1, 2).Matches(Well(1, 2, 11)));
    EXPECT_FALSE(Well(1, 2).Matches(Well(1, 2, 10, 5.0001f)));
    EXPECT_FALSE(Well(1, 2).Matches(Well(1, 2, 10, 5.0f, "N")));
}

TEST(Wells, ANinthWellIsRefusedAndTheSetStaysFull) {
    CSetOfWells set;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(set.AddWell(Well(i, 0)), 1);
    // The refused well must not replace an earlier one, so the last slot is still expected to hold
    // X 7.
    EXPECT_EQ(set.AddWell(Well(99, 0)), 0);
    EXPECT_EQ(set.Count(), 8);
    EXPECT_EQ(set.GetWell(7).X(), 7);
    EXPECT_EQ(set.CountSameMethodRun(), 8);
    set.ClearWells();
    EXPECT_EQ(set.Count(), 0);
    // Index 0 is now past the end and yields a default well with X -1, not the well that was there
    // before.
    EXPECT_EQ(set.GetWell(0).X(), -1);
}

TEST(Wells, CountSameMethodRunCountsTheLeadingRun) {
    struct Case {
        std::vector<std::string> methods;
        int expected;
    } cases[] = {{{}, 0}, {{"A"}, 1}, {{"A", "A", "B", "B"}, 2}, {{"A", "B", "A"}, 1}, {{"A", "A", "A"}, 3}};
    // In A, B, A the run ends at B, so the later A is not counted and the result is 1.
    for (const Case& c : cases) {
        std::vector<CWellPoints> wells;
        for (const std::string& m : c.methods) wells.push_back(Well(0, 0, 10, 5.0f, m));
        EXPECT_EQ(SetOf(wells).CountSameMethodRun(), c.expected) << c.methods.size();
    }
}

TEST(Wells, SameVolumeComparesTheRange) {
    CSetOfWells set = SetOf({Well(0, 0, 10, 1.0f), Well(0, 0, 10, 1.0f), Well(0, 0, 10, 2.0f)});
    struct Case {
        // Both ends are included: with volumes 1, 1, 2 the range 0 to 2 fails on its last well.
        // The reversed range 2 to 0 compares nothing and gives 1, while an index of -1 or 3 gives
        // 0.
        int i, j, expected;
    } cases[] = {{0, 1, 1}, {0, 2, 0}, {1, 2, 0}, {2, 0, 1}, {1, 1, 1}, {-1, 1, 0}, {0, 3, 0}};
    for (const Case& c : cases) EXPECT_EQ(set.SameVolume(c.i, c.j), c.expected) << c.i << "," << c.j;
    EXPECT_EQ(CSetOfWells().SameVolume(0, 0), 0);
}

TEST(Wells, CheckGroupOfFourFindsEquallySpacedWellsOnOneLine) {
    struct Case {
        const char* what;
        std::vector<CWellPoints> wells;
        // The result is the common spacing, or 0 if the four wells from start on do not form a
        // group. X must fall from well to well: 400, 310, 220, 130 gives three gaps of 90, within
        // 80 to 100. In the uneven case the last gap is 100, still within the limits, so only its
        // difference from 90 fails it. From start 2 just two wells remain.
        int max, min, start, expected;
    } cases[] = {
        {"equal spacing", {Well(400, 5), Well(310, 5), Well(220, 5), Well(130, 5)}, 100, 80, 0, 90},
        {"uneven", {Well(400, 5), Well(310, 5), Well(220, 5), Well(120, 5)}, 100, 80, 0, 0},
        {"start 2", {Well(400, 5), Well(310, 5), Well(220, 5), Well(130, 5)}, 100, 80, 2, 0},
        {"too few wells", {Well(400, 5), Well(310, 5), Well(220, 5)}, 100, 80, 0, 0},
        {"Y differs", {Well(400, 5), Well(310, 5), Well(220, 6), Well(130, 6)}, 100, 80, 0, 0},
        {"above maximum", {Well(400, 5), Well(290, 5), Well(180, 5), Well(70, 5)}, 100, 80, 0, 0},
        {"below minimum", {Well(400, 5), Well(330, 5), Well(260, 5), Well(190, 5)}, 100, 80, 0, 0},
        {"X increasing", {Well(130, 5), Well(220, 5), Well(310, 5), Well(400, 5)}, 100, 80, 0, 0},
        {"method differs",
         {Well(400, 5), Well(310, 5), Well(220, 5, 10, 5.0f, "N"), Well(130, 5)},
         100,
         80,
         0,
         0},
        {"second group",
         {Well(1, 1), Well(2, 2), Well(3, 3), Well(4, 4), Well(500, 9), Well(415, 9), Well(330, 9),
          Well(245, 9)},
         100,
         80,
         4,
         85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetOf(c.wells).CheckGroupOfFour(c.max, c.min, c.start), c.expected) << c.what;
}

TEST(Wells, AcquisitionLinesSplitIntoMethodReferenceAndVolume) {
    std::string method, reference;
    float volume = 0;
    // The method is the second quoted field, turned to upper case. The reference and the volume
    // follow, separated by blanks, and anything after the volume is ignored.
    ASSERT_TRUE(
        CSetOfWells::ParseAcqLine(R"(1"Sample 1","method a" 2,3:A1 12.5 rest)", method, reference, volume));
    EXPECT_EQ(method, "METHOD A");
    EXPECT_EQ(reference, "2,3:A1");
    EXPECT_FLOAT_EQ(volume, 12.5f);
    for (const char* bad : {"", "1", R"(1"only one field")", R"(1"a","b")", R"(1"a","b" )"})
        EXPECT_FALSE(CSetOfWells::ParseAcqLine(bad, method, reference, volume)) << bad;
}

class WellLoading : public test::LayoutFixture {
  protected:
    // Lines by sample number. A number not in the map makes the source return 0, which stands for
    // a missing sample.
    std::map<int, std::string> m_lines;
    // Each sample number requested, in order, so a test can see where loading stopped asking.
    std::vector<int> m_asked;

    CSetOfWells MakeSet() {
        CSetOfWells set;
        // The callback holds a pointer to the fixture, so the set must not be used after the
        // fixture is gone. It also means that later changes to m_lines reach a set already made.
        set.SetAcqLineSource([this](std::string& line, int n) {
            m_asked.push_back(n);
            auto it = m_lines.find(n);
            if (it == m_lines.end()) return 0;
            line = it->second;
            return 1;
        });
        EXPECT_EQ(set.LoadCurrentBed(), 1);
        return set;
    }
};

TEST_F(WellLoading, AtMostEightSamplesAreRead) {
    for (int n = 1; n <= 30; ++n) m_lines[n] = "1\"s\",\"m\" 2:" + std::to_string((n % 6) + 1) + " 4.0";
    CSetOfWells set = MakeSet();
    // Samples 5 to 20 would be 16 wells and all of their lines exist, so only the limit of eight
    // ends the loading, after sample 12.
    EXPECT_EQ(set.LoadWells(5, 20), 8);
    EXPECT_EQ(m_asked, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(set.Count(), 8);
    m_asked.clear();
    // Sample numbers start at 1. A start of 0 is refused before any line is requested, yet the
    // eight wells loaded earlier are still cleared.
    EXPECT_EQ(set.LoadWells(0, 20), 0);
    EXPECT_TRUE(m_asked.empty());
    EXPECT_EQ(set.Count(), 0);
}

TEST_F(WellLoading, WellsCarryPositionDepthVolumeAndMethod) {
    m_lines[3] = R"(x"first","Meth" 2,2:B3 7.5)";
    m_lines[4] = R"(x"second","meth" 1:A1 2)";
    CSetOfWells set = MakeSet();
    ASSERT_EQ(set.LoadWells(3, 4), 2);
    CWellPoints w = set.GetWell(0);
    EXPECT_EQ(w.X(), 325);
    EXPECT_EQ(w.Y(), 57);
    EXPECT_EQ(w.Depth(), 123);
    EXPECT_FLOAT_EQ(w.Volume(), 7.5f);
    EXPECT_EQ(w.Method(), "METH");
    // "Meth" and "meth" both become METH when parsed, so the two samples count as one run.
    EXPECT_EQ(set.CountSameMethodRun(), 2);
}

TEST_F(WellLoading, LoadingStopsAtTheFirstSampleThatCannotBeReadOrResolved) {
    struct Case {
        const char* what;
        const char* third;
        int expected;
    } cases[] = {{"unresolvable reference", R"(x"s","m" 9:A1 1)", 2},
                 {"well off the plate", R"(x"s","m" 2:A9 1)", 2},
                 {"malformed line", "no quotes here", 2},
                 {"empty line", "", 2},
                 {"good", R"(x"s","m" 2:A2 1)", 4}};
    for (const Case& c : cases) {
        m_lines = {
            {1, R"(x"s","m" 2:A1 1)"}, {2, R"(x"s","m" 2:A3 1)"}, {3, c.third}, {4, R"(x"s","m" 1:A1 1)"}};
        CSetOfWells set = MakeSet();
        EXPECT_EQ(set.LoadWells(1, 4), c.expected) << c.what;
    }
    // m_lines still holds the last, good case. Without sample 2 only sample 1 loads, although 3
    // and 4 could be read.
    m_lines.erase(2);
    CSetOfWells set = MakeSet();
    EXPECT_EQ(set.LoadWells(1, 4), 1) << "missing sample";
}

TEST_F(WellLoading, ResolveWellLeavesTheWellOnFailure) {
    CSetOfWells set = MakeSet();
    CWellPoints w = Well(1, 2, 3);
    // A failed lookup must not leave the well half filled: position and depth keep their earlier
    // values.
    EXPECT_EQ(set.ResolveWell("nonsense", w), 0);
    EXPECT_EQ(w.X(), 1);
    EXPECT_EQ(w.Depth(), 3);
    ASSERT_EQ(set.ResolveWell("2,3:A1", w), 1);
    EXPECT_EQ(w.X(), 343);
    EXPECT_EQ(w.Y(), 65);
    EXPECT_EQ(w.Depth(), 123);
}

}  // namespace
}  // namespace ostrel
