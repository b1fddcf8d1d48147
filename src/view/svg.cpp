/*
 * Builds SVG documents as text and draws chart panels into them. The drawing methods append
 * elements to one shared body string, so the order of calls decides what lies on top, and Finish
 * wraps that body with header, title and background. NiceScale turns a data range into a step,
 * limits and ticks; DrawPanel relies on such a scale to map values to coordinates and to label its
 * axes. Coordinates are written through Number and text through XmlEscape. TextWidth estimates a
 * string's width from a table, without a font at hand.
 */
#include "view/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel::view {

// Adds up the characters' advances and scales the sum to the font size: "AB" at size 10 is (684 +
// 686) / 1000 * 10 = 13.7, or 16.44 in bold.
double TextWidth(const std::string& text, double size, bool bold) {
    // Advances in thousandths of the font size, from the space (32) to the tilde (126).
    static const short kAdvance[95] = {
        318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  //  !"#$%&'()*+,-./
        636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,  // 0-9 :;<=>?
        1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,  // @A-O
        603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,  // P-Z [\]^_
        500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,  // `a-o
        635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838};      // p-z {|}~
    double units = 0;
    for (unsigned char c : text) {
        // Bytes 0x80 to 0xBF match neither branch: they continue a UTF-8 character whose first
        // byte has already counted as a full 1000, so a two-byte letter is not measured twice.
        if (c >= 32 && c <= 126)
            units += kAdvance[c - 32];
        else if (c >= 0xC0 || c < 0x80)  // the first byte of a character beyond ASCII (or a control)
            units += 1000;
    }
    return units / 1000.0 * size * (bold ? 1.2 : 1.0);
}

// Escapes both kinds of quote, so the result fits in an attribute as well as between tags.
std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The loop variable must be unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative, pass the test for control characters and turn into '?'.
    for (unsigned char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab and newline are not allowed in XML 1.0.
                if (c < 0x20 && c != '\t' && c != '\n')
                    out += '?';
                else
                    out += static_cast<char>(c);
        }
    }
    return out;
}

// Three decimals, then trailing zeros go: 12.5 gives "12.5" and 100 gives "100", since the
// stripping stops at the decimal point. NaN and infinity become "0", as neither is a valid SVG
// number.
std::string Number(double value) {
    if (!std::isfinite(value)) return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A small negative value such as -0.0004 prints as "-0.000" and would be left as "-0".
    if (s == "-0") s = "0";
    return s;
}

// Picks a step of 1, 2, 5 or 10 times a power of ten and widens the range to whole steps. For 0 to
// 7.3 with count 5, raw is 1.825, the step 2 and the ticks 0, 2, 4, 6, 8. The count is a target,
// not a promise.
AxisScale NiceScale(double lo, double hi, int count) {
    AxisScale scale;
    if (!std::isfinite(lo)) lo = 0;
    if (!std::isfinite(hi)) hi = lo + 1;
    if (count < 2) count = 2;
    double span = hi - lo;
    // An empty or reversed range gets a span of at least 1, because log10 below needs a positive
    // number: 5 to 5 is treated as 5 to 10.
    if (span <= 0) span = std::max(std::fabs(lo), 1.0);
    const double raw = span / (count - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    scale.step = step;
    // The 1e-9 absorbs rounding in the division: 0.3 / 0.1 comes out just under 3, and a bare
    // floor would start the axis a step too low.
    scale.min = std::floor(lo / step + 1e-9) * step;
    scale.max = std::ceil((hi > lo ? hi : lo + span) / step - 1e-9) * step;
    if (scale.max <= scale.min) scale.max = scale.min + step;
    for (int i = 0;; ++i) {
        // Multiplied afresh for each tick, so that rounding errors do not pile up along the axis.
        const double t = scale.min + i * step;
        if (t > scale.max + step * 1e-6) break;
        // A tick that misses zero by rounding is set to exactly 0, or its label could read "-0".
        scale.ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    }
    return scale;
}

SvgDocument::SvgDocument(double width, double height) : m_width(width), m_height(height) {}

void SvgDocument::Line(double x1, double y1, double x2, double y2, const std::string& style) {
    m_body += "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) + "\" y2=\"" +
              Number(y2) + "\" style=\"" + XmlEscape(style) + "\"/>\n";
}

void SvgDocument::Rect(double x, double y, double w, double h, const std::string& style,
                       const std::string& extra) {
    // Unlike style, extra goes in as it stands: it must be complete attributes with their values
    // already escaped. The same holds for Circle, Text and Polyline.
    m_body += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) + "\" height=\"" +
              Number(h) + "\" style=\"" + XmlEscape(style) + "\"" + (extra.empty() ? "" : " " + extra) +
              "/>\n";
}

void SvgDocument::Circle(double cx, double cy, double r, const std::string& style, const std::string& extra) {
    m_body += "<circle cx=\"" + Number(cx) + "\" cy=\"" + Number(cy) + "\" r=\"" + Number(r) + "\" style=\"" +
              XmlEscape(style) + "\"" + (extra.empty() ? "" : " " + extra) + "/>\n";
}

void SvgDocument::Text(double x, double y, const std::string& text, const std::string& style,
                       const std::string& anchor, const std::string& extra) {
    m_body += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + XmlEscape(anchor) +
              "\" style=\"" + XmlEscape(style) + "\"" + (extra.empty() ? "" : " " + extra) + ">" +
              XmlEscape(text) + "</text>\n";
}

