/*
 * Turns a pump method and optional readings into two or three stacked panels, then into SVG text.
 * Planning comes first and draws nothing: it finds the end of the run, builds the programmed
 * curves, and fixes scales and panel positions. Drawing works from that plan, takes the page
 * height from the lowest panel, and adds the event labels once the panels are down. The panels
 * share one time scale, so a given minute lies at the same horizontal position in each.
 */
#include "view/method_plot.h"

#include <algorithm>

#include "platform/format.h"

namespace ostrel::view {
namespace {

constexpr const char* kSolventColours[4] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
constexpr const char* kSolventNames[4] = {"%A", "%B", "%C", "%D"};
// The gap has to hold the tick labels and axis title that DrawPanel puts 16 and 32 below a panel;
// the left margin holds the rotated y title, 44 left of the frame.
constexpr double kWidth = 760, kLeft = 70, kPanelWidth = 640, kPanelHeight = 170, kGap = 46;

// A negative solvent selects the total flow, the same convention as in ProgrammedProfile.
double Value(const CGradient& g, int solvent) {
    return solvent < 0 ? static_cast<double>(g.GetFlow()) : static_cast<double>(g.GetPercent(solvent));
}

const char* ActionName(ActionType action) {
    switch (action) {
        case ACTION_CLOSE:
            return "close";
        case ACTION_OPEN:
            return "open";
        case ACTION_PULSE:
            return "pulse";
    }
    return "?";
}

// Looks at every gradient entry and event instead of the last ones, so the result does not rest on
// table order: a stop time of 10 with an event at 12 gives 12.
double RunEnd(const COstrelMethod& method) {
    double end = method.GetStopTime();
    CGradientTable gradient = method.GetGradientTable();
    for (int i = 0; i < gradient.GetCount(); ++i) {
        CGradient g;
        gradient.GetTableEntry(i, g);
        end = std::max(end, static_cast<double>(g.GetTime()));
    }
    CEventTable events = method.GetEventTable();
    for (int i = 0; i < events.GetCount(); ++i) {
        CExternalEvent e;
        events.GetTableEntry(i, e);
        end = std::max(end, static_cast<double>(e.Time()));
    }
    // With no time above zero the run counts as one minute, so that a flat profile still has two
    // distinct ends.
    return end > 0 ? end : 1.0;
}

}  // namespace

// The closing hold runs to RunEnd, which lies past the stop time when an event or gradient entry
// comes later.
std::vector<std::pair<double, double>> ProgrammedProfile(const COstrelMethod& method, int solvent) {
    const double end = RunEnd(method);
    CGradientTable gradient = method.GetGradientTable();
    std::vector<std::pair<double, double>> points;
    // An empty table has to leave here: the code below reads entry 0 and the last point.
    if (gradient.GetCount() == 0) {
        const double v = solvent < 0 ? method.GetInitialFlow() : method.GetInitialPercent(solvent);
        return {{0.0, v}, {end, v}};
    }
    CGradient g;
    gradient.GetTableEntry(0, g);
    // A first entry at 2 min with 30 % gives (0, 30) and (2, 30), a level line up to the first
    // entry.
    if (g.GetTime() > 0) points.emplace_back(0.0, Value(g, solvent));
    for (int i = 0; i < gradient.GetCount(); ++i) {
        gradient.GetTableEntry(i, g);
        points.emplace_back(static_cast<double>(g.GetTime()), Value(g, solvent));
    }
    if (points.back().first < end) points.emplace_back(end, points.back().second);
    return points;
}

MethodPlot PlanMethodPlot(const COstrelMethod& method, const std::vector<TracePoint>& measured) {
    MethodPlot plot;
    plot.runMinutes = RunEnd(method);
    double timeEnd = plot.runMinutes;
    // Readings may outlast the programme. They stretch the axis but not runMinutes: with a run end
    // of 10 and a last reading at 10.4 the axis goes to 12 in steps of 2.
    for (const TracePoint& p : measured) timeEnd = std::max(timeEnd, p.minutes);
    const AxisScale time = NiceScale(0, timeEnd, 8);

    std::vector<Marker> markers;
    CEventTable events = method.GetEventTable();
    for (int i = 0; i < events.GetCount(); ++i) {
        CExternalEvent e;
        events.GetTableEntry(i, e);
        // The label adds one to the event's value, so value 0 reads "output 1".
        markers.push_back({static_cast<double>(e.Time()),
                           Format("output %d %s", static_cast<int>(e.Event()) + 1, ActionName(e.Action()))});
    }

    double top = 40;
    Panel& c = plot.composition;
    c.name = "composition";
    c.left = kLeft, c.top = top, c.width = kPanelWidth, c.height = kPanelHeight;
    c.x = time;
    c.y = NiceScale(0, 100, 6);
    c.xTitle = "time (min)";
    c.yTitle = "solvent (%)";
    c.markers = markers;
    for (int s = 0; s < 4; ++s) {
        auto points = ProgrammedProfile(method, s);
        // Decided before the points are moved into the series. A solvent that stays at zero is
        // left out, except A, so the panel has at least one curve.
        const bool used =
            std::any_of(points.begin(), points.end(), [](const auto& p) { return p.second != 0; });
        if (used || s == 0) c.series.push_back({kSolventNames[s], kSolventColours[s], std::move(points)});
    }
    top += kPanelHeight + kGap;

    Panel& f = plot.flow;
    f.name = "flow";
    f.left = kLeft, f.top = top, f.width = kPanelWidth, f.height = kPanelHeight;
    f.x = time;
    f.xTitle = "time (min)";
    f.yTitle = "flow (ml/min)";
    f.markers = markers;
    auto flow = ProgrammedProfile(method, -1);
    double flowMax = 0;
    // The maximum has to be taken before the curve is moved into its series on the next line.
    for (const auto& p : flow) flowMax = std::max(flowMax, p.second);
    f.series.push_back({"programmed flow", "#000000", std::move(flow)});
    if (!measured.empty()) {
        Series m{"measured flow", "#ff7f0e", {}, true};
        for (const TracePoint& p : measured) {
            m.points.emplace_back(p.minutes, p.flow);
            flowMax = std::max(flowMax, p.flow);
        }
        f.series.push_back(std::move(m));
    }
    // Set only now, when programmed and measured flow have both been seen, with 10 % headroom: a
    // maximum of 1.0 asks for 1.1 and gets an axis to 1.5 in steps of 0.5.
    f.y = NiceScale(0, flowMax > 0 ? flowMax * 1.1 : 1.0, 6);
    top += kPanelHeight + kGap;

    const bool monitored = method.GetPressureMonitoring() != 0;
    Series pressure{"measured pressure", "#8c564b", {}, false};
    // Readings without a pressure are skipped, so the line joins the neighbours on either side.
    for (const TracePoint& p : measured)
        if (p.hasPressure) pressure.points.emplace_back(p.minutes, p.pressure);
    // Measured pressure is shown even when the method does not monitor it; then the panel has no
    // limit lines.
    if (monitored || !pressure.points.empty()) {
        plot.hasPressurePanel = true;
        Panel& p = plot.pressure;
        p.name = "pressure";
        p.left = kLeft, p.top = top, p.width = kPanelWidth, p.height = kPanelHeight;
        p.x = time;
        p.xTitle = "time (min)";
        p.yTitle = "pressure (bar)";
        p.markers = markers;
        double high = 0;
        if (monitored) {
            p.levels.push_back({static_cast<double>(method.GetUpperPressureLimit()),
                                Format("upper limit %d bar", method.GetUpperPressureLimit()), "#d62728"});
            p.levels.push_back({static_cast<double>(method.GetLowerPressureLimit()),
                                Format("lower limit %d bar", method.GetLowerPressureLimit()), "#1f77b4"});
            high = method.GetUpperPressureLimit() * 1.1;
        }
        for (const auto& pt : pressure.points) high = std::max(high, pt.second * 1.1);
        p.y = NiceScale(0, high > 0 ? high : 1.0, 6);
        if (!pressure.points.empty()) p.series.push_back(std::move(pressure));
    }
    return plot;
}

std::string MethodPlotSvg(const COstrelMethod& method, const std::string& title,
                          const std::vector<TracePoint>& measured) {
    const MethodPlot plot = PlanMethodPlot(method, measured);
    const Panel& last = plot.hasPressurePanel ? plot.pressure : plot.flow;
    // The 50 below the last panel leaves room for its tick labels and time title.
    SvgDocument doc(kWidth, last.top + last.height + 50);
    doc.Title(title);
    doc.Text(kLeft, 24, title, "font-family:sans-serif;font-size:14px;font-weight:bold;fill:#000000");
    DrawPanel(doc, plot.composition);
    DrawPanel(doc, plot.flow);
    if (plot.hasPressurePanel) DrawPanel(doc, plot.pressure);
    // The events: one label per event above the composition panel's line, so that several at
    // one time stay readable.
    const Panel& c = plot.composition;
    // Must stay the same mapping as px in DrawPanel, or the labels drift away from their marker
    // lines.
    const auto px = [&](double v) { return c.left + (v - c.x.min) / (c.x.max - c.x.min) * c.width; };
    std::vector<double> usedAt;
    for (const Marker& m : c.markers) {
        // Counts the labels already placed at exactly this time: three events at 5 min get offsets
        // of 0, 12 and 24, one text line each.
        const int stacked = static_cast<int>(std::count(usedAt.begin(), usedAt.end(), m.at));
        usedAt.push_back(m.at);
        doc.Text(px(m.at) + 3, c.top + 30 + 12.0 * stacked, m.label,
                 "font-family:sans-serif;font-size:10px;fill:#aa4400", "start",
                 "data-event-time=\"" + Number(m.at) + "\"");
    }
    return doc.Finish();
}

}  // namespace ostrel::view
