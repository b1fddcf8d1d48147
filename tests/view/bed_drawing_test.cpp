/*
 * Renders bed layouts to SVG, reads the SVG back and compares it with what the plate database
 * resolves. Draw loads a layout by name and builds a drawing, to which a test may add fixtures
 * before BedSvg turns it and any marks into text. That text is then queried by its data
 * attributes, or taken apart by ReadBack so that Overlaps can look for collisions. Draw does not
 * select the current bed, so tests that resolve through the plate database call SetCurrentBed
 * themselves.
 */
#include "view/bed_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "host/inlet_utilities.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "platform/registry_keys.h"
#include "support/test_support.h"
#include "view/svg.h"
#include "view/svg_check.h"

namespace ostrel::test {
namespace {

class BedDrawingTest : public ::testing::Test {
  protected:
    // m_home is constructed before SetUp runs, so the environment already points at the temporary
    // home when the layouts are written.
    void SetUp() override { m_layouts = WriteBuiltInLayouts("Ostrel S48").layouts; }

    static view::BedDrawing Draw(const std::string& layout) {
        CBedRecordSet bed;
        bed.m_name = layout;
        // A function that returns a value cannot use ASSERT, so a failed load is reported here and
        // the drawing is still built.
        EXPECT_EQ(bed.DoIniFileExchange(0), 1) << layout;
        return view::BuildBedDrawing(bed);
    }

    TempHome m_home;
    std::vector<std::string> m_layouts;
};

// What a picture draws, read back from its SVG: texts with the room they take (in the pictures'
// font metrics), circles, and the stations' squares.
struct TextBox {
    // The tag is kept to name the element in failure messages and to find the label again by its
    // exact text. y grows downwards as in SVG, so y0 is the top edge.
    std::string text, tag;
    double x0, y0, x1, y1;
};
struct Round {
    std::string tag;
    double x, y, r;
};
struct Square {
    std::string tag;
    double x0, y0, x1, y1;
};
struct Drawn {
    std::vector<TextBox> texts;
    std::vector<Round> circles;
    std::vector<Square> fixtures;
};

std::string Unescaped(std::string text) {
    // &amp; must come last. The escaped text "&amp;lt;" stands for the literal "&lt;"; replacing
    // &amp; first would make a new entity of it, and the next pass would wrongly turn that into
    // "<".
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        // The search goes on after the inserted character, so "&amp;amp;" becomes "&amp;" and is
        // not reduced a second time.
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size()))
            text.replace(at, entity.size(), c);
    }
    return text;
}

double Num(const std::string& tag, const std::string& attribute) {
    return std::stod(Attribute(tag, attribute));
}

Drawn ReadBack(const std::string& svg) {
    Drawn d;
    // Only text elements without child elements match. Text wrapped in a nested element would
    // escape the overlap check.
    static const std::regex text(R"re(<text ([^>]*)>([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        // The opening tag is rebuilt character for character, because the label test later
        // compares it with the tags that TagsByAttribute returns.
        const std::string tag = "<text " + (*it)[1].str() + ">";
        const std::string style = Unescaped(Attribute(tag, "style"));
        std::smatch size;
        EXPECT_TRUE(std::regex_search(style, size, std::regex("font-size:([0-9.]+)px"))) << tag;
        const double fs = std::stod(size[1]);
        const std::string content = Unescaped((*it)[2].str());
        const double w = view::TextWidth(content, fs, style.find("font-weight:bold") != std::string::npos);
        double x = Num(tag, "x");
        const std::string anchor = Attribute(tag, "text-anchor");
        // x is the anchor point, not the left edge. For a text 40 wide at x 100, "middle" gives a
        // box from 80 to 120 and "end" one from 60 to 100; otherwise the text starts at x.
        if (anchor == "middle") x -= w / 2;
        if (anchor == "end") x -= w;
        const double y = Num(tag, "y");
        // An SVG text's y is its baseline, so the box reaches up by the ascent and down by the
        // descent, both scaled by the font size.
        d.texts.push_back({content, tag, x, y - view::kTextAscent * fs, x + w, y + view::kTextDescent * fs});
    }
    static const std::regex circle(R"re(<circle [^>]*>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        // Every circle is collected, whatever it stands for, so texts are checked against all of
        // them.
        d.circles.push_back({tag, Num(tag, "cx"), Num(tag, "cy"), Num(tag, "r")});
    }
    // Plain loops: clang 14 cannot instantiate libstdc++ 12's views over a map.
    for (const auto& named : TagsByAttribute(svg, "data-fixture")) {
        for (const std::string& tag : named.second) {
            const double x = Num(tag, "x"), y = Num(tag, "y");
            d.fixtures.push_back({tag, x, y, x + Num(tag, "width"), y + Num(tag, "height")});
        }
    }
    return d;
}

