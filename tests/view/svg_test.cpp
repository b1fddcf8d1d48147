/*
 * Pins down the text, number and axis helpers behind SVG output, together with the XML checker
 * used to judge a finished document. XmlFault returns an empty string for well-formed input, so
 * the document test relies on it and a separate test feeds it broken markup. The scale cases run
 * through one table of expected results.
 */
#include "view/svg.h"

#include <gtest/gtest.h>

#include "view/svg_check.h"

namespace ostrel::test {
namespace {

using view::NiceScale;
using view::XmlEscape;

TEST(SvgText, EscapesMarkupQuotesAndControlCharacters) {
    EXPECT_EQ(XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // XML 1.0 forbids U+0001 even when escaped, so it becomes a question mark, while tab is legal
    // and stays.
    EXPECT_EQ(XmlEscape(std::string("x\x01y\tz")), "x?y\tz");
    view::SvgDocument doc(10, 10);
    doc.Title("</title><script>&");
    doc.Text(1, 2, "\"quoted\" <b> & 'it'", "fill:#000", "start", "data-x=\"1\"");
    const std::string svg = doc.Finish();
    EXPECT_EQ(XmlFault(svg), "") << svg;
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
}

TEST(SvgCheck, FindsTheFaultsItIsThereFor) {
    // The check itself, so that a passing picture means something.
    EXPECT_EQ(XmlFault("<svg><g></g></svg>"), "");
    EXPECT_NE(XmlFault("<svg><g></svg>"), "");
    EXPECT_NE(XmlFault("<svg a=1/>"), "");
    EXPECT_NE(XmlFault("<svg a=\"1\" a=\"2\"/>"), "");
    EXPECT_NE(XmlFault("<svg>a & b</svg>"), "");
    EXPECT_NE(XmlFault("<svg/><svg/>"), "");
    EXPECT_NE(XmlFault("<svg>"), "");
}

TEST(SvgScale, HoldsTheRangeOnOneTwoFiveSteps) {
    struct Case {
        double lo, hi;
        int count;
        double min, max, step;
    } cases[] = {
        {0, 15, 8, 0, 15, 5},  // 15/7 rounds up to a step of 5
        {0, 100, 6, 0, 100, 20}, {0, 1.1, 6, 0, 1.5, 0.5}, {0, 385, 6, 0, 400, 100}, {0, 0, 6, 0, 1, 0.2},
    };
    for (const Case& c : cases) {
        const view::AxisScale s = NiceScale(c.lo, c.hi, c.count);
        EXPECT_DOUBLE_EQ(s.min, c.min) << c.lo << ".." << c.hi;
        EXPECT_NEAR(s.max, c.max, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(s.step, c.step, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_LE(s.min, c.lo);
        EXPECT_GE(s.max, c.hi);
        // Stops here when empty, because front() and back() would be undefined.
        ASSERT_FALSE(s.ticks.empty());
        EXPECT_DOUBLE_EQ(s.ticks.front(), s.min);
        EXPECT_NEAR(s.ticks.back(), s.max, 1e-9);
    }
}

TEST(SvgNumber, WritesPlainDecimals) {
    EXPECT_EQ(view::Number(1975), "1975");
    EXPECT_EQ(view::Number(283.3333), "283.333");
    // Rounds to zero at three decimals, and the minus sign must go too.
    EXPECT_EQ(view::Number(-0.0001), "0");
    EXPECT_EQ(view::Number(0.5), "0.5");
}

}  // namespace
}  // namespace ostrel::test
