#pragma once
// A small SVG writer for the pictures the host draws (method plots, the bed from above, batch
// traces): text escaped for XML, numbers written in the C locale, and plot panels with axes,
// ticks and units.
#include <string>
#include <vector>

namespace ostrel::view {

// Text made safe for XML character data and attribute values.
std::string XmlEscape(const std::string& text);
// A coordinate or value for an attribute: fixed, at most three decimals, no trailing zeros.
std::string Number(double value);

// The room a line of text takes in the pictures' sans-serif font (the widths of DejaVu Sans, the
// widest of the usual ones, so that a label sized by them fits in any of them): the advance of
// the text at font size `size` (bold up to a fifth wider), and the line's extent above and below
// the baseline.
double TextWidth(const std::string& text, double size, bool bold = false);
constexpr double kTextAscent = 0.93;   // of the font size, above the baseline
constexpr double kTextDescent = 0.24;  // of the font size, below the baseline

// An axis range rounded out to a 1-2-5 step, with its ticks.
struct AxisScale {
    double min = 0, max = 1, step = 1;
    std::vector<double> ticks;
};
// The scale holding lo..hi with about `count` ticks. hi <= lo gets a range of one step above lo.
AxisScale NiceScale(double lo, double hi, int count = 6);

// An SVG document being built: elements are appended as text.
class SvgDocument {
  public:
    SvgDocument(double width, double height);
    // Appends raw markup (the caller escapes what it puts in).
    void Raw(const std::string& markup) { m_body += markup; }
    void Line(double x1, double y1, double x2, double y2, const std::string& style);
    void Rect(double x, double y, double w, double h, const std::string& style,
              const std::string& extra = {});
    void Circle(double cx, double cy, double r, const std::string& style, const std::string& extra = {});
    // anchor: "start", "middle" or "end".
    void Text(double x, double y, const std::string& text, const std::string& style,
              const std::string& anchor = "start", const std::string& extra = {});
    void Polyline(const std::vector<std::pair<double, double>>& points, const std::string& style,
                  const std::string& extra = {});
    void Title(const std::string& text);  // the document's <title>
    std::string Finish() const;

  private:
    double m_width, m_height;
    std::string m_title;
    std::string m_body;
};

// One line of a plot panel, in data units.
struct Series {
    std::string name;
    std::string colour;
    std::vector<std::pair<double, double>> points;
    bool dashed = false;
};
// A horizontal line at a value (a limit), labelled.
struct Level {
    double value = 0;
    std::string label;
    std::string colour;
};
// A vertical line at a time (an event), labelled.
struct Marker {
    double at = 0;
    std::string label;
};

// A plot panel: a frame at (left, top) of the given size, x and y scales, axis titles with
// units, a legend of the series' names.
struct Panel {
    double left = 0, top = 0, width = 0, height = 0;
    AxisScale x, y;
    std::string xTitle, yTitle, name;
    std::vector<Series> series;
    std::vector<Level> levels;
    std::vector<Marker> markers;
    bool xTickLabels = true;
};
// Draws the panel into doc; the panel's id (data-panel) is its name.
void DrawPanel(SvgDocument& doc, const Panel& panel);

}  // namespace ostrel::view