void SvgDocument::Polyline(const std::vector<std::pair<double, double>>& points, const std::string& style,
                           const std::string& extra) {
    std::string list;
    for (const auto& [x, y] : points) {
        if (!list.empty()) list += ' ';
        list += Number(x) + "," + Number(y);
    }
    m_body += "<polyline points=\"" + list + "\" style=\"" + XmlEscape(style) + "\"" +
              (extra.empty() ? "" : " " + extra) + "/>\n";
}

void SvgDocument::Title(const std::string& text) {
    // Only stored, so it may be set before or after drawing; a later call replaces it.
    m_title = text;
}

std::string SvgDocument::Finish() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(m_width) + "\" height=\"" +
           Number(m_height) + "\" viewBox=\"0 0 " + Number(m_width) + " " + Number(m_height) + "\">\n";
    if (!m_title.empty()) out += "<title>" + XmlEscape(m_title) + "</title>\n";
    // The white background comes before the body, since SVG paints in document order and it would
    // otherwise cover the drawing.
    out += "<rect x=\"0\" y=\"0\" width=\"" + Number(m_width) + "\" height=\"" + Number(m_height) +
           "\" style=\"fill:#ffffff\"/>\n";
    out += m_body;
    out += "</svg>\n";
    return out;
}

namespace {
// Shows as many decimals as the step needs, at most 6: none for a step of 20, one for 0.5, two for
// 0.02.
std::string TickText(double value, double step) {
    const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}
}  // namespace

// Paints from back to front: frame, grid, levels, markers, then series with their legend. Both
// scales need max above min, as the mapping divides by the difference. Nothing is clipped, so a
// value outside its scale lands outside the frame.
void DrawPanel(SvgDocument& doc, const Panel& p) {
    const auto px = [&](double v) { return p.left + (v - p.x.min) / (p.x.max - p.x.min) * p.width; };
    // SVG's y grows downwards, hence the subtraction from the bottom edge: with top 20, height 100
    // and a scale of 0 to 50, the value 10 lies at y = 100.
    const auto py = [&](double v) {
        return p.top + p.height - (v - p.y.min) / (p.y.max - p.y.min) * p.height;
    };
    const std::string label = "font-family:sans-serif;font-size:11px;fill:#333333";
    // Opens a group that the last call of this function closes; an early return in between would
    // leave the XML unbalanced.
    doc.Raw("<g data-panel=\"" + XmlEscape(p.name) + "\" data-x-min=\"" + Number(p.x.min) +
            "\" data-x-max=\"" + Number(p.x.max) + "\" data-y-min=\"" + Number(p.y.min) + "\" data-y-max=\"" +
            Number(p.y.max) + "\">\n");
    doc.Rect(p.left, p.top, p.width, p.height, "fill:#fafafa;stroke:#888888;stroke-width:1");
    for (double t : p.x.ticks) {
        const double x = px(t);
        doc.Line(x, p.top, x, p.top + p.height, "stroke:#e4e4e4;stroke-width:1");
        doc.Line(x, p.top + p.height, x, p.top + p.height + 4, "stroke:#555555;stroke-width:1");
        if (p.xTickLabels) doc.Text(x, p.top + p.height + 16, TickText(t, p.x.step), label, "middle");
    }
    for (double t : p.y.ticks) {
        const double y = py(t);
        doc.Line(p.left, y, p.left + p.width, y, "stroke:#e4e4e4;stroke-width:1");
        doc.Line(p.left - 4, y, p.left, y, "stroke:#555555;stroke-width:1");
        doc.Text(p.left - 7, y + 4, TickText(t, p.y.step), label, "end");
    }
    if (p.xTickLabels && !p.xTitle.empty())
        doc.Text(p.left + p.width / 2, p.top + p.height + 32, p.xTitle, label, "middle");
    if (!p.yTitle.empty()) {
        const double x = p.left - 44, y = p.top + p.height / 2;
        // The rotation names the text's own anchor as its centre; without it the title would swing
        // around the document's origin.
        doc.Text(x, y, p.yTitle, label, "middle",
                 "transform=\"rotate(-90 " + Number(x) + " " + Number(y) + ")\"");
    }
    for (const Level& level : p.levels) {
        const double y = py(level.value);
        doc.Line(p.left, y, p.left + p.width, y,
                 "stroke:" + level.colour + ";stroke-width:1.5;stroke-dasharray:6,3");
        doc.Text(p.left + p.width - 4, y - 4, level.label,
                 "font-family:sans-serif;font-size:10px;fill:" + level.colour, "end",
                 "data-level=\"" + Number(level.value) + "\"");
    }
    for (const Marker& marker : p.markers) {
        const double x = px(marker.at);
        doc.Line(x, p.top, x, p.top + p.height, "stroke:#aa4400;stroke-width:1;stroke-dasharray:2,2");
    }
    double legendX = p.left + 6;
    for (const Series& s : p.series) {
        std::vector<std::pair<double, double>> points;
        points.reserve(s.points.size());
        for (const auto& [x, y] : s.points) points.emplace_back(px(x), py(y));
        doc.Polyline(
            points,
            "fill:none;stroke:" + s.colour + ";stroke-width:2" + (s.dashed ? ";stroke-dasharray:5,3" : ""),
            "data-series=\"" + XmlEscape(s.name) + "\"");
        doc.Rect(legendX, p.top + 6, 10, 10, "fill:" + s.colour);
        doc.Text(legendX + 14, p.top + 15, s.name, label);
        // The legend advances by an estimate of 7 units per byte plus 20 for swatch and gaps, so a
        // four-letter name takes 48. Names do not wrap at the panel's edge.
        legendX += 20 + 7.0 * static_cast<double>(s.name.size());
    }
    doc.Raw("</g>\n");
}

}  // namespace ostrel::view
