/*
 * Builds a picture of the sampler bed in arm coordinates and writes it as SVG. BuildBedDrawing
 * turns the bed record and plate definitions into racks with well positions, ResolveOnDrawing
 * finds a vial reference among those racks, and BedSvg draws racks, fixtures and marks. Wells and
 * marks go through the same PlateWellPosition and truncation steps, so a mark lands exactly on its
 * well. BedSvg first reserves the space of everything drawn, then places labels in the gaps, and
 * writes output only once the full extent is known. A rack that cannot be worked out stays in the
 * drawing with its problem text.
 */
#include "view/bed_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "host/inlet_utilities.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "view/svg.h"

namespace ostrel::view {
namespace {

// Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12. NaN fails the comparison and yields 0,
// as does a value beyond kMaxLength, which keeps the float to int conversion defined.
int Truncated(float value) {
    return std::fabs(value) <= kMaxLength ? static_cast<int>(std::trunc(value)) : 0;
}

// A rack's offset is the running sum of spacings: fields 1 to c of the column spacing give x,
// fields 1 to r of that column's own row spacing give y. With column fields 10 and 120, column 2
// starts at x 130. On failure x and y stay untouched and why is set.
bool Offset(const CBedRecordSet& bed, int c, int r, int& x, int& y, std::string& why) {
    // Summed in long long so that large fields cannot overflow before the range check below.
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

// Returns null where no rack was entered for the place. The pointer goes into drawing.racks and
// holds only while that vector is unchanged.
const DrawnRack* RackAt(const BedDrawing& drawing, int c, int r) {
    for (const DrawnRack& rack : drawing.racks)
        if (rack.column == c && rack.row == r) return &rack;
    return nullptr;
}

}  // namespace

// Reads the rinse wells and injection ports from the registry. Missing values are not errors; the
// fixture concerned is left out.
std::vector<BedFixture> ConfiguredFixtures() {
    const std::string key = std::string(keys::kAutoSamplerPositions) + "\\";
    std::vector<BedFixture> fixtures;
    const auto read = [&](const std::string& name, int& value) {
        return ReadRegistryPath(key + name, value) != 0;
    };
    for (const char* side : {"Left", "Right"}) {
        int y = 0;
        // The three wells of a side share this y, so without it the side has no rinse station at
        // all, whereas a missing x below drops just that one well.
        if (!read(std::string(side) + " Rinse yOffset", y)) continue;
        for (const char* well : {"inside", "middle", "outside"}) {
            int x = 0;
            if (read(std::string(side) + " Rinse " + well, x))
                fixtures.push_back({Format("%s rinse %s", side, well), x, y, Format("%s rinse", side), well});
        }
    }
    for (const char* side : {"Left", "Right"}) {
        int x = 0, y = 0;
        // A port needs both coordinates. Its station name stays empty, which keeps BedSvg from
        // grouping it with others.
        if (read(std::string(side) + " Inj X", x) && read(std::string(side) + " Inj Y", y))
            fixtures.push_back({Format("%s injection port", side), x, y, {}, {}});
    }
    return fixtures;
}

// Walks columns and rows from 1. An unnamed place is skipped, while a named rack with bad data is
// added without wells and with its problem set, so the picture can show it and ResolveOnDrawing
// can give the reason.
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
            if (rack.name.empty() || rack.name == CBedRecordSet::NoText()) continue;
            if (!Offset(bed, c, r, rack.offsetX, rack.offsetY, rack.problem)) {
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            if (!ParseOrientation(bed.GetRotatedString(c, r), rack.turned)) {
                rack.problem = "orientation \"" + bed.GetRotatedString(c, r) + "\" not honoured";
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            // The definition reader may fail without giving a text; problem must not stay empty
            // then, because an empty one marks the rack as usable.
            if (!ReadPlateDefinition(rack.name, rack.record, &rack.problem)) {
                if (rack.problem.empty()) rack.problem = "no plate definition";
                drawing.racks.push_back(std::move(rack));
                continue;
            }
            rack.record.rotated = rack.turned ? 1 : 0;
            const double xd = rack.record.xDimension, yd = rack.record.yDimension;
            // A turned rack swaps its sides: 127 by 85 is drawn 85 wide and 127 high.
            rack.width = rack.turned ? yd : xd;
            rack.height = rack.turned ? xd : yd;
            const double rotation = rack.turned ? 90.0 : 0.0;
            // The product is formed in double so that large row and column counts cannot overflow
            // before they are compared with the limit.
            const double count =
                static_cast<double>(rack.record.rows) * static_cast<double>(rack.record.columns);
            // Row and column of each position, to name the wells as the list and the marks do.
            std::map<std::pair<float, float>, std::string> names;
            const int rows = static_cast<int>(rack.record.rows),
                      columns = static_cast<int>(rack.record.columns);
            // Both loops stop at 100000 wells to bound the work on an absurd definition.
            // RowLetters is empty for fewer than 1 or more than 702 rows, and the wells then go
            // without names.
            if (count <= 100000 && !RowLetters(rows).empty())
                for (int i = 1; i <= rows; ++i)
                    for (int j = 1; j <= columns; ++j) {
                        const std::string name = RowLetters(i) + std::to_string(j);
                        float x = 0, y = 0;
                        if (PlateWellPosition(rack.record, name, rotation, x, y, nullptr))
                            names.emplace(std::pair{x, y}, name);
                    }
            // Asks for each well by number, so the plate's own counting order decides where number
            // n lies; the name is then found through the position. Numbers without a position are
            // left out.
            for (int n = 1; n <= count && n <= 100000; ++n) {
                float x = 0, y = 0;
                if (!PlateWellPosition(rack.record, Format("%d", n), rotation, x, y, nullptr)) continue;
                const auto named = names.find({x, y});
                rack.wells.push_back({n, Format("%d,%d:%d", c, r, n),
                                      named != names.end() ? named->second : "", rack.offsetX + Truncated(x),
                                      rack.offsetY + Truncated(y)});
            }
            drawing.racks.push_back(std::move(rack));
        }
    }
    return drawing;
}

// Returns early with why set as soon as a step fails; resolved becomes true only at the very end,
// so x and y count only when it is set.
BedMark ResolveOnDrawing(const BedDrawing& drawing, const std::string& reference) {
    BedMark mark;
    mark.reference = reference;
    std::string text = reference;
    const auto first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    // Text made up of blanks alone becomes empty and is then refused as no vial number.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.find(':') == std::string::npos) {
        // A vial number counted through the bed: racks in order, each with all its wells.
        const bool digits =
            !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        long long n = digits ? std::stoll(text) : 0;
        if (n >= 1) {
            // Each rack passed takes its size off n. With two racks of 96 wells, vial 100 leaves 4
            // after the first and becomes well 4 of the second. Racks with a problem are passed
            // over and take no numbers.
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
        // Still no colon means the text was not a number, was 0, or counted past the last well.
        if (text.find(':') == std::string::npos) {
            mark.why = "\"" + reference + "\" is neither a plate reference nor a vial number of the bed";
            return mark;
        }
    }
    RackReference parts;
    if (!SplitPlateReference(text, parts, &mark.why)) return mark;
    // Filled in before the rack is looked up, so even a mark that fails later carries its
    // normalised reference.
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
    // The same sum as for the wells in BuildBedDrawing; rounding differently here would shift the
    // mark off its well.
    mark.x = rack->offsetX + Truncated(x);
    mark.y = rack->offsetY + Truncated(y);
    mark.resolved = true;
    return mark;
}

// Gives A for 1, Z for 26, AA for 27 and ZZ for 702. For 28, 27 / 26 is 1 and gives the first
// letter A, and the remainder 1 gives B. Outside 1 to 702 the result is empty, which callers use
// as a range test.
std::string RowLetters(int row) {
    if (row < 1 || row > 26 * 27) return {};
    if (row <= 26) return std::string(1, static_cast<char>('A' + row - 1));
    return {static_cast<char>('A' + (row - 1) / 26 - 1), static_cast<char>('A' + (row - 1) % 26)};
}

namespace {

// A rectangle with x0 <= x1 and y0 <= y1, y growing downwards. LabelPlacer also stores leader
// lines in this type as two end points, and there the order does not hold.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool Overlaps(const Box& a, const Box& b) {
    // Strict comparisons, so boxes that only touch along an edge do not overlap.
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
struct Disc {
    double x = 0, y = 0, r = 0;
};
bool Overlaps(const Box& b, const Disc& d) {
    // Clamping the centre into the box gives the box's nearest point to it. For a box reaching to
    // x 10 and a disc of radius 3 centred at x 12 on the same height, the distance is 2 and they
    // overlap. A centre inside gives distance 0.
    const double cx = std::clamp(d.x, b.x0, b.x1), cy = std::clamp(d.y, b.y0, b.y1);
    return (cx - d.x) * (cx - d.x) + (cy - d.y) * (cy - d.y) < d.r * d.r;
}
Box Grown(const Box& b, double by) {
    return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by};
}

// A line of text on the picture, drawn start-anchored at (x, baseline y), and the box it takes.
struct Label {
    // The style is the text's CSS and extra holds further attributes for its element.
    std::string text, style, extra;
    double size = 0;
    bool bold = false;
    double x = 0, y = 0;
    Box box;
    // Stays false when no place was free; BedSvg then lists the text under the picture instead of
    // dropping it.
    bool placed = false;
    bool leader = false;  // a line from the label to what it names, when it stands apart
    double lx = 0, ly = 0;
    double Width() const { return TextWidth(text, size, bold); }
    double Height() const { return (kTextAscent + kTextDescent) * size; }
};

// Puts labels where they cover no well, station, mark or other label: each at the first of its
// candidate places that is free.
class LabelPlacer {
  public:
    LabelPlacer(double pad, double spacing) : m_pad(pad), m_spacing(spacing) {}
    void Avoid(const Disc& d) { m_discs.push_back(d); }
    void Avoid(const Box& b) { m_boxes.push_back(b); }

