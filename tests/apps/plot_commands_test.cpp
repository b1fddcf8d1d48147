// The pictures through the real program: "ostrel method plot" and "ostrel layout show --svg",
// to a file and to standard output, agreeing with "ostrel method check" and "ostrel layout resolve".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/cli_fixture.h"
#include "view/svg_check.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// Has the command draw SVG pictures and reads them back as data instead of comparing them with
// stored images. XmlFault must first find nothing wrong; then TagsWith picks elements by their
// data- attributes and Attribute reads their values. Positions are compared with what "layout
// resolve" prints or with another element of the same picture, so a drawing may change its looks
// as long as those attributes stay. ReadText returns an empty string for a file that cannot be
// opened, leaving it to the checks that follow to notice.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kExampleMethod = std::string(OSTREL_SOURCE_DIR) + "/examples/methods/pump_gradient.json";

class PlotCommandsTest : public CliTest {};

TEST_F(PlotCommandsTest, MethodPlotWritesTheGradientFlowEventsAndLimits) {
    // The test does not create the "plots" folder, so the command has to do so before it can write
    // the file.
    const auto file = Home() / "plots" / "gradient.svg";
    CliResult r = Run({"method", "plot", kExampleMethod, "-o", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_THAT(r.out, HasSubstr("Wrote " + file.string()));
    const std::string svg = ReadText(file);
    ASSERT_EQ(XmlFault(svg), "");
    // The example runs 15 minutes at 1 ml/min, events at 0, 12 and 14, limits 5 and 350 bar.
    for (const char* panel : {"composition", "flow", "pressure"}) {
        const auto tags = TagsWith(svg, "data-panel", panel);
        // Must be an ASSERT, since tags[0] below would be undefined on an empty result. Exactly
        // one element per panel also rules out a panel drawn twice.
        ASSERT_EQ(tags.size(), 1u) << panel;
        EXPECT_EQ(Attribute(tags[0], "data-x-min"), "0");
        EXPECT_EQ(Attribute(tags[0], "data-x-max"), "15") << panel;
    }
    // The axis reaches 1.5 for a flow of 1 ml/min, so the curve does not run along the top edge.
    // Indexing with [0] relies on the size check in the loop above.
    EXPECT_EQ(Attribute(TagsWith(svg, "data-panel", "flow")[0], "data-y-max"), "1.5");
    for (const char* at : {"0", "12", "14"}) EXPECT_EQ(TagsWith(svg, "data-event-time", at).size(), 1u) << at;
    EXPECT_EQ(TagsWith(svg, "data-level", "350").size(), 1u);
    EXPECT_EQ(TagsWith(svg, "data-level", "5").size(), 1u);
    EXPECT_EQ(TagsWith(svg, "data-series", "%B").size(), 1u);
}

TEST_F(PlotCommandsTest, MethodPlotToStandardOutputAndABadMethodRefused) {
    CliResult r = Run({"method", "plot", kExampleMethod});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    // All of stdout has to parse as one XML document, so the "Wrote" line of the -o form must not
    // appear here.
    EXPECT_EQ(XmlFault(r.out), "");

    // 140 % is more than a share can be. The refusal has to come before the output file is
    // created, which the missing bad.svg shows.
    const std::string bad = WriteFile(
        "bad.json", R"({"format":"ostrel-method","version":1,"gradient":[{"time":1,"percentA":140}]})");
    r = Run({"method", "plot", bad, "-o", (Home() / "bad.svg").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("ostrel method plot: "));
    EXPECT_FALSE(std::filesystem::exists(Home() / "bad.svg"));
}

TEST_F(PlotCommandsTest, LayoutSvgMarksAgreeWithResolve) {
    ASSERT_EQ(Run({"layout", "defaults"}).exitCode, 0);
    // "layout resolve" is given no layout name, while "layout show" is. Putting the same layout in
    // use first makes both commands speak of the same bed.
    ASSERT_EQ(Run({"layout", "use", "Code 616 Bed Layout"}).exitCode, 0);
    const auto file = Home() / "bed.svg";
    CliResult r = Run({"layout", "show", "Code 616 Bed Layout", "--svg", "-o", file.string(), "--mark",
                       "2,2:B7", "--mark", "97"});
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    EXPECT_THAT(r.out, HasSubstr("2,2:B7  2,2:B7  arm x 1975, y 2638"));
    const std::string svg = ReadText(file);
    ASSERT_EQ(XmlFault(svg), "");
    EXPECT_EQ(TagsWith(svg, "data-ref", "2,2:96").size(), 1u);
    // One reference names a plate and a well, the other is a bare number; both forms must lead to
    // the same place in the picture and in the text.
    for (const std::string reference : {"2,2:B7", "97"}) {
        CliResult resolved = Run({"layout", "resolve", reference});
        ASSERT_EQ(resolved.exitCode, 0) << resolved.Both();
        // The mark carries the reference exactly as it was typed, which is why "97" can be looked
        // up unchanged.
        const auto tags = TagsWith(svg, "data-mark", reference);
        ASSERT_EQ(tags.size(), 1u) << reference;
        // Builds the line that resolve should print from the centre of the mark: cx 1975 and cy
        // 2638 give "x 1975, y 2638". This holds only while the picture uses arm coordinates
        // directly, without scaling them.
        const std::string arm =
            "arm          x " + Attribute(tags[0], "cx") + ", y " + Attribute(tags[0], "cy");
        EXPECT_THAT(resolved.out, HasSubstr(arm)) << reference;
    }
}

TEST_F(PlotCommandsTest, LayoutSvgRefusesAnUnknownLayoutOrAMarkOffTheBed) {
    ASSERT_EQ(Run({"layout", "defaults"}).exitCode, 0);
    CliResult r = Run({"layout", "show", "No Such Layout", "--svg"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("no bed layout named \"No Such Layout\""));
    // The layout exists this time and only the mark is wrong; the command must fail as a whole and
    // not write a bed without the mark.
    r = Run({"layout", "show", "Code 600 Bed Layout", "--svg", "-o", (Home() / "x.svg").string(), "--mark",
             "2:A1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("cannot resolve \"2:A1\""));
    EXPECT_FALSE(std::filesystem::exists(Home() / "x.svg"));
    // Without --svg the text form is unchanged.
    r = Run({"layout", "show", "Code 600 Bed Layout"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("Bed layout \"Code 600 Bed Layout\""));
}

TEST_F(PlotCommandsTest, BatchReportLinksATracePlotAndABedPerInjectedSample) {
    CliResult r =
        Run({"run", std::string(OSTREL_SOURCE_DIR) + "/examples/batch/three_samples.csv", "--simulate",
             std::string(OSTREL_SOURCE_DIR) + "/examples/sim/batch.json", "--speed", "120", "--json"},
            {}, std::chrono::seconds(120));
    ASSERT_FALSE(r.timedOut) << r.Both();
    ASSERT_EQ(r.exitCode, 0) << r.Both();
    const auto folder = Home() / "batches";
    // The report takes its name from the list, three_samples.csv giving three_samples-report.md,
    // and the picture names below extend it.
    const std::string report = ReadText(folder / "three_samples-report.md");
    // The table stays as it was; the pictures follow it.
    EXPECT_THAT(report, HasSubstr("| 1 | 1,1:A1 | 5 | lcms_short | "));
    EXPECT_THAT(report, HasSubstr("## Pictures"));
    for (int n = 1; n <= 3; ++n) {
        const std::string trace = "three_samples-report-sample-" + std::to_string(n) + "-trace.svg";
        const std::string bed = "three_samples-report-sample-" + std::to_string(n) + "-bed.svg";
        // The brackets match the target of a Markdown link. It is a bare file name, so the links
        // work because the pictures lie in the same folder as the report.
        EXPECT_THAT(report, HasSubstr("(" + trace + ")"));
        EXPECT_THAT(report, HasSubstr("(" + bed + ")"));
        const std::string traceSvg = ReadText(folder / trace);
        ASSERT_EQ(XmlFault(traceSvg), "") << trace;
        EXPECT_EQ(TagsWith(traceSvg, "data-series", "measured flow").size(), 1u) << trace;
        EXPECT_EQ(TagsWith(traceSvg, "data-series", "measured pressure").size(), 1u) << trace;
        const std::string bedSvg = ReadText(folder / bed);
        ASSERT_EQ(XmlFault(bedSvg), "") << bed;
        // Sample n of the example list is taken from well A n, so the second one is expected at
        // "1,1:A2".
        const std::string reference = "1,1:A" + std::to_string(n);
        const auto marked = TagsWith(bedSvg, "data-mark", reference);
        ASSERT_EQ(marked.size(), 1u) << bed;
        // The mark sits on the drawn well the reference names.
        const std::string well = "1,1:" + std::to_string(n);
        // Wells are drawn under their number, marks under the reference of the list. In row A the
        // number equals the column, so A2 is well 2; samples from another row would need a
        // different calculation here.
        const auto wells = TagsWith(bedSvg, "data-ref", well);
        ASSERT_EQ(wells.size(), 1u) << bed;
        EXPECT_EQ(Attribute(marked[0], "cx"), Attribute(wells[0], "cx")) << bed;
        EXPECT_EQ(Attribute(marked[0], "cy"), Attribute(wells[0], "cy")) << bed;
    }
}

}  // namespace
}  // namespace ostrel::test
