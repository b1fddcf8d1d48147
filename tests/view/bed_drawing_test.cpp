/*
 * Checks that the picture of a sampler bed and the plate database agree on where the wells lie. A
 * bed record is read by layout name and turned into a drawing, and the drawing into SVG text; the
 * same references also go through the database, and the two sets of coordinates are compared. The
 * database side works on the current bed, while the drawing works on the record it was built from,
 * so a test that compares them has to make the drawn layout current first. The remaining tests
 * cover refused references, configured fixtures and names that contain markup.
 */
#include "view/bed_drawing.h"

#include <gtest/gtest.h>

#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/registry_keys.h"
#include "support/test_support.h"
#include "view/svg_check.h"

namespace ostrel::test {
namespace {

// m_home is a member, so it exists before SetUp writes the layouts and lasts until after the test
// body. m_layouts keeps the names that were written, for the test that walks through them.
class BedDrawingTest : public ::testing::Test {
  protected:
    void SetUp() override { m_layouts = WriteBuiltInLayouts("Ostrel S48").layouts; }

    // Builds a drawing from the layout's name alone. The read is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failed read the drawing is
    // still built from whatever the record holds.
    static view::BedDrawing Draw(const std::string& layout) {
        CBedRecordSet bed;
        bed.m_name = layout;
        EXPECT_EQ(bed.DoIniFileExchange(0), 1) << layout;
        return view::BuildBedDrawing(bed);
    }