// Every text that covers another text, a circle or a station, named.
std::vector<std::string> Overlaps(const Drawn& d) {
    // Only pairs that include a text are compared; circles and stations may cover one another
    // unnoticed. An empty result means that no label is obscured.
    std::vector<std::string> found;
    const double e = 1e-3;  // touching is not covering
    for (size_t i = 0; i < d.texts.size(); ++i) {
        const TextBox& a = d.texts[i];
        // Starting at i + 1 reports each pair once and never compares a text with itself.
        for (size_t j = i + 1; j < d.texts.size(); ++j) {
            const TextBox& b = d.texts[j];
            // Two boxes overlap when, on both axes, each starts before the other ends. Boxes
            // spanning 0 to 10 and 10 to 20 only touch: 10.001 < 10 is false, so they are not
            // reported.
            if (a.x0 + e < b.x1 && b.x0 + e < a.x1 && a.y0 + e < b.y1 && b.y0 + e < a.y1)
                found.push_back("\"" + a.text + "\" and \"" + b.text + "\"");
        }
        for (const Round& c : d.circles) {
            // Clamping the centre to the box gives the box's nearest point to the circle. For a
            // box of 0 to 10 by 0 to 4 and a centre at 13, 8 that point is 10, 4 at distance 5, so
            // a radius of 6 overlaps and one of 4 does not. A centre inside the box has distance
            // 0.
            const double cx = std::clamp(c.x, a.x0, a.x1), cy = std::clamp(c.y, a.y0, a.y1);
            if (std::hypot(cx - c.x, cy - c.y) + e < c.r) found.push_back("\"" + a.text + "\" and " + c.tag);
        }
        for (const Square& f : d.fixtures)
            if (a.x0 + e < f.x1 && f.x0 + e < a.x1 && a.y0 + e < f.y1 && f.y0 + e < a.y1)
                found.push_back("\"" + a.text + "\" and " + f.tag);
    }
    return found;
}