    // The first free one of the centres given.
    bool PlaceAt(Label& label, const std::vector<std::pair<double, double>>& centres) {
        // The order of the centres is the order of preference, and trying stops at the first
        // success.
        for (const auto& [cx, cy] : centres)
            if (TryCentre(label, cx, cy)) return true;
        return false;
    }

    // Out from the box `near`, ring by ring from distance `from` to `to`; a label that ends up
    // farther than a little from it gets a leader line to (lx, ly), one that crosses no other
    // label where such a place is found.
    bool PlaceAround(Label& label, const Box& near, double lx, double ly, double from, double to) {
        // Directions in degrees, best first. As y points down, 90 is below the box and 270 above
        // it, then come right and left, the diagonals, and the directions between.
        static const std::array<double, 16> kTurns = {90,   270,   0,     180,   45,   135,   315,   225,
                                                      67.5, 112.5, 292.5, 247.5, 22.5, 157.5, 337.5, 202.5};
        const double cx = (near.x0 + near.x1) / 2, cy = (near.y0 + near.y1) / 2;
        const double hw = (near.x1 - near.x0) / 2, hh = (near.y1 - near.y0) / 2;
        const double w = label.Width(), h = label.Height();
        // The whole range of distances is tried first with leaders that must cross no label, and
        // only then without that demand. A farther place with a clear leader therefore wins over a
        // nearer one whose leader would cross a label.
        for (const bool clearLeader : {true, false})
            // NOLINTNEXTLINE(cert-flp30-c): distances tried outwards; one step more or less is harmless
            for (double d = from; d <= to; d += m_spacing * 0.35)
                for (double turn : kTurns) {
                    const double a = turn * 3.14159265358979 / 180;
                    const double dx = std::cos(a), dy = std::sin(a);
                    // With steps of 0.35 spacing, the first two rings count as close enough and
                    // get no leader; the third, at 0.7, gets one.
                    const bool leader = d > from + m_spacing * 0.5;
                    const std::pair<double, double> start{lx, ly};
                    // The half sizes of both boxes are added to d, so that straight to the side or
                    // straight up and down the gap between box and label is d itself, whatever the
                    // length of the text.
                    if (!TryCentre(label, cx + dx * (hw + d + w / 2), cy + dy * (hh + d + h / 2),
                                   leader && clearLeader ? &start : nullptr))
                        continue;
                    if (leader) {
                        label.leader = true;
                        label.lx = lx;
                        label.ly = ly;
                        // The leader ends at the label's nearest point to its start. It is
                        // remembered so that later labels are not put across it.
                        m_leaders.push_back({lx, ly, std::clamp(lx, label.box.x0, label.box.x1),
                                             std::clamp(ly, label.box.y0, label.box.y1)});
                    }
                    return true;
                }
        return false;
    }