    TempHome m_home;
    std::vector<std::string> m_layouts;
};

// For each well, the position from the database must equal cx and cy in the SVG. They are compared
// as text, so the picture has to carry arm units as plain whole numbers, without scaling or
// decimals.
TEST_F(BedDrawingTest, EveryDrawnWellOfEveryBuiltInLayoutIsWhereResolveSendsTheArm) {
    ASSERT_EQ(m_layouts.size(), static_cast<size_t>(CBedRecordSet::kBuiltInLayouts));
    for (const std::string& layout : m_layouts) {
        SetCurrentBed(layout);
        const view::BedDrawing drawing = Draw(layout);
        const std::string svg = view::BedSvg(drawing, {});
        ASSERT_EQ(XmlFault(svg), "") << layout;
        const auto byReference = TagsByAttribute(svg, "data-ref");
        // One plate database for the layout, as a fresh one per well would read the files again.
        COstrelDB db;
        db.OpenCurrentBed();
        size_t wells = 0;
        for (const view::DrawnRack& rack : drawing.racks) {
            EXPECT_EQ(rack.problem, "") << layout;
            // A rack must yield its full grid of wells: 8 rows by 12 columns make 96. Without
            // this, wells left out of the drawing would also be left out of the comparison below.
            EXPECT_EQ(rack.wells.size(), static_cast<size_t>(rack.record.rows * rack.record.columns))
                << layout;
            for (const view::DrawnWell& well : rack.wells) {
                PlateResolution r;
                ASSERT_EQ(ResolvePlateReference(well.reference, db.m_bed, r), 1)
                    << layout << " " << well.reference << ": " << r.why;
                const auto found = byReference.find(well.reference);
                ASSERT_TRUE(found != byReference.end()) << layout << " " << well.reference;
                const std::vector<std::string>& tags = found->second;
                // Two tags with one reference would mean a well drawn twice, or two wells sharing
                // a name.
                ASSERT_EQ(tags.size(), 1u) << layout << " " << well.reference;
                EXPECT_EQ(Attribute(tags[0], "cx"), std::to_string(r.x)) << layout << " " << well.reference;
                EXPECT_EQ(Attribute(tags[0], "cy"), std::to_string(r.y)) << layout << " " << well.reference;
                ++wells;
            }
        }
        // With no racks the loops above would compare nothing and still pass.
        EXPECT_GT(wells, 0u) << layout;
    }
}

TEST_F(BedDrawingTest, MarksResolveAsThePlateDatabaseDoes) {
    const std::string layout = "Code 616 Bed Layout";
    // ResolvePlateReference is called below without a bed argument, so the current bed has to be
    // the layout that is drawn.
    SetCurrentBed(layout);
    const view::BedDrawing drawing = Draw(layout);
    // The references mix well names, well numbers, a lower-case letter and bare numbers without a
    // rack. Bare numbers run on across the bed: 960 is accepted here and 961 refused in the next
    // test, which fits ten plates of 96.
    for (const std::string reference : {"2,2:B7", "2,2:14", "1:A1", "5,2:H12", "97", "960", "2,1:c3"}) {
        PlateResolution r;
        ASSERT_EQ(ResolvePlateReference(reference, r), 1) << reference;
        const view::BedMark mark = view::ResolveOnDrawing(drawing, reference);
        ASSERT_TRUE(mark.resolved) << reference << ": " << mark.why;
        EXPECT_EQ(mark.x, r.x) << reference;
        EXPECT_EQ(mark.y, r.y) << reference;
    }
    // The worked example of the layouts documentation.
    const view::BedMark b7 = view::ResolveOnDrawing(drawing, "2,2:B7");
    EXPECT_EQ(b7.x, 1975);
    EXPECT_EQ(b7.y, 2638);
    const std::string svg = view::BedSvg(drawing, {b7});
    ASSERT_EQ(XmlFault(svg), "");
    const auto marked = TagsWith(svg, "data-mark", "2,2:B7");
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(Attribute(marked[0], "cx"), "1975");
    EXPECT_EQ(Attribute(marked[0], "cy"), "2638");
    EXPECT_NE(svg.find("2,2:B7 = 2,2:B7 at arm x 1975, y 2638"), std::string::npos);
}

TEST_F(BedDrawingTest, ReferencesOffTheBedOrThePlateAreRefusedNotClamped) {
    const view::BedDrawing drawing = Draw("Code 616 Bed Layout");
    for (const std::string reference :
         {"6,1:A1", "1,3:A1", "1,1:I1", "1,1:A13", "1,1:0", "1,1:97", "961", "0", "x", "1x:A1", ""}) {
        const view::BedMark mark = view::ResolveOnDrawing(drawing, reference);
        EXPECT_FALSE(mark.resolved) << reference;
        EXPECT_FALSE(mark.why.empty()) << reference;
        PlateResolution r;
        SetCurrentBed("Code 616 Bed Layout");
        EXPECT_EQ(ResolvePlateReference(reference, r), 0) << reference;
    }
}

// The current bed and the drawing are different layouts on purpose, so the lookup has to rely on
// the drawing it is given. Wells 1 to 6 fill the first column of the plate, which makes 7 the
// first well of the second.
TEST_F(BedDrawingTest, TheDrawingNeedNotBeTheCurrentBed) {
    SetCurrentBed("Code 600 Bed Layout");
    const view::BedDrawing drawing = Draw("Six Position HP 54 Vial");
    // HP 54 Vial Plate, numbered down the columns: well 7 is A2.
    const view::BedMark seven = view::ResolveOnDrawing(drawing, "1:7");
    const view::BedMark a2 = view::ResolveOnDrawing(drawing, "1:A2");
    ASSERT_TRUE(seven.resolved);
    EXPECT_EQ(seven.x, a2.x);
    EXPECT_EQ(seven.y, a2.y);
}

TEST_F(BedDrawingTest, RinseStationsAndInjectionPortsWhereTheConfigurationPlacesThem) {
    EXPECT_TRUE(view::ConfiguredFixtures().empty());
    const std::string key = std::string(keys::kAutoSamplerPositions) + "\\";
    WriteRegistryPath(key + "Left Rinse yOffset", 40);
    WriteRegistryPath(key + "Left Rinse inside", 10);
    WriteRegistryPath(key + "Left Rinse middle", 30);
    WriteRegistryPath(key + "Left Rinse outside", 50);
    WriteRegistryPath(key + "Right Inj X", 6200);
    WriteRegistryPath(key + "Right Inj Y", 120);
    WriteRegistryPath(key + "Left Inj X", 6000);  // no Y: not placed
    view::BedDrawing drawing = Draw("Code 616 Bed Layout");
    drawing.fixtures = view::ConfiguredFixtures();
    // Three rinse positions share the y offset 40, and the right port has both coordinates. The
    // left port lacks its Y and is left out, not drawn at zero.
    ASSERT_EQ(drawing.fixtures.size(), 4u);
    const std::string svg = view::BedSvg(drawing, {});
    ASSERT_EQ(XmlFault(svg), "");
    const auto middle = TagsWith(svg, "data-fixture", "Left rinse middle");
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(Attribute(middle[0], "data-x"), "30");
    EXPECT_EQ(Attribute(middle[0], "data-y"), "40");
    const auto port = TagsWith(svg, "data-fixture", "Right injection port");
    ASSERT_EQ(port.size(), 1u);
    EXPECT_EQ(Attribute(port[0], "data-x"), "6200");
    EXPECT_TRUE(TagsWith(svg, "data-fixture", "Left injection port").empty());
}

// Markup enters by three routes: the bed's name, the name of a rack that does not exist, and the
// reference of a mark. The unknown rack must still appear in the drawing, with its problem noted.
// A raw angle bracket from one of these routes would upset the nesting that XmlFault checks.
TEST_F(BedDrawingTest, NamesAndRacksWithMarkupAreEscaped) {
    CBedRecordSet bed;
    bed.m_name = "Odd <bed> & \"co\"";
    bed.m_columns = 1;
    bed.m_rowsInColumns = "1";
    bed.m_racks[0] = "No <such> rack,,";
    const view::BedDrawing drawing = view::BuildBedDrawing(bed);
    ASSERT_EQ(drawing.racks.size(), 1u);
    EXPECT_FALSE(drawing.racks[0].problem.empty());
    const std::string svg = view::BedSvg(drawing, {view::ResolveOnDrawing(drawing, "1:<A1>")});
    EXPECT_EQ(XmlFault(svg), "") << svg;
}

}  // namespace
}  // namespace ostrel::test