TEST_F(BedDrawingTest, PlatesAreLabelledAlongTheirEdgesAndNoLabelCoversAnything) {
    // The stations must be in the registry before ConfiguredFixtures is called, or there would be
    // none for the labels to collide with.
    PlaceStationsAsTheSimulatorDoes();
    for (const std::string& layout : m_layouts) {
        SCOPED_TRACE(layout);
        view::BedDrawing drawing = Draw(layout);
        drawing.fixtures = view::ConfiguredFixtures();
        ASSERT_EQ(drawing.fixtures.size(), 8u);
        std::vector<view::BedMark> marks;
        // Marks where the bed has such wells (a Code 600 bed has one rack, a Code 618 plate five columns).
        for (const char* reference : {"1,1:A2", "1,1:B1", "2,1:H12", "2,1:A1"}) {
            const view::BedMark mark = view::ResolveOnDrawing(drawing, reference);
            if (mark.resolved) marks.push_back(mark);
        }
        // References that a layout lacks are skipped above, so this makes sure that some marks are
        // still drawn and take part in the overlap check.
        ASSERT_GE(marks.size(), 2u);
        const std::string svg = view::BedSvg(drawing, marks);
        ASSERT_EQ(XmlFault(svg), "");
        const Drawn drawn = ReadBack(svg);
        EXPECT_EQ(Overlaps(drawn), std::vector<std::string>{});
        // The wells are plain: no text stands on one (checked above), and each says its name.
        const auto byRow = TagsByAttribute(svg, "data-row-label");
        const auto byColumn = TagsByAttribute(svg, "data-column-label");
        for (const view::DrawnRack& rack : drawing.racks) {
            // Racks are named column first, then row, so row B of the rack in column 2, row 1 has
            // the key "2,1:B".
            const std::string where = std::to_string(rack.column) + "," + std::to_string(rack.row);
            const int rows = static_cast<int>(rack.record.rows),
                      columns = static_cast<int>(rack.record.columns);
            // Each label is nearer to a well of its own row (column) at an edge than to any other well.
            const auto nearest = [&](const std::string& tag, const std::string& text) {
                // Both tag and text must match, so the box found belongs to the very label that
                // was looked up by its attribute.
                const auto box = std::find_if(drawn.texts.begin(), drawn.texts.end(), [&](const TextBox& t) {
                    return t.tag == tag && t.text == text;
                });
                EXPECT_NE(box, drawn.texts.end()) << tag;
                // The expectation above does not leave the lambda, so this return keeps the end
                // iterator from being dereferenced. The empty name then fails the caller's
                // comparison too.
                if (box == drawn.texts.end()) return std::string();
                // Distances run from the middle of the label's box, not from its anchor, so the
                // text alignment does not sway the result.
                const double cx = (box->x0 + box->x1) / 2, cy = (box->y0 + box->y1) / 2;
                const view::DrawnWell* best = nullptr;
                for (const view::DrawnWell& w : rack.wells)
                    if (!best || std::hypot(w.x - cx, w.y - cy) < std::hypot(best->x - cx, best->y - cy))
                        best = &w;
                // Only this rack's wells compete. A rack without wells yields an empty name, which
                // matches no expected well.
                return best ? best->name : std::string();
            };
            for (int i = 1; i <= rows; ++i) {
                const std::string letters = view::RowLetters(i);
                const auto tags = byRow.find(where + ":" + letters);
                ASSERT_TRUE(tags != byRow.end() && tags->second.size() == 1u) << where << " row " << letters;
                const std::string well = nearest(tags->second[0], letters);
                // The label may stand at either end of its row: on a plate of 12 columns, B must
                // be nearest to B1 or B12.
                EXPECT_TRUE(well == letters + "1" || well == letters + std::to_string(columns))
                    << where << " row " << letters << " stands by " << well;
            }
            for (int j = 1; j <= columns; ++j) {
                const std::string number = std::to_string(j);
                const auto tags = byColumn.find(where + ":" + number);
                ASSERT_TRUE(tags != byColumn.end() && tags->second.size() == 1u) << where << " column " << j;
                const std::string well = nearest(tags->second[0], number);
                // Likewise for columns, at the top or bottom: on a plate of 8 rows, 3 must be
                // nearest to A3 or H3.
                EXPECT_TRUE(well == "A" + number || well == view::RowLetters(rows) + number)
                    << where << " column " << j << " stands by " << well;
            }
        }
    }
}