  private:
    // True when the segment from a to b passes through box.
    static bool Crosses(double ax, double ay, double bx, double by, const Box& box) {
        // Clips the segment, as a stretch t from 0 to 1, against the four sides in turn. From
        // (0,0) to (10,0) with a box from x 4 to 6 around that line, entry is at 0.4 and exit at
        // 0.6, so it crosses.
        double t0 = 0, t1 = 1;
        const double dx = bx - ax, dy = by - ay;
        for (const auto& [p, q] : std::array<std::pair<double, double>, 4>{
                 {{-dx, ax - box.x0}, {dx, box.x1 - ax}, {-dy, ay - box.y0}, {dy, box.y1 - ay}}}) {
            // Parallel to this side: the segment misses the box when it runs outside, otherwise
            // this side sets no limit.
            if (p == 0) {
                if (q < 0) return false;
                continue;
            }
            const double t = q / p;
            // A negative p enters through this side and raises the start; a positive one leaves
            // and lowers the end. Once the start passes the end nothing is left inside.
            if (p < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1) return false;
        }
        return true;
    }

    // Tests the label centred at (cx, cy) and changes neither the label nor the stored obstacles
    // unless the place is free. With leaderFrom set, the line from there must also miss the labels
    // placed so far; wells and stations do not stop a leader.
    bool TryCentre(Label& label, double cx, double cy,
                   const std::pair<double, double>* leaderFrom = nullptr) {
        const double w = label.Width(), h = label.Height();
        const Box box{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
        const Box padded = Grown(box, m_pad);
        for (const Disc& d : m_discs)
            if (Overlaps(padded, d)) return false;
        for (const Box& b : m_boxes)
            if (Overlaps(padded, b)) return false;
        for (const Box& l : m_leaders)  // x0, y0 to x1, y1: a leader line placed before
            if (Crosses(l.x0, l.y0, l.x1, l.y1, padded)) return false;
        if (leaderFrom) {
            const double ex = std::clamp(leaderFrom->first, box.x0, box.x1),
                         ey = std::clamp(leaderFrom->second, box.y0, box.y1);
            for (const Box& b : m_labels)
                if (Crosses(leaderFrom->first, leaderFrom->second, ex, ey, b)) return false;
        }
        label.box = box;
        label.x = box.x0;
        // Text is anchored at its baseline, which lies one ascent below the top of the box.
        label.y = box.y0 + kTextAscent * label.size;
        label.placed = true;
        // The padded box is stored and later labels are tested padded too, so two labels stay at
        // least two pads apart. It goes into both lists because leaders are checked against labels
        // alone.
        m_boxes.push_back(padded);
        m_labels.push_back(padded);
        return true;
    }

    double m_pad, m_spacing;
    std::vector<Disc> m_discs;
    std::vector<Box> m_boxes;    // what labels must not cover, the labels placed included
    std::vector<Box> m_labels;   // the labels placed, which leader lines go round
    std::vector<Box> m_leaders;  // the leader lines drawn, from (x0, y0) to (x1, y1)
};

// Half the vial diameter when that is positive and below the spacing, otherwise 0.4 of the
// spacing, so that circles do not run into each other. With spacing 10, a diameter of 8 gives 4,
// and one of 12 gives 4 as well.
double WellRadius(const DrawnRack& rack, double spacing) {
    return rack.record.vialDiameter > 0 && rack.record.vialDiameter < spacing ? rack.record.vialDiameter / 2
                                                                              : spacing * 0.4;
}

// Where the well at row i, column j (from 1) of a rack lies in arm coordinates.
bool WellAt(const DrawnRack& rack, int i, int j, double& x, double& y) {
    float px = 0, py = 0;
    if (!PlateWellPosition(rack.record, RowLetters(i) + std::to_string(j), rack.turned ? 90.0 : 0.0, px, py,
                           nullptr))
        return false;
    x = rack.offsetX + Truncated(px);
    y = rack.offsetY + Truncated(py);
    return true;
}

// The labels of a rack's rows (at the side of its first column) and columns (at the side of its
// first row), each in line with its row or column and one step beyond the edge well, on the side
// the plate is read from; the far side when that is taken.
void PlaceEdgeLabels(const DrawnRack& rack, double spacing, LabelPlacer& placer, std::vector<Label>& labels) {
    // A rack with a problem has no usable well positions to line the labels up with.
    if (!rack.problem.empty() || rack.wells.empty()) return;
    const int rows = static_cast<int>(rack.record.rows), columns = static_cast<int>(rack.record.columns);
    if (RowLetters(rows).empty() || columns < 1 || columns > 999) return;
    // The step from one well to the next along a line, averaged over two steps where there are
    // (plates whose odd columns or rows are set off zigzag).
    const auto step = [&](bool alongRow, int line, double& dx, double& dy) {
        const int count = alongRow ? columns : rows;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The third well is compared with the first where there is one, so a zigzag offset that
        // returns every second well cancels out. First and third at x 0 and 18 give a step of 9;
        // with two wells the divisor below is 1.
        const int far = count >= 3 ? 3 : count;
        const bool ok =
            far >= 2 && (alongRow ? WellAt(rack, line, 1, x0, y0) && WellAt(rack, line, far, x1, y1)
                                  : WellAt(rack, 1, line, x0, y0) && WellAt(rack, far, line, x1, y1));
        // Also taken when a position is unknown or both wells coincide, since a zero step would
        // put the label on the well itself.
        if (!ok || (x1 == x0 && y1 == y0)) {
            // A single well across: a row's label goes to its left, a column's above it.
            dx = alongRow ? spacing : 0;
            dy = alongRow ? 0 : spacing;
            return;
        }
        dx = (x1 - x0) / (far - 1);
        dy = (y1 - y0) / (far - 1);
    };
    // The labels' size: as the other small labels, smaller where the wells stand closer.
    double rowStepX = 0, rowStepY = 0, columnStepX = 0, columnStepY = 0;
    step(true, 1, rowStepX, rowStepY);
    step(false, 1, columnStepX, columnStepY);
    const double pitch = std::min(std::hypot(rowStepX, rowStepY), std::hypot(columnStepX, columnStepY));
    const double widest = std::max(TextWidth(std::to_string(columns), 1), TextWidth(RowLetters(rows), 1));
    // The pitch limit keeps the longest text, measured at size 1, within 0.8 of the smaller well
    // step. With spacing and pitch both 9 and a measure of 1.2, the limits are 3.24 and 6, so 3.24
    // is used.
    const double size = std::min(spacing * 0.36, pitch * 0.8 / std::max(kTextAscent + kTextDescent, widest));
    const std::string where = Format("%d,%d", rack.column, rack.row);
    const auto place = [&](const std::string& text, const std::string& attribute, bool alongRow, int line) {
        Label label;
        label.text = text;
        label.size = size;
        label.style = "font-family:sans-serif;font-size:" + Number(size) + "px;fill:#556677";
        label.extra = attribute + "=\"" + where + ":" + text + "\"";
        double dx = 0, dy = 0;
        step(alongRow, line, dx, dy);
        double fx = 0, fy = 0, lx = 0, ly = 0;
        const int last = alongRow ? columns : rows;
        // Both end wells are needed to know where the line begins and ends; a line lacking either
        // gets no label.
        if (!(alongRow ? WellAt(rack, line, 1, fx, fy) && WellAt(rack, line, last, lx, ly)
                       : WellAt(rack, 1, line, fx, fy) && WellAt(rack, last, line, lx, ly)))
            return;
        std::vector<std::pair<double, double>> centres;
        // Multiples of the step before the first well: one full step by preference, then slightly
        // nearer, then farther out. The next line offers the same distances past the last well.
        for (double k : {1.0, 0.85, 1.2, 1.45, 1.7}) centres.emplace_back(fx - dx * k, fy - dy * k);
        for (double k : {1.0, 0.85, 1.2, 1.45, 1.7}) centres.emplace_back(lx + dx * k, ly + dy * k);
        // The fallback searches around the first well, and its result is not needed: an unplaced
        // label is still added and ends up in the footer.
        if (!placer.PlaceAt(label, centres))
            placer.PlaceAround(label, {fx, fy, fx, fy}, fx, fy, spacing * 0.6, spacing * 6);
        labels.push_back(std::move(label));
    };
    for (int i = 1; i <= rows; ++i) place(RowLetters(i), "data-row-label", true, i);
    for (int j = 1; j <= columns; ++j) place(std::to_string(j), "data-column-label", false, j);
}

// Enlarges extent just enough to hold b. A point is passed as a box of zero size.
void Extend(Box& extent, const Box& b) {
    extent.x0 = std::min(extent.x0, b.x0);
    extent.y0 = std::min(extent.y0, b.y0);
    extent.x1 = std::max(extent.x1, b.x1);
    extent.y1 = std::max(extent.y1, b.y1);
}

}  // namespace

// Works in a fixed order: measure the spacing, reserve obstacles, place labels, work out the
// picture's size, then write. Sizes are multiples of the well spacing, so the proportions hold for
// any plate.
std::string BedSvg(const BedDrawing& drawing, const std::vector<BedMark>& marks) {
    // Starting from the origin keeps the arm's zero point in the picture and the extent at least 1
    // by 1, so the later divisions have something to divide by.
    Box extent{0, 0, 1, 1};
    double spacing = 0;
    for (const DrawnRack& rack : drawing.racks) {
        Extend(extent, {static_cast<double>(rack.offsetX), static_cast<double>(rack.offsetY),
                        rack.offsetX + rack.width, rack.offsetY + rack.height});
        for (const DrawnWell& w : rack.wells)
            Extend(extent, {double(w.x), double(w.y), double(w.x), double(w.y)});
        const double s =
            std::min(std::fabs(rack.record.vialSpacingColumns), std::fabs(rack.record.vialSpacingRows));
        // The smallest spacing of any rack rules, so the closest wells stay legible. A rack with a
        // spacing of 0 in either direction has no say.
        if (s > 0 && (spacing == 0 || s < spacing)) spacing = s;
    }
    for (const BedFixture& f : drawing.fixtures)
        Extend(extent, {double(f.x), double(f.y), double(f.x), double(f.y)});
    for (const BedMark& m : marks)
        if (m.resolved) Extend(extent, {double(m.x), double(m.y), double(m.x), double(m.y)});
    // Without a usable plate, a fortieth of the longer side stands in: 400 units give a spacing of
    // 10.
    if (spacing <= 0) spacing = std::max(extent.x1 - extent.x0, extent.y1 - extent.y0) / 40;
    const double fontSize = spacing * 0.32;
    const std::string font = "font-family:sans-serif;font-size:" + Number(fontSize) + "px;";
    const std::string bigFont = "font-family:sans-serif;font-size:" + Number(spacing * 0.8) + "px;";

    // What the labels must leave free: the wells, the stations, the marks and the arm's axes.
    LabelPlacer placer(spacing * 0.04, spacing);
    for (const DrawnRack& rack : drawing.racks) {
        // Slightly more than the drawn circle, to cover the outer half of its outline.
        const double r = WellRadius(rack, spacing) + spacing * 0.02;
        for (const DrawnWell& w : rack.wells) placer.Avoid(Disc{double(w.x), double(w.y), r});
    }
    // A station's marker is no wider than the distance to its nearest neighbour allows.
    std::vector<double> half(drawing.fixtures.size(), spacing * 0.4);
    for (size_t i = 0; i < drawing.fixtures.size(); ++i)
        for (size_t j = 0; j < drawing.fixtures.size(); ++j) {
            if (i == j) continue;
            // The markers are squares, so the larger of the x and y distances decides. With
            // spacing 20 the half width starts at 8; a neighbour 10 away cuts it to 4, leaving a
            // gap of 2 between the two. Fixtures on the same spot are not compared.
            const double d = std::max(std::abs(drawing.fixtures[i].x - drawing.fixtures[j].x),
                                      std::abs(drawing.fixtures[i].y - drawing.fixtures[j].y));
            if (d > 0) half[i] = std::min(half[i], d * 0.4);
        }
    for (size_t i = 0; i < drawing.fixtures.size(); ++i) {
        const BedFixture& f = drawing.fixtures[i];
        placer.Avoid(Box{f.x - half[i], f.y - half[i], f.x + half[i], f.y + half[i]});
    }
    // The ring is drawn at 0.55 with a stroke of 0.14, so it reaches 0.62 of the spacing; 0.63
    // just covers it.
    for (const BedMark& m : marks)
        if (m.resolved) placer.Avoid(Disc{double(m.x), double(m.y), spacing * 0.63});
    const double axis = spacing * 3, stroke = spacing * 0.06;
    placer.Avoid(Box{-stroke, -stroke, axis, stroke});
    placer.Avoid(Box{-stroke, -stroke, stroke, axis});

    // Labels are placed in order of priority, since each one blocks space for those after it: axis
    // names, row and column labels, rack names, stations, marks.
    std::vector<Label> labels;
    const auto simple = [&](const std::string& text, const std::string& style, double size,
                            bool bold = false) {
        Label label;
        label.text = text;
        label.style = style;
        label.size = size;
        label.bold = bold;
        return label;
    };
    // The axes' names by their ends, the origin's beside it.
    {
        Label x = simple("x", font + "fill:#000000", fontSize),
              y = simple("y", font + "fill:#000000", fontSize);
        Label o = simple("0,0", font + "fill:#000000", fontSize);
        const double h = x.Height();
        // Preferred beyond the end of the axis, then above it near the end, and only then in a
        // search around the end.
        if (!placer.PlaceAt(x, {{axis + spacing * 0.1 + x.Width() / 2, 0}, {axis + spacing * 0.3, -h}}))
            placer.PlaceAround(x, {axis, 0, axis, 0}, axis, 0, spacing * 0.1, spacing * 4);
        if (!placer.PlaceAt(y, {{0, axis + spacing * 0.1 + h / 2}, {-y.Width(), axis}}))
            placer.PlaceAround(y, {0, axis, 0, axis}, 0, axis, spacing * 0.1, spacing * 4);
        if (!placer.PlaceAt(o, {{-spacing * 0.15 - o.Width() / 2, -spacing * 0.15 - h / 2}}))
            placer.PlaceAround(o, {0, 0, 0, 0}, 0, 0, spacing * 0.1, spacing * 4);
        for (Label* l : {&x, &y, &o}) labels.push_back(std::move(*l));
    }
    // Placed before the rack names, which then settle beyond the row and column labels.
    for (const DrawnRack& rack : drawing.racks) PlaceEdgeLabels(rack, spacing, placer, labels);
    // Each rack's name over its top edge (else under its bottom edge, else nearby): the edge of
    // the rack or of its wells, whichever lies farther out, then beyond the edge labels.
    for (const DrawnRack& rack : drawing.racks) {
        // A rack without known dimensions is taken as a square of four spacings. The drawing loop
        // below uses the same fallback, so name and rectangle agree.
        const double w = rack.width > 0 ? rack.width : spacing * 4,
                     h = rack.height > 0 ? rack.height : spacing * 4;
        Box footprint{double(rack.offsetX), double(rack.offsetY), rack.offsetX + w, rack.offsetY + h};
        const double r = WellRadius(rack, spacing);
        // Wells can lie outside the rack's own rectangle, and the name has to clear them too.
        for (const DrawnWell& well : rack.wells)
            Extend(footprint, {well.x - r, well.y - r, well.x + r, well.y + r});
        Label label = simple(Format("%d,%d  ", rack.column, rack.row) + rack.name +
                                 (rack.turned ? " (turned 90)" : "") +
                                 Format("  offset %d, %d", rack.offsetX, rack.offsetY) +
                                 (rack.problem.empty() ? "" : ": " + rack.problem),
                             font + "fill:#223344", fontSize);
        const double lw = label.Width() / 2, lh = label.Height() / 2;
        // The candidates are centres, so half the text width is added to let the text begin a
        // little inside the left edge.
        const double left = footprint.x0 + spacing * 0.2 + lw;
        std::vector<std::pair<double, double>> centres;
        for (double k : {0.08, 0.5, 1.0, 1.5}) centres.emplace_back(left, footprint.y0 - spacing * k - lh);
        for (double k : {0.08, 0.5, 1.0, 1.5}) centres.emplace_back(left, footprint.y1 + spacing * k + lh);
        if (!placer.PlaceAt(label, centres))
            placer.PlaceAround(label, footprint, footprint.x0, footprint.y0, 0, spacing * 8);
        labels.push_back(std::move(label));
    }
    // One label per station (a rinse station's three wells share theirs), out where it is free.
    std::vector<std::vector<size_t>> stations;
    // Groups fixtures by station name. Comparing with the first member is enough, as a group holds
    // a single name, and a fixture without a station name starts a group of its own.
    for (size_t i = 0; i < drawing.fixtures.size(); ++i) {
        const BedFixture& f = drawing.fixtures[i];
        auto same = std::find_if(stations.begin(), stations.end(), [&](const std::vector<size_t>& s) {
            return !f.station.empty() && drawing.fixtures[s[0]].station == f.station;
        });
        if (same == stations.end())
            stations.push_back({i});
        else
            same->push_back(i);
    }
    for (const std::vector<size_t>& station : stations) {
        const BedFixture& first = drawing.fixtures[station[0]];
        std::string text;
        // Turned inside out, so that the first Extend sets all four sides.
        Box around{1e300, 1e300, -1e300, -1e300};
        bool sameY = true;
        for (size_t i : station) {
            const BedFixture& f = drawing.fixtures[i];
            Extend(around, {f.x - half[i], f.y - half[i], f.x + half[i], f.y + half[i]});
            sameY = sameY && f.y == first.y;
        }
        if (station.size() == 1 || first.station.empty()) {
            text = Format("%s (%d, %d)", first.label.c_str(), first.x, first.y);
        } else {
            // With a common y the text reads like "Left rinse: inside 10, middle 20, outside 30 (y
            // 5)"; otherwise each well shows its own pair, as in "inside (10, 5)".
            text = first.station + ":";
            for (size_t k = 0; k < station.size(); ++k) {
                const BedFixture& f = drawing.fixtures[station[k]];
                text +=
                    (k ? ", " : " ") + f.part + (sameY ? Format(" %d", f.x) : Format(" (%d, %d)", f.x, f.y));
            }
            if (sameY) text += Format(" (y %d)", first.y);
        }
        Label label = simple(text, font + "fill:#2e7d32", fontSize);
        // A wide search of up to 14 spacings, with the leader pointing at the middle of the
        // station.
        placer.PlaceAround(label, around, (around.x0 + around.x1) / 2, (around.y0 + around.y1) / 2,
                           spacing * 0.1, spacing * 14);
        labels.push_back(std::move(label));
    }
    for (const BedMark& m : marks) {
        // An unresolved mark has no position to label; its reason appears in the footer.
        if (!m.resolved) continue;
        Label label = simple(m.reference, font + "fill:#e6194b;font-weight:bold", fontSize, true);
        const double r = spacing * 0.63;
        placer.PlaceAround(label, {m.x - r, m.y - r, m.x + r, m.y + r}, m.x, m.y, spacing * 0.05,
                           spacing * 14);
        labels.push_back(std::move(label));
    }

    // The picture holds everything placed; what found no place is listed under it.
    for (const Label& l : labels)
        if (l.placed) Extend(extent, l.box);
    // The markers have a width of their own, whereas the first pass took in only their centres.
    for (size_t i = 0; i < drawing.fixtures.size(); ++i) {
        const BedFixture& f = drawing.fixtures[i];
        Extend(extent, {f.x - half[i], f.y - half[i], f.x + half[i], f.y + half[i]});
    }
    const double margin = spacing * 1.5;
    const double line = spacing * 1.4;
    std::vector<std::string> footer;
    // Unplaced labels come first and are followed by exactly one line per mark in the order of
    // marks. The loop that writes the footer relies on this to find the mark for a line.
    for (const Label& l : labels)
        if (!l.placed) footer.push_back(l.text);
    for (const BedMark& m : marks)
        footer.push_back(m.resolved ? Format("%s = %s at arm x %d, y %d", m.reference.c_str(),
                                             m.relative.c_str(), m.x, m.y)
                                    : m.reference + ": " + m.why);
    const std::string title = "Bed layout \"" + drawing.layout + "\" from above (arm x to the right, y down)";
    // Measured at the size the title and footer are drawn in, so the picture is widened when a
    // text is longer than the bed is wide.
    double wide = TextWidth(title, spacing * 0.8);
    for (const std::string& f : footer) wide = std::max(wide, TextWidth(f, spacing * 0.8));
    const double header = spacing * 2;
    // The view begins above the top margin to leave room for the title. Its height also counts the
    // footer: three lines add 3.5 line heights, or 4.9 spacings.
    const double vx = extent.x0 - margin, vy = extent.y0 - margin - header;
    const double vw = std::max(extent.x1 - extent.x0, wide) + 2 * margin;
    const double vh =
        extent.y1 - extent.y0 + 2 * margin + header + line * (static_cast<double>(footer.size()) + 0.5);
    // The height follows the view's proportions, so one scale serves both directions. A view 500
    // units wide is scaled by 2, after the shift by -vx and -vy has brought its corner to 0.
    const double pixelWidth = 1000, pixelHeight = pixelWidth * vh / vw;

    SvgDocument doc(pixelWidth, pixelHeight);
    doc.Title("Bed layout " + drawing.layout);
    // Arm coordinates throughout: a group maps them onto the picture.
    doc.Raw("<g transform=\"scale(" + Number(pixelWidth / vw) + ") translate(" + Number(-vx) + " " +
            Number(-vy) + ")\" data-units=\"arm\">\n");
    doc.Text(extent.x0, extent.y0 - margin - header + spacing * 1.2, title, bigFont + "fill:#000000");
    doc.Line(0, 0, axis, 0, "stroke:#000000;stroke-width:" + Number(stroke));
    doc.Line(0, 0, 0, axis, "stroke:#000000;stroke-width:" + Number(stroke));
    // SVG paints in document order, so racks and wells come first, then stations, marks, leaders
    // and, on top, the texts.
    for (const DrawnRack& rack : drawing.racks) {
        const std::string where = Format("%d,%d", rack.column, rack.row);
        const double w = rack.width > 0 ? rack.width : spacing * 4,
                     h = rack.height > 0 ? rack.height : spacing * 4;
        doc.Rect(rack.offsetX, rack.offsetY, w, h,
                 std::string("fill:") + (rack.problem.empty() ? "#eef3f8" : "#f8e0e0") +
                     ";stroke:#556677;stroke-width:" + Number(spacing * 0.05),
                 "data-rack=\"" + where + "\"");
        const double radius = WellRadius(rack, spacing);
        for (const DrawnWell& well : rack.wells) {
            // Prefers the lettered name, such as "1,2:B1", and falls back to the numbered
            // reference, such as "1,2:13".
            const std::string named = well.name.empty() ? well.reference : where + ":" + well.name;
            // A title element describes the element that contains it, so each well gets a group of
            // its own to carry its tooltip.
            doc.Raw("<g>");
            // Well 1 has a fill of its own, which shows at which corner the plate's counting
            // starts.
            doc.Circle(well.x, well.y, radius,
                       std::string("fill:") + (well.number == 1 ? "#ffe9a8" : "#ffffff") +
                           ";stroke:#667788;stroke-width:" + Number(spacing * 0.03),
                       "data-ref=\"" + well.reference + "\"" +
                           (well.name.empty() ? "" : " data-well=\"" + XmlEscape(named) + "\""));
            doc.Raw("<title>" +
                    XmlEscape(
                        Format("%s (well %d)  arm x %d, y %d", named.c_str(), well.number, well.x, well.y)) +
                    "</title></g>\n");
        }
    }
    for (size_t i = 0; i < drawing.fixtures.size(); ++i) {
        const BedFixture& f = drawing.fixtures[i];
        // Open, so that what lies under a station stays in sight.
        doc.Rect(f.x - half[i], f.y - half[i], 2 * half[i], 2 * half[i],
                 "fill:#d9f2d9;fill-opacity:0.5;stroke:#2e7d32;stroke-width:" + Number(spacing * 0.05),
                 "data-fixture=\"" + XmlEscape(f.label) + "\" data-x=\"" + std::to_string(f.x) +
                     "\" data-y=\"" + std::to_string(f.y) + "\"");
    }
    for (const BedMark& m : marks)
        if (m.resolved)
            doc.Circle(m.x, m.y, spacing * 0.55,
                       "fill:none;stroke:#e6194b;stroke-width:" + Number(spacing * 0.14),
                       "data-mark=\"" + XmlEscape(m.reference) + "\"");
    for (const Label& l : labels) {
        if (!l.placed || !l.leader) continue;
        // The same nearest point as in PlaceAround, so the line drawn is the one later labels were
        // kept away from.
        const double ex = std::clamp(l.lx, l.box.x0, l.box.x1), ey = std::clamp(l.ly, l.box.y0, l.box.y1);
        doc.Line(l.lx, l.ly, ex, ey, "stroke:#888888;stroke-width:" + Number(spacing * 0.03));
    }
    for (const Label& l : labels)
        if (l.placed) doc.Text(l.x, l.y, l.text, l.style, "start", l.extra);
    double y = extent.y1 + margin + spacing * 0.5;
    for (size_t i = 0; i < footer.size(); ++i) {
        const bool isMark = i + marks.size() >= footer.size();
        const BedMark* m = isMark ? &marks[i + marks.size() - footer.size()] : nullptr;
        // Resolved marks take the colour of their rings; failed marks and unplaced labels are
        // grey.
        doc.Text(extent.x0, y, footer[i],
                 bigFont + "fill:" + std::string(m && m->resolved ? "#e6194b" : "#888888"));
        y += line;
    }
    doc.Raw("</g>\n");
    return doc.Finish();
}

}  // namespace ostrel::view
