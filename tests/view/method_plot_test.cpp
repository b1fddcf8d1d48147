/*
 * Checks how a pump method turns into plot data and then into SVG. One sample method, built in
 * code, passes through the stages: programmed points over time, then panels with axes, event
 * markers and limit levels, then the picture. The numeric tests look at the planned values, while
 * the SVG tests look up data attributes with the helpers of svg_check.h and so do not depend on
 * pixel positions. The sample's monitoring switch decides whether a pressure panel is expected
 * when there is no measured trace.
 */
#include "view/method_plot.h"

#include <gtest/gtest.h>

#include "host/ostrel_method.h"
#include "view/svg_check.h"

namespace ostrel::test {
namespace {

// The points at 2 and 10 minutes leave a gap at both ends of the 15-minute run, which the profile
// has to fill. The last solvent stays at 0 in both points, and the description carries markup
// characters.
COstrelMethod Gradient(bool monitoring) {
    COstrelMethod m;
    m.m_description = "B & C <ramp>";
    m.m_initial.initialFlow = 0.8f;
    m.m_initial.stopTime = 15.0f;
    m.m_gradient.Add(CGradient(2.0f, 0.8f, 90, 10, 0, 0));
    m.m_gradient.Add(CGradient(10.0f, 1.2f, 10, 60, 30, 0));
    m.m_events.Add(CExternalEvent(0.0f, CONTACT_OUTPUT_1, ACTION_PULSE));
    m.m_events.Add(CExternalEvent(12.0f, CONTACT_OUTPUT_3, ACTION_OPEN));
    m.m_pressure.lowerLimit = 5;
    m.m_pressure.upperLimit = 350;
    m.m_pressure.monitoring = monitoring ? 1 : 0;
    return m;
}

// Index 1 is the second solvent, 3 the fourth and -1 the flow. For index 1, the 10 % set at 2
// minutes is carried back to 0 and the 60 % set at 10 minutes is carried on to 15, so two
// programmed points become four.
TEST(MethodProfile, FirstPointHoldsFromZeroAndTheLastToTheStopTime) {
    const COstrelMethod m = Gradient(true);
    using P = std::vector<std::pair<double, double>>;
    EXPECT_EQ(view::ProgrammedProfile(m, 1), (P{{0, 10}, {2, 10}, {10, 60}, {15, 60}}));
    EXPECT_EQ(view::ProgrammedProfile(m, 3), (P{{0, 0}, {2, 0}, {10, 0}, {15, 0}}));
    const P flow = view::ProgrammedProfile(m, -1);
    ASSERT_EQ(flow.size(), 4u);
    // The flow is stored as a float, and 1.2f is not exactly 1.2 once widened to double. The 0.5
    // used below is exact and can be compared directly.
    EXPECT_NEAR(flow[2].second, 1.2, 1e-6);
    EXPECT_NEAR(flow[3].second, 1.2, 1e-6);

    COstrelMethod flat;  // no gradient: the initial values throughout
    flat.m_initial.initialFlow = 0.5f;
    flat.m_initial.stopTime = 3.0f;
    EXPECT_EQ(view::ProgrammedProfile(flat, 0), (P{{0, 100}, {3, 100}}));
    EXPECT_EQ(view::ProgrammedProfile(flat, -1), (P{{0, 0.5}, {3, 0.5}}));
}

TEST(MethodPlot, AxesHoldTheWholeRunTheFlowAndThePressureLimits) {
    const view::MethodPlot plot = view::PlanMethodPlot(Gradient(true));
    EXPECT_DOUBLE_EQ(plot.runMinutes, 15.0);
    // The time axis may be rounded up beyond the 15-minute run but has to stay below 20. Both
    // events must be marked in each of the three panels, not in one alone.
    for (const view::Panel* p : {&plot.composition, &plot.flow, &plot.pressure}) {
        EXPECT_DOUBLE_EQ(p->x.min, 0.0) << p->name;
        EXPECT_GE(p->x.max, 15.0) << p->name;
        EXPECT_LT(p->x.max, 20.0) << p->name;
        ASSERT_EQ(p->markers.size(), 2u) << p->name;
        EXPECT_DOUBLE_EQ(p->markers[1].at, 12.0);
        EXPECT_EQ(p->markers[1].label, "output 3 open");
    }
    EXPECT_DOUBLE_EQ(plot.composition.y.min, 0.0);
    EXPECT_DOUBLE_EQ(plot.composition.y.max, 100.0);
    EXPECT_EQ(plot.composition.yTitle, "solvent (%)");
    EXPECT_EQ(plot.flow.yTitle, "flow (ml/min)");
    EXPECT_EQ(plot.composition.xTitle, "time (min)");
    // A, B and C are used, D never: D is left out of the legend.
    ASSERT_EQ(plot.composition.series.size(), 3u);
    EXPECT_EQ(plot.composition.series[2].name, "%C");
    EXPECT_GE(plot.flow.y.max, 1.2);
    EXPECT_LE(plot.flow.y.max, 2.0);
    ASSERT_TRUE(plot.hasPressurePanel);
    EXPECT_EQ(plot.pressure.yTitle, "pressure (bar)");
    // The upper limit comes first in the list, then the lower one.
    ASSERT_EQ(plot.pressure.levels.size(), 2u);
    EXPECT_DOUBLE_EQ(plot.pressure.levels[0].value, 350);
    EXPECT_DOUBLE_EQ(plot.pressure.levels[1].value, 5);
    EXPECT_GE(plot.pressure.y.max, 350);
    EXPECT_LE(plot.pressure.y.max, 500);
}

// The sample keeps its limits of 5 and 350 here; with monitoring off they must not bring up a
// panel or a label.
TEST(MethodPlot, NoPressurePanelWhenTheMethodDoesNotWatchPressure) {
    EXPECT_FALSE(view::PlanMethodPlot(Gradient(false)).hasPressurePanel);
    const std::string svg = view::MethodPlotSvg(Gradient(false), "m");
    EXPECT_TRUE(TagsWith(svg, "data-panel", "pressure").empty());
    EXPECT_EQ(svg.find("upper limit"), std::string::npos);
}

TEST(MethodPlot, SvgIsWellFormedAndCarriesItsAxesEventsAndLimits) {
    const std::string svg = view::MethodPlotSvg(Gradient(true), "method \"x\" <&>");
    ASSERT_EQ(XmlFault(svg), "") << svg;
    for (const char* panel : {"composition", "flow", "pressure"}) {
        const auto tags = TagsWith(svg, "data-panel", panel);
        ASSERT_EQ(tags.size(), 1u) << panel;
        EXPECT_EQ(Attribute(tags[0], "data-x-min"), "0");
    }
    EXPECT_EQ(Attribute(TagsWith(svg, "data-panel", "composition")[0], "data-y-max"), "100");
    // In the plan all three panels hold this marker, yet the picture must carry the attribute in
    // one tag only.
    EXPECT_EQ(TagsWith(svg, "data-event-time", "12").size(), 1u);
    EXPECT_EQ(TagsWith(svg, "data-level", "350").size(), 1u);
    EXPECT_EQ(TagsWith(svg, "data-level", "5").size(), 1u);
    EXPECT_NE(svg.find(">time (min)<"), std::string::npos);
    EXPECT_NE(svg.find(">flow (ml/min)<"), std::string::npos);
    EXPECT_NE(svg.find(">pressure (bar)<"), std::string::npos);
    EXPECT_NE(svg.find("method &quot;x&quot; &lt;&amp;&gt;"), std::string::npos);
}

// The trace goes past the method in each direction: 16.5 minutes against a stop time of 15, a flow
// of 1.9 against 1.2, and a pressure of 410 against the limit of 350. The axes must grow to hold
// it, while the limit levels stay away because monitoring is off.
TEST(MethodPlot, MeasuredTracesWidenTheAxesTheyNeed) {
    std::vector<view::TracePoint> measured = {
        {0, 0.8, 120, true}, {8, 1.0, 410, true}, {16.5, 1.9, 90, true}};
    const view::MethodPlot plot = view::PlanMethodPlot(Gradient(false), measured);
    ASSERT_TRUE(plot.hasPressurePanel);  // drawn for the measured pressure alone
    EXPECT_GE(plot.flow.x.max, 16.5);
    EXPECT_GE(plot.flow.y.max, 1.9);
    EXPECT_GE(plot.pressure.y.max, 410);
    EXPECT_TRUE(plot.pressure.levels.empty());
    const std::string svg = view::MethodPlotSvg(Gradient(false), "t", measured);
    EXPECT_EQ(XmlFault(svg), "");
    EXPECT_EQ(TagsWith(svg, "data-series", "measured pressure").size(), 1u);
    EXPECT_EQ(TagsWith(svg, "data-series", "measured flow").size(), 1u);
}

}  // namespace
}  // namespace ostrel::test