TEST_F(BedDrawingTest, WellsAreNamedByRowAndColumnAsTheListNamesThem) {
    const view::BedDrawing drawing = Draw("Code 616 Bed Layout");
    const std::string svg = view::BedSvg(drawing, {});
    // Numbered along the rows: well 14 is B2; the picture's wells carry no numbers.
    const auto fourteen = TagsWith(svg, "data-ref", "2,2:14");
    ASSERT_EQ(fourteen.size(), 1u);
    // The first row holds wells 1 to 12, so 14 is the second well of row B.
    EXPECT_EQ(Attribute(fourteen[0], "data-well"), "2,2:B2");
    // Column labels end at 12 on this plate, so a text reading 14 could only be a well number.
    EXPECT_EQ(svg.find(">14</text>"), std::string::npos);
    // HP 54 Vial Plate, numbered down the columns (6 rows): well 7 is A2.
    const view::BedDrawing hp = Draw("Six Position HP 54 Vial");
    const auto seven = TagsWith(view::BedSvg(hp, {}), "data-ref", "1,1:7");
    ASSERT_EQ(seven.size(), 1u);
    // Wells 1 to 6 fill the first column from A1 to F1, so 7 starts the second one.
    EXPECT_EQ(Attribute(seven[0], "data-well"), "1,1:A2");
    EXPECT_EQ(view::RowLetters(1), "A");
    EXPECT_EQ(view::RowLetters(26), "Z");
    // The letters count like spreadsheet columns, without a zero digit: 27 is 26 + 1, hence AA,
    // and 702 is 26 * 26 + 26, hence ZZ. 703 would need a third letter and gives an empty string.
    EXPECT_EQ(view::RowLetters(27), "AA");
    EXPECT_EQ(view::RowLetters(702), "ZZ");
    EXPECT_EQ(view::RowLetters(703), "");
}

TEST_F(BedDrawingTest, EveryDrawnWellOfEveryBuiltInLayoutIsWhereResolveSendsTheArm) {
    // Without this count, an empty list would let the loop pass without checking anything.
    ASSERT_EQ(m_layouts.size(), static_cast<size_t>(CBedRecordSet::kBuiltInLayouts));
    for (const std::string& layout : m_layouts) {
        // OpenCurrentBed below takes no layout name, so the same layout must be made current
        // before the two sides are compared.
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
            // The drawing must hold the full grid; a well left out of it would otherwise never
            // reach the loop below.
            EXPECT_EQ(rack.wells.size(), static_cast<size_t>(rack.record.rows * rack.record.columns))
                << layout;
            for (const view::DrawnWell& well : rack.wells) {
                PlateResolution r;
                ASSERT_EQ(ResolvePlateReference(well.reference, db.m_bed, r), 1)
                    << layout << " " << well.reference << ": " << r.why;
                const auto found = byReference.find(well.reference);
                ASSERT_TRUE(found != byReference.end()) << layout << " " << well.reference;
                const std::vector<std::string>& tags = found->second;
                // Exactly one element may carry a reference; two would leave open which one shows
                // the arm's position.
                ASSERT_EQ(tags.size(), 1u) << layout << " " << well.reference;
                // The comparison is between strings, so the SVG must write whole numbers plainly:
                // "1975", not "1975.0".
                EXPECT_EQ(Attribute(tags[0], "cx"), std::to_string(r.x)) << layout << " " << well.reference;
                EXPECT_EQ(Attribute(tags[0], "cy"), std::to_string(r.y)) << layout << " " << well.reference;
                ++wells;
            }
        }
        // Guards against a layout whose drawing has no racks and would pass unchecked.
        EXPECT_GT(wells, 0u) << layout;
    }
}

TEST_F(BedDrawingTest, MarksResolveAsThePlateDatabaseDoes) {
    const std::string layout = "Code 616 Bed Layout";
    SetCurrentBed(layout);
    const view::BedDrawing drawing = Draw(layout);
    // The references cover well names and numbers, a plate given without its row, bare numbers
    // counted across the whole bed, and a lower-case row letter. This bed has 5 columns of 2
    // plates with 96 wells each, so 960 is its last well and 97 lies just past the first plate.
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
    // The loop only shows that both resolvers agree; these fixed numbers also catch a shift that
    // affects both alike.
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
    // Many of these miss by one: the bed ends at column 5 and row 2, a plate at row H, column 12
    // and well 96, and the whole bed at well 960. The others are malformed or empty.
    for (const std::string reference :
         {"6,1:A1", "1,3:A1", "1,1:I1", "1,1:A13", "1,1:0", "1,1:97", "961", "0", "x", "1x:A1", ""}) {
        const view::BedMark mark = view::ResolveOnDrawing(drawing, reference);
        EXPECT_FALSE(mark.resolved) << reference;
        // A refused reference must say why, not just come back unresolved.
        EXPECT_FALSE(mark.why.empty()) << reference;
        PlateResolution r;
        // Only the database lookup on the next line depends on the current bed; the drawing was
        // resolved without it.
        SetCurrentBed("Code 616 Bed Layout");
        EXPECT_EQ(ResolvePlateReference(reference, r), 0) << reference;
    }
}

