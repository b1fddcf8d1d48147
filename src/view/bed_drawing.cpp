/*
 * Turns a bed layout into a picture in steps that hand plain data on. BuildBedDrawing fixes each
 * rack's offset, footprint and well centres in arm units, ResolveOnDrawing looks a reference up in
 * that finished drawing and gives a mark, and BedSvg draws racks, fixtures and marks inside one
 * group that maps arm coordinates to pixels. A rack that cannot be placed stays in the list with
 * its problem, and a reference that is not found gives a mark with its reason, so both show up as
 * text in the picture. ConfiguredFixtures is separate: the caller has to put its result into the
 * drawing.
 */
#include "view/bed_drawing.h"

#include <algorithm>
#include <cmath>

#include "host/inlet_utilities.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "view/svg.h"

namespace ostrel::view {
namespace {

// Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12. A value beyond kMaxLength gives 0, and
// so does NaN, for which the comparison is false; the test comes first because casting a float
// that does not fit an int is undefined.
int Truncated(float value) {
    return std::fabs(value) <= kMaxLength ? static_cast<int>(std::trunc(value)) : 0;
}

// Adds the spacings of columns 1 to c for x and of positions 1 to r for y, so rack 2,3 stands at
// column fields 1+2 and at fields 1+2+3 of column 2's own list. c must be at least 1, since the
// row lists are indexed by c - 1. x and y are written only on success.
bool Offset(const CBedRecordSet& bed, int c, int r, int& x, int& y, std::string& why) {
    // Summed as long long, so that large int fields cannot overflow before the range test; the
    // result is narrowed after it.
    long long sx = 0, sy = 0;
    for (int i = 1; i <= c; ++i) {
        int v = 0;
        if (!ListFieldWholeNumber(i, bed.m_columnSpacing, v)) {
            why = Format("field %d of \"Column Spacing\" is not a whole number", i);
            return false;
        }
        sx += v;
    }
    for (int j = 1; j <= r; ++j) {
        int v = 0;
        if (!ListFieldWholeNumber(j, bed.m_rowSpacing[c - 1], v)) {
            why = Format("field %d of \"Column%d Spacing\" is not a whole number", j, c);
            return false;
        }
        sy += v;
    }
    if (std::llabs(sx) > kMaxLength || std::llabs(sy) > kMaxLength) {
        why = "the rack offset is out of range";
        return false;
    }
    x = static_cast<int>(sx);
    y = static_cast<int>(sy);
    return true;
}

// The pointer goes into drawing.racks and is good only while that vector is unchanged. Racks with
// a problem are found too, so the caller must look at problem before it uses the geometry.
const DrawnRack* RackAt(const BedDrawing& drawing, int c, int r) {
    for (const DrawnRack& rack : drawing.racks)
        if (rack.column == c && rack.row == r) return &rack;
    return nullptr;
}

}  // namespace

// The rinse wells of a side share one y and have an x each: a side without y is left out whole,
// while a missing x costs only that well. A port needs both values.
std::vector<BedFixture> ConfiguredFixtures() {
    const std::string key = std::string(keys::kAutoSamplerPositions) + "\\";
    std::vector<BedFixture> fixtures;
    const auto read = [&](const std::string& name, int& value) {
        return ReadRegistryPath(key + name, value) != 0;
    };
    for (const char* side : {"Left", "Right"}) {
        int y = 0;
        if (!read(std::string(side) + " Rinse yOffset", y)) continue;
        for (const char* well : {"inside", "middle", "outside"}) {
            int x = 0;
            if (read(std::string(side) + " Rinse " + well, x))
                fixtures.push_back({Format("%s rinse %s", side, well), x, y});
        }
    }
    for (const char* side : {"Left", "Right"}) {
        int x = 0, y = 0;
        if (read(std::string(side) + " Inj X", x) && read(std::string(side) + " Inj Y", y))
            fixtures.push_back({Format("%s injection port", side), x, y});
    }
    return fixtures;
}

// Each rack goes through offset, orientation and plate definition in that order; the first to fail
// leaves its text in problem and ends the work on that rack, with no size and no wells. Both loops
// are capped, so a count too large in the layout cannot run them past the limits.
BedDrawing BuildBedDrawing(const CBedRecordSet& bed) {
    BedDrawing drawing;
    drawing.layout = bed.m_name;
    for (int c = 1; c <= bed.m_columns && c <= CBedRecordSet::kMaxColumns; ++c) {
        const int rows = bed.GetRowsInColumn(c);
        for (int r = 1; r <= rows && r <= kMaxRackNumber; ++r) {
            DrawnRack rack;
            rack.column = c;
            rack.row = r;
            rack.name = bed.GetRackName(c, r);
            // An empty name or the NoText placeholder means that nothing stands here. The position
            // is skipped without a problem, and a reference to it later finds no rack.
            if (rack.name.empty() || rack.name == CBedRecordSet::NoText()) continue;
            // Offset leaves both coordinates at 0 when it fails, so such a rack is kept and drawn
            // at the origin with its problem beside it.
            if (!Offset(bed, c, r, rack.offsetX, rack.offsetY, rack.problem)) {
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            if (!ParseOrientation(bed.GetRotatedString(c, r), rack.turned)) {
                rack.problem = "orientation \"" + bed.GetRotatedString(c, r) + "\" not honoured";
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            if (!ReadPlateDefinition(rack.name, rack.record, &rack.problem)) {
                // An empty problem means a good rack to the rest of the code, so a failure must
                // leave some text even when the reader gave none.
                if (rack.problem.empty()) rack.problem = "no plate definition";
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            // Set from the layout whatever the definition held, so that the record agrees with the
            // angle handed to PlateWellPosition. The footprint's sides swap likewise: 120 by 80
            // covers 80 in x and 120 in y when turned.
            rack.record.rotated = rack.turned ? 1 : 0;
            const double xd = rack.record.xDimension, yd = rack.record.yDimension;
            rack.width = rack.turned ? yd : xd;
            rack.height = rack.turned ? xd : yd;
            const double rotation = rack.turned ? 90.0 : 0.0;
            // Multiplied as doubles, since the product of two large ints could overflow; the loop
            // has its own ceiling of 100000 wells.
            const double count =
                static_cast<double>(rack.record.rows) * static_cast<double>(rack.record.columns);
            for (int n = 1; n <= count && n <= 100000; ++n) {
                float x = 0, y = 0;
                // A number without a position is left out and the wells after it keep their own
                // numbers, so a well's number need not be its index plus one.
                if (!PlateWellPosition(rack.record, Format("%d", n), rotation, x, y, nullptr)) continue;
                // The plate position is cut before the offset is added, just as ResolveOnDrawing
                // does it, so a mark lands on its well's centre. Offset 100 and position -3.7 give
                // 97; cutting the sum 96.3 would give 96.
                rack.wells.push_back({n, Format("%d,%d:%d", c, r, n), rack.offsetX + Truncated(x),
                                      rack.offsetY + Truncated(y)});
            }
            drawing.racks.push_back(std::move(rack));
        }
    }
    return drawing;
}

// Brings the reference into a form with a colon, finds its rack, then asks for the position with
// the same angle the wells were built with. Each early return leaves resolved false; relative is
// filled as soon as the text could be split, even if no rack stands there.
BedMark ResolveOnDrawing(const BedDrawing& drawing, const std::string& reference) {
    BedMark mark;
    mark.reference = reference;
    std::string text = reference;
    // For a blank text both searches give npos, and substr would throw on that start, hence the
    // test on first.
    const auto first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.find(':') == std::string::npos) {
        // A vial number counted through the bed: racks in order, each with all its wells.
        const bool digits =
            !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        // At most nine digits, so stoll cannot throw. 0 stands for no number and ends in the
        // reason below, as vials count from 1.
        long long n = digits ? std::stoll(text) : 0;
        if (n >= 1) {
            // With racks of 96 and 54 wells, 100 exceeds 96, becomes 4 and is well 4 of the second
            // rack. 151 becomes 55, then 1, and runs out of racks, so text stays without a colon.
            // Racks with a problem take no numbers.
            for (const DrawnRack& rack : drawing.racks) {
                if (!rack.problem.empty()) continue;
                const long long size =
                    static_cast<long long>(rack.record.rows) * static_cast<long long>(rack.record.columns);
                if (n <= size) {
                    text = Format("%d,%d:%lld", rack.column, rack.row, n);
                    break;
                }
                n -= size;
            }
        }
        if (text.find(':') == std::string::npos) {
            mark.why = "\"" + reference + "\" is neither a plate reference nor a vial number of the bed";
            return mark;
        }
    }
    RackReference parts;
    if (!SplitPlateReference(text, parts, &mark.why)) return mark;
    mark.relative = Format("%d,%d:%s", parts.column, parts.row, parts.wellPart.c_str());
    const DrawnRack* rack = RackAt(drawing, parts.column, parts.row);
    if (!rack) {
        mark.why = Format("no rack stands at bed column %d, position %d of the layout \"%s\"", parts.column,
                          parts.row, drawing.layout.c_str());
        return mark;
    }
    if (!rack->problem.empty()) {
        mark.why = "the rack at " + parts.rackPart + ": " + rack->problem;
        return mark;
    }
    float x = 0, y = 0;
    if (!PlateWellPosition(rack->record, parts.wellPart, rack->turned ? 90.0 : 0.0, x, y, &mark.why))
        return mark;
    mark.x = rack->offsetX + Truncated(x);
    mark.y = rack->offsetY + Truncated(y);
    mark.resolved = true;
    return mark;
}

// Works in two passes: first the extent of all that must be visible and the smallest well spacing,
// then the drawing. Fonts, strokes and margins are multiples of spacing, so they fit the plates at
// hand. What is drawn later lies on top, which is why the marks follow the racks and fixtures.
std::string BedSvg(const BedDrawing& drawing, const std::vector<BedMark>& marks) {
    // Starting from 0,0 to 1,1 keeps the arm's origin in the picture and the extent at 1 or more,
    // so that an empty bed does not lead to a division by zero.
    double minX = 0, minY = 0, maxX = 1, maxY = 1;
    double spacing = 0;
    for (const DrawnRack& rack : drawing.racks) {
        minX = std::min(minX, static_cast<double>(rack.offsetX));
        minY = std::min(minY, static_cast<double>(rack.offsetY));
        maxX = std::max(maxX, rack.offsetX + rack.width);
        maxY = std::max(maxY, rack.offsetY + rack.height);
        for (const DrawnWell& w : rack.wells) {
            minX = std::min(minX, static_cast<double>(w.x));
            minY = std::min(minY, static_cast<double>(w.y));
            maxX = std::max(maxX, static_cast<double>(w.x));
            maxY = std::max(maxY, static_cast<double>(w.y));
        }
        // Only the distance counts, not its sign. The smallest one above 0 on the bed is kept; a
        // rack without spacing has no say.
        const double s =
            std::min(std::fabs(rack.record.vialSpacingColumns), std::fabs(rack.record.vialSpacingRows));
        if (s > 0 && (spacing == 0 || s < spacing)) spacing = s;
    }
    for (const BedFixture& f : drawing.fixtures) {
        minX = std::min(minX, static_cast<double>(f.x));
        minY = std::min(minY, static_cast<double>(f.y));
        maxX = std::max(maxX, static_cast<double>(f.x));
        maxY = std::max(maxY, static_cast<double>(f.y));
    }
    for (const BedMark& m : marks)
        if (m.resolved) {
            minX = std::min(minX, static_cast<double>(m.x));
            minY = std::min(minY, static_cast<double>(m.y));
            maxX = std::max(maxX, static_cast<double>(m.x));
            maxY = std::max(maxY, static_cast<double>(m.y));
        }
    // With no spacing from the racks, a fortieth of the longer side stands in: 25 for an extent of
    // 1000. It must be above 0, as the other sizes are built on it.
    if (spacing <= 0) spacing = std::max(maxX - minX, maxY - minY) / 40;
    // A rack without dimensions entered the extent with its corner alone but is drawn 4 spacings
    // wide, which this margin just holds.
    const double margin = spacing * 4;
    const double header = spacing * 3.5;
    // One line of 1.4 spacings for each mark and 2.5 around them: two marks need 5.3.
    const double footer = spacing * (2.5 + 1.4 * static_cast<double>(marks.size()));
    const double vx = minX - margin, vy = minY - margin - header;
    // The height follows the view's shape, so the one factor pixelWidth / vw holds in both
    // directions: a view of 2000 by 1500 gives 1000 by 750 pixels at scale 0.5.
    const double vw = maxX - minX + 2 * margin, vh = maxY - minY + 2 * margin + header + footer;
    const double pixelWidth = 1000, pixelHeight = pixelWidth * vh / vw;

    std::string body;
    SvgDocument doc(pixelWidth, pixelHeight);
    doc.Title("Bed layout " + drawing.layout);
    const std::string font = "font-family:sans-serif;font-size:" + Number(spacing * 0.32) + "px;";
    const std::string bigFont = "font-family:sans-serif;font-size:" + Number(spacing * 0.8) + "px;";
    // Arm coordinates throughout: a group maps them onto the picture.
    doc.Raw("<g transform=\"scale(" + Number(pixelWidth / vw) + ") translate(" + Number(-vx) + " " +
            Number(-vy) + ")\" data-units=\"arm\">\n");
    doc.Text(minX, minY - margin - header + spacing * 1.2,
             "Bed layout \"" + drawing.layout + "\" from above (arm x to the right, y down)",
             bigFont + "fill:#000000");
    // Arm origin and axes.
    doc.Line(0, 0, spacing * 3, 0, "stroke:#000000;stroke-width:" + Number(spacing * 0.06));
    doc.Line(0, 0, 0, spacing * 3, "stroke:#000000;stroke-width:" + Number(spacing * 0.06));
    doc.Text(spacing * 3.1, spacing * 0.3, "x", font + "fill:#000000");
    doc.Text(0, spacing * 3.5, "y", font + "fill:#000000", "middle");
    doc.Text(-spacing * 0.2, -spacing * 0.2, "0,0", font + "fill:#000000", "end");
    for (const DrawnRack& rack : drawing.racks) {
        const std::string where = Format("%d,%d", rack.column, rack.row);
        const double w = rack.width > 0 ? rack.width : spacing * 4,
                     h = rack.height > 0 ? rack.height : spacing * 4;
        doc.Rect(rack.offsetX, rack.offsetY, w, h,
                 std::string("fill:") + (rack.problem.empty() ? "#eef3f8" : "#f8e0e0") +
                     ";stroke:#556677;stroke-width:" + Number(spacing * 0.05),
                 "data-rack=\"" + where + "\"");
        doc.Text(rack.offsetX + spacing * 0.2, rack.offsetY - spacing * 0.25,
                 where + "  " + rack.name + (rack.turned ? " (turned 90)" : "") +
                     Format("  offset %d, %d", rack.offsetX, rack.offsetY) +
                     (rack.problem.empty() ? "" : ": " + rack.problem),
                 font + "fill:#223344");
        // The plate's diameter is used only while it is below the bed's smallest spacing;
        // otherwise circles are 0.8 spacings across, so that neighbours do not overlap.
        const double radius = rack.record.vialDiameter > 0 && rack.record.vialDiameter < spacing
                                  ? rack.record.vialDiameter / 2
                                  : spacing * 0.4;
        for (const DrawnWell& well : rack.wells) {
            // Each well has a group of its own because a title applies to the element around it:
            // the tooltip then answers on the circle and on the number.
            doc.Raw("<g>");
            doc.Circle(well.x, well.y, radius,
                       std::string("fill:") + (well.number == 1 ? "#ffe9a8" : "#ffffff") +
                           ";stroke:#667788;stroke-width:" + Number(spacing * 0.03),
                       "data-ref=\"" + well.reference + "\"");
            doc.Text(well.x, well.y + spacing * 0.11, Format("%d", well.number), font + "fill:#334455",
                     "middle");
            doc.Raw("<title>" +
                    XmlEscape(Format("%s  arm x %d, y %d", well.reference.c_str(), well.x, well.y)) +
                    "</title></g>\n");
        }
    }
    for (const BedFixture& f : drawing.fixtures) {
        doc.Rect(f.x - spacing * 0.4, f.y - spacing * 0.4, spacing * 0.8, spacing * 0.8,
                 "fill:#d9f2d9;stroke:#2e7d32;stroke-width:" + Number(spacing * 0.05),
                 "data-fixture=\"" + XmlEscape(f.label) + "\" data-x=\"" + std::to_string(f.x) +
                     "\" data-y=\"" + std::to_string(f.y) + "\"");
        doc.Text(f.x, f.y + spacing * 0.75, Format("%s (%d, %d)", f.label.c_str(), f.x, f.y),
                 font + "fill:#2e7d32", "middle");
    }
    // The captions start below everything drawn and step by 1.4 spacings, the figure the footer
    // was reckoned with; change both together.
    double line = maxY + margin + spacing * 0.5;
    // An unresolved mark still holds 0,0, so it gets no circle, only a grey line with its reason.
    for (const BedMark& m : marks) {
        std::string text;
        if (m.resolved) {
            doc.Circle(m.x, m.y, spacing * 0.55,
                       "fill:none;stroke:#e6194b;stroke-width:" + Number(spacing * 0.14),
                       "data-mark=\"" + XmlEscape(m.reference) + "\"");
            doc.Text(m.x + spacing * 0.7, m.y - spacing * 0.5, m.reference,
                     font + "fill:#e6194b;font-weight:bold");
            text = Format("%s = %s at arm x %d, y %d", m.reference.c_str(), m.relative.c_str(), m.x, m.y);
        } else {
            text = m.reference + ": " + m.why;
        }
        doc.Text(minX, line, text, bigFont + "fill:" + std::string(m.resolved ? "#e6194b" : "#888888"));
        line += spacing * 1.4;
    }
    doc.Raw("</g>\n");
    return doc.Finish();
}

}  // namespace ostrel::view