TEST_F(BedDrawingTest, TheDrawingNeedNotBeTheCurrentBed) {
    // The current bed differs on purpose from the one drawn, so a lookup that used it instead of
    // the drawing would go by the wrong plates.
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
    // The fresh home has no stations configured, so the fixtures counted later come only from the
    // values written here.
    EXPECT_TRUE(view::ConfiguredFixtures().empty());
    const std::string key = std::string(keys::kAutoSamplerPositions) + "\\";
    // One y offset serves all three left rinse positions, which differ only in x.
    WriteRegistryPath(key + "Left Rinse yOffset", 40);
    WriteRegistryPath(key + "Left Rinse inside", 10);
    WriteRegistryPath(key + "Left Rinse middle", 30);
    WriteRegistryPath(key + "Left Rinse outside", 50);
    WriteRegistryPath(key + "Right Inj X", 6200);
    WriteRegistryPath(key + "Right Inj Y", 120);
    WriteRegistryPath(key + "Left Inj X", 6000);  // no Y: not placed
    view::BedDrawing drawing = Draw("Code 616 Bed Layout");
    drawing.fixtures = view::ConfiguredFixtures();
    // Three left rinse positions and the right injection port make four; the left port is left out
    // as it has only one coordinate.
    ASSERT_EQ(drawing.fixtures.size(), 4u);
    const std::string svg = view::BedSvg(drawing, {});
    ASSERT_EQ(XmlFault(svg), "");
    const auto middle = TagsWith(svg, "data-fixture", "Left rinse middle");
    ASSERT_EQ(middle.size(), 1u);
    // The data attributes carry the configured coordinates: the middle position's own x of 30 and
    // the shared y offset of 40.
    EXPECT_EQ(Attribute(middle[0], "data-x"), "30");
    EXPECT_EQ(Attribute(middle[0], "data-y"), "40");
    const auto port = TagsWith(svg, "data-fixture", "Right injection port");
    ASSERT_EQ(port.size(), 1u);
    EXPECT_EQ(Attribute(port[0], "data-x"), "6200");
    EXPECT_TRUE(TagsWith(svg, "data-fixture", "Left injection port").empty());
}

TEST_F(BedDrawingTest, NamesAndRacksWithMarkupAreEscaped) {
    // The record is filled by hand instead of loaded, so that markup characters reach the drawing
    // through both the bed name and the rack name.
    CBedRecordSet bed;
    bed.m_name = "Odd <bed> & \"co\"";
    bed.m_columns = 1;
    bed.m_rowsInColumns = "1";
    bed.m_racks[0] = "No <such> rack,,";
    const view::BedDrawing drawing = view::BuildBedDrawing(bed);
    // A rack that cannot be drawn stays in the list with its problem noted, so the picture can
    // still account for it.
    ASSERT_EQ(drawing.racks.size(), 1u);
    EXPECT_FALSE(drawing.racks[0].problem.empty());
    // The mark's reference contains markup as well, so the SVG must remain well-formed with all
    // three odd texts given to it.
    const std::string svg = view::BedSvg(drawing, {view::ResolveOnDrawing(drawing, "1:<A1>")});
    EXPECT_EQ(XmlFault(svg), "") << svg;
}

}  // namespace
}  // namespace ostrel::test
